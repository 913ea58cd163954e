// SPDX-License-Identifier: MIT
// The POSIX export's system calls, seen by interposing them (this program defines open, openat, write,
// fchown, fchmod, fsync, linkat, close and renameat, which the library and Qt Core then reach
// instead of the C library's): the new file given its owner, group and mode before any byte,
// synced after its last write and before the rename, the folder after it; any of those calls
// failing fails the export and leaves the earlier file; the named temporary file that the
// export falls back to, created exclusively, open to nobody else, and removed after a failure;
// a folder swapped for a link mid-export, which the replacement does not follow; and the
// earlier file removed or replaced before it is opened, which leaves no file of the export's. Runs as any
// user; the rows that act as another user need root.
#include "common/waitchild.h"
#include "exportsupport.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace ExportSupport;
using TestSupport::freshRegistry;

namespace {

enum class Kind {
    WriteFile,
    SyncFile,
    SyncFolder,
    Rename,
    OpenUnnamed,
    OpenNamed,
    OpenEarlier,
    Chown,
    Chmod,
    SetAttribute,
    Link,
    Unlink,
    OpenOther,
    Close
};

struct Event {
    Event(Kind k, int f = 0, const char *n = nullptr, int d = -1, dev_t dev = 0, ino_t ino = 0)
        : kind(k)
        , flags(f)
        , name(n)
        , fd(d)
        , device(dev)
        , inode(ino)
    { }
    Kind kind;
    int flags = 0;   // for an open or a link: its flags
    QByteArray name; // the name opened, made or removed; for a link, the name linked from
    int fd = -1;     // for a link: the descriptor linked from (AT_EMPTY_PATH)
    // For the unnamed file's open: the folder it was made in, as device and inode.
    dev_t device = 0;
    ino_t inode = 0;
};

// The attribute in which Linux shows a file's NFSv4 ACL (on NFS version 4).
constexpr char kNfs4Acl[] = "system.nfs4_acl";

// What the interposed calls do while an export runs; off otherwise.
struct Calls {
    bool recording = false;
    std::vector<Event> events;
    bool refuseUnnamed = false; // open(O_TMPFILE) fails as where the system has none
    int unnamedError = 0;       // or fails with this errno
    int takenNames = 0;         // this many exclusive creations find their name taken
    long long writeBudget = -1; // bytes the export's file may take before writes fail (ENOSPC)
    long long written = 0;
    bool failChmod = false;            // fchmod fails (EPERM)
    QByteArray refusedAttribute;       // fsetxattr of this attribute (an ACL's included) fails (EPERM)
    bool failFileSync = false;         // the file's fsync fails (EIO)
    bool failClose = false;            // closing the temporary file reports a late write error (EIO)
    bool refuseLink = false;           // an unnamed file cannot be given a name (no /proc, no CAP_DAC_READ_SEARCH)
    bool noProc = false;               // links through /proc fail (ENOENT) as where it is not mounted
    int linkError = 0;                 // or every link fails with this errno
    bool refuseChown = false;          // fchown of the temporary file fails (EPERM)
    int renameError = 0;               // renameat fails with this errno
    bool failUnlink = false;           // removing a temporary name reports an error (EBUSY) after removing it
    std::function<void()> atFirstSync; // run once, at the file's first sync
    std::function<void()> beforeEarlierOpen; // run once, right before the earlier file's open
    QByteArray nfs4Acl;                      // the earlier file shows this NFSv4 ACL (system.nfs4_acl)
    int earlierFd = -1;                      // the descriptor of the earlier file, once opened
    bool statxWithoutAttributes = false;     // statx says nothing of file flags, as some file systems
    std::function<void(int folder, const char *name, int fd)> atNamedCreate; // run at each named creation
    std::vector<int> temporaries;      // descriptors of the export's temporary files
    std::vector<mode_t> createdModes;  // the mode of each temporary file as it was created
    std::vector<QByteArray> madeNames; // every name the export tried to give a file of its own
    int unnamedFd = -1;                // the descriptor of the last unnamed file made
};
Calls calls;

bool isTemporary(int fd)
{
    return std::find(calls.temporaries.begin(), calls.temporaries.end(), fd) != calls.temporaries.end();
}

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

// folder is AT_FDCWD for open() and open64().
int openWith(const char *name, int folder, const char *path, int flags, va_list modes)
{
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(modes, int)) : 0;
    // A named temporary file is created exclusively; the earlier file is opened with O_CREAT
    // alone, as a write in place opens it.
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE,
               named = !unnamed && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL),
               earlier = !unnamed && !named && (flags & O_CREAT);
    if (calls.recording) {
        if (earlier && calls.beforeEarlierOpen) {
            const auto run = std::move(calls.beforeEarlierOpen);
            calls.beforeEarlierOpen = nullptr;
            run();
        }
        if (earlier)
            calls.events.push_back({Kind::OpenEarlier, flags, path});
        else if (!unnamed && !named)
            calls.events.push_back({Kind::OpenOther, flags, path});
        if (unnamed) {
            struct stat in {
            };
            fstat(folder, &in);
            calls.events.push_back({Kind::OpenUnnamed, flags, path, -1, in.st_dev, in.st_ino});
            if (calls.refuseUnnamed || calls.unnamedError != 0) {
                errno = calls.refuseUnnamed ? EOPNOTSUPP : calls.unnamedError;
                return -1;
            }
        } else if (named) {
            calls.events.push_back({Kind::OpenNamed, flags, path});
            calls.madeNames.push_back(path);
            if (calls.takenNames > 0) {
                --calls.takenNames;
                errno = EEXIST;
                return -1;
            }
        }
    }
    const int fd = std::strncmp(name, "openat", 6) == 0
        ? next<int (*)(int, const char *, int, ...)>(name)(folder, path, flags, mode)
        : next<int (*)(const char *, int, ...)>(name)(path, flags, mode);
    if (calls.recording && fd >= 0 && earlier)
        calls.earlierFd = fd;
    if (calls.recording && fd >= 0 && (unnamed || named)) {
        calls.temporaries.push_back(fd);
        if (unnamed)
            calls.unnamedFd = fd;
        struct stat info {
        };
        fstat(fd, &info);
        calls.createdModes.push_back(info.st_mode & 07777);
        if (named && calls.atNamedCreate)
            calls.atNamedCreate(folder, path, fd);
    }
    return fd;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list modes;
    va_start(modes, flags);
    const int fd = openWith("open", AT_FDCWD, path, flags, modes);
    va_end(modes);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list modes;
    va_start(modes, flags);
    const int fd = openWith("open64", AT_FDCWD, path, flags, modes);
    va_end(modes);
    return fd;
}

