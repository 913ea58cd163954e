// SPDX-License-Identifier: MIT
// The export file on Windows: a temporary file beside the target, flushed to the disk, then put
// in place with ReplaceFileW (which keeps the target's attributes, ACLs and streams) or, for a
// new file, MoveFileExW. Paths go to the wide APIs in their extended-length form, so that
// neither MAX_PATH nor the ANSI code page limits them.
#include "exportfile_p.h"

#include <QDir>
#include <QIODevice>
#include <QRandomGenerator>
#include <QString>

#include <windows.h>

#include <string>

namespace TarnPrivate {
namespace {

// A write-only device over a file handle. Opened in text mode, QIODevice writes the platform's
// line ends.
class HandleDevice : public QIODevice
{
public:
    explicit HandleDevice(HANDLE handle)
        : m_handle(handle)
    { }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        qint64 done = 0;
        while (done < size) {
            const DWORD chunk = DWORD(qMin<qint64>(size - done, 1 << 30));
            DWORD written = 0;
            if (!WriteFile(m_handle, data + done, chunk, &written, nullptr) || written == 0)
                return done > 0 ? done : -1;
            done += written;
        }
        return done;
    }

private:
    HANDLE m_handle;
};

std::wstring wide(const QString &text)
{
    return std::wstring(reinterpret_cast<const wchar_t *>(text.utf16()), std::size_t(text.size()));
}

QString fromWide(const wchar_t *text, std::size_t size)
{
    return QString::fromWCharArray(text, int(size));
}

// Whether name (one component) is one that Windows would refuse or turn into something else:
// a device name (CON, NUL, COM1...; with an extension too), a stream (a colon), a character
// Windows forbids, or a trailing space or dot, which Windows trims where it reads a path
// itself but keeps behind the extended-length prefix, making a file that ordinary paths
// cannot reach.
bool refusedName(const QString &name)
{
    if (name.isEmpty() || name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.')))
        return true;
    for (const QChar c : name) {
        if (c.unicode() < 32 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return true;
    }
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
        && stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
}

// The extended-length form of path, or an empty string (with the error set) for a path that
// names no ordinary file. An ordinary path is first made whole by Windows' own rules
// (GetFullPathNameW: the working folder, "..", trailing spaces and dots trimmed), so that it
// names what the same path names anywhere else in Windows; a path already in the extended form
// is taken as it is.
QString extendedPath(const QString &path)
{
    QString native = QDir::toNativeSeparators(path);
    const QString prefix = QStringLiteral("\\\\?\\");
    if (!native.startsWith(prefix)) {
        const std::wstring given = wide(native);
        DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
        if (size == 0)
            return QString();
        std::wstring full(size, L'\0');
        size = GetFullPathNameW(given.c_str(), size, &full[0], nullptr);
        if (size == 0 || size >= full.size())
            return QString();
        native = fromWide(full.c_str(), size);
        if (native.startsWith(QLatin1String("\\\\.\\"))) {
            // A device (CON, NUL...): not a file to replace.
            SetLastError(ERROR_INVALID_NAME);
            return QString();
        }
        native =
            native.startsWith(QLatin1String("\\\\")) ? QStringLiteral("\\\\?\\UNC\\") + native.mid(2) : prefix + native;
    }
    const QString name = native.section(QLatin1Char('\\'), -1);
    if (refusedName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return QString();
    }
    return native;
}

// The temporary file of one export; closes it and deletes it unless committed, keeping the
// error of what failed for the caller.
class Temporary
{
public:
    Temporary() = default;
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary()
    {
        const DWORD error = GetLastError();
        closeFile();
        if (!name.empty())
            DeleteFileW(name.c_str());
        SetLastError(error);
    }

    // A new file in folder under a short name of its own (".tarn-" and ten letters or digits),
    // so that it fits whatever the target's name is; created exclusively.
    bool create(const QString &folder)
    {
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            const QByteArray file = temporaryFileName(QRandomGenerator::system()->generate64());
            std::wstring path = wide(folder + QLatin1Char('\\') + QLatin1String(file));
            handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                name.swap(path);
                return true;
            }
            if (GetLastError() != ERROR_FILE_EXISTS)
                return false;
        }
        return false;
    }

    bool closeFile()
    {
        if (handle == INVALID_HANDLE_VALUE)
            return true;
        const bool closed = CloseHandle(handle) != 0;
        handle = INVALID_HANDLE_VALUE;
        return closed;
    }

    // Puts the closed file in place of target: ReplaceFileW over an existing file, which keeps
    // what the file had, MoveFileExW for a new one. From then on it is not deleted.
    bool commit(const std::wstring &target, bool exists)
    {
        const bool done = exists
            ? ReplaceFileW(target.c_str(), name.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
            : MoveFileExW(name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        if (done)
            name.clear();
        return done;
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring name;
};

} // namespace

bool writeExportFile(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    if (path.isEmpty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    const QString target = extendedPath(path);
    if (target.isEmpty())
        return false;
    const std::wstring targetName = wide(target);
    const DWORD attributes = GetFileAttributesW(targetName.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    // A folder is no file to replace, and a read-only file is protected from writing.
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // A file that another program holds open without delete sharing cannot be replaced: found
    // out before anything is written (and before ReplaceFileW, which can leave a file of its
    // own behind when it fails, as Wine's does).
    if (exists) {
        const HANDLE probe =
            CreateFileW(targetName.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(probe);
    }

    Temporary temporary;
    if (!temporary.create(target.section(QLatin1Char('\\'), 0, -2)))
        return false;
    HandleDevice device(temporary.handle);
    if (!device.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const bool written = write(device);
    device.close();
    if (!written || !FlushFileBuffers(temporary.handle) || !temporary.closeFile())
        return false;
    // The replacement takes the file's attributes (hidden, system...) itself too: ReplaceFileW
    // keeps them on Windows, and where it does not (Wine), they are kept all the same.
    if (exists && !SetFileAttributesW(temporary.name.c_str(), attributes))
        return false;
    return temporary.commit(targetName, exists);
}

} // namespace TarnPrivate
