// SPDX-License-Identifier: MIT
// The owner-EDO export: exact bytes, the owner-ID conversion and ordering, and that a failed
// export reports false and leaves whatever file was there before.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <QFileInfo>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using TestSupport::applyScript;
using TestSupport::freshRegistry;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// What Qt's own indented writer gives for these (EDOID, RevitID) pairs.
QByteArray qtDocument(const QVector<QPair<int, int>> &pairs)
{
    QJsonArray array;
    for (const auto &p : pairs) {
        QJsonObject o;
        o.insert(QStringLiteral("RevitID"), p.second);
        o.insert(QStringLiteral("EDOID"), p.first);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Runs body in a forked child and returns its exit code (-1 when it died of a signal).
int inChild(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drops root rights in a child, so that file permissions apply to it.
bool becomeUnprivileged()
{
    if (geteuid() != 0)
        return true;
    return setgid(65534) == 0 && setuid(65534) == 0;
}

} // namespace

using Pairs = QVector<QPair<int, int>>;
Q_DECLARE_METATYPE(Pairs)

class TestExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void typicalRunBytes();
    void emptyRegistryOverwrites();
    void conversionsAndOrder_data();
    void conversionsAndOrder();
    void failureKeepsPreviousFile_data();
    void failureKeepsPreviousFile();
    void fullDiskKeepsPreviousFile();
    void readOnlyFolderKeepsFile();
    void hostilePaths_data();
    void hostilePaths();
    void replacementKeepsModeAndOwner_data();
    void replacementKeepsModeAndOwner();
    void readersSeeWholeExports();

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void TestExport::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestExport::typicalRunBytes()
{
    TarnIDManager r = freshRegistry();
    applyScript(r, QStringLiteral("edo 812 7; edo 812 9; rel 7 15; ent 812 3; attach 1 2"));
    QVERIFY(r.saveToJson(path(QStringLiteral("typical.json"))));
    QCOMPARE(readFile(path(QStringLiteral("typical.json"))),
        QByteArray("[\n"
                   "    {\n"
                   "        \"EDOID\": 7,\n"
                   "        \"RevitID\": 812\n"
                   "    },\n"
                   "    {\n"
                   "        \"EDOID\": 9,\n"
                   "        \"RevitID\": 812\n"
                   "    }\n"
                   "]\n"));
}

void TestExport::emptyRegistryOverwrites()
{
    const QString file = path(QStringLiteral("empty.json"));
    writeFile(file, QByteArray(5000, 'x'));
    TarnIDManager r = freshRegistry();
    applyScript(r, QStringLiteral("rel 1 2; ent a 1"));
    QVERIFY(r.saveToJson(file));
    QCOMPARE(readFile(file), QByteArray("[\n]\n"));
}

void TestExport::conversionsAndOrder_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<Pairs>("expected");

    QTest::newRow("-1_ is not removed, so not a number") << "edo -1_345 4" << Pairs{{4, 0}};
    QTest::newRow("text converts to 0") << "edo abc 4" << Pairs{{4, 0}};
    QTest::newRow("above int range converts to 0") << "edo 2147483648 4" << Pairs{{4, 0}};
    QTest::newRow("below int range converts to 0") << "edo -2147483649 4" << Pairs{{4, 0}};
    QTest::newRow("int extremes") << "edo -2147483648 -2147483648; edo 2147483647 2147483647"
                                  << Pairs{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}};
    QTest::newRow("empty owner ID converts to 0") << "edo '' 4" << Pairs{{4, 0}};
    QTest::newRow("sign is accepted") << "edo +5 1" << Pairs{{1, 5}};
    QTest::newRow("11 digits with leading zeros")
        << "edo 00000000012 1; edo -00000000012 2" << Pairs{{2, -12}, {1, 12}};
    QTest::newRow("11 digits above int range") << "edo 12345678901 1" << Pairs{{1, 0}};
    QTest::newRow("20 digits, past 64 bits")
        << "edo 18446744073709551617 1; edo 99999999999999999999 2" << Pairs{{1, 0}, {2, 0}};
    QTest::newRow("three EDO IDs in first-registration order")
        << "edo 7 30; edo 7 10; edo 7 30; edo 7 20" << Pairs{{30, 7}, {10, 7}, {20, 7}};
    QTest::newRow("owners in text order") << "edo 9 1; edo 10 2" << Pairs{{2, 10}, {1, 9}};
    QTest::newRow("one EDO ID under two owners") << "edo 2 5; edo 1 5" << Pairs{{5, 1}, {5, 2}};
    QTest::newRow("relations, elements and rooms are not written")
        << "rel 1 2; ent 3 4; attach 5 6; edo 8 1" << Pairs{{1, 8}};
}

void TestExport::conversionsAndOrder()
{
    QFETCH(QString, script);
    QFETCH(Pairs, expected);

    TarnIDManager r = freshRegistry();
    applyScript(r, script);
    const QString file = path(QStringLiteral("table.json"));
    QVERIFY(r.saveToJson(file));
    QCOMPARE(readFile(file), qtDocument(expected));
}

void TestExport::failureKeepsPreviousFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("missing folder") << "missing/out.json";
    QTest::newRow("folder given as the path") << "folder";
    QTest::newRow("empty path") << "";
}