int openat(int folder, const char *path, int flags, ...)
{
    va_list modes;
    va_start(modes, flags);
    const int fd = openWith("openat", folder, path, flags, modes);
    va_end(modes);
    return fd;
}

int openat64(int folder, const char *path, int flags, ...)
{
    va_list modes;
    va_start(modes, flags);
    const int fd = openWith("openat64", folder, path, flags, modes);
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

int fchown(int fd, uid_t owner, gid_t group)
{
    if (calls.recording && isTemporary(fd)) {
        calls.events.push_back({Kind::Chown});
        if (calls.refuseChown) {
            errno = EPERM;
            return -1;
        }
    }
    return next<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

int fchmod(int fd, mode_t mode)
{
    if (calls.recording && isTemporary(fd)) {
        calls.events.push_back({Kind::Chmod, int(mode)});
        if (calls.failChmod) {
            errno = EPERM;
            return -1;
        }
    }
    return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    if (calls.recording && isTemporary(fd)) {
        calls.events.push_back({Kind::SetAttribute, flags, name});
        if (calls.refusedAttribute == name) {
            errno = EPERM;
            return -1;
        }
        // The file system here has no NFSv4 ACLs: what is given is only recorded.
        if (!calls.nfs4Acl.isEmpty() && std::strcmp(name, kNfs4Acl) == 0)
            return calls.nfs4Acl == QByteArray(static_cast<const char *>(value), int(size)) ? 0 : (errno = EINVAL, -1);
    }
    return next<int (*)(int, const char *, const void *, size_t, int)>("fsetxattr")(fd, name, value, size, flags);
}

int statx(int folder, const char *path, int flags, unsigned mask, struct statx *info)
{
    const int got =
        next<int (*)(int, const char *, int, unsigned, struct statx *)>("statx")(folder, path, flags, mask, info);
    if (got == 0 && calls.recording && calls.statxWithoutAttributes) {
        info->stx_attributes = 0;
        info->stx_attributes_mask = 0;
    }
    return got;
}

// The earlier file's attributes, with an NFSv4 ACL among them where the row gives one.
ssize_t flistxattr(int fd, char *list, size_t size)
{
    const ssize_t listed = next<ssize_t (*)(int, char *, size_t)>("flistxattr")(fd, list, size);
    if (!calls.recording || calls.nfs4Acl.isEmpty() || fd != calls.earlierFd || listed < 0)
        return listed;
    const size_t extra = sizeof kNfs4Acl, total = size_t(listed) + extra;
    if (size == 0)
        return ssize_t(total);
    if (total > size) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(list + listed, kNfs4Acl, extra);
    return ssize_t(total);
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
    if (calls.recording && !calls.nfs4Acl.isEmpty() && fd == calls.earlierFd && std::strcmp(name, kNfs4Acl) == 0) {
        const size_t length = size_t(calls.nfs4Acl.size());
        if (size == 0)
            return ssize_t(length);
        if (length > size) {
            errno = ERANGE;
            return -1;
        }
        std::memcpy(value, calls.nfs4Acl.constData(), length);
        return ssize_t(length);
    }
    return next<ssize_t (*)(int, const char *, void *, size_t)>("fgetxattr")(fd, name, value, size);
}

int fsync(int fd)
{
    if (calls.recording) {
        const bool folder = isFolder(fd);
        calls.events.push_back({folder ? Kind::SyncFolder : Kind::SyncFile});
        if (!folder && calls.atFirstSync) {
            const auto run = std::move(calls.atFirstSync);
            calls.atFirstSync = nullptr;
            run();
        }
        if (!folder && calls.failFileSync) {
            errno = EIO;
            return -1;
        }
    }
    return next<int (*)(int)>("fsync")(fd);
}

int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    if (calls.recording) {
        calls.events.push_back({Kind::Link, flags, from, fromFolder});
        calls.madeNames.push_back(to);
        if (calls.refuseLink || (calls.noProc && std::strncmp(from, "/proc/", 6) == 0)) {
            errno = (flags & AT_EMPTY_PATH) ? EPERM : ENOENT;
            return -1;
        }
        if (calls.linkError != 0) {
            errno = calls.linkError;
            return -1;
        }
    }
    return next<int (*)(int, const char *, int, const char *, int)>("linkat")(fromFolder, from, toFolder, to, flags);
}

int close(int fd)
{
    if (calls.recording && isTemporary(fd)) {
        calls.events.push_back({Kind::Close});
        calls.temporaries.erase(std::find(calls.temporaries.begin(), calls.temporaries.end(), fd));
        const int closed = next<int (*)(int)>("close")(fd);
        if (calls.failClose) {
            errno = EIO;
            return -1;
        }
        return closed;
    }
    return next<int (*)(int)>("close")(fd);
}

int unlinkat(int folder, const char *name, int flags)
{
    const int removed = next<int (*)(int, const char *, int)>("unlinkat")(folder, name, flags);
    if (calls.recording) {
        calls.events.push_back({Kind::Unlink, flags, name});
        if (removed == 0 && calls.failUnlink) {
            errno = EBUSY;
            return -1;
        }
    }
    return removed;
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    if (calls.recording) {
        calls.events.push_back({Kind::Rename});
        if (calls.renameError != 0) {
            errno = calls.renameError;
            return -1;
        }
    }
    return next<int (*)(int, const char *, int, const char *)>("renameat")(fromFolder, from, toFolder, to);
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

// The form of every temporary name: ".tarn-" and ten letters or digits.
bool isTemporaryName(const QByteArray &name)
{
    static const QRegularExpression form(QStringLiteral("^\\.tarn-[a-z0-9]{10}$"));
    return form.match(QString::fromLatin1(name)).hasMatch();
}

// Gives the earlier file an extended attribute, which its replacement is to carry.
void giveAttribute(const QString &file)
{
    if (setxattr(QFile::encodeName(file).constData(), "user.origin", "host", 4, 0) != 0)
        QSKIP("this folder's file system has no user.* attributes");
}

// An export of pairs over file that must fail with error: false, the earlier file as it was,
// nothing renamed, nothing else in its folder.
void verifyRefused(const QString &file, int pairs, int error)
{
    errno = 0;
    QVERIFY(!exportOver(file, pairs));
    QCOMPARE(errno, error);
    QCOMPARE(readFile(file), kPrevious);
    QCOMPARE(entries(QFileInfo(file).path()), QStringList{QStringLiteral("out.json")});
    QCOMPARE(firstIndexOf(calls.events, Kind::Rename), -1);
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
    void failedStepKeepsPreviousFile_data();
    void failedStepKeepsPreviousFile();
    void unnamedFileThatCannotBeNamed();
    void folderSwappedMidExport();
    void namedTemporaryOpenToNobodyElse_data();
    void namedTemporaryOpenToNobodyElse();
    void unnamedFileNamedFromItsOwnDescriptor_data();
    void unnamedFileNamedFromItsOwnDescriptor();
    void namedFileOnlyWhereNoUnnamedFile_data();
    void namedFileOnlyWhereNoUnnamedFile();
    void failedRenameLeavesNothing_data();
    void failedRenameLeavesNothing();
    void cleanUpKeepsTheFailingStepsError_data();
    void cleanUpKeepsTheFailingStepsError();
    void setIDBitsNotKeptUnderAnotherOwner_data();
    void setIDBitsNotKeptUnderAnotherOwner();
    void linkProbeOpensNothing();
    void earlierFileGoneBeforeItsOpen_data();
    void earlierFileGoneBeforeItsOpen();
    void nfs4AclCarried_data();
    void nfs4AclCarried();
    void appendOnlyFolderFoundWithoutStatx();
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
    giveAttribute(file);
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
    // The earlier file's group, then its mode, all before the first byte (the file is this
    // process's own, so no change of owner follows): the mode's group bits never apply to
    // another group, and the write that follows clears the set-ID bits as a write in place.
    const int chown = firstIndexOf(e, Kind::Chown), chmod = firstIndexOf(e, Kind::Chmod);
    QVERIFY2(chown >= 0 && chmod > chown, "the group is given before the mode");
    QVERIFY2(chmod < firstIndexOf(e, Kind::WriteFile), "the mode is given before the content");
    // The attributes and the ACL after the group (so that the ACL's group entry is the earlier
    // file's group's) and before the content.
    const int attribute = firstIndexOf(e, Kind::SetAttribute);
    QVERIFY2(attribute > chown, "the attributes are given after the group");
    QVERIFY2(lastIndexOf(e, Kind::SetAttribute) < firstIndexOf(e, Kind::WriteFile),
        "the attributes come before the content");
    QCOMPARE(lastIndexOf(e, Kind::Chmod), chmod);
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
    verifyRefused(file, pairs, ENOSPC);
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
    // Each name of the form, and a new one drawn for each attempt.
    QCOMPARE(int(calls.madeNames.size()), 4);
    for (std::size_t i = 0; i < calls.madeNames.size(); ++i) {
        QVERIFY2(isTemporaryName(calls.madeNames[i]), calls.madeNames[i].constData());
        for (std::size_t j = 0; j < i; ++j)
            QVERIFY(calls.madeNames[i] != calls.madeNames[j]);
    }
}

enum class Failing { Chmod, Attribute, Acl, FileSync, Close };
Q_DECLARE_METATYPE(Failing)

void TestExportCalls::failedStepKeepsPreviousFile_data()
{
    QTest::addColumn<Failing>("failing");
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<int>("error");
    for (const bool unnamed : {true, false}) {
        const char *form = unnamed ? "unnamed" : "named";
        QTest::addRow("%s: the mode cannot be given (not put in place with the default mode)", form)
            << Failing::Chmod << unnamed << EPERM;
        QTest::addRow("%s: an extended attribute cannot be carried", form) << Failing::Attribute << unnamed << EPERM;
        QTest::addRow("%s: the ACL cannot be carried", form) << Failing::Acl << unnamed << EPERM;
        QTest::addRow("%s: the file's sync fails", form) << Failing::FileSync << unnamed << EIO;
        QTest::addRow("%s: a late write error that only close() reports", form) << Failing::Close << unnamed << EIO;
    }
}

// Any step of the replacement failing: false with that step's errno, the earlier file as it
// was, nothing renamed, nothing left in the folder.
void TestExportCalls::failedStepKeepsPreviousFile()
{
    QFETCH(Failing, failing);
    QFETCH(bool, unnamed);
    QFETCH(int, error);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    calls.refuseUnnamed = !unnamed;
    giveAttribute(file);
    calls.failChmod = failing == Failing::Chmod;
    calls.refusedAttribute = failing == Failing::Attribute ? "user.origin"
        : failing == Failing::Acl                          ? "system.posix_acl_access"
                                                           : "";
    calls.failFileSync = failing == Failing::FileSync;
    calls.failClose = failing == Failing::Close;
    verifyRefused(file, kManyPairs, error);
    // The unnamed file failed for a reason that a named one meets too: none is tried.
    QCOMPARE(firstIndexOf(calls.events, Kind::OpenNamed) >= 0, !unnamed);
}

// Where an unnamed file cannot be given a name (no /proc, and no right to link a descriptor),
// the export writes a named file instead and puts that in place.
void TestExportCalls::unnamedFileThatCannotBeNamed()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    calls.refuseLink = true;
    QVERIFY(exportOver(file));
    QCOMPARE(readFile(file), expectedDocument());
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.json")});
    const int unnamed = firstIndexOf(calls.events, Kind::OpenUnnamed), link = firstIndexOf(calls.events, Kind::Link),
              named = firstIndexOf(calls.events, Kind::OpenNamed);
    QVERIFY(unnamed >= 0 && link > unnamed && named > link);
    QVERIFY(firstIndexOf(calls.events, Kind::Rename) > named);
}

// The export's folder renamed away and a link to another folder put in its place while the
// export runs (another user who may write the folder's parent can do it): the replacement goes
// into the folder where the earlier file was found, never through the link.
void TestExportCalls::folderSwappedMidExport()
{
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared")), moved = dir.filePath(QStringLiteral("moved")),
                  other = dir.filePath(QStringLiteral("other"));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("shared")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("other")));
    writeFile(shared + QStringLiteral("/out.json"), kPrevious);
    const QByteArray untouched("another folder's file\n");
    writeFile(other + QStringLiteral("/out.json"), untouched);
    calls.atFirstSync = [&] {
        QVERIFY(QDir(dir.path()).rename(QStringLiteral("shared"), QStringLiteral("moved")));
        QVERIFY(QFile::link(other, shared));
    };
    QVERIFY(exportOver(shared + QStringLiteral("/out.json")));
    QVERIFY(!calls.atFirstSync);
    QCOMPARE(readFile(other + QStringLiteral("/out.json")), untouched);
    QCOMPARE(entries(other), QStringList{QStringLiteral("out.json")});
    QCOMPARE(readFile(moved + QStringLiteral("/out.json")), expectedDocument());
    QCOMPARE(entries(moved), QStringList{QStringLiteral("out.json")});
}

