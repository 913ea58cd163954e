// SPDX-License-Identifier: MIT
// The export on POSIX systems: a full disk, a read-only folder, links, FIFOs, sockets and
// devices as the path, links the kernel would not follow, permission bits and owners kept,
// set-ID bits as a write in place leaves them, a FIFO's wait through signals, and readers that
// never see half a file.
#include "common/waitchild.h"
#include "exportsupport.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <linux/capability.h>
#include <linux/fs.h>
#include <poll.h>
#include <pthread.h>

#ifndef MS_NOSYMFOLLOW
#define MS_NOSYMFOLLOW 256 // Linux 5.10; older C library headers lack the name
#endif

using namespace ExportSupport;
using TestSupport::applyScript;
using TestSupport::freshRegistry;

namespace {

// How long a test waits for a child before it kills it: an export that hangs, on a FIFO
// without a reader say, fails its row in seconds.
constexpr int kChildLimitMs = 10000;

// Runs body in a forked child and returns its exit code, or one of TestSupport's ChildEnd.
int inChild(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return TestSupport::waitForChild(pid, kChildLimitMs);
}

// Reads a FIFO as its reader would, for 5 s at most: until a writer has come, written and gone.
// Opened without waiting, so that a writer that never comes fails the row instead of hanging it.
QByteArray readFifo(const QByteArray &path)
{
    QByteArray got;
    const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK);
    for (int i = 0; fd >= 0 && i < 1000; ++i) {
        char chunk[4096];
        const ssize_t read = ::read(fd, chunk, sizeof chunk);
        if (read > 0)
            got.append(chunk, int(read));
        else if (read == 0 && !got.isEmpty())
            break;
        else
            usleep(5000);
    }
    if (fd >= 0)
        close(fd);
    return got;
}

// Drops root rights in a child, so that file permissions apply to it.
bool becomeUnprivileged()
{
    if (geteuid() != 0)
        return true;
    return setgid(65534) == 0 && setuid(65534) == 0;
}

// One hostile path of the export: a folder with what the path names made in it, and the
// registry exported there.
struct HostileFixture {
    QTemporaryDir dir;
    QString target = dir.filePath(QStringLiteral("target.json"));
    QString path = dir.filePath(QStringLiteral("export.json"));
    QByteArray previous = QByteArrayLiteral("previous\n");
    QByteArray expected = qtDocument({{7, 812}, {9, 812}});
    TarnIDManager registry = freshRegistry();
    QByteArray readByReader;
    std::thread reader;
    QString skip;
    QStringList created; // what the export is to add to the folder
};
// Makes what the path names; sets the fixture's skip to why this machine cannot.
using Setup = void (*)(HostileFixture &);
// What must hold of the path after the export.
using Check = void (*)(HostileFixture &);
struct HostilePath {
    Setup setup = nullptr;
    Check check = nullptr;
};

bool isMode(const QString &p, mode_t type)
{
    struct stat info {
    };
    return lstat(QFile::encodeName(p).constData(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

// A character device of major 1 and the given minor (3 /dev/null, 7 /dev/full) at the path.
void makeDevice(HostileFixture &f, unsigned minor)
{
    if (geteuid() != 0)
        f.skip = QStringLiteral("making a device node needs root");
    else if (mknod(QFile::encodeName(f.path).constData(), S_IFCHR | 0666, makedev(1, minor)) != 0)
        f.skip = QStringLiteral("this machine does not allow making device nodes (a container without CAP_MKNOD)");
}

// The mode, owner and group of what path names (the link itself for a link).
struct stat statOf(const QString &path)
{
    struct stat info {
    };
    lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Who writes a file in the set-ID rows: this process, or (as root) the user nobody, alone or
// as a member of kGroup.
enum class Writer { ThisProcess, Nobody, GroupMember };
constexpr gid_t kGroup = 4242;

// Runs body as the writer: in this process, or in a child that has become nobody.
int asWriter(Writer writer, const std::function<int()> &body)
{
    if (writer == Writer::ThisProcess)
        return body();
    return inChild([&] {
        const gid_t groups[] = {kGroup};
        if (writer == Writer::GroupMember && setgroups(1, groups) != 0)
            return 3;
        return becomeUnprivileged() ? body() : 3;
    });
}

// Where test runs on one machine take turns with the kernel's settings: they are the whole
// machine's, not a namespace's.
constexpr char kSettingsLock[] = "/run/tarndataservice-kernel-settings.lock";
constexpr int kSettingsWaitMs = 30000;

// A system-wide setting of the kernel's (fs.protected_symlinks and the like) switched to a value
// for one row and set back after; many machines run with these off. Empty name: none. Held under
// a lock that every run of these suites takes, so that two runs at once (other checkouts, other
// builds) neither see each other's value mid-row nor set back one another's, which would leave
// the machine with a setting switched on.
class KernelSetting
{
public:
    KernelSetting(const QString &name, const QByteArray &value)
        : m_path(QStringLiteral("/proc/sys/fs/") + name)
    {
        if (name.isEmpty())
            return;
        if (!lock()) {
            m_skip = m_lock < 0
                ? QStringLiteral("no lock for the kernel's settings can be made here (%1)")
                      .arg(QString::fromLatin1(kSettingsLock))
                : QStringLiteral("another run held the kernel's settings for %1 s").arg(kSettingsWaitMs / 1000);
            return;
        }
        QFile setting(m_path);
        if (!setting.open(QIODevice::ReadOnly)) {
            m_skip = QStringLiteral("no fs.%1 here").arg(name);
            return;
        }
        m_before = setting.readAll().trimmed();
        if (m_before != value && !write(value))
            m_skip = QStringLiteral("fs.%1 cannot be set to %2 here").arg(name, QString::fromLatin1(value));
    }
    ~KernelSetting()
    {
        if (!m_before.isEmpty())
            write(m_before);
        if (m_lock >= 0)
            close(m_lock); // the lock goes with its last descriptor, after the value is set back
    }
    KernelSetting(const KernelSetting &) = delete;
    KernelSetting &operator=(const KernelSetting &) = delete;
    // Why this machine cannot give the row its setting; empty when it can.
    QString skip() const { return m_skip; }

private:
    // Waits for the lock, polled so that a run that holds it too long skips the row in seconds.
    bool lock()
    {
        m_lock = open(kSettingsLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        for (int waited = 0; m_lock >= 0 && waited < kSettingsWaitMs; waited += 10) {
            if (flock(m_lock, LOCK_EX | LOCK_NB) == 0)
                return true;
            usleep(10000);
        }
        return false;
    }
    bool write(const QByteArray &value) const
    {
        QFile setting(m_path);
        return setting.open(QIODevice::WriteOnly) && setting.write(value) == value.size() && setting.flush();
    }
    QString m_path;
    QByteArray m_before;
    QString m_skip;
    int m_lock = -1;
};

// What a row run in a mount namespace of its own returns where this machine gives none, or
// where its tmpfs has no file flags (chattr).
constexpr int kNoPrivateMount = 77;
constexpr int kNoFileFlags = 78;

// Why such a row could not run here, from what it returned; empty where it ran.
QString notRunBecause(int code)
{
    if (code == kNoPrivateMount)
        return QStringLiteral("this machine gives no private mount namespace with a tmpfs (a container without "
                              "CAP_SYS_ADMIN)");
    if (code == kNoFileFlags)
        return QStringLiteral("this kernel's tmpfs has no file flags (chattr)");
    return QString();
}

// Runs body in a child, in a private mount namespace where a tmpfs of its own (mounted with
// flags) covers folder: whatever the row makes there (immutable files, another user's FIFO)
// goes when the child ends. Returns body's result, or kNoPrivateMount.
int inPrivateTmpfs(const QString &folder, unsigned long flags, const std::function<int(const QByteArray &)> &body)
{
    return inChild([&]() -> int {
        const QByteArray base = QFile::encodeName(folder);
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
            return kNoPrivateMount;
        if (mount("tmpfs", base.constData(), "tmpfs", flags, "mode=0755") != 0)
            return kNoPrivateMount;
        return body(base);
    });
}

// Makes a file holding bytes, for a child, where QVERIFY cannot stop the row.
bool makeFile(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool written = fd >= 0 && write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    return close(fd) == 0 && written;
}

// A row's failure inside a child, said on the way out: the child's exit code alone says little.
int failed(int code, const char *what)
{
    qWarning("child: %s (errno %d)", what, errno);
    return code;
}

// Writes twin in place (QFile::open(WriteOnly)), then exports r over file, for a child: 0 where the
// export replaced the file, 1 where it failed with EPERM.
int inPlaceThenExport(const QString &twin, const TarnIDManager &r, const QString &file)
{
    QFile inPlace(twin);
    if (!inPlace.open(QIODevice::WriteOnly) || inPlace.write("new") != 3 || !inPlace.flush())
        return failed(4, "the write in place");
    inPlace.close();
    errno = 0;
    if (!r.saveToJson(file))
        return errno == EPERM ? 1 : failed(5, "the export failed, not with EPERM");
    return 0;
}

// Runs one of the acl or attr tools; its output, or a null array where it failed or did not
// end within the children's time limit.
QByteArray tool(const QString &program, const QStringList &arguments)
{
    QList<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words << QFile::encodeName(argument);
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return QByteArray();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (dup2(out[1], 1) < 0 || dup2(null, 2) < 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    QByteArray output("");
    char chunk[4096];
    pollfd ready{out[0], POLLIN, 0};
    while (poll(&ready, 1, 10000) > 0) {
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        output.append(chunk, int(got));
    }
    close(out[0]);
    return TestSupport::waitForChild(pid, kChildLimitMs) == 0 ? output : QByteArray();
}

// What the tools say of a file's ACL and of every extended attribute it has, its name left out,
// so that two files' can be compared.
QByteArray aclAndAttributesOf(const QString &path)
{
    const QByteArray attributes = tool(QStringLiteral("getfattr"),
        {QStringLiteral("--absolute-names"), QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("-"), path});
    return tool(QStringLiteral("getfacl"), {QStringLiteral("-cp"), path})
        + attributes.mid(attributes.indexOf('\n') + 1);
}

// Whether the user nobody may open path as flags says (root only).
bool nobodyMayOpen(const QString &path, int flags)
{
    return inChild([&] {
        if (!becomeUnprivileged())
            return 3;
        const int fd = open(QFile::encodeName(path).constData(), flags);
        return fd >= 0 ? 0 : 1;
    }) == 0;
}

// What an export did, watched from its folder with inotify: its result and errno, and whether it
// made any name there (watched: whether the folder could be watched at all).
struct WatchedExport {
    bool watched = false;
    bool exported = false;
    int error = 0;
    bool named = false;
};

WatchedExport exportWatched(const TarnIDManager &registry, const QByteArray &folder, const QByteArray &path)
{
    WatchedExport e;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    e.watched = watch >= 0 && inotify_add_watch(watch, folder.constData(), IN_CREATE) >= 0;
    if (!e.watched) {
        if (watch >= 0)
            close(watch);
        return e;
    }
    errno = 0;
    e.exported = registry.saveToJson(QString::fromLocal8Bit(path));
    e.error = errno;
    alignas(inotify_event) char events[4096];
    e.named = read(watch, events, sizeof events) > 0;
    close(watch);
    return e;
}

// How many descriptors this process has open.
int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace

Q_DECLARE_METATYPE(HostilePath)
Q_DECLARE_METATYPE(Writer)

class TestExportUnix : public QObject
{
    Q_OBJECT
private slots:
    void fullDiskKeepsPreviousFile();
    void readOnlyFolderKeepsFile();
    void readOnlyFileIsRefused();
    void effectiveIdentityDecides_data();
    void effectiveIdentityDecides();
    void hostilePaths_data();
    void hostilePaths();
    void replacementKeepsModeAndOwner_data();
    void replacementKeepsModeAndOwner();
    void earlierGroupWhereOwnerCannotBeGiven_data();
    void earlierGroupWhereOwnerCannotBeGiven();
    void rootWithoutFowner_data();
    void rootWithoutFowner();
    void setIDBitsAsAWriteInPlace_data();
    void setIDBitsAsAWriteInPlace();
    void linkLimit_data();
    void linkLimit();
    void linksTheKernelWouldNotFollow_data();
    void linksTheKernelWouldNotFollow();
    void judgedAsAWriteInPlace_data();
    void judgedAsAWriteInPlace();
    void keepsWhatAWriteInPlaceKeeps_data();
    void keepsWhatAWriteInPlaceKeeps();
    void nothingLeftInAFolderThatKeepsNames_data();
    void nothingLeftInAFolderThatKeepsNames();
    void replacingInAStickyFolder_data();
    void replacingInAStickyFolder();
    void fileMountedOverIsRefusedBeforeANameIsMade();
    void noDescriptorLeftOpen_data();
    void noDescriptorLeftOpen();
    void folderTheWriterMayNotRead_data();
    void folderTheWriterMayNotRead();
    void pathInTheRootFolder();
    void fifoWaitOutlastsSignals();
    void readersSeeWholeExports();
};

void TestExportUnix::fullDiskKeepsPreviousFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("full.json"));
    const QByteArray previous("previous export\n");
    writeFile(file, previous);

    TarnIDManager r = freshRegistry();
    for (int i = 0; i < 2000; ++i)
        r.addEdoKey(QString::number(i), i);

    // The child may write at most 4 KiB per file; past that writes fail with EFBIG.
    const int code = inChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        return r.saveToJson(file) ? 1 : 0;
    });
    QCOMPARE(code, 0);
    QCOMPARE(readFile(file), previous);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"full.json"});
}

