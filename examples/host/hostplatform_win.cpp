// SPDX-License-Identifier: MIT
// tarn-host on Windows: file names are the wide command line's text (Qt's arguments()), one
// file is one volume serial number and file index, text goes out as UTF-8 into pipes and files
// and as UTF-16 to a console.
#include "hostplatform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <windows.h>

#include <string>

namespace HostPlatform {
namespace {

std::wstring wide(const QString &text)
{
    return std::wstring(reinterpret_cast<const wchar_t *>(text.utf16()), std::size_t(text.size()));
}

// The path in the extended-length form, so that a path past MAX_PATH opens as well as Qt opens
// it; made whole by Windows' own rules first, as every other program reads it.
std::wstring fullPath(const QString &path)
{
    const std::wstring given = wide(QDir::toNativeSeparators(path));
    DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return given;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(given.c_str(), size, &full[0], nullptr);
    if (size == 0 || size >= full.size())
        return given;
    full.resize(size);
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0)
        return full;
    return full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

bool identity(const QString &path, BY_HANDLE_FILE_INFORMATION *info)
{
    // No access asked for: only the file's identity is read, whoever else holds it.
    const HANDLE handle = CreateFileW(fullPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(handle, info) != 0;
    CloseHandle(handle);
    return known;
}

bool writeAll(HANDLE handle, const char *data, qsizetype size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, DWORD(qMin<qsizetype>(size, 1 << 20)), &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool writeConsole(HANDLE handle, const QString &text)
{
    const wchar_t *data = reinterpret_cast<const wchar_t *>(text.utf16());
    qsizetype size = text.size();
    while (size > 0) {
        DWORD chunk = DWORD(qMin<qsizetype>(size, 8192));
        // A surrogate pair goes out in one piece.
        if (chunk < size && QChar::isHighSurrogate(data[chunk - 1]))
            --chunk;
        DWORD written = 0;
        if (!WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

void setCommandLine(int, char **)
{
    // QCoreApplication::arguments() reads the wide command line itself.
}

bool nameIsExact(const QString &)
{
    return true;
}

bool readFile(const QString &argument, QByteArray *bytes, QString *error)
{
    QFile file(argument);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool sameFile(const QString &left, const QString &right)
{
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return identity(left, &a) && identity(right, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
        && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

void clearError()
{
    SetLastError(ERROR_SUCCESS);
}

int lastError()
{
    return int(GetLastError());
}

QString errorText(int error)
{
    wchar_t *message = nullptr;
    const DWORD size =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, DWORD(error), 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    const QString text =
        size ? QString::fromWCharArray(message, int(size)).trimmed() : QStringLiteral("Windows error %1").arg(error);
    LocalFree(message);
    return text;
}

bool write(Stream stream, const QString &text)
{
    const HANDLE handle = GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode))
        return writeConsole(handle, text);
    // Into a pipe or a file: UTF-8 with Windows line ends, as a text file on Windows has them.
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QByteArray bytes = lines.toUtf8();
    return writeAll(handle, bytes.constData(), bytes.size());
}

} // namespace HostPlatform