void TestExportCalls::namedTemporaryOpenToNobodyElse_data()
{
    QTest::addColumn<int>("mask");
    QTest::addRow("umask 022") << 022;
    QTest::addRow("umask 000") << 0;
}

// The named temporary file of a replacement, in a folder that other users may enter and write,
// is created open to its creator alone: another user who opens it the moment it appears gets
// nothing (neither the new content of a file they may not read, nor a descriptor to write the
// export through once it is in place).
void TestExportCalls::namedTemporaryOpenToNobodyElse()
{
    QFETCH(int, mask);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
    calls.refuseUnnamed = true;
    QList<int> othersOpened; // errno of another user's open for reading, then for writing
    if (geteuid() == 0) {
        calls.atNamedCreate = [&](int, const char *name, int) {
            const QByteArray path = QFile::encodeName(dir.filePath(QString::fromLocal8Bit(name)));
            for (const int flags : {O_RDONLY, O_WRONLY}) {
                const pid_t pid = fork();
                if (pid == 0) {
                    if (setgid(65534) != 0 || setuid(65534) != 0)
                        _exit(100);
                    const int fd = ::open(path.constData(), flags);
                    _exit(fd >= 0 ? 0 : errno);
                }
                othersOpened << TestSupport::waitForChild(pid, 10000);
            }
        };
    }
    const mode_t before = umask(mode_t(mask));
    const bool written = exportOver(file);
    umask(before);
    QVERIFY(written);
    QCOMPARE(readFile(file), expectedDocument());
    QVERIFY(!calls.createdModes.empty());
    QCOMPARE(int(calls.createdModes.front()), 0600 & ~mask);
    if (geteuid() != 0)
        QSKIP("opening the file as another user needs root; its mode was checked");
    QCOMPARE(othersOpened, (QList<int>{EACCES, EACCES}));
}