void TestExportUnix::readOnlyFolderKeepsFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("inplace.json"));
    writeFile(file, "old");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);

    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    // A folder without room for a temporary file: the file is writable, but writing it in
    // place could leave it cut off, so the export refuses.
    const int code = inChild([&] {
        if (!becomeUnprivileged())
            return 3;
        return r.saveToJson(file) ? 1 : 0;
    });
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(code, 0);
    QCOMPARE(readFile(file), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"inplace.json"});
}

// A file its owner made read-only, in a folder that would allow a rename over it: the export
// must not go around the file's protection (as QFile and QSaveFile do not).
void TestExportUnix::readOnlyFileIsRefused()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("locked.json"));
    writeFile(file, "old");
    const QByteArray name = QFile::encodeName(file);
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    // The unprivileged child owns the file and the folder, and the file is 0444.
    QCOMPARE(chown(QFile::encodeName(dir.path()).constData(), 65534, 65534) == 0 || geteuid() != 0, true);
    QCOMPARE(chown(name.constData(), 65534, 65534) == 0 || geteuid() != 0, true);
    QCOMPARE(chmod(name.constData(), 0444), 0);
    const int code = inChild([&] {
        if (!becomeUnprivileged())
            return 3;
        errno = 0;
        const bool written = r.saveToJson(file);
        return written ? 1 : (errno == EACCES ? 0 : 4);
    });
    QCOMPARE(code, 0);
    QCOMPARE(readFile(file), QByteArray("old"));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("locked.json")});
}

void TestExportUnix::effectiveIdentityDecides_data()
{
    QTest::addColumn<uint>("real");
    QTest::addColumn<uint>("effective");
    QTest::addColumn<bool>("written");
    QTest::newRow("real root, effective nobody: refused") << 0u << 65534u << false;
    QTest::newRow("real nobody, effective root (a set-user-ID host): replaced") << 65534u << 0u << true;
}

// Whether a file may be written is asked with the identity the process acts with, its
// effective user and group, as open() would: a root-owned 0644 file in a folder anyone may
// write to.
void TestExportUnix::effectiveIdentityDecides()
{
    QFETCH(uint, real);
    QFETCH(uint, effective);
    QFETCH(bool, written);
    if (geteuid() != 0)
        QSKIP("setting a real and an effective user apart needs root");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("owned.json"));
    writeFile(file, "old");
    QCOMPARE(chmod(QFile::encodeName(file).constData(), 0644), 0);
    QCOMPARE(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = inChild([&] {
        if (setresgid(real, effective, 0) != 0 || setresuid(real, effective, 0) != 0)
            return 3;
        errno = 0;
        if (r.saveToJson(file))
            return 1;
        return errno == EACCES ? 0 : 4;
    });
    QCOMPARE(code, written ? 1 : 0);
    QCOMPARE(readFile(file), written ? qtDocument({{2, 1}}) : QByteArray("old"));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("owned.json")});
}

