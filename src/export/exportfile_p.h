// SPDX-License-Identifier: MIT
// Writing the export file complete or not at all: the algorithm (exportfile.cpp) and the
// primitives it runs, which each platform defines in its own file (exportfile_unix.cpp,
// exportfile_win.cpp).
#ifndef TARN_EXPORTFILE_P_H
#define TARN_EXPORTFILE_P_H

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <string>

class QIODevice;
class QString;

namespace TarnPrivate {

// Writes the document into a device; false when a write failed.
using ExportWriter = std::function<bool(QIODevice &)>;

// Writes the file at path through write(). An existing regular file is replaced whole, or left
// exactly as it was when anything fails, and no file of the export's own is left behind. A file
// the caller may not write is refused. A symbolic link is followed by the system, under its
// rules, to its target, which is replaced, or created when it is not there yet; the link stays.
// A FIFO, a character device or another special file is written through, never replaced. True
// when the whole file was written; otherwise false, with errno (POSIX) or the thread's last
// error (Windows) saying why.
bool writeExportFile(const QString &path, const ExportWriter &write);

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

// What the path names, as the system found it: the file to replace (or the place of a new one),
// and the folder it is in, held open so that every later step happens there.
struct ExportTarget {
    ExportTarget() = default;
    ExportTarget(const ExportTarget &) = delete;
    ExportTarget &operator=(const ExportTarget &) = delete;
    ~ExportTarget();

    bool exists = false;  // a file is there, to be replaced
    bool special = false; // a FIFO, a device: written through, not replaced
#ifdef Q_OS_WIN
    std::wstring path; // the file itself, links followed, in the extended-length form
    unsigned long attributes = 0;
    void *lock = nullptr; // held while this export of the path runs (see exportfile_win.cpp)
#else
    int folder = -1;   // the folder the file is in or goes into
    QByteArray name;   // the file's name in that folder
    int file = -1;     // the earlier file, opened for writing as a write in place opens it
    unsigned mode = 0; // the file's type and mode
    unsigned owner = 0;
    unsigned group = 0;
#endif
};

// What one export writes into: a temporary file beside the target, or a special file itself
// (POSIX); closed, and removed unless it was put in place, when it goes out of scope (keeping
// errno and the last error for the caller).
struct ExportTemporary {
    ExportTemporary() = default;
    ExportTemporary(const ExportTemporary &) = delete;
    ExportTemporary &operator=(const ExportTemporary &) = delete;
    ~ExportTemporary();

#ifdef Q_OS_WIN
    void *handle = reinterpret_cast<void *>(std::intptr_t(-1));
    std::wstring name;
#else
    int fd = -1;
    int folder = -1;      // the target's folder (not owned)
    QByteArray name;      // empty while the file has no name
    bool inPlace = false; // fd is the special file itself, written through
#endif
};

// The primitives, in the order the algorithm runs them: find, create, write, replace. Each
// platform keeps its own ways inside them, as QSaveFile::commit() keeps its own: on POSIX
// systems the unnamed file and its naming, and special files written through; on Windows the
// turn, and the outcomes of ReplaceFileW and of the moves that recover from it. Each returns
// false with errno or the last error set.
//
// Finds what path names and refuses what may not be replaced: a folder, a file the system would
// not let the caller write in place, a link the system would not follow for this process.
bool findTarget(const QString &path, ExportTarget &target);
// Makes what the content goes into: for a special file (target.special), the file itself, taken
// over from the target; otherwise a temporary file beside the target, never open to anyone the
// final file is not: for a replacement, with the earlier file's owner, group, mode, attributes
// and ACL before any byte is written.
bool createTemporary(ExportTarget &target, ExportTemporary &temporary);
// Writes the content, flushed and synced to the disk; a temporary file then has a name of its
// own in the target's folder, ready to be put in place.
bool writeTemporary(const ExportTarget &target, ExportTemporary &temporary, const ExportWriter &write);
// Puts the complete temporary file in place of the target, durably (a special file: closes it).
bool replaceTarget(const ExportTarget &target, ExportTemporary &temporary);

} // namespace TarnPrivate

#endif