void TestExportCalls::unnamedFileNamedFromItsOwnDescriptor_data()
{
    QTest::addColumn<bool>("noProc");
    QTest::newRow("through /proc/self/fd") << false;
    QTest::newRow("without /proc: from the descriptor itself (AT_EMPTY_PATH)") << true;
}

// The unnamed file is made in the target's folder, and the name it is given is that of its own
// descriptor, never of another open file: through /proc where it is mounted, directly where it
// is not (which needs CAP_DAC_READ_SEARCH; without it, a named file is written instead).
void TestExportCalls::unnamedFileNamedFromItsOwnDescriptor()
{
    QFETCH(bool, noProc);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    struct stat folder {
    };
    QCOMPARE(stat(QFile::encodeName(dir.path()).constData(), &folder), 0);
    calls.noProc = noProc;
    QVERIFY(exportOver(file));
    QCOMPARE(readFile(file), expectedDocument());
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.json")});
    const std::vector<Event> &e = calls.events;
    const int unnamed = firstIndexOf(e, Kind::OpenUnnamed);
    QVERIFY(unnamed >= 0);
    QVERIFY2(e[std::size_t(unnamed)].device == folder.st_dev && e[std::size_t(unnamed)].inode == folder.st_ino,
        "the unnamed file is made in the target's folder");
    // Every link names the descriptor the unnamed open returned, by /proc or directly.
    bool linkedFromProc = false, linkedDirectly = false;
    for (const Event &event : e) {
        if (event.kind != Kind::Link)
            continue;
        if (event.flags & AT_EMPTY_PATH) {
            linkedDirectly = true;
            QCOMPARE(event.fd, calls.unnamedFd);
        } else {
            linkedFromProc = true;
            QCOMPARE(event.name, "/proc/self/fd/" + QByteArray::number(calls.unnamedFd));
        }
    }
    QVERIFY(linkedFromProc);
    QCOMPARE(linkedDirectly, noProc);
    for (const QByteArray &name : calls.madeNames)
        QVERIFY2(isTemporaryName(name), name.constData());
    // Root may link a descriptor without /proc: nothing else is written.
    if (geteuid() == 0)
        QCOMPARE(firstIndexOf(e, Kind::OpenNamed), -1);
}

