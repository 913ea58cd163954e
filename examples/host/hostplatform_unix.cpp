// SPDX-License-Identifier: MIT
// tarn-host on POSIX systems: file names are the command line's own bytes, one file is one
// device and inode, text goes out as UTF-8.
#include "hostplatform.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HostPlatform {
namespace {

int s_argc = 0;
char **s_argv = nullptr;

// The bytes of the argument that Qt decoded as text: file names are used as given, whatever
// their encoding.
QByteArray nativeName(const QString &argument)
{
    for (int i = 1; i < s_argc; ++i) {
        if (QFile::decodeName(s_argv[i]) == argument)
            return QByteArray(s_argv[i]);
    }
    return QFile::encodeName(argument);
}

} // namespace

void setCommandLine(int argc, char **argv)
{
    s_argc = argc;
    s_argv = argv;
}

bool nameIsExact(const QString &argument)
{
    return nativeName(argument) == QFile::encodeName(argument);
}

bool readFile(const QString &argument, QByteArray *bytes, QString *error)
{
    const int fd = ::open(nativeName(argument).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errorText(errno);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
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
    struct stat a {
    }, b{};
    return ::stat(nativeName(left).constData(), &a) == 0 && ::stat(nativeName(right).constData(), &b) == 0
        && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString shownPath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

void clearError()
{
    errno = 0;
}

int lastError()
{
    return errno;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool write(Stream stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const int fd = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace HostPlatform
