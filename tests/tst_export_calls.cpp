// SPDX-License-Identifier: MIT
// The POSIX export's system calls, seen by interposing them (this program defines open, write,
// fsync and rename, which the library and Qt Core then reach instead of the C library's): the
// new file synced after its last write and before the rename, the folder after it; a write
// that fails, the last one too, fails the export; and the named temporary file that the export
// falls back to where the system has no unnamed files, created exclusively and removed after a
// failure. Runs as any user.
#include "exportsupport.h"
#include "testsupport.h"

#include <QTemporaryDir>

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ExportSupport;
using TestSupport::freshRegistry;

namespace {

enum class Kind { WriteFile, SyncFile, SyncFolder, Rename, OpenUnnamed, OpenNamed };

struct Event {
    Kind kind;
    int flags = 0; // for an open: its flags
};

// What the interposed calls do while an export runs; off otherwise.
struct Calls {
    bool recording = false;
    std::vector<Event> events;
    bool refuseUnnamed = false; // open(O_TMPFILE) fails as where the system has none
    int takenNames = 0;         // this many exclusive creations find their name taken
    long long writeBudget = -1; // bytes the export's file may take before writes fail (ENOSPC)
    long long written = 0;
};
Calls calls;

template<typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A regular file or a folder, as far as the export's calls go; anything else (the test's
// output) is passed through unseen.
bool isRegular(int fd)
{
    struct stat info {
    };
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool isFolder(int fd)
{
    struct stat info {
    };
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

int openWith(const char *name, const char *path, int flags, va_list modes)
{
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(modes, int)) : 0;
    if (calls.recording) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            calls.events.push_back({Kind::OpenUnnamed, flags});
            if (calls.refuseUnnamed) {
                errno = EOPNOTSUPP;
                return -1;
            }
        } else if (flags & O_CREAT) {
            calls.events.push_back({Kind::OpenNamed, flags});
            if (calls.takenNames > 0) {
                --calls.takenNames;
                errno = EEXIST;
                return -1;
            }
        }
    }
    return next<int (*)(const char *, int, ...)>(name)(path, flags, mode);
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list modes;
    va_start(modes, flags);
    const int fd = openWith("open", path, flags, modes);
    va_end(modes);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list modes;
    va_start(modes, flags);
    const int fd = openWith("open64", path, flags, modes);
    va_end(modes);
    return fd;
}

ssize_t write(int fd, const void *data, size_t size)
{
    if (calls.recording && fd > 2 && isRegular(fd)) {
        calls.events.push_back({Kind::WriteFile});
        if (calls.writeBudget >= 0 && calls.written + (long long)size > calls.writeBudget) {
            errno = ENOSPC;
            return -1;
        }
        calls.written += (long long)size;
    }
    return next<ssize_t (*)(int, const void *, size_t)>("write")(fd, data, size);
}

int fsync(int fd)
{
    if (calls.recording)
        calls.events.push_back({isFolder(fd) ? Kind::SyncFolder : Kind::SyncFile});
    return next<int (*)(int)>("fsync")(fd);
}

int rename(const char *from, const char *to)
{
    if (calls.recording)
        calls.events.push_back({Kind::Rename});
    return next<int (*)(const char *, const char *)>("rename")(from, to);
}

} // extern "C"

namespace {

const QByteArray kPrevious("previous export\n");

// Pairs enough for several writes of the export's chunks, and few enough that the whole file
// sits in the file's buffer until its flush.
constexpr int kManyPairs = 3000;
constexpr int kFewPairs = 100;

// Exports a registry of pairs owners over an earlier file, under the calls' settings; returns
// whether the export said it wrote the file.
bool exportOver(const QString &file, int pairs = kManyPairs)
{
    TarnIDManager r = freshRegistry();
    for (int i = 0; i < pairs; ++i)
        r.addEdoKey(QString::number(i), i);
    calls.events.clear();
    calls.written = 0;
    calls.recording = true;
    const bool written = r.saveToJson(file);
    calls.recording = false;
    return written;
}

QByteArray expectedDocument(int count = kManyPairs)
{
    Pairs pairs;
    QStringList owners;
    for (int i = 0; i < count; ++i)
        owners << QString::number(i);
    owners.sort();
    for (const QString &owner : owners)
        pairs.append({owner.toInt(), owner.toInt()});
    return qtDocument(pairs);
}

int lastIndexOf(const std::vector<Event> &events, Kind kind)
{
    for (int i = int(events.size()) - 1; i >= 0; --i) {
        if (events[std::size_t(i)].kind == kind)
            return i;
    }
    return -1;
}

int firstIndexOf(const std::vector<Event> &events, Kind kind)
{
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == kind)
            return int(i);
    }
    return -1;
}

} // namespace