void TestExportCalls::namedFileOnlyWhereNoUnnamedFile_data()
{
    QTest::addColumn<bool>("atLink"); // the unnamed file's naming fails, not its open(O_TMPFILE)
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("named"); // a named file is written instead
    QTest::newRow("open EOPNOTSUPP: the file system has no unnamed files") << false << EOPNOTSUPP << true;
    QTest::newRow("open EISDIR: a kernel without O_TMPFILE") << false << EISDIR << true;
    QTest::newRow("open EINVAL: a kernel without O_TMPFILE") << false << EINVAL << true;
    QTest::newRow("open EACCES: no right to make a file there, false") << false << EACCES << false;
    QTest::newRow("open EDQUOT: over quota, false") << false << EDQUOT << false;
    QTest::newRow("open ENOSPC: no room, false") << false << ENOSPC << false;
    QTest::newRow("link ENOENT: no /proc, no right to link a descriptor") << true << ENOENT << true;
    QTest::newRow("link EPERM: a file system without second names") << true << EPERM << true;
    QTest::newRow("link ENOSPC: no room for the name, false") << true << ENOSPC << false;
    QTest::newRow("link EDQUOT: over quota, false") << true << EDQUOT << false;
}

// A named temporary file, which a crash can leave behind, is written only where the system has
// no unnamed file; after any other failure of the unnamed file the export ends with its error.
void TestExportCalls::namedFileOnlyWhereNoUnnamedFile()
{
    QFETCH(bool, atLink);
    QFETCH(int, error);
    QFETCH(bool, named);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    (atLink ? calls.linkError : calls.unnamedError) = error;
    if (named) {
        QVERIFY(exportOver(file));
        QCOMPARE(readFile(file), expectedDocument());
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.json")});
    } else {
        verifyRefused(file, kManyPairs, error);
    }
    QCOMPARE(firstIndexOf(calls.events, Kind::OpenNamed) >= 0, named);
}

