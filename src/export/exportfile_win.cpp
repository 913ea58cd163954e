// SPDX-License-Identifier: MIT
// The export file on Windows: a temporary file beside the target (beside a symbolic link's
// target, not the link), flushed to the disk, then put in place with ReplaceFileW, which keeps
// the target's attributes, ACLs and streams, or for a new file with MoveFileExW. Every outcome
// of a failed replace is taken back to one of two states, the earlier file or the new one, each
// whole under the target's name. Paths go to the wide APIs in their extended-length form, so
// that neither MAX_PATH nor the ANSI code page limits them.
#include "exportfile_p.h"
#include "win32calls_p.h"
#ifdef TARN_TEST_HOOKS
#include "exportfile_test_p.h"
#endif

#include <QByteArray>
#include <QDir>
#include <QIODevice>
#include <QRandomGenerator>
#include <QString>

#include <windows.h>

#include <algorithm>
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
            if (!Win32::writeFile(m_handle, data + done, chunk, &written) || written == 0) {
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
    const HANDLE handle = Win32::createFile(from.c_str(), DELETE | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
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
    const bool renamed = Win32::setFileInformationByHandle(
        handle, FILE_INFO_BY_HANDLE_CLASS(kFileRenameInfoEx), info, DWORD(buffer.size()));
    const DWORD error = GetLastError();
    // Flushed afterwards, as MOVEFILE_WRITE_THROUGH would, so that the new name is on the disk.
    // Once renamed, the new file is in place whatever the flush says (as after the folder's
    // sync on POSIX).
    if (renamed)
        (void)Win32::flushFileBuffers(handle);
    CloseHandle(handle);
    SetLastError(error);
    return renamed;
}

// Whether ReplaceFileW failed with the target still in place only because a reader holds it
// (with delete sharing, say): the case the POSIX-semantics rename can still serve.
bool targetInUse(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED
        || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

enum class Presence { There, Absent, Unknown };

Presence presenceOf(const std::wstring &name)
{
    if (Win32::getFileAttributes(name.c_str()) != INVALID_FILE_ATTRIBUTES)
        return Presence::There;
    return GetLastError() == ERROR_FILE_NOT_FOUND ? Presence::Absent : Presence::Unknown;
}

// Deletes a file of the export's own; true when it is gone (or will be, once a handle that
// shares deletion closes). Where DeleteFileW is refused, the file is opened to be deleted on
// close, which a moment's holder of the file (an indexer, a scanner) may still allow. The
// thread's last error is kept.
bool removeOwnFile(const std::wstring &name)
{
    const DWORD error = GetLastError();
    bool removed = Win32::deleteFile(name.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    if (!removed) {
        const HANDLE file = Win32::createFile(name.c_str(), DELETE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
        removed = file != INVALID_HANDLE_VALUE;
        if (removed)
            CloseHandle(file);
    }
    SetLastError(error);
    return removed;
}

// The path of an entry in folder under a random name of the export's own (".tarn-" and ten
// letters or digits: short, so that it fits whatever the target's name is).
std::wstring randomName(const QString &folder)
{
    return wide(
        folder + QLatin1Char('\\') + QLatin1String(temporaryFileName(QRandomGenerator::system()->generate64())));
}

// The temporary file of one export. Unless committed, it is closed and deleted, keeping the
// error of what failed for the caller.
class Temporary
{
public:
    explicit Temporary(QString folder)
        : m_folder(std::move(folder))
    { }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary()
    {
        const DWORD error = GetLastError();
        closeFile();
        if (!name.empty())
            removeOwnFile(name);
        SetLastError(error);
    }

    // Creates the file exclusively under a name of its own.
    bool create()
    {
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            std::wstring path = randomName(m_folder);
            handle = Win32::createFile(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0);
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

    // Puts the closed file at target, a new name: from then on it is not deleted.
    bool commitNew(const std::wstring &target)
    {
        if (!Win32::moveFileEx(name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
            return false;
        name.clear();
        return true;
    }

    // Puts the closed file in place of the existing target: ReplaceFileW, with a backup name
    // of the export's own so that where the earlier file is after any failure is known. True
    // when the new file is at target; false when the earlier file is (with ReplaceFileW's error
    // as the thread's last error). Nothing of the export's own stays behind either way, except
    // where the earlier file had left the target's name and neither file could be moved there
    // after it: then the earlier file stays under the backup name, or where it was deleted,
    // the new one under its temporary name.
    bool commitOver(const std::wstring &target)
    {
        const std::wstring backup = unusedName();
        if (backup.empty())
            return false;
        if (Win32::replaceFile(target.c_str(), name.c_str(), backup.c_str())) {
            name.clear();
            removeOwnFile(backup);
            return true;
        }
        const DWORD error = GetLastError();
        if (presenceOf(target) != Presence::There) {
            // The earlier file has left the target's name: under the backup name
            // (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), or deleted (what
            // ERROR_UNABLE_TO_MOVE_REPLACEMENT means where no backup is named). The new file
            // takes its place, or failing that, the earlier file goes back.
            if (Win32::moveFileEx(name.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                name.clear();
                removeOwnFile(backup);
                return true;
            }
            const Presence earlier = presenceOf(backup);
            if (earlier != Presence::Absent)
                Win32::moveFileEx(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
            // Where the earlier file may be gone, the new one is kept under its temporary name
            // rather than deleted: one of the two survives.
            if (earlier != Presence::There)
                name.clear();
            SetLastError(error);
            return false;
        }
        // The target holds the earlier file; any backup is a copy of it.
        removeOwnFile(backup);
        if (targetInUse(error) && posixRename(name, target)) {
            name.clear();
            return true;
        }
        SetLastError(error);
        return false;
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring name;

private:
    // A name in the folder that nothing has.
    std::wstring unusedName() const
    {
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            std::wstring path = randomName(m_folder);
            const Presence presence = presenceOf(path);
            if (presence == Presence::Absent)
                return path;
            if (presence == Presence::Unknown)
                return std::wstring();
        }
        SetLastError(ERROR_FILE_EXISTS);
        return std::wstring();
    }

    QString m_folder;
};

// Links followed before the export gives up, as a loop; Windows itself follows 63.
constexpr int kMaxLinks = 63;

// The reparse data of the symbolic link at link.
bool readReparseData(const std::wstring &link, std::vector<char> &data)
{
    const HANDLE file = Win32::createFile(link.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    data.resize(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    const bool read = Win32::deviceIoControl(file, FSCTL_GET_REPARSE_POINT, data.data(), DWORD(data.size()), &size);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    data.resize(read ? size : 0);
    return read;
}

// Where an export to path goes.
struct Destination {
    std::wstring path; // the file itself, links followed
    bool exists = false;
    DWORD attributes = 0;
};

// Follows path through any symbolic links to the file the export writes, and refuses what may
// not be replaced: a folder, a read-only file, a file the caller may not write or delete (one
// rule with POSIX: the caller's right to write the file, not only the folder's to rename over
// it), and one that another program holds without the sharing a replacement needs (found out
// before anything is written, and before ReplaceFileW, which can leave a file of its own
// behind when it fails, as Wine's does).
bool findDestination(std::wstring path, Destination &destination)
{
    for (int links = 0; links <= kMaxLinks; ++links) {
        const DWORD attributes = Win32::getFileAttributes(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (GetLastError() != ERROR_FILE_NOT_FOUND)
                return false;
            destination = {path, false, 0};
            return true;
        }
        const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (!link && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // Opened through any links: the probe, and the way to the file's own path.
        const HANDLE file = Win32::createFile(path.c_str(), FILE_WRITE_DATA | DELETE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            std::vector<char> data;
            if (!link || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
                || !readReparseData(path, data))
                return false;
            // A link whose target is not there yet: on to where it leads.
            const QString next = symbolicLinkTarget(data.data(), data.size(), fromWide(path.data(), path.size()));
            if (next.isEmpty())
                return false;
            path = wide(next);
            continue;
        }
        std::vector<wchar_t> final(MAX_PATH);
        DWORD size = Win32::getFinalPathNameByHandle(file, final.data(), DWORD(final.size()));
        if (size >= final.size()) {
            final.resize(size);
            size = Win32::getFinalPathNameByHandle(file, final.data(), DWORD(final.size()));
        }
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (size == 0 || size >= final.size()) {
            // A file on a volume without a drive letter has no such path; where path is no link
            // itself, it names the file as well.
            if (link) {
                SetLastError(error);
                return false;
            }
        } else {
            path.assign(final.data(), size);
        }
        const DWORD found = link ? Win32::getFileAttributes(path.c_str()) : attributes;
        if (found == INVALID_FILE_ATTRIBUTES)
            return false;
        if (found & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        destination = {path, true, found};
        return true;
    }
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
}

// The folder of an extended-length path in its ordinary form, which GetFullPathNameW resolves
// ".." in.
QString ordinaryFolder(const QString &extended)
{
    const QString folder = extended.section(QLatin1Char('\\'), 0, -2);
    if (folder.startsWith(QLatin1String("\\\\?\\UNC\\")))
        return QStringLiteral("\\\\") + folder.mid(8);
    return folder.startsWith(QLatin1String("\\\\?\\")) ? folder.mid(4) : folder;
}

template<typename T>
T readAt(const char *data, std::size_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

} // namespace

QString symbolicLinkTarget(const char *data, std::size_t size, const QString &link)
{
    // REPARSE_DATA_BUFFER for IO_REPARSE_TAG_SYMLINK: tag, data length, reserved; then the
    // substitute name's offset and length, the print name's, the flags, and the names, offsets
    // counted in bytes from the end of that header (20 bytes in).
    constexpr std::size_t kNames = 20;
    constexpr DWORD kRelative = 0x1; // SYMLINK_FLAG_RELATIVE
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    if (size < kNames || readAt<DWORD>(data, 0) != IO_REPARSE_TAG_SYMLINK)
        return QString();
    const std::size_t offset = readAt<WORD>(data, 8);
    const std::size_t length = readAt<WORD>(data, 10);
    if (length == 0 || length % 2 != 0 || kNames + offset + length > size)
        return QString();
    std::vector<wchar_t> name(length / 2);
    std::memcpy(name.data(), data + kNames + offset, length);
    const QString target = fromWide(name.data(), name.size());
    if (readAt<DWORD>(data, 16) & kRelative)
        return extendedPath(ordinaryFolder(link) + QLatin1Char('\\') + target);
    // An absolute link names an NT path: \??\C:\... or \??\UNC\server\share\...
    const QString nt = QStringLiteral("\\??\\");
    if (!target.startsWith(nt))
        return QString();
    return extendedPath(QStringLiteral("\\\\?\\") + target.mid(nt.size()));
}

#ifdef TARN_TEST_HOOKS
namespace Win32 {

Plan &plan()
{
    static Plan thePlan;
    return thePlan;
}

static const PlannedFault *plannedFault()
{
    const Plan &p = plan();
    const std::size_t call = p.calls.size() - 1;
    if (call >= p.failingFrom)
        return &p.failing;
    const auto fault =
        std::find_if(p.faults.begin(), p.faults.end(), [&](const PlannedFault &f) { return f.call == call; });
    return fault == p.faults.end() ? nullptr : &*fault;
}

bool plannedFailure(Call call)
{
    plan().calls.push_back(call);
    const PlannedFault *fault = plannedFault();
    if (fault)
        SetLastError(fault->error);
    return fault;
}

void plannedReplaceOutcome(const wchar_t *replaced, const wchar_t *backup)
{
    const PlannedFault *fault = plannedFault();
    if (fault->outcome == ReplaceOutcome::ReplacedDeleted)
        DeleteFileW(replaced);
    else if (fault->outcome == ReplaceOutcome::ReplacedMovedToBackup)
        MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING);
    SetLastError(fault->error);
}

} // namespace Win32
#endif

bool writeExportFile(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    if (path.isEmpty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    const QString target = extendedPath(path);
    if (target.isEmpty())
        return false;
    Destination destination;
    if (!findDestination(wide(target), destination))
        return false;

    Temporary temporary(fromWide(destination.path.data(), destination.path.size()).section(QLatin1Char('\\'), 0, -2));
    if (!temporary.create())
        return false;
    HandleDevice device(temporary.handle);
    if (!device.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const bool written = write(device) && device.finish();
    device.close();
    if (!written || !Win32::flushFileBuffers(temporary.handle) || !temporary.closeFile())
        return false;
    if (!destination.exists)
        return temporary.commitNew(destination.path);
    // The replacement takes the file's attributes (hidden, system...) itself too: ReplaceFileW
    // keeps them on Windows, and where it does not (Wine), they are kept all the same.
    if (!Win32::setFileAttributes(temporary.name.c_str(), destination.attributes))
        return false;
    return temporary.commitOver(destination.path);
}

} // namespace TarnPrivate
