// SPDX-License-Identifier: MIT
// The export file on Windows: a temporary file beside the target, flushed to the disk, then put
// in place with ReplaceFileW (which keeps the target's attributes, ACLs and streams; a rename
// with POSIX semantics where a reader holds the target) or, for a new file, MoveFileExW. Paths go to the wide APIs in
// their extended-length form, so that neither MAX_PATH nor the ANSI code page limits them.
#include "exportfile_p.h"

#include <QByteArray>
#include <QDir>
#include <QIODevice>
#include <QRandomGenerator>
#include <QString>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace TarnPrivate {
namespace {

// A write-only device over a file handle. Opened in text mode, QIODevice writes the platform's
// line ends. The JSON writer hands over a few bytes at a time; they are gathered into large
// writes, since every WriteFile is a call into the system (under Wine, a round trip to its
// server), as QFile's own buffer does.
class HandleDevice : public QIODevice
{
public:
    explicit HandleDevice(HANDLE handle)
        : m_handle(handle)
    {
        m_buffer.reserve(kBufferSize);
    }

    // Writes what is still gathered; false when any write failed.
    bool finish()
    {
        if (m_failed || !writeOut(m_buffer.constData(), m_buffer.size()))
            return false;
        m_buffer.clear();
        return true;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_failed)
            return -1;
        if (m_buffer.size() + size > kBufferSize) {
            if (!writeOut(m_buffer.constData(), m_buffer.size()))
                return -1;
            m_buffer.clear();
        }
        if (size >= kBufferSize)
            return writeOut(data, size) ? size : -1;
        m_buffer.append(data, int(size));
        return size;
    }

private:
    static constexpr int kBufferSize = 1 << 16;

    bool writeOut(const char *data, qint64 size)
    {
        qint64 done = 0;
        while (done < size) {
            const DWORD chunk = DWORD(qMin<qint64>(size - done, 1 << 30));
            DWORD written = 0;
            if (!WriteFile(m_handle, data + done, chunk, &written, nullptr) || written == 0) {
                m_failed = true;
                return false;
            }
            done += written;
        }
        return true;
    }

    HANDLE m_handle;
    QByteArray m_buffer;
    bool m_failed = false;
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

// The rename with POSIX semantics (Windows 10 1607 and later): the name moves to the new file
// even while readers hold the old one with delete sharing, and they keep reading the old one.
// The headers of older SDKs do not have the request, so its values are spelled here.
constexpr int kFileRenameInfoEx = 22;
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

bool posixRename(const std::wstring &from, const std::wstring &to)
{
    const HANDLE handle =
        CreateFileW(from.c_str(), DELETE | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD nameBytes = DWORD(to.size() * sizeof(wchar_t));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    // The flags are the first member of the extended request, where the plain one has its
    // ReplaceIfExists byte.
    const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, to.data(), nameBytes);
    // Flushed afterwards too, as MOVEFILE_WRITE_THROUGH would: the new name is on the disk.
    const bool done =
        SetFileInformationByHandle(handle, FILE_INFO_BY_HANDLE_CLASS(kFileRenameInfoEx), info, DWORD(buffer.size()))
        && FlushFileBuffers(handle);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return done;
}

// Whether ReplaceFileW failed only because the target is in use (held with delete sharing, say),
// with both files as they were: the case the POSIX-semantics rename can still serve.
bool targetInUse(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED
        || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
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
    // what the file had, or where a reader holds it, the POSIX-semantics rename (where the
    // system has none, ReplaceFileW's error stands); MoveFileExW for a new file. From then on
    // it is not deleted.
    bool commit(const std::wstring &target, bool exists)
    {
        bool done = false;
        if (!exists) {
            done = MoveFileExW(name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        } else {
            done =
                ReplaceFileW(target.c_str(), name.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
            const DWORD error = GetLastError();
            if (!done && targetInUse(error)) {
                done = posixRename(name, target);
                if (!done)
                    SetLastError(error);
            }
        }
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
    const bool written = write(device) && device.finish();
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