void TestExportCalls::failedRenameLeavesNothing_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed temporary file, named for the rename") << true;
    QTest::newRow("named temporary file") << false;
}

// The rename refused: false with its errno, and the temporary name taken away again.
void TestExportCalls::failedRenameLeavesNothing()
{
    QFETCH(bool, unnamed);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    calls.refuseUnnamed = !unnamed;
    calls.renameError = EXDEV;
    errno = 0;
    QVERIFY(!exportOver(file));
    QCOMPARE(errno, EXDEV);
    QCOMPARE(readFile(file), kPrevious);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.json")});
}

void TestExportCalls::cleanUpKeepsTheFailingStepsError_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed temporary file: its close fails too") << true;
    QTest::newRow("named temporary file: its close and its removal fail too") << false;
}

// A disk that fills up, and a clean-up whose close and removal report errors of their own: the
// caller is told why the export failed (ENOSPC), not why the clean-up did.
void TestExportCalls::cleanUpKeepsTheFailingStepsError()
{
    QFETCH(bool, unnamed);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    calls.refuseUnnamed = !unnamed;
    calls.writeBudget = 0;
    calls.failClose = true;
    calls.failUnlink = true;
    verifyRefused(file, kManyPairs, ENOSPC);
    QCOMPARE(firstIndexOf(calls.events, Kind::Close) >= 0, true);
    QCOMPARE(firstIndexOf(calls.events, Kind::Unlink) >= 0, !unnamed);
}

