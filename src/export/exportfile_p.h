// SPDX-License-Identifier: MIT
// Writing the export file complete or not at all, the platform's way.
#ifndef TARN_EXPORTFILE_P_H
#define TARN_EXPORTFILE_P_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>

class QIODevice;
class QString;

namespace TarnPrivate {

// The name of a temporary export file in the target's folder, from 64 random bits: ".tarn-"
// and ten letters or digits, short so that it fits whatever the target's name is.
inline QByteArray temporaryFileName(std::uint64_t bits)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = QByteArrayLiteral(".tarn-");
    for (int i = 0; i < 10; ++i, bits /= 36)
        name += digits[bits % 36];
    return name;
}

// How often a temporary name is drawn again after it was taken.
constexpr int kTemporaryAttempts = 100;

// Writes the file at path through write(), which returns false when a write failed. An existing
// regular file is replaced whole, keeping its permission bits (and its owner and group where the
// process may set them), or left exactly as it was when anything fails; no temporary file is
// left behind. A file the caller may not write is refused. A symbolic link is followed to its
// target, which is replaced, or created when it is not there yet; a link loop fails, the link
// untouched. A FIFO, a character device or another special file is written through, never
// replaced. True when the whole file was written.
bool writeExportFile(const QString &path, const std::function<bool(QIODevice &)> &write);

#ifdef Q_OS_WIN
// Where the symbolic link at link (extended-length form) leads, from its reparse data as
// FSCTL_GET_REPARSE_POINT gives it, in the extended-length form; empty, with the thread's last
// error set, for data that is not a symbolic link's.
QString symbolicLinkTarget(const char *data, std::size_t size, const QString &link);
#endif

} // namespace TarnPrivate

#endif
