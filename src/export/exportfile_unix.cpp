// SPDX-License-Identifier: MIT
// The export file on POSIX systems: a temporary file beside the target, renamed over it.
//
// On Linux the temporary file has no name while it is written (O_TMPFILE) and gets one only
// when it is complete, right before the rename: a process killed mid-export leaves nothing
// behind. Where the file system or the system lacks that, the temporary file is named from
// the start, as elsewhere, and a crash can leave it (a ".tarn-" file beside the target).
#include "exportfile_p.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarnPrivate {
namespace {

// As many links as the kernel follows in one path before it reports a loop.
constexpr int kMaxLinks = 40;

QByteArray folderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The file that path finally names: path itself, or the end of its chain of links. Sets info
// to what is there (exists false for a new file, also one that a link names but that is not
// there yet, as QFile and QSaveFile create it); false for a loop or a chain through a missing
// folder.
struct Target {
    QByteArray path;
    bool exists = false;
    struct stat info {
    };
};

bool resolve(QByteArray path, Target *target)
{
    for (int links = 0;; ++links) {
        struct stat info {
        };
        if (lstat(path.constData(), &info) != 0) {
            // A new file, named directly or by a link: it is made where the last name says.
            if (errno != ENOENT)
                return false;
            target->path = path;
            target->exists = false;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            target->path = path;
            target->exists = true;
            target->info = info;
            return true;
        }
        if (links == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        QByteArray next(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = readlink(path.constData(), next.data(), std::size_t(next.size()));
        if (length <= 0 || length >= next.size()) {
            errno = length < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        next.truncate(int(length));
        path = next.startsWith('/') ? next : folderOf(path) + '/' + next;
    }
}

// Writes through fd; false when a write or the flush failed.
bool writeThrough(int fd, const std::function<bool(QIODevice &)> &write)
{
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::DontCloseHandle))
        return false;
    const bool ok = write(file) && file.flush();
    file.close();
    return ok;
}

// Random bits from the system, which a forked child cannot repeat the way it repeats a
// generator's state it inherited; the process ID and a count keep names apart where the
// system's source fails.
std::uint64_t randomBits()
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (getentropy(&bits, sizeof bits) != 0)
        bits = 0;
    return bits ^ (std::uint64_t(getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
}

// A name for a temporary file in folder.
QByteArray temporaryName(const QByteArray &folder)
{
    return folder + '/' + temporaryFileName(randomBits());
}

// The temporary file of one export; closes it and removes what it made unless committed.
class Temporary
{
public:
    Temporary() = default;
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary()
    {
        // Keeps errno for the caller: the clean-up must not answer why the export failed.
        const int error = errno;
        if (fd >= 0)
            close(fd);
        if (!name.isEmpty())
            unlink(name.constData());
        errno = error;
    }

    // An unnamed file in folder (Linux's O_TMPFILE); false where that is not to be had.
    bool createUnnamed(const QByteArray &folder)
    {
#ifdef O_TMPFILE
        fd = open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        return fd >= 0;
#else
        Q_UNUSED(folder);
        return false;
#endif
    }

    // A new, empty file in folder, created exclusively under a name of its own; false when the
    // folder does not allow one.
    bool createNamed(const QByteArray &folder)
    {
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            QByteArray candidate = temporaryName(folder);
            fd = open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                name.swap(candidate);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // Closes the file; false when closing reported an error (a late write failure).
    bool closeFile()
    {
        const int closing = fd;
        fd = -1;
        return close(closing) == 0;
    }

    // Gives a complete unnamed file a name in folder, through the process's file table; false
    // where the system has no /proc (the caller then writes a named file instead).
    bool giveName(const QByteArray &folder)
    {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            QByteArray candidate = temporaryName(folder);
            if (linkat(AT_FDCWD, self.constData(), AT_FDCWD, candidate.constData(), AT_SYMLINK_FOLLOW) == 0) {
                name.swap(candidate);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // Puts the file in place of target; from then on it is no longer removed. The folder is
    // synced after the rename, so that the new name, like the content before it, survives a
    // power cut. A folder that cannot be synced (some file systems refuse it) leaves the export
    // in place all the same: it is complete, and the rename has happened.
    bool commit(const QByteArray &target, const QByteArray &folder)
    {
        if (rename(name.constData(), target.constData()) != 0)
            return false;
        name.clear();
        const int error = errno;
        const int dir = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)fsync(dir);
            close(dir);
        }
        errno = error;
        return true;
    }

    int fd = -1;
    QByteArray name;
};

// Writes a replacement of target in folder through temporary: permission bits, owner and
// group of an existing file first, then the content, synced to the disk. False on any failure,
// with errno saying why.
bool fill(Temporary &temporary, const Target &target, const std::function<bool(QIODevice &)> &write)
{
    if (target.exists) {
        // The replacement keeps what the file had before any byte is written: its owner and
        // group where this process may set them, then its permission bits. In that order,
        // since a change of owner or group clears the set-user-ID and set-group-ID bits.
        if (fchown(temporary.fd, target.info.st_uid, target.info.st_gid) != 0)
            (void)!fchown(temporary.fd, uid_t(-1), target.info.st_gid);
        if (fchmod(temporary.fd, target.info.st_mode & 07777) != 0)
            return false;
    }
    if (!writeThrough(temporary.fd, write))
        return false;
    // A write clears the set-user-ID and set-group-ID bits where the writer may not keep them
    // (the kernel's rule for a file's owner other than a privileged writer's): they are set
    // again once the content is there, and the sticky bit with them.
    const mode_t special = target.exists ? target.info.st_mode & 07000 : 0;
    if (special != 0 && fchmod(temporary.fd, target.info.st_mode & 07777) != 0)
        return false;
    return fsync(temporary.fd) == 0;
}

} // namespace

bool writeExportFile(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    Target target;
    if (!resolve(QFile::encodeName(path), &target))
        return false;

    if (target.exists && S_ISDIR(target.info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A rename would go around a file's own protection: a file the caller may not write is
    // refused, as QFile and QSaveFile refuse it (root, who may write it, replaces it). Asked
    // with the effective user and group, which open() uses, not access()'s real ones: a
    // set-user-ID host acts as its effective user.
    if (target.exists && S_ISREG(target.info.st_mode)
        && faccessat(AT_FDCWD, target.path.constData(), W_OK, AT_EACCESS) != 0)
        return false;
    if (target.exists && !S_ISREG(target.info.st_mode)) {
        // A FIFO, a device or a socket: what the caller asked for is writing to it.
        const int fd = open(target.path.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = writeThrough(fd, write);
        const int error = errno;
        const bool closed = close(fd) == 0;
        if (!ok)
            errno = error;
        return closed && ok;
    }

    const QByteArray folder = folderOf(target.path);
    {
        // Unnamed while it is written, named just before the rename.
        Temporary temporary;
        if (temporary.createUnnamed(folder)) {
            if (!fill(temporary, target, write))
                return false;
            if (temporary.giveName(folder))
                return temporary.closeFile() && temporary.commit(target.path, folder);
            // No way to name it here: write a named file instead.
        }
    }
    Temporary temporary;
    if (!temporary.createNamed(folder))
        return false;
    return fill(temporary, target, write) && temporary.closeFile() && temporary.commit(target.path, folder);
}

} // namespace TarnPrivate