void TestExportUnix::hostilePaths_data()
{
    QTest::addColumn<HostilePath>("hostile");
    QTest::addColumn<bool>("written");

    const Check targetReplaced = [](HostileFixture &f) {
        QVERIFY(QFileInfo(f.path).isSymLink());
        QCOMPARE(readFile(f.target), f.expected);
    };
    const Check linksUntouched = [](HostileFixture &f) {
        QVERIFY(QFileInfo(f.path).isSymLink());
        QVERIFY(!QFileInfo::exists(f.target));
    };
    const Check staysDevice = [](HostileFixture &f) { QVERIFY(isMode(f.path, S_IFCHR)); };

    QTest::newRow("symlink: the target is replaced, the link stays") << HostilePath{
        [](HostileFixture &f) {
            writeFile(f.target, f.previous);
            QVERIFY(QFile::link(f.target, f.path));
        },
        targetReplaced} << true;
    QTest::newRow("chain of two links") << HostilePath{
        [](HostileFixture &f) {
            writeFile(f.target, f.previous);
            QVERIFY(QFile::link(f.target, f.dir.filePath(QStringLiteral("middle"))));
            QVERIFY(QFile::link(f.dir.filePath(QStringLiteral("middle")), f.path));
        },
        targetReplaced} << true;
    QTest::newRow("link to a link loop: false, links untouched") << HostilePath{
        [](HostileFixture &f) {
            QVERIFY(QFile::link(f.dir.filePath(QStringLiteral("other")), f.path));
            QVERIFY(QFile::link(f.path, f.dir.filePath(QStringLiteral("other"))));
        },
        linksUntouched} << false;
    QTest::newRow("link to a file not yet there: the target is created with the umask's mode, the link stays")
        << HostilePath{[](HostileFixture &f) {
                           QVERIFY(QFile::link(f.target, f.path));
                           f.created << QStringLiteral("target.json");
                       },
               [](HostileFixture &f) {
                   QVERIFY(QFileInfo(f.path).isSymLink());
                   QCOMPARE(readFile(f.target), f.expected);
                   const mode_t mask = umask(0);
                   umask(mask);
                   struct stat info {
                   };
                   QCOMPARE(stat(QFile::encodeName(f.target).constData(), &info), 0);
                   QCOMPARE(info.st_mode & 0777, 0666 & ~mask);
               }}
        << true;
    QTest::newRow("relative link in another folder: read against the link's folder") << HostilePath{
        [](HostileFixture &f) {
            QVERIFY(QDir(f.dir.path()).mkpath(QStringLiteral("links")));
            QVERIFY(QDir(f.dir.path()).mkpath(QStringLiteral("data")));
            f.target = f.dir.filePath(QStringLiteral("data/target.json"));
            writeFile(f.target, f.previous);
            f.path = f.dir.filePath(QStringLiteral("links/export.json"));
            QVERIFY(QFile::link(QStringLiteral("../data/target.json"), f.path));
        },
        [](HostileFixture &f) {
            QVERIFY(QFileInfo(f.path).isSymLink());
            QCOMPARE(readFile(f.target), f.expected);
            QCOMPARE(entries(f.dir.filePath(QStringLiteral("links"))), QStringList{QStringLiteral("export.json")});
            QCOMPARE(entries(f.dir.filePath(QStringLiteral("data"))), QStringList{QStringLiteral("target.json")});
        }} << true;
    QTest::newRow("FIFO: written through to its reader") << HostilePath{
        [](HostileFixture &f) {
            QCOMPARE(mkfifo(QFile::encodeName(f.path).constData(), 0600), 0);
            f.reader = std::thread([&f] { f.readByReader = readFifo(QFile::encodeName(f.path)); });
        },
        [](HostileFixture &f) {
            QVERIFY(isMode(f.path, S_IFIFO));
            QCOMPARE(f.readByReader, f.expected);
        }} << true;
    QTest::newRow("socket: cannot be written, stays a socket")
        << HostilePath{[](HostileFixture &f) {
                           const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                           sockaddr_un address{};
                           address.sun_family = AF_UNIX;
                           const QByteArray name = QFile::encodeName(f.path);
                           QVERIFY(name.size() < int(sizeof address.sun_path));
                           std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
                           QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
                           close(fd);
                       },
               [](HostileFixture &f) { QVERIFY(isMode(f.path, S_IFSOCK)); }}
        << false;
    QTest::newRow("copy of /dev/null: written through, stays a device")
        << HostilePath{[](HostileFixture &f) { makeDevice(f, 3); }, staysDevice} << true;
    QTest::newRow("copy of /dev/full: false, stays a device")
        << HostilePath{[](HostileFixture &f) { makeDevice(f, 7); }, staysDevice} << false;
    QTest::newRow("name of 255 bytes, replaced") << HostilePath{[](HostileFixture &f) {
                                                                    f.path =
                                                                        f.dir.filePath(QString(255, QLatin1Char('n')));
                                                                    writeFile(f.path, f.previous);
                                                                },
        [](HostileFixture &f) {
            QCOMPARE(readFile(f.path), f.expected);
            QVERIFY(f.registry.saveToJson(f.path));
        }} << true;
}

void TestExportUnix::hostilePaths()
{
    QFETCH(HostilePath, hostile);
    QFETCH(bool, written);
    HostileFixture f;
    applyScript(f.registry, QStringLiteral("edo 812 7; edo 812 9"));
    hostile.setup(f);
    if (!f.skip.isEmpty())
        QSKIP(qPrintable(f.skip));
    if (QTest::currentTestFailed())
        return;
    const QStringList before = entries(f.dir.path());

    QCOMPARE(f.registry.saveToJson(f.path), written);
    if (f.reader.joinable())
        f.reader.join();

    // Nothing new in the folder but what the export was to create: no temporary file left,
    // nothing created beside the path.
    QStringList expectedEntries = before + f.created;
    expectedEntries.sort();
    QCOMPARE(entries(f.dir.path()), expectedEntries);
    hostile.check(f);
}

void TestExportUnix::replacementKeepsModeAndOwner_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner"); // the file belongs to nobody
    QTest::addColumn<bool>("byOwner");    // and nobody exports (root makes the file)
    QTest::newRow("0640 stays 0640") << 0640 << false << false;
    QTest::newRow("0444 stays 0444 (as root)") << 0444 << false << false;
    QTest::newRow("another user's file keeps its owner (as root)") << 0644 << true << false;
    QTest::newRow("set-user-ID, set-group-ID and sticky bits stay (as root)") << 07755 << false << false;
    QTest::newRow("another user's set-user-ID file keeps the bits and the owner (as root)") << 06755 << true << false;
    QTest::newRow("another user's file, replaced by that user") << 0640 << true << true;
}