class TestExportCalls : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { calls = Calls(); }
    void syncedInOrder_data();
    void syncedInOrder();
    void failedWriteKeepsPreviousFile_data();
    void failedWriteKeepsPreviousFile();
    void namedTemporaryIsExclusive();
};

void TestExportCalls::syncedInOrder_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed temporary file") << true;
    QTest::newRow("named temporary file") << false;
}

// Every write of the new file, then its sync, then the rename, then the folder's sync: a power
// cut leaves the earlier file or the whole new one.
void TestExportCalls::syncedInOrder()
{
    QFETCH(bool, unnamed);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    calls.refuseUnnamed = !unnamed;
    QVERIFY(exportOver(file));
    QCOMPARE(readFile(file), expectedDocument());
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.json")});

    const std::vector<Event> &e = calls.events;
    const int lastWrite = lastIndexOf(e, Kind::WriteFile), fileSync = firstIndexOf(e, Kind::SyncFile),
              renamed = firstIndexOf(e, Kind::Rename), folderSync = lastIndexOf(e, Kind::SyncFolder);
    QVERIFY(firstIndexOf(e, Kind::WriteFile) >= 0 && lastWrite >= 0);
    QVERIFY2(fileSync > lastWrite, "the file is synced after its last write");
    QVERIFY2(renamed > fileSync, "the rename comes after the file's sync");
    QVERIFY2(folderSync > renamed, "the folder is synced after the rename");
    QCOMPARE(firstIndexOf(e, unnamed ? Kind::OpenNamed : Kind::OpenUnnamed) >= 0, !unnamed);
}

void TestExportCalls::failedWriteKeepsPreviousFile_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<int>("pairs");
    QTest::addColumn<long long>("budget"); // bytes written before the disk is full; -1: the whole file less one
    for (const bool unnamed : {true, false}) {
        const char *form = unnamed ? "unnamed" : "named";
        QTest::addRow("%s: the first write", form) << unnamed << kManyPairs << 0ll;
        QTest::addRow("%s: a write in the middle", form) << unnamed << kManyPairs << 70000ll;
        QTest::addRow("%s: the last write", form) << unnamed << kManyPairs << -1ll;
        QTest::addRow("%s: the flush, the file's one write", form) << unnamed << kFewPairs << -1ll;
    }
}

// A disk that fills up at any write: false with ENOSPC, the earlier file as it was, nothing
// left in the folder.
void TestExportCalls::failedWriteKeepsPreviousFile()
{
    QFETCH(bool, unnamed);
    QFETCH(int, pairs);
    QFETCH(long long, budget);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    calls.refuseUnnamed = !unnamed;
    calls.writeBudget = budget >= 0 ? budget : expectedDocument(pairs).size() - 1;
    errno = 0;
    QVERIFY(!exportOver(file, pairs));
    QCOMPARE(errno, ENOSPC);
    QCOMPARE(readFile(file), kPrevious);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.json")});
    QCOMPARE(firstIndexOf(calls.events, Kind::Rename), -1);
}

// The named temporary file is created with O_EXCL, never over something already there: a
// name that is taken is given up for another.
void TestExportCalls::namedTemporaryIsExclusive()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    calls.refuseUnnamed = true;
    calls.takenNames = 3;
    QVERIFY(exportOver(file));
    QCOMPARE(readFile(file), expectedDocument());
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.json")});
    int named = 0;
    for (const Event &event : calls.events) {
        if (event.kind == Kind::OpenNamed) {
            ++named;
            QVERIFY((event.flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL));
        }
    }
    QCOMPARE(named, 4);
}

QTEST_GUILESS_MAIN(TestExportCalls)
#include "tst_export_calls.moc"