void TestExport::failureKeepsPreviousFile()
{
    QFETCH(QString, target);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    writeFile(dir.filePath(QStringLiteral("folder/keep.txt")), "kept");
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    TarnIDManager r = freshRegistry();
    applyScript(r, QStringLiteral("edo 812 7"));
    QVERIFY(!r.saveToJson(target.isEmpty() ? QString() : dir.filePath(target)));

    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("folder"))).entryList(QDir::Files), QStringList{"keep.txt"});
    QCOMPARE(r.getEdoIDsbyOwnerID(QStringLiteral("812")), QVector<int>{7});
}

void TestExport::fullDiskKeepsPreviousFile()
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

void TestExport::readOnlyFolderKeepsFile()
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

void TestExport::hostilePaths_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("written");
    QTest::newRow("symlink: the target is replaced, the link stays") << "symlink" << true;
    QTest::newRow("chain of two links") << "chain" << true;
    QTest::newRow("link to a link loop: false, links untouched") << "loop" << false;
    QTest::newRow("dangling link: false, nothing created") << "dangling" << false;
    QTest::newRow("FIFO: written through to its reader") << "fifo" << true;
    QTest::newRow("socket: cannot be written, stays a socket") << "socket" << false;
    QTest::newRow("copy of /dev/null: written through, stays a device") << "devnull" << true;
    QTest::newRow("copy of /dev/full: false, stays a device") << "devfull" << false;
    QTest::newRow("name of 255 bytes, replaced") << "longname" << true;
}

void TestExport::hostilePaths()
{
    QFETCH(QString, kind);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target.json"));
    QString path = dir.filePath(QStringLiteral("export.json"));
    const QByteArray previous("previous\n");

    TarnIDManager r = freshRegistry();
    applyScript(r, QStringLiteral("edo 812 7; edo 812 9"));
    const QByteArray expected = qtDocument({{7, 812}, {9, 812}});

    auto isMode = [](const QString &p, mode_t type) {
        struct stat info {
        };
        return lstat(QFile::encodeName(p).constData(), &info) == 0 && (info.st_mode & S_IFMT) == type;
    };
    QByteArray readByReader;
    std::thread reader;
    if (kind == QLatin1String("symlink")) {
        writeFile(target, previous);
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("chain")) {
        writeFile(target, previous);
        QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("middle"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("middle")), path));
    } else if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("other")), path));
        QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("other"))));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        reader = std::thread([&] {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                readByReader = f.readAll();
        });
    } else if (kind == QLatin1String("socket")) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        QVERIFY(name.size() < int(sizeof address.sun_path));
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        QCOMPARE(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
    } else if (kind == QLatin1String("devnull") || kind == QLatin1String("devfull")) {
        if (geteuid() != 0)
            QSKIP("making a device node needs root");
        const dev_t device = makedev(1, kind == QLatin1String("devnull") ? 3 : 7);
        if (mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, device) != 0)
            QSKIP("this machine does not allow making device nodes (a container without CAP_MKNOD)");
    } else if (kind == QLatin1String("longname")) {
        path = dir.filePath(QString(255, QLatin1Char('n')));
        writeFile(path, previous);
    }
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

    QCOMPARE(r.saveToJson(path), written);
    if (reader.joinable())
        reader.join();

    // Nothing new in the folder: no temporary file left, nothing created beside the path.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot), before);
    if (kind == QLatin1String("symlink") || kind == QLatin1String("chain")) {
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(readFile(target), expected);
    } else if (kind == QLatin1String("loop") || kind == QLatin1String("dangling")) {
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(!QFileInfo::exists(target));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(isMode(path, S_IFIFO));
        QCOMPARE(readByReader, expected);
    } else if (kind == QLatin1String("socket")) {
        QVERIFY(isMode(path, S_IFSOCK));
    } else if (kind.startsWith(QLatin1String("dev"))) {
        QVERIFY(isMode(path, S_IFCHR));
    } else if (kind == QLatin1String("longname")) {
        QCOMPARE(readFile(path), expected);
        QVERIFY(r.saveToJson(path));
    }
}

void TestExport::replacementKeepsModeAndOwner_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::newRow("0640 stays 0640") << 0640 << false;
    QTest::newRow("0444 stays 0444") << 0444 << false;
    QTest::newRow("another user's file keeps its owner (as root)") << 0644 << true;
}

void TestExport::replacementKeepsModeAndOwner()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    if (otherOwner && geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kept.json"));
    const QByteArray name = QFile::encodeName(file);
    writeFile(file, "old");
    QCOMPARE(chmod(name.constData(), mode_t(mode)), 0);
    if (otherOwner)
        QCOMPARE(chown(name.constData(), 65534, 65534), 0);
    struct stat before {
    };
    QCOMPARE(stat(name.constData(), &before), 0);

    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    QVERIFY(r.saveToJson(file));
    struct stat after {
    };
    QCOMPARE(stat(name.constData(), &after), 0);
    QCOMPARE(readFile(file), qtDocument({{2, 1}}));
    QCOMPARE(int(after.st_mode & 07777), mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
}

void TestExport::readersSeeWholeExports()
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

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