void TestExportCalls::setIDBitsNotKeptUnderAnotherOwner_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("written");
    QTest::newRow("06705, its group granted nothing: replaced, neither bit given") << 06705 << true;
    QTest::newRow("06755, its group granted r-x: refused before the first byte") << 06755 << false;
}

// Root replacing another user's set-user-ID, set-group-ID file where the owner and group cannot
// be given back (a file system that refuses it, say): root's write keeps set-ID bits (it has
// CAP_FSETID), so they must never be given at all, or the replacement would be a set-ID
// program of root's. Nor may root's group be given what the earlier file granted its own group:
// where it grants any, the export fails with EPERM before it writes anything.
void TestExportCalls::setIDBitsNotKeptUnderAnotherOwner()
{
    QFETCH(int, mode);
    QFETCH(bool, written);
    if (geteuid() != 0)
        QSKIP("another user's file needs root");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    const QByteArray name = QFile::encodeName(file);
    writeFile(file, kPrevious);
    QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
    calls.refuseChown = true;
    struct stat after {
    };
    if (!written) {
        verifyRefused(file, kManyPairs, EPERM);
        QCOMPARE(firstIndexOf(calls.events, Kind::WriteFile), -1);
        QCOMPARE(stat(name.constData(), &after), 0);
        QCOMPARE(after.st_uid, uid_t(65534));
        QCOMPARE(after.st_gid, gid_t(65534));
        QCOMPARE(int(after.st_mode & 07777), mode);
        return;
    }
    QVERIFY(exportOver(file));
    QCOMPARE(stat(name.constData(), &after), 0);
    QCOMPARE(after.st_uid, uid_t(0));
    QCOMPARE(after.st_gid, gid_t(0));
    QCOMPARE(int(after.st_mode & 07777), mode & 0777);
}

// A link at the end of the path is followed by the kernel without opening what it names: not
// for reading (which a writer may not be allowed, and which would wake a device or wait on a
// FIFO), and only the file found at the end is opened, for writing.
void TestExportCalls::linkProbeOpensNothing()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target.json")), link = dir.filePath(QStringLiteral("out.json"));
    writeFile(target, kPrevious);
    QVERIFY(QFile::link(target, link));
    QVERIFY(exportOver(link));
    QCOMPARE(readFile(target), expectedDocument());
    int probes = 0;
    for (const Event &event : calls.events) {
        if (event.kind == Kind::OpenOther && event.name == "out.json") {
            ++probes;
            QVERIFY2((event.flags & O_PATH) == O_PATH, "the link is followed by an O_PATH open");
        }
        if (event.kind == Kind::OpenEarlier)
            QCOMPARE(event.name, QByteArray("target.json"));
        // The file found is held by a way to it (O_PATH) while it is judged, opened for nothing.
        QVERIFY(event.kind != Kind::OpenOther || event.name != "target.json" || (event.flags & O_PATH) == O_PATH);
    }
    QCOMPARE(probes, 1);
    QCOMPARE(lastIndexOf(calls.events, Kind::OpenEarlier), firstIndexOf(calls.events, Kind::OpenEarlier));
}

enum class Meanwhile { Removed, ReplacedByAnother };
Q_DECLARE_METATYPE(Meanwhile)

void TestExportCalls::earlierFileGoneBeforeItsOpen_data()
{
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<bool>("failSync"); // the export then fails at the file's sync
    QTest::newRow("removed, the export fails: the file its open made is not left") << Meanwhile::Removed << true;
    QTest::newRow("removed, the export goes on: a new file, with a new file's mode") << Meanwhile::Removed << false;
    QTest::newRow("replaced by another's file, the export fails: that file stays")
        << Meanwhile::ReplacedByAnother << true;
    QTest::newRow("replaced by another's file, the export goes on: that file replaced")
        << Meanwhile::ReplacedByAnother << false;
}