void TestExportUnix::replacementKeepsModeAndOwner()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, byOwner);
    if (otherOwner && geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    // Only root may write a 0444 file, and only a writer with CAP_FSETID keeps set-ID bits
    // (setIDBitsAsAWriteInPlace has the rows of other writers).
    if (((mode & 0200) == 0 || (mode & 06000) != 0) && geteuid() != 0)
        QSKIP("this row's file is one that root alone may replace as it is");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kept.json"));
    const QByteArray name = QFile::encodeName(file);
    writeFile(file, "old");
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    if (otherOwner) {
        QCOMPARE(chown(name.constData(), 65534, 65534), 0);
        QCOMPARE(chown(QFile::encodeName(dir.path()).constData(), 65534, 65534), 0);
    }
    QCOMPARE(chmod(name.constData(), mode_t(mode)), 0);
    struct stat before {
    };
    QCOMPARE(stat(name.constData(), &before), 0);

    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    if (byOwner) {
        QCOMPARE(inChild([&] { return becomeUnprivileged() ? (r.saveToJson(file) ? 0 : 1) : 3; }), 0);
    } else {
        QVERIFY(r.saveToJson(file));
    }
    struct stat after {
    };
    QCOMPARE(stat(name.constData(), &after), 0);
    QCOMPARE(readFile(file), qtDocument({{2, 1}}));
    QCOMPARE(int(after.st_mode & 07777), mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
}

void TestExportUnix::earlierGroupWhereOwnerCannotBeGiven_data()
{
    QTest::addColumn<unsigned>("group"); // the earlier file's group; the file is root's
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("acl"); // setfacl -m entries of the earlier file
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<bool>("written");
    QTest::newRow("0666 of a group nobody is in: the earlier group")
        << unsigned(kGroup) << 0666 << QString() << Writer::GroupMember << true;
    QTest::newRow("0606 of root's group, which gets nothing: nobody's own group")
        << 0u << 0606 << QString() << Writer::Nobody << true;
    QTest::newRow("0646 of root's group, which may read: refused")
        << 0u << 0646 << QString() << Writer::Nobody << false;
    QTest::newRow("0640 with user:nobody:rw- (a mask of rw-), group::r-- of root's: refused")
        << 0u << 0640 << QStringLiteral("u:nobody:rw-") << Writer::Nobody << false;
}

// A user who may write a file of root's, in a folder that user may write, but may not give the
// replacement root as its owner: the replacement is the user's, with the earlier group where the
// user is in it. Where the user is not, the replacement's group would be the user's own, which a
// write in place never lets in: refused with EPERM, unchanged, where the earlier file grants its
// group anything, else replaced with no group bits. Compared with a twin the same user writes in
// place.
void TestExportUnix::earlierGroupWhereOwnerCannotBeGiven()
{
    QFETCH(unsigned, group);
    QFETCH(int, mode);
    QFETCH(QString, acl);
    QFETCH(Writer, writer);
    QFETCH(bool, written);
    if (geteuid() != 0)
        QSKIP("a file of another user's, and a user in its group, need root");
    QTemporaryDir dir;
    QCOMPARE(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString file = dir.filePath(QStringLiteral("shared.json")), twin = dir.filePath(QStringLiteral("twin.json"));
    for (const QString &path : {file, twin}) {
        writeFile(path, "old");
        QCOMPARE(chown(QFile::encodeName(path).constData(), 0, gid_t(group)), 0);
        QCOMPARE(chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        if (!acl.isEmpty() && tool(QStringLiteral("setfacl"), {QStringLiteral("-m"), acl, path}).isNull())
            QSKIP("setfacl failed: no acl tools here, or this folder's file system has no ACLs");
    }
    const struct stat before = statOf(file);
    const QByteArray aclBefore = aclAndAttributesOf(file);
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = asWriter(writer, [&] { return inPlaceThenExport(twin, r, file); });
    QCOMPARE(code, written ? 0 : 1);
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("shared.json"), QStringLiteral("twin.json")}));
    const struct stat after = statOf(file), inPlace = statOf(twin);
    if (!written) {
        QCOMPARE(readFile(file), QByteArray("old"));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(int(after.st_mode & 07777), int(before.st_mode & 07777));
        QCOMPARE(aclAndAttributesOf(file), aclBefore);
        return;
    }
    QCOMPARE(readFile(file), qtDocument({{2, 1}}));
    QCOMPARE(after.st_uid, uid_t(65534));
    QCOMPARE(after.st_gid, writer == Writer::GroupMember ? gid_t(group) : gid_t(65534));
    QCOMPARE(int(after.st_mode & 07777), int(inPlace.st_mode & 07777));
    // The group the write in place left the file in is the only one given any of its bits.
    if (after.st_gid != inPlace.st_gid)
        QCOMPARE(int(after.st_mode & S_IRWXG), 0);
}

// Takes capability away from this process (a child's): a service that runs as root with fewer
// rights than root, as systemd's CapabilityBoundingSet= gives it.
bool dropCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    data[CAP_TO_INDEX(capability)].permitted &= ~CAP_TO_MASK(capability);
    return syscall(SYS_capset, &header, data) == 0;
}

void TestExportUnix::rootWithoutFowner_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("acl"); // setfacl -m entries of the earlier file
    QTest::addColumn<bool>("written");
    QTest::newRow("another user's 0644 file") << 0644 << QString() << true;
    QTest::newRow("another user's 0640 file with an ACL") << 0640 << QStringLiteral("u:daemon:r--") << true;
    QTest::newRow("another user's set-group-ID file whose group may not execute") << 02744 << QString() << true;
    // A change of owner clears set-user-ID, and set-group-ID where the group may execute; giving
    // them back needs CAP_FOWNER: refused, unchanged.
    QTest::newRow("another user's set-user-ID file: refused") << 04755 << QString() << false;
    QTest::newRow("another user's set-group-ID file whose group may execute: refused") << 02754 << QString() << false;
}

// A host that runs as root without CAP_FOWNER (which lets a process change what it does not own)
// but with CAP_CHOWN and CAP_DAC_OVERRIDE writes another user's file in place. The replacement is
// given its mode, ACL and attributes while it is still the host's own, and then its owner, so
// that it keeps what the write in place keeps, on a twin of it written in place alongside.
void TestExportUnix::rootWithoutFowner()
{
    QFETCH(int, mode);
    QFETCH(QString, acl);
    QFETCH(bool, written);
    if (geteuid() != 0)
        QSKIP("another user's file, and root with fewer rights, need root");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json")), twin = dir.filePath(QStringLiteral("twin.json"));
    for (const QString &path : {file, twin}) {
        writeFile(path, "old");
        const QByteArray name = QFile::encodeName(path);
        QCOMPARE(chown(name.constData(), 65534, 65534), 0);
        QCOMPARE(chmod(name.constData(), mode_t(mode)), 0);
        if (!acl.isEmpty() && tool(QStringLiteral("setfacl"), {QStringLiteral("-m"), acl, path}).isNull())
            QSKIP("setfacl failed: no acl tools here, or this folder's file system has no ACLs");
    }
    const QByteArray before = aclAndAttributesOf(file);
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = inChild([&] {
        if (!dropCapability(CAP_FOWNER))
            return failed(3, "dropping CAP_FOWNER");
        return inPlaceThenExport(twin, r, file);
    });
    QCOMPARE(code, written ? 0 : 1);
    QCOMPARE(readFile(file), written ? qtDocument({{2, 1}}) : QByteArray("old"));
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("out.json"), QStringLiteral("twin.json")}));
    const struct stat after = statOf(file), inPlace = statOf(twin);
    QCOMPARE(after.st_uid, uid_t(65534));
    QCOMPARE(after.st_gid, gid_t(65534));
    if (written) {
        QCOMPARE(int(after.st_mode & 07777), int(inPlace.st_mode & 07777));
        QCOMPARE(aclAndAttributesOf(file), aclAndAttributesOf(twin));
    } else {
        QCOMPARE(int(after.st_mode & 07777), mode);
        QCOMPARE(aclAndAttributesOf(file), before);
    }
}

void TestExportUnix::setIDBitsAsAWriteInPlace_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("rootsFile"); // the file is root's; otherwise the writer's own
    QTest::addColumn<Writer>("writer");
    // Root writes with CAP_FSETID: the bits stay.
    QTest::newRow("root's 6755, root writes") << 06755 << true << Writer::ThisProcess;
    QTest::newRow("root's 1755 (sticky), root writes") << 01755 << true << Writer::ThisProcess;
    // Anyone else's write clears set-user-ID, and set-group-ID where the group may execute.
    QTest::newRow("own 4755, the owner writes") << 04755 << false << Writer::Nobody;
    QTest::newRow("own 2755, the owner writes") << 02755 << false << Writer::Nobody;
    QTest::newRow("own 6775, the owner writes") << 06775 << false << Writer::Nobody;
    QTest::newRow("own 2745 (set-group-ID, the group may not execute), the owner writes")
        << 02745 << false << Writer::Nobody;
    QTest::newRow("own 1755 (sticky), the owner writes") << 01755 << false << Writer::Nobody;
    // A user who may write a file of root's: no set-user-ID bit under an owner never granted it.
    // Its group gets nothing, so that the replacement may be in the user's own group.
    QTest::newRow("root's 4606, nobody writes") << 04606 << true << Writer::Nobody;
    QTest::newRow("root's 6606, nobody writes") << 06606 << true << Writer::Nobody;
    // A member of the file's group who is not its owner: set-group-ID judged by the group.
    QTest::newRow("root's 2766 of a group (which may not execute), nobody, a member, writes: kept")
        << 02766 << true << Writer::GroupMember;
    QTest::newRow("root's 2776 of a group (which may execute), nobody, a member, writes: cleared")
        << 02776 << true << Writer::GroupMember;
}

