// SPDX-License-Identifier: MIT
// The export file's primitives on Windows: a temporary file beside the target (beside a symbolic
// link's target, not the link), flushed to the disk, then put in place with ReplaceFileW, which
// keeps the target's attributes, ACLs and streams, or for a new file with MoveFileExW. Every
// outcome of a failed replace is taken back to the earlier file or the new one, whole under the
// target's name, and the earlier file is never under a name the export does not know. Exports of
// one file take turns, however the path spells it. Paths go to the wide APIs in their
// extended-length form, so that neither MAX_PATH nor the ANSI code page limits them.
#include "exportfile_p.h"
#include "win32calls_p.h"
#ifdef TARN_TEST_HOOKS
#include "exportfile_test_p.h"
#endif

#include "module/randomword_p.h"

#include <QByteArray>
#include <QDir>
#include <QIODevice>
#include <QString>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#ifdef TARN_TEST_HOOKS
#include <mutex>
#endif
#include <numeric>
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

// A handle closed when it goes out of scope, so that an allocation failing while it is open
// cannot leak it; closing keeps the thread's last error for the caller.
class ScopedHandle
{
public:
    explicit ScopedHandle(HANDLE handle)
        : m_handle(handle)
    { }
    ScopedHandle(const ScopedHandle &) = delete;
    ScopedHandle &operator=(const ScopedHandle &) = delete;
    ~ScopedHandle()
    {
        if (!valid())
            return;
        const DWORD error = GetLastError();
        CloseHandle(m_handle);
        SetLastError(error);
    }

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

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
    // Constant data rather than a function-local list: nothing made on first use or destroyed at
    // unload, so that a call from a module whose statics go after this DLL's finds it whole.
    static constexpr const char *kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : kDevices) {
        if (stem == QLatin1String(device))
            return true;
    }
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
    const ScopedHandle file(Win32::createFile(from.c_str(), DELETE | GENERIC_WRITE, 0, OPEN_EXISTING, 0));
    if (!file.valid())
        return false;
    const bool renamed = Win32::setFileInformationByHandle(
        file.get(), FILE_INFO_BY_HANDLE_CLASS(kFileRenameInfoEx), info, DWORD(buffer.size()));
    const DWORD error = GetLastError();
    // Flushed afterwards, as MOVEFILE_WRITE_THROUGH would, so that the new name is on the disk.
    // Once renamed, the new file is in place whatever the flush says (as after the folder's
    // sync on POSIX).
    if (renamed)
        (void)Win32::flushFileBuffers(file.get());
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

// Whether a file is under name. Unknown where the system cannot say (access to the folder denied,
// a failing disk): never taken as gone.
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

// The folder part of a path in the extended-length form, a drive's root with its backslash
// (without it, "\\?\C:" names the volume, not its root folder).
std::wstring folderOf(const std::wstring &path)
{
    std::wstring folder = path.substr(0, path.rfind(L'\\'));
    if (!folder.empty() && folder.back() == L':')
        folder += L'\\';
    return folder;
}

// The path of an entry in folder under a random name of the export's own (".tarn-" and ten
// letters or digits: short, so that it fits whatever the target's name is).
std::wstring randomName(const std::wstring &folder)
{
    std::wstring name = folder;
    if (name.back() != L'\\')
        name += L'\\';
    const QByteArray own = temporaryFileName(randomWord());
    return name + std::wstring(own.cbegin(), own.cend());
}

