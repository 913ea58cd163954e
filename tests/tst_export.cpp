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

#include <climits>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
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
    void readOnlyFolderWritesInPlace();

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
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    TarnIDManager r = freshRegistry();
    applyScript(r, QStringLiteral("edo 812 7"));
    QVERIFY(!r.saveToJson(target.isEmpty() ? QString() : dir.filePath(target)));

    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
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
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"full.json"});
}

void TestExport::readOnlyFolderWritesInPlace()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("inplace.json"));
    const QString locked = dir.filePath(QStringLiteral("locked.json"));
    writeFile(file, "old");
    writeFile(locked, "locked");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadOther);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);

    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("1"), 2);
    // A folder without room for a temporary file, but a writable file: written in place.
    // A file that cannot be written either: false, untouched.
    const int code = inChild([&] {
        if (!becomeUnprivileged())
            return 3;
        return (r.saveToJson(file) ? 1 : 0) + (r.saveToJson(locked) ? 2 : 0);
    });
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(code, 1);
    QCOMPARE(readFile(file), qtDocument({{2, 1}}));
    QCOMPARE(readFile(locked), QByteArray("locked"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"inplace.json", "locked.json"}));
}

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