// The replacement keeps exactly the set-user-ID and set-group-ID bits that the same writer's
// write in place would keep, and never under an owner or group other than the earlier file's:
// computed live, on a twin of the file written in place by the same writer.
void TestExportUnix::setIDBitsAsAWriteInPlace()
{
    QFETCH(int, mode);
    QFETCH(bool, rootsFile);
    QFETCH(Writer, writer);
    if (geteuid() != 0 && (rootsFile || writer != Writer::ThisProcess)) {
        if (rootsFile)
            QSKIP("a file of root's needs root");
        writer = Writer::ThisProcess; // an unprivileged run is the owner itself
    }
    QTemporaryDir dir;
    QCOMPARE(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString file = dir.filePath(QStringLiteral("program.json")), twin = dir.filePath(QStringLiteral("twin"));
    for (const QString &path : {file, twin}) {
        writeFile(path, "old");
        const QByteArray name = QFile::encodeName(path);
        if (!rootsFile && writer == Writer::Nobody)
            QCOMPARE(chown(name.constData(), 65534, 65534), 0);
        if (writer == Writer::GroupMember)
            QCOMPARE(chown(name.constData(), 0, kGroup), 0);
        QCOMPARE(chmod(name.constData(), mode_t(mode)), 0);
    }
    const struct stat before = statOf(file);
    QCOMPARE(int(before.st_mode & 07777), mode);

    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = asWriter(writer, [&] {
        const int fd = open(QFile::encodeName(twin).constData(), O_WRONLY | O_TRUNC);
        if (fd < 0 || ::write(fd, "new", 3) != 3 || close(fd) != 0)
            return 4;
        return r.saveToJson(file) ? 0 : 1;
    });
    QCOMPARE(code, 0);
    QCOMPARE(readFile(file), qtDocument({{2, 1}}));
    const struct stat after = statOf(file), inPlace = statOf(twin);
    QCOMPARE(int(after.st_mode & 07777), int(inPlace.st_mode & 07777));
    if (after.st_uid != before.st_uid)
        QCOMPARE(int(after.st_mode & S_ISUID), 0);
    if (after.st_gid != before.st_gid)
        QCOMPARE(int(after.st_mode & S_ISGID), 0);
}

void TestExportUnix::linkLimit_data()
{
    QTest::addColumn<int>("links");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<bool>("written");
    QTest::newRow("a chain of 40 links, the kernel's limit: written") << 40 << false << true;
    QTest::newRow("a chain of 41 links: ELOOP") << 41 << false << false;
    QTest::newRow("two links naming each other: ELOOP") << 2 << true << false;
}

// Links as the kernel follows them in one path: up to its limit, and a loop refused with
// ELOOP, every link and the target left as they were.
void TestExportUnix::linkLimit()
{
    QFETCH(int, links);
    QFETCH(bool, loop);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target.json"));
    writeFile(target, "old");
    auto linkName = [&](int i) { return dir.filePath(QStringLiteral("link%1").arg(i)); };
    for (int i = 0; i < links; ++i) {
        const QString next = i + 1 < links ? linkName(i + 1) : (loop ? linkName(0) : target);
        QVERIFY(QFile::link(next, linkName(i)));
    }
    const QStringList before = entries(dir.path());
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    errno = 0;
    QCOMPARE(r.saveToJson(linkName(0)), written);
    if (!written)
        QCOMPARE(errno, ELOOP);
    QCOMPARE(readFile(target), written ? qtDocument({{2, 1}}) : QByteArray("old"));
    QCOMPARE(entries(dir.path()), before);
    for (int i = 0; i < links; ++i)
        QVERIFY(QFileInfo(linkName(i)).isSymLink());
}

enum class KernelRule { NoSymFollow, ProtectedSymlinks };

void TestExportUnix::linksTheKernelWouldNotFollow_data()
{
    QTest::addColumn<int>("rule");
    QTest::addColumn<QString>("link"); // what the link names: a file of the folder, or one to be made
    QTest::addColumn<bool>("targetThere");
    QTest::addColumn<int>("error");
    QTest::newRow("nosymfollow mount, absolute link") << int(KernelRule::NoSymFollow) << "absolute" << true << ELOOP;
    QTest::newRow("nosymfollow mount, relative link") << int(KernelRule::NoSymFollow) << "relative" << true << ELOOP;
    QTest::newRow("nosymfollow mount, link to a file not yet there")
        << int(KernelRule::NoSymFollow) << "relative" << false << ELOOP;
    QTest::newRow("protected_symlinks: another user's link in a sticky folder")
        << int(KernelRule::ProtectedSymlinks) << "absolute" << true << EACCES;
    QTest::newRow("protected_symlinks: another user's link to a file not yet there")
        << int(KernelRule::ProtectedSymlinks) << "absolute" << false << EACCES;
}

// Wherever the kernel would refuse to follow a link for this process, the export refuses it
// too, with the kernel's errno, and nothing changes: not the link's target, not the folders.
// Each row runs in a child in a private mount namespace (a nosymfollow tmpfs of its own).
void TestExportUnix::linksTheKernelWouldNotFollow()
{
    QFETCH(int, rule);
    QFETCH(QString, link);
    QFETCH(bool, targetThere);
    QFETCH(int, error);
    if (geteuid() != 0)
        QSKIP("a mount of its own, and another user's link, need root");
    // A system-wide setting, on by default in the major distributions: switched on for the row
    // where this machine has it off, and set back after.
    const KernelSetting setting(
        rule == int(KernelRule::ProtectedSymlinks) ? QStringLiteral("protected_symlinks") : QString(), "1");
    if (!setting.skip().isEmpty())
        QSKIP(qPrintable(setting.skip()));
    QTemporaryDir dir;
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const unsigned long flags = rule == int(KernelRule::NoSymFollow) ? MS_NOSYMFOLLOW : 0;
    const int code = inPrivateTmpfs(dir.path(), flags, [&](const QByteArray &base) -> int {
        // The link's folder: sticky and writable by all for protected_symlinks, where the link is
        // nobody's; the target, root's, in a folder of root's alone.
        const QByteArray links = base + "/links", data = base + "/data", target = data + "/target.json";
        if (mkdir(links.constData(), 0755) != 0 || mkdir(data.constData(), 0700) != 0)
            return 5;
        if (targetThere) {
            QFile t(QString::fromLocal8Bit(target));
            if (!t.open(QIODevice::WriteOnly) || t.write("old") != 3)
                return 5;
        }
        const QByteArray linkPath = links + "/export.json";
        const QByteArray named = link == QLatin1String("absolute") ? target : QByteArray("../data/target.json");
        if (rule == int(KernelRule::ProtectedSymlinks)) {
            if (chmod(links.constData(), 01777) != 0)
                return 5;
            const int made = inChild([&] { return becomeUnprivileged() && symlink(named, linkPath) == 0 ? 0 : 1; });
            if (made != 0)
                return 5;
        } else if (symlink(named, linkPath) != 0) {
            return 5;
        }
        errno = 0;
        if (r.saveToJson(QString::fromLocal8Bit(linkPath)))
            return 10;
        if (errno != error)
            return 11;
        struct stat info {
        };
        if (lstat(linkPath.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return 12;
        const QString dataDir = QString::fromLocal8Bit(data), linksDir = QString::fromLocal8Bit(links);
        if (entries(dataDir) != (targetThere ? QStringList{QStringLiteral("target.json")} : QStringList()))
            return 13;
        if (entries(linksDir) != QStringList{QStringLiteral("export.json")})
            return 14;
        if (targetThere && readFile(QString::fromLocal8Bit(target)) != "old")
            return 15;
        return 0;
    });
    if (const QString why = notRunBecause(code); !why.isEmpty())
        QSKIP(qPrintable(why));
    QCOMPARE(code, 0);
}

enum class Earlier { File, Fifo };
Q_DECLARE_METATYPE(Earlier)

void TestExportUnix::judgedAsAWriteInPlace_data()
{
    QTest::addColumn<QString>("setting"); // a setting of fs.*, switched on for the row
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<Earlier>("earlier");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("nobodys");       // the earlier file is another user's (nobody's)
    QTest::addColumn<unsigned>("fileFlags"); // chattr flags of the earlier file
    QTest::addColumn<bool>("readOnlyMount"); // the folder's file system remounted read-only
    const QString regular = QStringLiteral("protected_regular"), fifos = QStringLiteral("protected_fifos");
    for (const int mode : {0644, 0600, 0666})
        QTest::addRow("protected_regular=1: another user's %04o file in a sticky folder open to all", mode)
            << regular << QByteArray("1") << 01777 << Earlier::File << mode << true << 0u << false;
    QTest::newRow("protected_regular=2: another user's file in a sticky folder open to its group")
        << regular << QByteArray("2") << 01770 << Earlier::File << 0666 << true << 0u << false;
    QTest::newRow("protected_regular=1: the folder's owner's own file is written")
        << regular << QByteArray("1") << 01777 << Earlier::File << 0644 << false << 0u << false;
    QTest::newRow("protected_fifos=1: another user's FIFO in a sticky folder open to all")
        << fifos << QByteArray("1") << 01777 << Earlier::Fifo << 0666 << true << 0u << false;
    QTest::newRow("an immutable file") << QString() << QByteArray() << 0755 << Earlier::File << 0644 << false
                                       << unsigned(FS_IMMUTABLE_FL) << false;
    QTest::newRow("an append-only file") << QString() << QByteArray() << 0755 << Earlier::File << 0644 << false
                                         << unsigned(FS_APPEND_FL) << false;
    QTest::newRow("a file on a read-only mount")
        << QString() << QByteArray() << 0755 << Earlier::File << 0644 << false << 0u << true;
    QTest::newRow("a FIFO on a read-only mount (written through, as in place)")
        << QString() << QByteArray() << 0755 << Earlier::Fifo << 0666 << false << 0u << true;
}

// Root exporting over what it finds in a folder that others share: the kernel judges the export
// as it judges a write in place of the same file (its protections for shared folders, the file's
// flags, a read-only mount). Each row makes two twins alike, writes one in place with
// QFile::open(WriteOnly) and exports over the other, in the same process: the export succeeds
// exactly where that write does, else fails with its errno and changes nothing.
void TestExportUnix::judgedAsAWriteInPlace()
{
    QFETCH(QString, setting);
    QFETCH(QByteArray, value);
    QFETCH(int, folderMode);
    QFETCH(Earlier, earlier);
    QFETCH(int, mode);
    QFETCH(bool, nobodys);
    QFETCH(unsigned, fileFlags);
    QFETCH(bool, readOnlyMount);
    if (geteuid() != 0)
        QSKIP("a mount of its own, another user's file and the kernel's settings need root");
    const KernelSetting on(setting, value);
    if (!on.skip().isEmpty())
        QSKIP(qPrintable(on.skip()));
    QTemporaryDir dir;
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = inPrivateTmpfs(dir.path(), 0, [&](const QByteArray &base) -> int {
        const QByteArray folder = base + "/shared";
        if (mkdir(folder.constData(), 0700) != 0 || chmod(folder.constData(), mode_t(folderMode)) != 0)
            return failed(5, "making the shared folder");
        const QByteArray out = folder + "/out.json", twin = folder + "/twin.json";
        for (const QByteArray &name : {out, twin}) {
            const bool made = earlier == Earlier::Fifo ? mkfifo(name.constData(), 0600) == 0 : makeFile(name, "old");
            if (!made || chmod(name.constData(), mode_t(mode)) != 0
                || (nobodys && chown(name.constData(), 65534, 65534) != 0))
                return failed(5, "making the earlier file");
            if (fileFlags != 0) {
                const int fd = open(name.constData(), O_RDONLY);
                int flags = 0;
                if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0
                    || (flags |= int(fileFlags), ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0)
                    return kNoFileFlags;
                close(fd);
            }
        }
        if (readOnlyMount && mount("tmpfs", base.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return failed(5, "remounting read-only");
        const struct stat before = statOf(QString::fromLocal8Bit(out));
        errno = 0;
        QFile inPlace(QString::fromLocal8Bit(twin));
        const bool twinOpened = earlier == Earlier::File ? inPlace.open(QIODevice::WriteOnly) : false;
        const int twinError = errno;
        errno = 0;
        // The FIFO's twin is judged by open() itself: a QFile would wait for a reader it has not.
        const int fifoTwin =
            earlier == Earlier::Fifo ? open(twin.constData(), O_WRONLY | O_CREAT | O_NONBLOCK, 0666) : -1;
        const bool inPlaceWritten = earlier == Earlier::File ? twinOpened : fifoTwin >= 0 || errno == ENXIO;
        const int inPlaceError = earlier == Earlier::File ? twinError : (errno == ENXIO ? 0 : errno);
        if (fifoTwin >= 0)
            close(fifoTwin);
        // A reader for the FIFO where the in-place write could open it, so that the export's
        // open does not wait forever; where it could not, an export that opens it anyway hangs
        // and fails the row at the child's time limit.
        std::thread reader;
        QByteArray readByReader;
        if (earlier == Earlier::Fifo && inPlaceWritten) {
            reader = std::thread([&] { readByReader = readFifo(out); });
        }
        errno = 0;
        const bool exported = r.saveToJson(QString::fromLocal8Bit(out));
        const int error = errno;
        if (reader.joinable())
            reader.join();
        if (exported != inPlaceWritten) {
            qWarning("in place: %d (errno %d), export: %d (errno %d)", inPlaceWritten, inPlaceError, exported, error);
            return 10;
        }
        if (!exported && error != inPlaceError) {
            qWarning("in place: errno %d, export: errno %d", inPlaceError, error);
            return 11;
        }
        const struct stat after = statOf(QString::fromLocal8Bit(out));
        if ((after.st_mode & S_IFMT) != (before.st_mode & S_IFMT) || after.st_uid != before.st_uid)
            return failed(12, "the earlier file's type or owner changed");
        const QByteArray expected = qtDocument({{2, 1}});
        if (earlier == Earlier::File && readFile(QString::fromLocal8Bit(out)) != (exported ? expected : "old"))
            return failed(13, "the file holds what it should not");
        if (earlier == Earlier::Fifo && exported && readByReader != expected)
            return failed(14, "the FIFO's reader did not get the export");
        if (entries(QString::fromLocal8Bit(folder))
            != QStringList{QStringLiteral("out.json"), QStringLiteral("twin.json")})
            return failed(15, "the folder holds more than the two files");
        return 0;
    });
    if (const QString why = notRunBecause(code); !why.isEmpty())
        QSKIP(qPrintable(why));
    QCOMPARE(code, 0);
}

void TestExportUnix::keepsWhatAWriteInPlaceKeeps_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("acl");           // setfacl -m entries of the earlier file
    QTest::addColumn<QString>("folderDefault"); // setfacl -d -m entries of its folder, set after
    QTest::addColumn<QString>("attribute");     // setfattr name=value of the earlier file
    const auto row = [](const char *name, int mode, const char *acl, const char *folderDefault, const char *attribute) {
        QTest::newRow(name) << mode << QString::fromLatin1(acl) << QString::fromLatin1(folderDefault)
                            << QString::fromLatin1(attribute);
    };
    row("0644, user:nobody:---: nobody still may not read", 0644, "u:nobody:---", "", "");
    row("0600, user:nobody:r--: nobody still may read", 0600, "u:nobody:r--", "", "");
    row("0640, user:nobody:rw-: the mask is not made the group's bits", 0640, "u:nobody:rw-", "", "");
    row("0640 in a folder whose default ACL lets nobody read: not inherited", 0640, "", "u:nobody:r--", "");
    row("an ACL in a folder with another default ACL", 0600, "u:nobody:r--,g:nogroup:rw-", "u:nobody:rwx", "");
    row("a user.* attribute", 0644, "", "", "user.origin=host");
    row("a trusted.* attribute (root)", 0644, "", "", "trusted.origin=host");
    row("a set-group-ID file with an ACL and an attribute", 02750, "u:nobody:r-x", "", "user.origin=host");
}

// The replacement has the ACL and the extended attributes of the earlier file, before its
// first byte, as a twin of it written in place by the same process keeps them: the same
// readers and writers, no default ACL of the folder's taken on, the same mode bits.
void TestExportUnix::keepsWhatAWriteInPlaceKeeps()
{
    QFETCH(int, mode);
    QFETCH(QString, acl);
    QFETCH(QString, folderDefault);
    QFETCH(QString, attribute);
    if (attribute.startsWith(QLatin1String("trusted.")) && geteuid() != 0)
        QSKIP("trusted.* attributes need root");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json")), twin = dir.filePath(QStringLiteral("twin.json"));
    for (const QString &path : {file, twin}) {
        writeFile(path, "old");
        QCOMPARE(chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        if (!acl.isEmpty() && tool(QStringLiteral("setfacl"), {QStringLiteral("-m"), acl, path}).isNull())
            QSKIP("setfacl failed: no acl tools here, or this folder's file system has no ACLs");
        const int equals = int(attribute.indexOf(QLatin1Char('=')));
        if (!attribute.isEmpty()
            && tool(QStringLiteral("setfattr"),
                {QStringLiteral("-n"), attribute.left(equals), QStringLiteral("-v"), attribute.mid(equals + 1), path})
                   .isNull())
            QSKIP("setfattr failed: no attr tools here, or this folder's file system has no such attributes");
    }
    if (!folderDefault.isEmpty()
        && tool(QStringLiteral("setfacl"), {QStringLiteral("-d"), QStringLiteral("-m"), folderDefault, dir.path()})
               .isNull())
        QSKIP("setfacl failed: no acl tools here, or this folder's file system has no ACLs");
    const QByteArray before = aclAndAttributesOf(file);
    QVERIFY(!before.isEmpty());
    QCOMPARE(aclAndAttributesOf(twin), before);

    QFile inPlace(twin);
    QVERIFY(inPlace.open(QIODevice::WriteOnly));
    QCOMPARE(inPlace.write("new"), qint64(3));
    inPlace.close();
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    QVERIFY(r.saveToJson(file));
    QCOMPARE(readFile(file), qtDocument({{2, 1}}));
    QCOMPARE(aclAndAttributesOf(file), aclAndAttributesOf(twin));
    QCOMPARE(int(statOf(file).st_mode & 07777), int(statOf(twin).st_mode & 07777));
    if (geteuid() == 0) {
        QCOMPARE(nobodyMayOpen(file, O_RDONLY), nobodyMayOpen(twin, O_RDONLY));
        QCOMPARE(nobodyMayOpen(file, O_WRONLY), nobodyMayOpen(twin, O_WRONLY));
    }
}

void TestExportUnix::nothingLeftInAFolderThatKeepsNames_data()
{
    QTest::addColumn<unsigned>("folderFlags"); // chattr flags of the folder
    QTest::addColumn<bool>("earlier");         // a file is there to be replaced
    QTest::newRow("append-only folder, a file to replace") << unsigned(FS_APPEND_FL) << true;
    QTest::newRow("append-only folder, a new file") << unsigned(FS_APPEND_FL) << false;
    QTest::newRow("immutable folder, a file to replace") << unsigned(FS_IMMUTABLE_FL) << true;
}

// A folder marked append-only keeps every name made in it: a temporary name that the rename
// then could not take away would stay, and nobody, root included, could remove it while the
// flag stands. The export finds the flag before it makes a name: false with EPERM, and the
// folder as it was (though a write in place of an existing file would succeed there).
void TestExportUnix::nothingLeftInAFolderThatKeepsNames()
{
    QFETCH(unsigned, folderFlags);
    QFETCH(bool, earlier);
    if (geteuid() != 0)
        QSKIP("marking a folder append-only or immutable needs root (CAP_LINUX_IMMUTABLE)");
    QTemporaryDir dir;
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = inPrivateTmpfs(dir.path(), 0, [&](const QByteArray &base) -> int {
        const QByteArray folder = base + "/kept", out = folder + "/out.json";
        if (mkdir(folder.constData(), 0755) != 0 || (earlier && !makeFile(out, "old")))
            return failed(5, "making the folder");
        const int fd = open(folder.constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0
            || (flags |= int(folderFlags), ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0)
            return kNoFileFlags;
        close(fd);
        errno = 0;
        if (r.saveToJson(QString::fromLocal8Bit(out)))
            return failed(10, "the export said it wrote the file");
        if (errno != EPERM)
            return failed(11, "the export's errno is not EPERM");
        const QStringList expected = earlier ? QStringList{QStringLiteral("out.json")} : QStringList();
        if (entries(QString::fromLocal8Bit(folder)) != expected)
            return failed(12, "the folder holds a name the export made");
        if (earlier && readFile(QString::fromLocal8Bit(out)) != "old")
            return failed(13, "the earlier file changed");
        return 0;
    });
    if (const QString why = notRunBecause(code); !why.isEmpty())
        QSKIP(qPrintable(why));
    QCOMPARE(code, 0);
}

void TestExportUnix::replacingInAStickyFolder_data()
{
    QTest::addColumn<bool>("nobodysFile");   // the earlier file is nobody's, else root's
    QTest::addColumn<bool>("nobodysFolder"); // the sticky folder is nobody's, else root's
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<bool>("written");
    QTest::newRow("root's file, nobody writes: refused before a name is made")
        << false << false << Writer::Nobody << false;
    QTest::newRow("nobody's own file, nobody writes") << true << false << Writer::Nobody << true;
    QTest::newRow("root's file in nobody's own folder, nobody writes") << false << true << Writer::Nobody << true;
    QTest::newRow("nobody's file in nobody's folder, root writes (CAP_FOWNER)")
        << true << true << Writer::ThisProcess << true;
}

// In a sticky folder open to all (as /tmp is), with fs.protected_regular off, another user's 0666
// file may be written in place, but the kernel lets a writer without CAP_FOWNER rename over it
// only where the file or the folder is the writer's own. Where the rename is known to fail, the
// export fails with EPERM before it makes any name in the folder (watched with inotify); where it
// can happen, it replaces the file.
void TestExportUnix::replacingInAStickyFolder()
{
    QFETCH(bool, nobodysFile);
    QFETCH(bool, nobodysFolder);
    QFETCH(Writer, writer);
    QFETCH(bool, written);
    if (geteuid() != 0)
        QSKIP("a file of another user's and a writer without CAP_FOWNER need root");
    const KernelSetting off(QStringLiteral("protected_regular"), "0");
    if (!off.skip().isEmpty())
        QSKIP(qPrintable(off.skip()));
    QTemporaryDir dir;
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = inPrivateTmpfs(dir.path(), 0, [&](const QByteArray &base) -> int {
        const QByteArray folder = base + "/shared", out = folder + "/out.json", twin = folder + "/twin.json";
        if (mkdir(folder.constData(), 0700) != 0 || chmod(folder.constData(), 01777) != 0
            || (nobodysFolder && chown(folder.constData(), 65534, 65534) != 0))
            return failed(5, "making the sticky folder");
        // Every file is of nobody's group, so that a replacement by nobody may keep it.
        for (const QByteArray &name : {out, twin}) {
            if (!makeFile(name, "old") || chmod(name.constData(), 0666) != 0
                || chown(name.constData(), nobodysFile ? 65534 : 0, 65534) != 0)
                return failed(5, "making the earlier file");
        }
        return asWriter(writer, [&]() -> int {
            QFile inPlace(QString::fromLocal8Bit(twin));
            if (!inPlace.open(QIODevice::WriteOnly))
                return failed(6, "the write in place was refused");
            inPlace.close();
            const WatchedExport e = exportWatched(r, folder, out);
            if (!e.watched)
                return failed(7, "watching the folder");
            if (e.exported != written)
                return failed(10, "the export's result");
            if (!written && (e.error != EPERM || e.named))
                return failed(11, "a refusal without EPERM, or after a name was made");
            if (readFile(QString::fromLocal8Bit(out)) != (written ? qtDocument({{2, 1}}) : QByteArray("old")))
                return failed(12, "the file holds what it should not");
            if (entries(QString::fromLocal8Bit(folder))
                != QStringList{QStringLiteral("out.json"), QStringLiteral("twin.json")})
                return failed(13, "the folder holds more than the two files");
            return 0;
        });
    });
    if (const QString why = notRunBecause(code); !why.isEmpty())
        QSKIP(qPrintable(why));
    QCOMPARE(code, 0);
}

// A file with another mounted over it (a bind mount, as containers are given their
// /etc/resolv.conf) is written in place, but the kernel refuses any rename over it (EBUSY). The
// export finds that before it makes any name in the folder (watched with inotify): false with
// EBUSY, both files as they were.
void TestExportUnix::fileMountedOverIsRefusedBeforeANameIsMade()
{
    if (geteuid() != 0)
        QSKIP("a mount of its own needs root");
    QTemporaryDir dir;
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = inPrivateTmpfs(dir.path(), 0, [&](const QByteArray &base) -> int {
        const QByteArray out = base + "/out.json", source = base + "/mounted.json";
        if (!makeFile(out, "old") || !makeFile(source, "mounted"))
            return failed(5, "making the files");
        // A bind mount ignores its type; one is named all the same, as memcheck reads the argument.
        if (mount(source.constData(), out.constData(), "none", MS_BIND, nullptr) != 0)
            return kNoPrivateMount;
        const WatchedExport e = exportWatched(r, base, out);
        if (!e.watched)
            return failed(7, "watching the folder");
        if (e.exported || e.error != EBUSY)
            return failed(10, "the export's result or errno");
        if (e.named)
            return failed(11, "a name was made before the refusal");
        if (readFile(QString::fromLocal8Bit(out)) != "mounted" || umount(out.constData()) != 0
            || readFile(QString::fromLocal8Bit(out)) != "old")
            return failed(12, "a file changed");
        return 0;
    });
    if (const QString why = notRunBecause(code); !why.isEmpty())
        QSKIP(qPrintable(why));
    QCOMPARE(code, 0);
}

void TestExportUnix::noDescriptorLeftOpen_data()
{
    QTest::addColumn<QString>("setup"); // what export.json is: the steps, in the folder
    QTest::addColumn<bool>("written");
    QTest::newRow("a file") << "file" << true;
    QTest::newRow("a chain of three links") << "chain" << true;
    QTest::newRow("a relative link into another folder") << "relative" << true;
    QTest::newRow("two links naming each other (ELOOP)") << "loop" << false;
    QTest::newRow("a link into a folder not there (ENOENT)") << "missing" << false;
    QTest::newRow("a link to a folder (EISDIR)") << "folder" << false;
}

// Every descriptor the export opens (its folders, each link followed, the earlier file, the
// temporary file) is closed again, whether it wrote the file or not.
void TestExportUnix::noDescriptorLeftOpen()
{
    QFETCH(QString, setup);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.json")), target = dir.filePath(QStringLiteral("t.json"));
    writeFile(target, "old");
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    if (setup == QLatin1String("file")) {
        writeFile(path, "old");
    } else if (setup == QLatin1String("chain")) {
        QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("l2"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("l2")), dir.filePath(QStringLiteral("l1"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("l1")), path));
    } else if (setup == QLatin1String("relative")) {
        QVERIFY(QFile::link(QStringLiteral("../t.json"), dir.filePath(QStringLiteral("sub/l"))));
        QVERIFY(QFile::link(QStringLiteral("sub/l"), path));
    } else if (setup == QLatin1String("loop")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("other")), path));
        QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("other"))));
    } else if (setup == QLatin1String("missing")) {
        QVERIFY(QFile::link(QStringLiteral("nowhere/t.json"), path));
    } else {
        QVERIFY(QFile::link(QStringLiteral("sub"), path));
    }
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    QVERIFY(!r.saveToJson(dir.filePath(QStringLiteral("sub/no/such.json")))); // Qt's own first opens
    const int before = openDescriptors();
    QCOMPARE(r.saveToJson(path), written);
    QCOMPARE(openDescriptors(), before);
}

