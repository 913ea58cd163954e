// SPDX-License-Identifier: MIT
// The owner-EDO export on every platform: exact bytes, the owner-ID conversion and ordering,
// and that a failed export reports false and leaves whatever file was there before. The
// platform's own cases (special files, permissions, sharing) are in tst_export_<platform>.
#include "exportsupport.h"
#include "testsupport.h"

#include <QTemporaryDir>

#include <cerrno>
#include <climits>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace ExportSupport;
using TestSupport::applyScript;
using TestSupport::freshRegistry;

// Qt Test runs the slots in the order declared, initTestCase() before the rest, and calls a slot
// with a matching _data() slot once for each of its rows. Each run builds its own registry with
// freshRegistry(), so no entry carries over from one row to the next.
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
    void pathRelativeToTheWorkingFolder_data();
    void pathRelativeToTheWorkingFolder();

private:
    // One folder for the whole class, deleted with it. The tests that provoke failures or change
    // the working folder make their own instead, so the files left here cannot disturb their
    // listings.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void TestExport::initTestCase()
{
    // When a check fails in initTestCase(), Qt Test runs none of the other test functions, so none
    // of them works with a folder that could not be made.
    QVERIFY(m_dir.isValid());
}

void TestExport::typicalRunBytes()
{
    TarnIDManager r = freshRegistry();
    // Only the two edo entries may show in the file: 15, related to 7, must not appear although a
    // lookup by owner can return related IDs.
    applyScript(r, QStringLiteral("edo 812 7; edo 812 9; rel 7 15; ent 812 3; attach 1 2"));
    QVERIFY(r.saveToJson(path(QStringLiteral("typical.json"))));
    QCOMPARE(readFile(path(QStringLiteral("typical.json"))),
        textFile("[\n"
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
    // Far longer than the four bytes that replace it, so an export that wrote over the start
    // without cutting the rest would leave x's behind.
    writeFile(file, QByteArray(5000, 'x'));
    TarnIDManager r = freshRegistry();
    // Not wholly empty: a relation and an element are present, but with no edo entry the array
    // still has nothing in it.
    applyScript(r, QStringLiteral("rel 1 2; ent a 1"));
    QVERIFY(r.saveToJson(file));
    QCOMPARE(readFile(file), textFile("[\n]\n"));
}

void TestExport::conversionsAndOrder_data()
{
    QTest::addColumn<QString>("script");
    // Each pair is EDO ID first, then the converted owner ID, the reverse of the script's order:
    // "edo 8 1" gives {1, 8}.
    QTest::addColumn<Pairs>("expected");

    // An owner ID that does not convert keeps its entry, written with RevitID 0.
    QTest::newRow("-1_ is not removed, so not a number") << "edo -1_345 4" << Pairs{{4, 0}};
    QTest::newRow("text converts to 0") << "edo abc 4" << Pairs{{4, 0}};
    QTest::newRow("above int range converts to 0") << "edo 2147483648 4" << Pairs{{4, 0}};
    QTest::newRow("below int range converts to 0") << "edo -2147483649 4" << Pairs{{4, 0}};
    QTest::newRow("int extremes") << "edo -2147483648 -2147483648; edo 2147483647 2147483647"
                                  << Pairs{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}};
    QTest::newRow("empty owner ID converts to 0") << "edo '' 4" << Pairs{{4, 0}};
    QTest::newRow("sign is accepted") << "edo +5 1" << Pairs{{1, 5}};
    // The minus sign sorts before the digit 0, so EDO ID 2 comes first although it was registered
    // second.
    QTest::newRow("11 digits with leading zeros")
        << "edo 00000000012 1; edo -00000000012 2" << Pairs{{2, -12}, {1, 12}};
    QTest::newRow("11 digits above int range") << "edo 12345678901 1" << Pairs{{1, 0}};
    QTest::newRow("19 digits, past the 64-bit range")
        << "edo 9223372036854775808 1; edo 9999999999999999999 2; edo -9223372036854775809 3"
        << Pairs{{3, 0}, {1, 0}, {2, 0}};
    // 18446744073709551617 is 2^64 + 1: a conversion that let 64 bits wrap round would give 1
    // instead of 0.
    QTest::newRow("20 digits, past 64 bits")
        << "edo 18446744073709551617 1; edo 99999999999999999999 2" << Pairs{{1, 0}, {2, 0}};
    // The second 30 is dropped and the first keeps its place; the IDs are not sorted by value.
    QTest::newRow("three EDO IDs in first-registration order")
        << "edo 7 30; edo 7 10; edo 7 30; edo 7 20" << Pairs{{30, 7}, {10, 7}, {20, 7}};
    // As text "10" comes before "9", because only the first characters, 1 and 9, are compared.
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
    // The comparison covers the whole file, so the order of the pairs counts as much as their
    // values.
    QCOMPARE(readFile(file), qtDocument(expected));
}

// The length 21 in the NUL row counts the 15 characters of folder/keep.txt, the NUL and the 5 of
// .json; without it the string would end at the NUL.
void TestExport::failureKeepsPreviousFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("error"); // errno, or on Windows GetLastError()
#ifdef Q_OS_WIN
    QTest::newRow("missing folder") << "missing/out.json" << int(ERROR_PATH_NOT_FOUND);
    QTest::newRow("folder given as the path") << "folder" << int(ERROR_ACCESS_DENIED);
    QTest::newRow("empty path") << "" << int(ERROR_PATH_NOT_FOUND);
#else
    QTest::newRow("missing folder") << "missing/out.json" << ENOENT;
    QTest::newRow("folder given as the path") << "folder" << EISDIR;
    QTest::newRow("folder given as the path, with a slash at the end") << "folder/" << EISDIR;
    // The slash alone decides the error: the folder is missing here too, yet the answer is EISDIR,
    // not the ENOENT of missing/out.json.
    QTest::newRow("a path with a slash at the end, no folder there") << "missing/" << EISDIR;
    QTest::newRow("empty path") << "" << ENOENT;
    // The system would take the name as ending at the NUL, and replace keep.txt.
    QTest::newRow("a NUL in the name: EINVAL, not the file the name ends at")
        << QString::fromLatin1("folder/keep.txt\0.json", 21) << EINVAL;
#endif
}

