// SPDX-License-Identifier: MIT
// The export file's primitives on POSIX systems.
//
// Every step works from the folder where the earlier file was found, held open (openat,
// linkat, renameat, its fsync), so that the replacement lands there or nowhere, whatever
// happens to the folder's path meanwhile. Links are followed by the kernel, under its rules
// for this process: what it will not follow is refused. On Linux the temporary file has no
// name while it is written (O_TMPFILE) and gets one only when it is complete, right before the
// rename, so that a process killed mid-export leaves nothing behind; where the file system or
// the system lacks that, it is named from the start, and a crash can leave it (a ".tarn-" file
// beside the target).
#include "exportfile_p.h"

#include "module/randomword_p.h"
#include "registry/processlock_p.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <attr/libattr.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/capability.h>)
#include <linux/capability.h>
#endif
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif
#include <utility>

namespace TarnPrivate {
namespace {

// The most links the kernel follows in one path (Linux's MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// A way to a file that opens nothing (no FIFO blocks, no device wakes); a read-only open,
// without blocking, where the system has no such thing.
#ifdef O_PATH
constexpr int kPathOnly = O_PATH;
#else
constexpr int kPathOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#endif

void closeKeepingErrno(int fd)
{
    if (fd >= 0) {
        const int error = errno;
        close(fd);
        errno = error;
    }
}

// A path's folder ("." for none, "/" for the root) and its last component.
QByteArray folderPart(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray lastPart(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Opens the folder at path, relative to base, the kernel following any links on the way. For
// reading where the folder allows it, so that it can be synced after the rename; otherwise
// only as a way to it, which is all that creating and renaming in it need.
int openFolder(int base, const QByteArray &path)
{
    int fd = openat(base, path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES)
        fd = openat(base, path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

// Writes through fd; false when a write or the flush failed.
bool writeThrough(int fd, const ExportWriter &write)
{
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::DontCloseHandle))
        return false;
    const bool ok = write(file) && file.flush();
    file.close();
    return ok;
}

// Which of the earlier file's extended attributes the replacement is given as they are: all but
// what libattr's policy (/etc/xattr.conf) says to skip, the POSIX ACLs, which libacl carries, and
// security.capability, which the kernel takes away at the replacement's first write, as it does
// at a write in place. The policy's other permission attributes (an NFSv4 ACL, which libacl does
// not read) are carried as they are, as cp --preserve=all carries them.
int copiedAsItIs(const char *name, struct error_context *context)
{
    return std::strcmp(name, "security.capability") != 0 && std::strncmp(name, "system.posix_acl_", 17) != 0
        && attr_copy_action(name, context) != ATTR_ACTION_SKIP;
}

// libattr reads its policy once, into state of its own that it does not lock: read here first,
// once, so that exports on several threads only ever read it. Under the process lock rather than
// in a function-local static: fork() handlers hold that lock, so a child never inherits the read
// half done, while a static's guard it could inherit in progress and wait on for good.
std::atomic<bool> attrPolicyRead{false};

void readAttrPolicy()
{
    if (attrPolicyRead.load(std::memory_order_acquire))
        return;
    const auto guard = lockProcessState();
    if (attrPolicyRead.load(std::memory_order_relaxed))
        return;
    (void)attr_copy_action("user.", nullptr);
    attrPolicyRead.store(true, std::memory_order_release);
}

// Carries the earlier file's extended attributes and its access ACL to the replacement: an
// in-place write keeps them, and without them the replacement could have other readers than
// the earlier file (the ACL's named users, the mask, a default ACL of the folder inherited at
// creation, which setting the access ACL removes). Whatever cannot be carried fails the export.
// A process without CAP_SYS_ADMIN cannot see trusted.* attributes, so cannot carry them.
bool carryAttributes(int fd, const ExportTarget &target)
{
    readAttrPolicy();
    if (attr_copy_fd(nullptr, target.file, nullptr, fd, copiedAsItIs, nullptr) != 0)
        return false;
    const acl_t acl = acl_get_fd(target.file);
    if (!acl)
        return errno == ENOTSUP || errno == ENOSYS; // a file system without ACLs: the mode is all
    const bool carried = acl_set_fd(fd, acl) == 0;
    const int error = errno;
    acl_free(acl);
    errno = error;
    return carried;
}

// Gives the replacement the earlier file's group and owner where this process may (root may; a user
// may give a group it is in), its attributes, ACL and mode. The group comes first, so that the
// mode's group bits never apply to another group. Where it cannot be given, the replacement would
// stay in this process's own group, which a write in place never lets in: so where the earlier
// file grants its group anything (a group bit of its mode, which with an extended ACL is the
// mask), the export fails (EPERM) before any content, and one that grants its group nothing is
// replaced in this process's group with no group bits. Then the attributes, the ACL and the mode,
// while the file is still this process's own, which is all that setting them takes (root without
// CAP_FOWNER may not set them on another user's file, though it may write that file in place); the
// owner last. The set-user-ID and set-group-ID bits go only with the owner or group they were
// granted under, and before any content: a change of owner clears them, so what it cleared is given
// again after it (which needs CAP_FOWNER, as the file is no longer this process's; without it the
// export fails), and the write that follows clears them as the kernel clears them on a write in
// place, so the replacement keeps exactly what an in-place write by this process would keep (a
// writer with CAP_FSETID keeps them, others do not).
bool giveEarlierIdentity(int fd, const ExportTarget &target)
{
    (void)!fchown(fd, uid_t(-1), target.group);
    struct stat now {
    };
    if (fstat(fd, &now) != 0)
        return false;
    if (now.st_gid != target.group && (target.mode & S_IRWXG) != 0) {
        errno = EPERM;
        return false;
    }
    if (!carryAttributes(fd, target))
        return false;
    const mode_t setID = target.mode & ((now.st_gid == target.group ? S_ISGID : 0) | S_ISUID);
    const mode_t mode = target.mode & 01777;
    if (now.st_uid == target.owner)
        return fchmod(fd, mode | setID) == 0;
    if (fchmod(fd, mode | (setID & S_ISGID)) != 0)
        return false;
    if (fchown(fd, target.owner, uid_t(-1)) != 0)
        return true; // not this process's to give: the replacement stays its own, without set-user-ID
    return fstat(fd, &now) == 0 && ((now.st_mode & 07777) == (mode | setID) || fchmod(fd, mode | setID) == 0);
}

// What came of opening the file found: the kernel's judgement of it, or a name that no longer
// holds the file that was found, to be looked at again.
enum class Opened { Judged, Refused, Changed };

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the file found at the end of the path as a write in place opens it (QFile::open with
// WriteOnly asks for O_WRONLY | O_CREAT), so that the kernel judges the export as it judges that
// write: the file's mode and ACL, its flags (immutable, append-only), a read-only mount, the
// security modules, and in a sticky folder fs.protected_regular and fs.protected_fifos, which
// only an open with O_CREAT meets. Nothing is truncated: a refusal here changes nothing. A FIFO
// waits for its reader, as the write in place would. The file's type, mode and owners are then
// taken from that descriptor, not from a second look by name.
//
// An open with O_CREAT that finds the name empty (the file removed since it was found) makes a
// file, which must not stay. So the file found is held meanwhile by a way to it, which opens
// nothing and keeps its inode from being reused: the descriptor is the file found exactly where
// both have one inode. Otherwise the name holds a file made since, by another process, or by this
// open where it has the mode asked for (none), no content and this process as its owner, and is
// then removed again; either way the name is looked at again.
Opened openEarlier(ExportTarget &target, const struct stat &found)
{
    const int pin = openat(target.folder, target.name.constData(), kPathOnly | O_NOFOLLOW | O_CLOEXEC);
    if (pin < 0)
        return errno == ENOENT ? Opened::Changed : Opened::Refused;
    struct stat held {
    };
    if (fstat(pin, &held) != 0) {
        closeKeepingErrno(pin);
        return Opened::Refused;
    }
    if (!sameFile(held, found)) {
        close(pin);
        return Opened::Changed;
    }
    // A FIFO's open waits for its reader; a signal meanwhile does not end it, as it does not end
    // QFile's open.
    do {
        target.file =
            openat(target.folder, target.name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
    } while (target.file < 0 && errno == EINTR);
    struct stat info {
    };
    const bool opened = target.file >= 0 && fstat(target.file, &info) == 0;
    closeKeepingErrno(pin);
    if (!opened)
        return Opened::Refused;
    if (sameFile(info, held)) {
        target.exists = true;
        target.special = !S_ISREG(info.st_mode);
        target.mode = info.st_mode;
        target.owner = info.st_uid;
        target.group = info.st_gid;
        return Opened::Judged;
    }
    struct stat now {
    };
    const bool madeHere = S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0 && info.st_size == 0
        && info.st_nlink == 1 && info.st_uid == geteuid();
    if (madeHere && fstatat(target.folder, target.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(now, info))
        unlinkat(target.folder, target.name.constData(), 0);
    close(target.file);
    target.file = -1;
    return Opened::Changed;
}

// Whether a name made in the folder can be taken away again. A folder marked append-only keeps
// every name made in it: the rename that would take the temporary name away is refused (EPERM),
// and so is its removal, so a file would be left that even root cannot remove while the flag
// stands; an immutable folder takes no name at all. Both are found here, before any name is
// made, from the folder's descriptor: by statx, which answers for one opened only as a way to the
// folder too, and where it does not say (file systems that report no flags to it), by the
// folder's own flags (FS_IOC_GETFLAGS), which need it open for reading. A folder that can say
// neither leaves the rename to find out.
bool namesCanBeRemoved(int folder)
{
    const int error = errno;
    const auto answer = [error](bool kept) {
        errno = kept ? EPERM : error;
        return !kept;
    };
#ifdef STATX_ATTR_APPEND
    constexpr auto flags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx info {
    };
    if (statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &info) == 0
        && (info.stx_attributes_mask & flags) == flags)
        return answer((info.stx_attributes & flags) != 0);
#endif
#ifdef FS_IOC_GETFLAGS
    int fileFlags = 0;
    if (ioctl(folder, FS_IOC_GETFLAGS, &fileFlags) == 0)
        return answer((fileFlags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0);
#endif
    return answer(false);
}

// Whether this process holds CAP_FOWNER, with which the kernel lets it rename over any file in
// a sticky folder. Asked of the kernel directly (capget), as libcap would; where it cannot say,
// the answer is yes, which leaves the rename to find out.
bool mayReplaceOthersFiles()
{
#if defined(SYS_capget) && defined(_LINUX_CAPABILITY_VERSION_3)
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    const int error = errno;
    if (syscall(SYS_capget, &header, data) != 0) {
        errno = error;
        return true;
    }
    return data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER);
#else
    return true;
#endif
}

// Whether the earlier file is the root of a mount (a file bind-mounted over it, as containers are
// given their /etc/resolv.conf): it can be written in place, but the kernel refuses any rename
// over it (EBUSY). Asked of its descriptor; a system that cannot say leaves the rename to find out.
bool mountedOver(int file)
{
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx info {
    };
    const int error = errno;
    const bool root = statx(file, "", AT_EMPTY_PATH, 0, &info) == 0
        && (info.stx_attributes & info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT);
    errno = root ? EBUSY : error;
    return root;
#else
    (void)file;
    return false;
#endif
}

// Whether the rename over the earlier file can happen: not over a file mounted over, nor, in a
// sticky folder (as /tmp is), over another user's file where the kernel would not allow it. There
// it lets a process replace only its own files, or any where the folder is its own or it has
// CAP_FOWNER; a write in place is not held to that, so another user's file there could be written
// but not replaced. Found here, before any name is made, as the kernel judges it (by the
// process's file-system user, which is its effective one).
bool renameAllowed(const ExportTarget &target)
{
    struct stat folder {
    };
    if (!target.exists)
        return true;
    if (mountedOver(target.file))
        return false;
    if (fstat(target.folder, &folder) != 0 || !(folder.st_mode & S_ISVTX))
        return true;
    const uid_t self = geteuid();
    if (target.owner == self || folder.st_uid == self || mayReplaceOthersFiles())
        return true;
    errno = EPERM;
    return false;
}

// The mode a temporary file is created with: for a new file the one QFile gives it (0666 less
// the umask); for a replacement, open to its creator alone until it has the earlier file's
// owner, group, mode, attributes and ACL.
mode_t creationMode(const ExportTarget &target)
{
    return target.exists ? 0600 : 0666;
}

// Makes the temporary file under a name of its own from the start, created exclusively (a name
// that is taken is drawn again), with the earlier file's identity: where the system has no
// unnamed file, or cannot name one. A crash can leave it (a ".tarn-" file beside the target).
bool createNamed(const ExportTarget &target, ExportTemporary &temporary)
{
    for (int attempt = 0; attempt < kTemporaryAttempts && temporary.fd < 0; ++attempt) {
        QByteArray candidate = temporaryFileName(randomWord());
        temporary.fd = openat(target.folder, candidate.constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creationMode(target));
        if (temporary.fd >= 0)
            temporary.name.swap(candidate);
        else if (errno != EEXIST)
            return false;
    }
    if (temporary.fd < 0)
        return false;
    return !target.exists || giveEarlierIdentity(temporary.fd, target);
}

// Writes the content through fd, flushed and synced to the disk.
bool writeAndSync(int fd, const ExportWriter &write)
{
    return writeThrough(fd, write) && fsync(fd) == 0;
}

// Gives the complete unnamed file its name, right before the rename: through the process's file
// table, as any user may; where there is no /proc, from the descriptor itself, which needs
// CAP_DAC_READ_SEARCH. False with the link's errno where it cannot be named.
bool nameUnnamed(ExportTemporary &temporary)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(temporary.fd);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        QByteArray candidate = temporaryFileName(randomWord());
        int linked = linkat(AT_FDCWD, self.constData(), temporary.folder, candidate.constData(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
        if (linked != 0 && errno == ENOENT)
            linked = linkat(temporary.fd, "", temporary.folder, candidate.constData(), AT_EMPTY_PATH);
#endif
        if (linked == 0) {
            temporary.name.swap(candidate);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

ExportTarget::~ExportTarget()
{
    closeKeepingErrno(file);
    closeKeepingErrno(folder);
}

ExportTemporary::~ExportTemporary()
{
    // Keeps errno for the caller: the clean-up must not answer why the export failed.
    const int error = errno;
    if (fd >= 0)
        close(fd);
    if (!name.isEmpty())
        unlinkat(folder, name.constData(), 0);
    errno = error;
}

bool findTarget(const QString &path, ExportTarget &target)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    const QByteArray given = QFile::encodeName(path);
    // The system takes a name as ending at a NUL: a path with one would name another file.
    if (given.contains('\0')) {
        errno = EINVAL;
        return false;
    }
    // A path ending in a slash names a folder, whether or not one is there: EISDIR, as open()
    // with O_CREAT answers it.
    if (given.endsWith('/')) {
        errno = EISDIR;
        return false;
    }
    // The path's folder, then its links one at a time, to the folder the file is in or goes
    // into: every later step works there. Each folder is opened by the kernel, following any
    // links on the way under its own rules for this process (a nosymfollow mount,
    // fs.protected_symlinks, its limit of links), and before a link at the end of the path is
    // read, the kernel is asked to follow it from where it lies: what it refuses, the export
    // refuses, with its errno.
    // The folder in hand is the target's from the start, so that it is closed whatever happens,
    // a failed allocation included.
    QByteArray name = lastPart(given);
    target.folder = openFolder(AT_FDCWD, folderPart(given));
    if (target.folder < 0)
        return false;
    for (int links = 0, looks = 0;;) {
        if (name.isEmpty() || name == "." || name == "..") {
            errno = EISDIR;
            return false;
        }
        struct stat info {
        };
        if (fstatat(target.folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT)
            return false;
        const bool there = info.st_mode != 0;
        if (!there || !S_ISLNK(info.st_mode)) {
            target.name = name;
            if (there && S_ISDIR(info.st_mode)) {
                errno = EISDIR;
                return false;
            }
            const Opened opened = there ? openEarlier(target, info) : Opened::Judged;
            if (opened == Opened::Refused)
                return false;
            if (opened == Opened::Changed) {
                // Another process keeps changing the name: EAGAIN, as openat2() answers a lookup
                // that a concurrent rename may have misled.
                if (++looks == kTemporaryAttempts) {
                    errno = EAGAIN;
                    return false;
                }
                continue;
            }
            return target.special || (namesCanBeRemoved(target.folder) && renameAllowed(target));
        }
        if (links++ == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        // ENOENT: the kernel followed the link, to a file not there yet.
        if (const int followed = openat(target.folder, name.constData(), kPathOnly | O_CLOEXEC); followed >= 0)
            close(followed);
        else if (errno != ENOENT)
            return false;
        QByteArray next(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = readlinkat(target.folder, name.constData(), next.data(), std::size_t(next.size()));
        if (length <= 0 || length >= next.size()) {
            if (length >= 0)
                errno = ENAMETOOLONG;
            return false;
        }
        next.truncate(int(length));
        name = lastPart(next);
        const int nextFolder = openFolder(next.startsWith('/') ? AT_FDCWD : target.folder, folderPart(next));
        if (nextFolder < 0)
            return false;
        close(target.folder);
        target.folder = nextFolder;
    }
}

bool createTemporary(ExportTarget &target, ExportTemporary &temporary)
{
    temporary.folder = target.folder;
    if (target.special) {
        // A FIFO, a device or a socket: what the caller asked for is writing to it, through the
        // descriptor the kernel judged.
        std::swap(temporary.fd, target.file);
        temporary.inPlace = true;
        return true;
    }
#ifdef O_TMPFILE
    // Unnamed while it is written, so that a crash leaves nothing behind.
    temporary.fd = openat(target.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode(target));
    if (temporary.fd >= 0)
        return !target.exists || giveEarlierIdentity(temporary.fd, target);
    // As open(2) answers where the file system (EOPNOTSUPP) or the kernel (EISDIR, EINVAL) has
    // no unnamed files; any other failure (no room, no right) would meet a named file too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
#endif
    return createNamed(target, temporary);
}

bool writeTemporary(const ExportTarget &target, ExportTemporary &temporary, const ExportWriter &write)
{
    if (temporary.inPlace)
        return writeThrough(temporary.fd, write);
    if (!writeAndSync(temporary.fd, write))
        return false;
    if (!temporary.name.isEmpty() || nameUnnamed(temporary))
        return true;
    // ENOENT: no /proc and no right to link a descriptor; EPERM: a file system that makes no
    // second name for a file. This file cannot be named, a named one can: the content is
    // written again into one. Any other failure ends the export.
    if (errno != ENOENT && errno != EPERM)
        return false;
    const int unnamed = temporary.fd;
    temporary.fd = -1;
    close(unnamed);
    return createNamed(target, temporary) && writeAndSync(temporary.fd, write);
}

bool replaceTarget(const ExportTarget &target, ExportTemporary &temporary)
{
    // Closed first: a late write error that only close() reports fails the export.
    const int fd = temporary.fd;
    temporary.fd = -1;
    if (close(fd) != 0)
        return false;
    if (temporary.inPlace)
        return true; // written through: nothing to put in place
    if (renameat(target.folder, temporary.name.constData(), target.folder, target.name.constData()) != 0)
        return false;
    temporary.name.clear();
    // The folder is synced after the rename, so that the new name, like the content before it,
    // survives a power cut. A folder that cannot be synced (some file systems refuse it, and a
    // folder this process may not read is held only as a way to it) leaves the export in place
    // all the same: it is complete, and the rename has happened.
    const int error = errno;
    (void)fsync(target.folder);
    errno = error;
    return true;
}

} // namespace TarnPrivate