void TestExportUnix::folderTheWriterMayNotRead_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::newRow("a new file") << false;
    QTest::newRow("a file to replace") << true;
}

// A writer who may write and search a folder but not read it (mode 0300) writes there as a
// write in place would: the folder is held as a way to it (O_PATH), which is all that making,
// naming and renaming a file need; only its sync after the rename is given up.
void TestExportUnix::folderTheWriterMayNotRead()
{
    QFETCH(bool, earlier);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("drop")), file = folder + QStringLiteral("/out.json");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("drop")));
    const QByteArray name = QFile::encodeName(folder);
    if (earlier)
        writeFile(file, "old");
    if (geteuid() == 0) {
        QCOMPARE(chown(QFile::encodeName(dir.path()).constData(), 65534, 65534), 0);
        QCOMPARE(chown(name.constData(), 65534, 65534), 0);
        QVERIFY(!earlier || chown(QFile::encodeName(file).constData(), 65534, 65534) == 0);
    }
    QCOMPARE(chmod(name.constData(), 0300), 0);
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = asWriter(geteuid() == 0 ? Writer::Nobody : Writer::ThisProcess, [&] {
        // The writer may not list the folder: the premise of the row.
        if (opendir(name.constData()) != nullptr)
            return 5;
        errno = 0;
        return r.saveToJson(file) ? 0 : 10 + errno;
    });
    QCOMPARE(chmod(name.constData(), 0700), 0);
    QCOMPARE(code, 0);
    QCOMPARE(readFile(file), qtDocument({{2, 1}}));
    QCOMPARE(entries(folder), QStringList{QStringLiteral("out.json")});
}