void TestExport::failureKeepsPreviousFile()
{
    QFETCH(QString, target);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    writeFile(dir.filePath(QStringLiteral("folder/keep.txt")), "kept");
    // Taken before the export, so that a temporary file left behind by the failure would show as a
    // difference.
    const QStringList before = entries(dir.path());

    TarnIDManager r = freshRegistry();
    applyScript(r, QStringLiteral("edo 812 7"));
    QFETCH(int, error);
    // Cleared so that a value left by an earlier call cannot pass for the one saveToJson()
    // reports.
    errno = 0;
    // The empty target is passed on as an empty string, because filePath() of an empty name would
    // give the temporary folder itself.
    const bool written = r.saveToJson(target.isEmpty() ? QString() : dir.filePath(target));
#ifdef Q_OS_WIN
    const int said = int(GetLastError());
#else
    // Read straight after the export, since the checks and file calls below may change errno.
    const int said = errno;
#endif
    QVERIFY(!written);
    QCOMPARE(said, error);

    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("folder"))).entryList(QDir::Files), QStringList{"keep.txt"});
    QCOMPARE(readFile(dir.filePath(QStringLiteral("folder/keep.txt"))), QByteArray("kept"));
    // The failed export must leave the registry's own entries as they were, too.
    QCOMPARE(r.getEdoIDsbyOwnerID(QStringLiteral("812")), QVector<int>{7});
}

void TestExport::pathRelativeToTheWorkingFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("written"); // where the file lands, in the working folder
    QTest::newRow("a bare name") << "out.json"
                                 << "out.json";
    QTest::newRow("a name in a folder below") << "sub/out.json"
                                              << "sub/out.json";
    QTest::newRow("through ./") << "./out.json"
                                << "out.json";
}

// A relative path is taken against the working folder, as QFile takes it: a bare name is a file
// there, written like any other.
void TestExport::pathRelativeToTheWorkingFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, written);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked: a failing QVERIFY returns at once, and would leave later tests in a folder that is
    // about to be deleted.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    TarnIDManager r = freshRegistry();
    applyScript(r, QStringLiteral("edo 812 7"));
    const bool ok = r.saveToJson(path);
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(ok);
    // Read by its full path, which shows where the file landed whatever the working folder is now.
    QCOMPARE(readFile(dir.filePath(written)), qtDocument({{7, 812}}));
}

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