// Puts the closed temporary file at name in place of the existing target with ReplaceFileW. The
// earlier file's way out goes through a backup name of the export's own, removed once the new
// file is in, so that whichever way ReplaceFileW fails, the earlier file is under the target's
// name or under that one (without a backup name, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 leaves it
// under a name the system chose and does not tell). Which of the two it is, is asked of the
// backup name: only the answer that it is there moves the new file in, and an answer that cannot
// be read only moves the earlier file back; no move replaces a file. True
// when the new file is at target; otherwise false, with ReplaceFileW's error as the thread's last
// error, and the earlier file under the target's name, or under the backup name where neither
// file could take the target's name after ReplaceFileW moved the earlier one away.
bool replaceExisting(std::wstring &name, const std::wstring &target)
{
    const std::wstring backup = randomName(folderOf(target));
    if (Win32::replaceFile(target.c_str(), name.c_str(), backup.c_str())) {
        name.clear();
        removeOwnFile(backup);
        return true;
    }
    const DWORD error = GetLastError();
    switch (presenceOf(backup)) {
    case Presence::Absent:
        // Nothing was moved: the earlier file is under the target's name, the new one under its
        // own. A reader that holds the target (with delete sharing) stops only ReplaceFileW.
        if (targetInUse(error) && posixRename(name, target)) {
            name.clear();
            return true;
        }
        break;
    case Presence::There:
        // The earlier file went to the backup name and the new one could not follow: it takes
        // the target's name now, or the earlier file goes back.
        if (Win32::moveFileEx(name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            name.clear();
            removeOwnFile(backup);
            return true;
        }
        (void)Win32::moveFileEx(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        break;
    case Presence::Unknown:
        // The earlier file may be under either name: it is moved back, which changes nothing
        // where it is not under the backup name, or where the target's name holds a file.
        (void)Win32::moveFileEx(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        break;
    }
    SetLastError(error);
    return false;
}

// The file's own path as the system gives it for a handle (flags as GetFinalPathNameByHandleW
// takes them); empty, with the error set, where it cannot (a volume without a drive letter for
// VOLUME_NAME_DOS; under Wine, a path past MAX_PATH).
std::wstring finalPath(HANDLE handle, DWORD flags)
{
    std::vector<wchar_t> final(MAX_PATH);
    DWORD size = Win32::getFinalPathNameByHandle(handle, final.data(), DWORD(final.size()), flags);
    if (size >= final.size()) {
        final.resize(size);
        size = Win32::getFinalPathNameByHandle(handle, final.data(), DWORD(final.size()), flags);
    }
    if (size == 0 || size >= final.size())
        return std::wstring();
    return std::wstring(final.data(), size);
}

// Opened to be named only: no access, so that no holder's sharing stands in the way.
HANDLE openToName(const std::wstring &path)
{
    return Win32::createFile(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS);
}

// A handle's final path as the turn is keyed: the volume by the drive letter the system gives it
// (a subst or mapped drive resolved to it), or by its device where it has none.
std::wstring keyPath(HANDLE handle)
{
    std::wstring path = finalPath(handle, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return path.empty() ? finalPath(handle, FILE_NAME_NORMALIZED | VOLUME_NAME_NT) : path;
}

// What the system resolves path to, as the turn is keyed: the file's final path where it is
// there (links followed), otherwise its folder's final path and the name; other drive letters
// for one folder meet, 8.3 names are made long, and the case is the one the file system stores.
// Where the system cannot say, the path as spelled.
std::wstring resolvedPath(const std::wstring &path)
{
    const DWORD error = GetLastError();
    std::wstring resolved;
    const ScopedHandle file(openToName(path));
    if (file.valid()) {
        resolved = keyPath(file.get());
    } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        const ScopedHandle folder(openToName(folderOf(path)));
        if (folder.valid()) {
            resolved = keyPath(folder.get());
            if (!resolved.empty()) {
                if (resolved.back() == L'\\')
                    resolved.pop_back();
                resolved += path.substr(path.rfind(L'\\'));
            }
        }
    }
    SetLastError(error);
    return resolved.empty() ? path : resolved;
}

// The name of the turn of a resolved path: names differing only in case are one file to Windows'
// file systems, so the path is upper-cased as they fold names, code unit for code unit by the
// system's table (not Unicode's full mapping, which turns "ß" into "SS"); mutex names are
// limited in length, so it is hashed (FNV-1a): two paths that share a hash only take turns.
std::wstring turnName(const std::wstring &resolved)
{
    std::wstring folded(resolved.size(), L'\0');
    if (resolved.empty()
        || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, resolved.data(), int(resolved.size()), &folded[0],
               int(folded.size()), nullptr, nullptr, 0)
            != int(resolved.size()))
        folded = resolved;
    const std::uint64_t hash = std::accumulate(folded.cbegin(), folded.cend(), std::uint64_t(0xcbf29ce484222325ull),
        [](std::uint64_t h, wchar_t c) { return (h ^ std::uint16_t(c)) * 0x100000001b3ull; });
    return L"Local\\TarnDataService.export." + std::to_wstring(hash);
}

// Exports to one file from several processes take turns. ReplaceFileW is no single step where
// Wine runs it (the target is moved away before the new one takes its name), and two of them at
// once leave files of their own behind and fail; a reader between the steps finds no file at
// all. A mutex named after what the system resolves the path to, in the session's namespace,
// keeps each export whole, however the path spells the file. A holder that does not let go (hung
// inside its own export) costs at most kTurnTimeout: the export then goes ahead alone, which on a
// host's UI thread stays under the time after which Windows marks a window as not responding.
constexpr DWORD kTurnTimeout = 5000;
// The turn must be keyed on the file the export finds once it holds it: resolved before the turn,
// the path may have met another export's moment without a file under the target's name (where an
// 8.3 name or a link resolves to nothing), and the file may be there again when it is looked at.
// The turn then follows the file found, and the file is looked at again under it, a few times at
// most.
constexpr int kTurnAttempts = 3;

void releaseTurn(HANDLE mutex)
{
    if (!mutex)
        return;
    const DWORD error = GetLastError();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    SetLastError(error);
}

// The turn of the given name (turnName()), or nullptr where it cannot be had by the deadline
// (GetTickCount64()'s). A mutex whose holder died holding it (WAIT_ABANDONED) is taken: that
// export is over.
HANDLE takeTurn(const std::wstring &turn, ULONGLONG deadline)
{
    const HANDLE mutex = Win32::createMutex(turn.c_str());
    if (!mutex)
        return nullptr;
    const ULONGLONG now = GetTickCount64();
    const DWORD waited = Win32::waitForSingleObject(mutex, now < deadline ? DWORD(deadline - now) : 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

// Whether the folder lists something under name, which GetFileAttributesW found no file under:
// a symbolic link whose target is not there, as Wine shows a host link (no reparse point, so
// every call that looks at a name follows it to nothing). The listing names it, but cannot
// describe it: the search for the one name ends with no entry (ERROR_NO_MORE_FILES) rather than
// with no such file. An answer that cannot be read (a folder the caller may not list) leaves
// GetFileAttributesW's answer standing, as where Windows itself reports a link.
bool listedThough(const std::wstring &name)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return true;
}

// What lookAt() found: the file or its absence, a refusal, or a name that the system cannot
// follow to a file for now (see findTarget()).
enum class Look { Found, Refused, Unfollowable };

// Looks at the file name (extended-length form) names, its turn held, following any symbolic
// links, the system following them, to the file the export writes, and refuses what may not be
// replaced: a folder, a read-only file, a file the caller may not write or delete (one rule with
// POSIX: the caller's right to write the file, not only the folder's to rename over it), one that
// another program holds without the sharing a replacement needs (found out before anything is
// written, and before ReplaceFileW, which can leave a file of its own behind when it fails, as
// Wine's does), and a link whose target is not there (which the system cannot follow to a file).
// Where a file is there and the system gives its final path, that path is also left in final.
// A name the folder lists where no file is found is not taken as absent (listedThough()).
Look lookAt(std::wstring name, ExportTarget &target, std::wstring &final)
{
    target.exists = false;
    target.attributes = 0;
    const DWORD attributes = Win32::getFileAttributes(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return Look::Refused;
        if (listedThough(name)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return Look::Unfollowable;
        }
        target.path = std::move(name);
        return Look::Found;
    }
    const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if (!link && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Look::Refused;
    }
    // Opened through any links: the probe, and the way to the file's own path.
    {
        const ScopedHandle file(Win32::createFile(name.c_str(), FILE_WRITE_DATA | DELETE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0));
        if (!file.valid())
            return Look::Refused;
        final = finalPath(file.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (!final.empty()) {
        name = final;
    } else if (link) {
        // A file on a volume without a drive letter has no such path; where the path is no link
        // itself, it names the file as well, but a link's path would replace the link.
        return Look::Refused;
    }
    // A link's own attributes are not the file's: the file's are asked where it is.
    const DWORD found = link ? Win32::getFileAttributes(name.c_str()) : attributes;
    if (found == INVALID_FILE_ATTRIBUTES)
        return Look::Refused;
    if (found & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Look::Refused;
    }
    target.path = std::move(name);
    target.exists = true;
    target.attributes = found;
    return Look::Found;
}

} // namespace

ExportTarget::~ExportTarget()
{
    releaseTurn(lock);
}

ExportTemporary::~ExportTemporary()
{
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (!name.empty())
        removeOwnFile(name);
    SetLastError(error);
}

// Takes the turn of the file path names, then looks at it (lookAt()). Where the file found is not
// the one the turn was keyed on (see kTurnAttempts), the turn is taken again, keyed on the file
// found, and the file looked at again. Where the folder lists the name but it leads to no file
// (a link whose target is between another export's ReplaceFileW steps, under that export's turn,
// keyed on the target and so unknown here), the name is not taken as absent: a new file would
// replace the link. The turn is let go, and the path resolved and looked at again every
// kLookAgainDelay until the turn's deadline; a link whose target stays away is then refused, as
// Windows refuses it at once.
constexpr DWORD kLookAgainDelay = 10;

bool findTarget(const QString &path, ExportTarget &target)
{
    if (path.isEmpty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    const QString extended = extendedPath(path);
    if (extended.isEmpty())
        return false;
    const std::wstring name = wide(extended);
    const ULONGLONG deadline = GetTickCount64() + kTurnTimeout;
    std::wstring turn = turnName(resolvedPath(name));
    int attempts = 0;
    for (;;) {
        target.lock = takeTurn(turn, deadline);
        std::wstring final;
        const Look look = lookAt(name, target, final);
        if (look == Look::Refused)
            return false;
        if (look == Look::Unfollowable) {
            releaseTurn(target.lock);
            target.lock = nullptr;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return false;
            Sleep(DWORD(qMin<ULONGLONG>(deadline - now, kLookAgainDelay)));
            turn = turnName(resolvedPath(name));
            continue;
        }
        std::wstring found = final.empty() ? turn : turnName(final);
        if (found == turn || ++attempts == kTurnAttempts)
            return true;
        releaseTurn(target.lock);
        target.lock = nullptr;
        turn.swap(found);
    }
}

// cppcheck-suppress constParameter ; the POSIX form takes a special file over from the target
bool createTemporary(ExportTarget &target, ExportTemporary &temporary)
{
    // Nothing on Windows is a special file to the export (devices are refused by name), and
    // Windows has no unnamed files: created exclusively under a name of its own, beside the file
    // itself.
    const std::wstring folder = folderOf(target.path);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        std::wstring path = randomName(folder);
        temporary.handle = Win32::createFile(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0);
        if (temporary.handle != INVALID_HANDLE_VALUE) {
            temporary.name.swap(path);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

bool writeTemporary(const ExportTarget &, ExportTemporary &temporary, const ExportWriter &write)
{
    HandleDevice device(temporary.handle);
    if (!device.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const bool written = write(device) && device.finish();
    device.close();
    if (!written || !Win32::flushFileBuffers(temporary.handle))
        return false;
    // Closed here: ReplaceFileW and MoveFileExW take the file by name.
    const HANDLE handle = temporary.handle;
    temporary.handle = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
}

bool replaceTarget(const ExportTarget &target, ExportTemporary &temporary)
{
    if (!target.exists) {
        if (!Win32::moveFileEx(temporary.name.c_str(), target.path.c_str(), MOVEFILE_WRITE_THROUGH))
            return false;
        temporary.name.clear();
        return true;
    }
    // The replacement takes the file's attributes (hidden, system...) itself too: ReplaceFileW
    // keeps them on Windows, and where it does not (Wine), they are kept all the same.
    if (!Win32::setFileAttributes(temporary.name.c_str(), target.attributes))
        return false;
    return replaceExisting(temporary.name, target.path);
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

// Exports on several threads at once (the concurrency test's readers) pass through the seam
// together: its record of calls is a vector, which they may not grow at the same time.
static std::mutex planLock;

bool plannedFailure(Call call, DWORD flags)
{
    const std::lock_guard<std::mutex> guard(planLock);
    plan().calls.push_back(call);
    plan().flags.push_back(flags);
    const PlannedFault *fault = plannedFault();
    if (fault)
        SetLastError(fault->error);
    return fault;
}

void plannedReplaceOutcome(const wchar_t *replaced, const wchar_t *backup)
{
    const std::lock_guard<std::mutex> guard(planLock);
    const PlannedFault *fault = plannedFault();
    if (fault->outcome == ReplaceOutcome::ReplacedMoved) {
        std::wstring away = replaced;
        if (!backup) {
            away.erase(away.rfind(L'\\') + 1);
            away += L"~rf" + std::to_wstring(plan().calls.size());
        }
        MoveFileExW(replaced, backup ? backup : away.c_str(), 0);
    }
    SetLastError(fault->error);
}

DWORD plannedAttributes(DWORD attributes)
{
    const std::lock_guard<std::mutex> guard(planLock);
    const Plan &p = plan();
    // The last report planned for this call wins.
    const auto last = std::find_if(p.reported.rbegin(), p.reported.rend(),
        [&](const auto &reported) { return reported.first == p.calls.size() - 1; });
    return last == p.reported.rend() ? attributes : last->second;
}

bool plannedAbsence(const wchar_t *name, DWORD access)
{
    const std::lock_guard<std::mutex> guard(planLock);
    const std::wstring &absent = plan().absent;
    const std::size_t size = std::wcslen(name);
    if (access != 0 || absent.empty() || size <= absent.size() || name[size - absent.size() - 1] != L'\\'
        || _wcsicmp(name + size - absent.size(), absent.c_str()) != 0)
        return false;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return true;
}

bool plannedRename(HANDLE file, void *info, DWORD size, bool *renamed)
{
    {
        const std::lock_guard<std::mutex> guard(planLock);
        if (!plan().plainRename)
            return false;
    }
    // The extended request's flags word stands where the plain one has its ReplaceIfExists byte.
    auto *plain = static_cast<FILE_RENAME_INFO *>(info);
    plain->ReplaceIfExists = TRUE;
    *renamed = SetFileInformationByHandle(file, FileRenameInfo, plain, size) != 0;
    return true;
}

} // namespace Win32
#endif

} // namespace TarnPrivate