// A file in the root folder ("/name"): its folder is "/". Run in a child that takes a folder of
// its own as the root (chroot), where there is no /proc either, so that the unnamed file is
// named from its descriptor itself (root may).
void TestExportUnix::pathInTheRootFolder()
{
    if (geteuid() != 0)
        QSKIP("a root folder of its own (chroot) needs root");
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("replaced.json")), "old");
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = inChild([&] {
        if (chroot(QFile::encodeName(dir.path()).constData()) != 0 || chdir("/") != 0)
            return 5;
        if (!r.saveToJson(QStringLiteral("/new.json")))
            return 10 + errno;
        return r.saveToJson(QStringLiteral("/replaced.json")) ? 0 : 100 + errno;
    });
    QCOMPARE(code, 0);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("new.json"))), qtDocument({{2, 1}}));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("replaced.json"))), qtDocument({{2, 1}}));
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("new.json"), QStringLiteral("replaced.json")}));
}

// A FIFO's open waits for its reader. Signals that come meanwhile, to a handler installed without
// SA_RESTART (as QProcess's handler of SIGCHLD is), do not end the export: QFile's open of the same
// FIFO, a write in place, waits on through them too.
void TestExportUnix::fifoWaitOutlastsSignals()
{
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("export.json")));
    QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    const int code = inChild([&] {
        struct sigaction action {
        };
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGUSR1, &action, nullptr) != 0)
            return failed(3, "installing the handler");
        const pthread_t exporter = pthread_self();
        QByteArray got;
        std::thread reader([&] {
            for (int i = 0; i < 20; ++i) {
                usleep(10000);
                pthread_kill(exporter, SIGUSR1);
            }
            got = readFifo(fifo);
        });
        const bool exported = r.saveToJson(QString::fromLocal8Bit(fifo));
        const int error = errno;
        reader.join();
        errno = error;
        if (!exported)
            return failed(10, "the export ended at a signal");
        return got == qtDocument({{2, 1}}) ? 0 : failed(11, "the reader did not get the export");
    });
    QCOMPARE(code, 0);
    QVERIFY(isMode(QFile::decodeName(fifo), S_IFIFO));
}

void TestExportUnix::readersSeeWholeExports()
{
    // Another process (or thread) reading the file while exports replace it sees one whole
    // export each time, never a cut-off one.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shared.json"));
    TarnIDManager small = freshRegistry();
    TarnIDManager large = freshRegistry();
    small.addEdoKey(QStringLiteral("1"), 1);
    for (int i = 0; i < 5000; ++i)
        large.addEdoKey(QString::number(i), i);
    QVERIFY(small.saveToJson(file));
    const QByteArray smallBytes = readFile(file);
    QVERIFY(large.saveToJson(file));
    const QByteArray largeBytes = readFile(file);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const QByteArray seen = readFile(file);
            if (seen != smallBytes && seen != largeBytes)
                torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    for (int round = 0; round < 40; ++round)
        QVERIFY((round % 2 ? small : large).saveToJson(file));
    done.store(true);
    reader.join();
    QVERIFY(reads.load() > 0);
    QCOMPARE(torn.load(), 0);
}

QTEST_GUILESS_MAIN(TestExportUnix)
#include "tst_export_unix.moc"
