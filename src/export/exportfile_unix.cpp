// SPDX-License-Identifier: MIT
// The export file on POSIX systems: a temporary file beside the target, renamed over it.
#include "exportfile_p.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <climits>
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
// to what is there (exists false for a new file); false for a loop or a dangling chain.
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
            // A new file is fine; a link that leads nowhere is not.
            if (errno != ENOENT || links > 0)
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

// A new, empty file in folder with a short name of its own (so that the name fits whatever
// the target's name is), created exclusively; -1 when the folder does not allow one.
int createTemporary(const QByteArray &folder, QByteArray *name)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        QByteArray candidate = folder + "/.tarn-";
        for (int i = 0; i < 10; ++i)
            candidate += digits[QRandomGenerator::global()->bounded(int(sizeof digits - 1))];
        const int fd = open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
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

    QByteArray temporary;
    const int fd = createTemporary(folderOf(target.path), &temporary);
    if (fd < 0)
        return false;
    bool ok = true;
    if (target.exists) {
        // The replacement keeps what the file had: its permission bits before any byte is
        // written, and its owner and group where this process may set them.
        ok = fchmod(fd, target.info.st_mode & 07777) == 0;
        if (ok && fchown(fd, target.info.st_uid, target.info.st_gid) != 0)
            (void)!fchown(fd, uid_t(-1), target.info.st_gid);
    }
    ok = ok && writeThrough(fd, write) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary.constData(), target.path.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.constData());
        // The caller may ask errno why; the clean-up must not answer instead.
        errno = error;
    }
    return ok;
}

} // namespace TarnPrivate