// The earlier file found, then removed or replaced by another process before the export opens it
// for writing (with O_CREAT, as a write in place opens it, so that an open that finds no file
// makes one): the export never leaves a file that open made, and never removes another's.
void TestExportCalls::earlierFileGoneBeforeItsOpen()
{
    QFETCH(Meanwhile, meanwhile);
    QFETCH(bool, failSync);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json")), other = dir.filePath(QStringLiteral("other"));
    writeFile(file, kPrevious);
    const QByteArray another("another process's file\n");
    const bool removed = meanwhile == Meanwhile::Removed;
    if (!removed) {
        writeFile(other, another);
        QCOMPARE(::chmod(QFile::encodeName(other).constData(), 0640), 0);
    }
    calls.beforeEarlierOpen = [&] {
        if (removed)
            QVERIFY(QFile::remove(file));
        else
            QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
    };
    calls.failFileSync = failSync;
    const mode_t mask = umask(022);
    umask(mask);
    errno = 0;
    QCOMPARE(exportOver(file), !failSync);
    QVERIFY(!calls.beforeEarlierOpen);
    if (failSync)
        QCOMPARE(errno, EIO);
    QCOMPARE(entries(dir.path()), removed && failSync ? QStringList() : QStringList{QStringLiteral("out.json")});
    if (!failSync)
        QCOMPARE(readFile(file), expectedDocument());
    else if (!removed)
        QCOMPARE(readFile(file), another);
    if (!(removed && failSync)) {
        struct stat after {
        };
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        QCOMPARE(int(after.st_mode & 0777), removed ? int(0666 & ~mask) : 0640);
    }
}

void TestExportCalls::nfs4AclCarried_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<bool>("refused"); // the replacement cannot be given it
    QTest::newRow("unnamed: carried before the first byte") << true << false;
    QTest::newRow("named: carried before the first byte") << false << false;
    QTest::newRow("unnamed: refused, the export fails") << true << true;
}

// An earlier file on NFS version 4 shows its ACL as system.nfs4_acl, which libacl does not read:
// the replacement is given it as it is, before its first byte, as cp --preserve=all gives it, or
// the export fails. Otherwise the replacement would have the ACL its folder gives new files.
void TestExportCalls::nfs4AclCarried()
{
    QFETCH(bool, unnamed);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    writeFile(file, kPrevious);
    calls.refuseUnnamed = !unnamed;
    calls.nfs4Acl = QByteArray("\0\0\0\x01an NFSv4 ACL", 15);
    if (refused) {
        calls.refusedAttribute = kNfs4Acl;
        verifyRefused(file, kManyPairs, EPERM);
        return;
    }
    QVERIFY(exportOver(file));
    QCOMPARE(readFile(file), expectedDocument());
    int carried = -1;
    for (std::size_t i = 0; i < calls.events.size(); ++i) {
        if (calls.events[i].kind == Kind::SetAttribute && calls.events[i].name == kNfs4Acl)
            carried = int(i);
    }
    QVERIFY2(carried >= 0, "the NFSv4 ACL is given to the replacement");
    QVERIFY2(carried < firstIndexOf(calls.events, Kind::WriteFile), "and before its first byte");
}

// A file system whose statx says nothing of a folder's flags (as several report none): the
// export asks the folder itself (FS_IOC_GETFLAGS), and still makes no name in a folder marked
// append-only, where nobody, root included, could remove it while the flag stands. Run in a
// child, on a tmpfs of its own in a private mount namespace.
void TestExportCalls::appendOnlyFolderFoundWithoutStatx()
{
    if (geteuid() != 0)
        QSKIP("marking a folder append-only needs root (CAP_LINUX_IMMUTABLE)");
    QTemporaryDir dir;
    calls.statxWithoutAttributes = true;
    const pid_t pid = fork();
    if (pid == 0) {
        const QByteArray base = QFile::encodeName(dir.path()), folder = base + "/kept", out = folder + "/out.json";
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", base.constData(), "tmpfs", 0, "mode=0755") != 0)
            _exit(77);
        const int file = mkdir(folder.constData(), 0755) == 0 ? ::open(out.constData(), O_WRONLY | O_CREAT, 0644) : -1;
        if (file < 0 || ::write(file, "old", 3) != 3 || ::close(file) != 0)
            _exit(5);
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0
            || (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0)
            _exit(78);
        ::close(fd);
        errno = 0;
        const bool exported = exportOver(QString::fromLocal8Bit(out), kFewPairs);
        if (exported || errno != EPERM)
            _exit(10);
        _exit(entries(QString::fromLocal8Bit(folder)) == QStringList{QStringLiteral("out.json")} ? 0 : 11);
    }
    const int code = TestSupport::waitForChild(pid, 10000);
    if (code == 77)
        QSKIP("this machine gives no private mount namespace with a tmpfs (a container without CAP_SYS_ADMIN)");
    if (code == 78)
        QSKIP("this kernel's tmpfs has no file flags (chattr)");
    QCOMPARE(code, 0);
}

QTEST_GUILESS_MAIN(TestExportCalls)
#include "tst_export_calls.moc"
