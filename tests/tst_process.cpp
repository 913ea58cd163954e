// SPDX-License-Identifier: MIT
// What a long-running POSIX host process meets besides its calls: fork() without exec (worker
// processes exporting at once, a fork while another thread is inside the library), workers
// killed mid-export, and the order in which static destructors run at exit.
#include "common/waitchild.h"
#include "exportsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A registry of n owners with one EDO ID each.
TarnIDManager registryOf(int n)
{
    TarnIDManager r = TestSupport::freshRegistry();
    for (int i = 0; i < n; ++i)
        r.addEdoKey(QString::number(1000000 + i), i);
    return r;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Whether the folder's file system gives unnamed temporary files (Linux's O_TMPFILE).
bool unnamedFilesIn(const QString &folder)
{
#ifdef O_TMPFILE
    const int fd = open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

} // namespace

class TestProcess : public QObject
{
    Q_OBJECT
private slots:
    void forkedWorkersExportAtOnce();
    void killedExportsLeaveNothing();
    void forkWhileAnotherThreadCopies();
    void exitOrder_data();
    void exitOrder();
    void firstInstanceWithAFailedAllocation();
};

// Workers forked without exec inherit everything the parent had drawn: every save of each must
// still find a temporary name of its own.
void TestProcess::forkedWorkersExportAtOnce()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.json"));
    const TarnIDManager registry = registryOf(200);
    // The parent exports first, so that any state it draws from is there before the fork.
    QVERIFY(registry.saveToJson(target));
    const QByteArray expected = ExportSupport::readFile(target);

    constexpr int kWorkers = 32, kSaves = 50;
    std::vector<pid_t> workers;
    for (int i = 0; i < kWorkers; ++i) {
        const pid_t pid = fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            int failures = 0;
            for (int s = 0; s < kSaves; ++s)
                failures += registry.saveToJson(target) ? 0 : 1;
            _exit(failures);
        }
        workers.push_back(pid);
    }
    // After a wrong worker the rest are killed and reaped, not left behind (stuck for good, maybe).
    int firstWrong = 0;
    for (pid_t pid : workers) {
        if (firstWrong != 0)
            kill(pid, SIGKILL);
        const int end = TestSupport::waitForChild(pid, 60000);
        if (firstWrong == 0)
            firstWrong = end;
    }
    QCOMPARE(firstWrong, 0);
    QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("out.json")});
    QCOMPARE(ExportSupport::readFile(target), expected);
    QVERIFY(registry.saveToJson(target));
}

// A worker killed while it writes leaves the target as it was, old or new and whole, and no
// temporary file; the next exports, the parent's and new workers', succeed.
void TestProcess::killedExportsLeaveNothing()
{
    QTemporaryDir dir;
    if (!unnamedFilesIn(dir.path()))
        QSKIP("this file system has no unnamed temporary files (O_TMPFILE): a killed export leaves its named one");
    const QString target = dir.filePath(QStringLiteral("out.json"));
    const TarnIDManager small = registryOf(3);
    const TarnIDManager large = registryOf(300000);
    QVERIFY(small.saveToJson(target));
    const QByteArray oldBytes = ExportSupport::readFile(target);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(large.saveToJson(target));
    const qint64 exportMs = qMax<qint64>(2, timer.elapsed());
    const QByteArray newBytes = ExportSupport::readFile(target);
    QVERIFY(small.saveToJson(target));

    std::mt19937 rng(17);
    for (int kill = 0; kill < 16; ++kill) {
        int ready[2];
        QCOMPARE(pipe(ready), 0);
        const pid_t pid = fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            close(ready[0]);
            (void)!write(ready[1], "r", 1);
            large.saveToJson(target);
            _exit(0);
        }
        close(ready[1]);
        char c;
        QCOMPARE(read(ready[0], &c, 1), ssize_t(1));
        close(ready[0]);
        // Within the first half of the write, well before the file is put in place.
        usleep(useconds_t(std::uniform_int_distribution<qint64>(0, exportMs * 500)(rng)));
        ::kill(pid, SIGKILL);
        TestSupport::waitForChild(pid, 10000);
        const QByteArray now = ExportSupport::readFile(target);
        QVERIFY2(now == oldBytes || now == newBytes, "the target is neither the old nor the new file");
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("out.json")});
    }
    const pid_t pid = fork();
    if (pid == 0)
        _exit(small.saveToJson(target) ? 0 : 1);
    QCOMPARE(TestSupport::waitForChild(pid, 10000), 0);
    QVERIFY(small.saveToJson(target));
    QCOMPARE(ExportSupport::readFile(target), oldBytes);
    QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("out.json")});
}

// A child forked while another thread is inside a copy's constructor or destructor (which take
// the library's lock) uses registries normally instead of waiting for ever.
void TestProcess::forkWhileAnotherThreadCopies()
{
#ifdef _GLIBCXX_DEBUG
    // The checked standard library guards its iterators with a pool of mutexes that no fork
    // handler holds: a child forked while the copier's map iterators hold one waits on it for good,
    // inside the standard library, whatever the registry does.
    QSKIP("the checked standard library's iterator mutexes are not held across fork()");
#endif
    TarnIDManager source = registryOf(50);
    source.addRoomInfo(1, new TarnRoomInfo{1, 0, QStringLiteral("hall")});
    std::atomic<bool> stop{false};
    std::thread copier([&] {
        while (!stop.load()) {
            TarnIDManager copy(source);
            copy.addEdoKey(QStringLiteral("x"), 1);
        }
    });
    int hung = 0, failed = 0;
    for (int i = 0; i < 100; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            TarnIDManager copy(source);
            copy.addEdoKey(QStringLiteral("y"), 2);
            copy.addRoomInfo(2, new TarnRoomInfo{2, 0, QStringLiteral("kitchen")});
            TarnIDManager other(copy);
            _exit(other.getEdoIDsbyOwnerID(QStringLiteral("y")) == QVector<int>{2} ? 0 : 1);
        }
        if (pid < 0)
            break;
        const int status = TestSupport::waitForChild(pid, 5000);
        hung += status == TestSupport::ChildTimedOut ? 1 : 0;
        failed += status != 0 && status != TestSupport::ChildTimedOut ? 1 : 0;
        // The first wrong child ends the run: a fault that catches every child would otherwise
        // take each one's time limit in turn, minutes in all.
        if (status != 0)
            break;
    }
    stop.store(true);
    copier.join();
    QCOMPARE(hung, 0);
    QCOMPARE(failed, 0);
}

void TestProcess::exitOrder_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("before"); // what the host prints before its report
    QTest::newRow("a host's global unique_ptr, filled after the first getInstance")
        << QStringLiteral("global-pointer") << QByteArray();
    QTest::newRow("a host's global optional registry, emplaced after the first getInstance")
        << QStringLiteral("global-optional") << QByteArray();
    QTest::newRow("records shared with the process-wide registry") << QStringLiteral("shared-records") << QByteArray();
    QTest::newRow("after the process-wide registry is gone: getInstance() null, a copy's lookups work")
        << QStringLiteral("late-call") << QByteArray("getInstance at exit: null\n812\n");
}

// The host program's static destructors run after the library's own: its registries still
// delete their records, each once, and getInstance() then answers null.
void TestProcess::exitOrder()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, before);
    QProcess host;
    host.start(QStringLiteral(TARN_EXIT_HOST), {mode});
    QVERIFY(host.waitForFinished(30000));
    const QByteArray out = host.readAllStandardOutput();
    QVERIFY2(
        host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0, host.readAllStandardError().constData());
    QCOMPARE(out, before + QByteArray("records deleted once each\n"));
}

// The process's first getInstance() with each of its allocations failing in turn, each in a
// fresh host: the failure reaches the caller with nothing leaked, the lock is let go, the next
// call makes the one registry, and that one is destroyed once at exit (each record deleted once).
void TestProcess::firstInstanceWithAFailedAllocation()
{
    long n = 1;
    for (;; ++n) {
        QVERIFY2(n < 1000, "the first getInstance() never ran out of allocations to fail");
        QProcess host;
        host.start(QStringLiteral(TARN_EXIT_HOST), {QStringLiteral("first-call-fails"), QString::number(n)});
        QVERIFY2(host.waitForFinished(10000), qPrintable(QStringLiteral("allocation %1: no end").arg(n)));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        const int code = host.exitCode();
        QVERIFY2(code == 0 || code == 3, qPrintable(QStringLiteral("allocation %1: exit %2").arg(n).arg(code)));
        QCOMPARE(host.readAllStandardOutput(), QByteArray("records deleted once each\n"));
        if (code == 3)
            break;
    }
    QVERIFY(n > 1); // some allocation was failed
}

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
