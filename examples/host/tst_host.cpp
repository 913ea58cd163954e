// SPDX-License-Identifier: MIT
// tarn-host, the example host, as a user drives it: hostile scripts, hostile paths, and what it
// says and returns when something cannot be done.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Path of the program under test, set by the build. It also serves as $0 in the runShell()
// commands.
const QString kHost = QStringLiteral(TARN_HOST_PROGRAM);

// What one run left behind. An exitCode of -1 stands for a run that gave no exit status of its
// own, so it matches none of the statuses 0, 1 and 2 that the tests expect.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the host directly, without a shell, so arguments need no quoting. A failed start, a timeout
// and a crash all give -1; after the first two the output is empty as well, while a crash keeps
// what was printed.
Run runHost(const QStringList &args, const QByteArray &input = {}, int timeoutMs = 30000)
{
    QProcess p;
    p.start(kHost, args);
    if (!p.waitForStarted())
        return {};
    if (!input.isEmpty())
        p.write(input);
    // Ends standard input once the pending data is sent. A host reading "-" waits for that end and
    // would otherwise run into the timeout.
    p.closeWriteChannel();
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        // The second wait collects the killed process, so that the QProcess is not destroyed while
        // it still runs.
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// For what needs a shell: redirection, pipes, process substitution and raw bytes in a name. With
// bash -c, the word after the command becomes $0, so the host is "$0" and args start at "$1". The
// exit code is that of the whole command, not necessarily the host's.
Run runShell(const QString &command, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/bin/bash"), QStringList{QStringLiteral("-c"), command, kHost} + args);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// A file that cannot be opened reads as empty, so a missing export fails the comparison with the
// expected bytes.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A script of n edo lines, each for an owner of its own.
QByteArray distinctOwners(int n)
{
    // Line i names owner 300000 + i and EDO ID i, so the first line is "edo 300000 0". No owner
    // repeats, which makes the parser's set of owners grow with each line.
    QByteArray lines;
    for (int i = 0; i < n; ++i)
        lines += "edo " + QByteArray::number(300000 + i) + ' ' + QByteArray::number(i) + '\n';
    return lines;
}

// The exact bytes of the export for the one line "edo 812 7", indentation and final newline
// included. The owner is written as a number here, not as a string.
const QByteArray kExport("[\n    {\n        \"EDOID\": 7,\n        \"RevitID\": 812\n    }\n]\n");

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table of rows for the
// slot of the same name. Each test makes its own temporary folder, so rows share no files.
class TestHost : public QObject
{
    Q_OBJECT
private slots:
    void hostileScripts_data();
    void hostileScripts();
    void badInvocations_data();
    void badInvocations();
    void exportOntoTheScriptIsRefused_data();
    void exportOntoTheScriptIsRefused();
    void scriptFromStandardInputAndFifo();
    void failedExportSaysWhy_data();
    void failedExportSaysWhy();
    void reportThatCannotBeWritten();
    void linearInTheScriptSize();
    void fileNamesAsGiven();
};

// Each row is a whole script with the exit status and the text it must lead to. Rows with status 2
// pin down the parser's messages, those with 0 how accepted input is read.
void TestHost::hostileScripts_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("expected");   // in stderr for a failure, in stdout otherwise
    QTest::addColumn<QByteArray>("unexpected"); // in neither

    // The literal is split after \xff because a hex escape takes in every hex digit that follows,
    // and B is one. The valid first line shows that lines are counted from 1 and that one bad line
    // stops the whole script.
    QTest::newRow("invalid UTF-8 is refused with the line")
        << QByteArray("edo 812 7\nedo A\xff"
                      "B 1\n")
        << 2 << QByteArray("script.txt:2: the line is not valid UTF-8") << QByteArray();
    // A lone 0xe9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which the end of
    // the line cuts short.
    QTest::newRow("Latin-1 room name is refused")
        << QByteArray("room 3 1 Caf\xe9\n") << 2 << QByteArray("script.txt:1: the line is not valid UTF-8")
        << QByteArray();
    // "extra" lands in the rest of the line, which only the room form may fill.
    QTest::newRow("extra words after a fixed-length line")
        << QByteArray("edo 812 7 extra\n") << 2 << QByteArray("script.txt:1: expected \"edo OWNER EDO_ID\"")
        << QByteArray();
    QTest::newRow("a relation's first ID is checked")
        << QByteArray("relation x 7\n") << 2
        << QByteArray("script.txt:1: expected \"relation EDO_ID RELATED_EDO_ID\" with integer IDs") << QByteArray();
    // "bogus " is 6 characters and 194 x follow, which makes the 200 that printable() shows before
    // "...". The unexpected run of 1000 x would turn up if the line were echoed whole anywhere.
    QTest::newRow("a 10 MB line is echoed in 200 characters")
        << (QByteArray("bogus ") + QByteArray(10 * 1024 * 1024, 'x') + '\n') << 2
        << (QByteArray("(the line reads \"bogus ") + QByteArray(194, 'x') + "...\")") << QByteArray(1000, 'x');
    // The doubled backslashes expect the visible text \x1b and \x07; the raw escape byte must not
    // reach either stream.
    QTest::newRow("control bytes are escaped")
        << QByteArray("bogus \x1b[31mred\x07\n") << 2 << QByteArray("bogus \\x1b[31mred\\x07") << QByteArray("\x1b");
    // Only the ends are trimmed: the double space stays, and the inner tab survives parsing and is
    // shown as \x09 in the report.
    QTest::newRow("a room name is kept verbatim")
        << QByteArray("room 3 1 North  Wing\tHall  \n") << 0 << QByteArray("\"North  Wing\\x09Hall\"") << QByteArray();
    // The mark is in a literal of its own because the e of "edo" would otherwise join the \xbf
    // escape. If the mark were kept, it would become part of the keyword.
    QTest::newRow("a byte-order mark before the first line is skipped (Notepad writes one)") << QByteArray(
        "\xef\xbb\xbf"
        "edo 812 7\n") << 0 << QByteArray("1 owner-EDO pairs") << QByteArray("unknown registration");
    QTest::newRow("CRLF line ends are stripped")
        << QByteArray("edo 812 7\r\nedo 812 9\r\n") << 0 << QByteArray("2 owner-EDO pairs") << QByteArray();
    QTest::newRow("a room without a name is refused")
        << QByteArray("room 3 1\n") << 2 << QByteArray("script.txt:1: expected \"room ROOM_ID LEVEL_ID NAME\"")
        << QByteArray();
    // toInt() reads base 10, so the leading zero does not make it octal, which would give 8.
    QTest::newRow("IDs are decimal: 010 is ten")
        << QByteArray("edo 812 010\n") << 0 << QByteArray("in call order: 10\n") << QByteArray();
    // The three lines must give one row for 812 with both EDO IDs. The unexpected text is that row
    // followed directly by another one for 812.
    QTest::newRow("an owner named on several lines is reported once")
        << QByteArray("edo 812 7\nedo 812 9\nelement 812 3\n") << 0 << QByteArray("EDO 7, 9\n")
        << QByteArray("EDO 7, 9\n  812");
    // The first record is taken and counts 1, the second counts 0: two room lines, one stored, so
    // summary() reports 2 - 1 = 1 refused.
    QTest::newRow("a refused room record is not counted")
        << QByteArray("room 3 1 First\nroom 3 1 Second\n") << 0
        << QByteArray("1 room records (1 refused: the room had one already)") << QByteArray("2 room records");
}

void TestHost::hostileScripts()
{
    QFETCH(QByteArray, script);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, unexpected);
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath(QStringLiteral("script.txt"));
    const QString exportPath = dir.filePath(QStringLiteral("out.json"));
    writeFile(scriptPath, script);

    const Run r = runHost({scriptPath, exportPath});
    QCOMPARE(r.exitCode, exitCode);
    // Failures explain themselves on standard error and successes on standard output, so the exit
    // code picks the stream. The message is cut to 2000 bytes to keep a failing large row
    // readable.
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(expected), (exitCode == 0 ? r.out : r.err).left(2000));
    // An empty column means the row forbids nothing.
    if (!unexpected.isEmpty())
        QVERIFY(!r.out.contains(unexpected) && !r.err.contains(unexpected));
    // The export must exist exactly when the run succeeded; a refused script leaves no file.
    QCOMPARE(QFileInfo::exists(exportPath), exitCode == 0);
}

void TestHost::badInvocations_data()
{
    QTest::addColumn<QStringList>("args"); // SCRIPT stands for a valid script, DIR for a folder
    QTest::addColumn<QByteArray>("expected");
    // The parser itself accepts extra positional arguments, so this row covers the host's own
    // count.
    QTest::newRow("a third positional argument") << QStringList{QStringLiteral("SCRIPT"), QStringLiteral("out.json"),
        QStringLiteral("extra")} << QByteArray("expected a registration script and an optional export path");
    QTest::newRow("no argument") << QStringList{}
                                 << QByteArray("expected a registration script and an optional export path");
    QTest::newRow("a folder as the script") << QStringList{QStringLiteral("DIR"), QStringLiteral("out.json")}
                                            << QByteArray(": cannot read the registration script: ");
    // U+009B is a control character above ASCII, covered by printable()'s range 0x80 to 0x9f. The
    // expected text starts at the file name because the test puts the folder in front of it.
    QTest::newRow("a missing script named with an escape and a C1 control character")
        << QStringList{QStringLiteral("no\x1b[31mpe\u009b.txt"), QStringLiteral("out.json")}
        << QByteArray("no\\x1b[31mpe\\x9b.txt: cannot read the registration script");
}

// Usage errors: status 2, the reason on standard error with the names escaped, nothing written.
void TestHost::badInvocations()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("script.txt")), "edo 812 7\n");
    // Puts the names in the test's own folder, so nothing is looked up or written in the current
    // one. "extra" matches no branch and is passed as it is.
    for (QString &arg : args) {
        if (arg == QLatin1String("SCRIPT"))
            arg = dir.filePath(QStringLiteral("script.txt"));
        else if (arg == QLatin1String("DIR"))
            arg = dir.path();
        else if (arg.endsWith(QLatin1String(".json")) || arg.endsWith(QLatin1String(".txt")))
            arg = dir.filePath(arg);
    }
    const Run r = runHost(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(expected), r.err);
    // 0xc2 0x9b is U+009B in UTF-8, so neither control character may appear raw in the messages.
    QVERIFY2(!r.err.contains("\x1b") && !r.err.contains("\xc2\x9b"), r.err);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("out.json"))));
}

// Five ways to name one file. The first four differ as text or go through a symlink; a hard link
// is a second directory entry, which no comparison of resolved paths could match.
void TestHost::exportOntoTheScriptIsRefused_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::newRow("the same path") << "same";
    QTest::newRow("relative with ./") << "dot";
    QTest::newRow("absolute") << "absolute";
    QTest::newRow("through a symlink") << "symlink";
    QTest::newRow("a hard link") << "hardlink";
}

void TestHost::exportOntoTheScriptIsRefused()
{
    QFETCH(QString, spelling);
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("x"));
    const QByteArray content("edo 812 7\n");
    writeFile(script, content);
    QString target = script;
    // Started here and not through runHost(), because the relative names "x", "./x", "link" and
    // "hard" need the working directory set to the test folder.
    QProcess p;
    p.setWorkingDirectory(dir.path());
    QStringList args{QStringLiteral("x")};
    if (spelling == QLatin1String("same"))
        args << QStringLiteral("x");
    else if (spelling == QLatin1String("dot"))
        args << QStringLiteral("./x");
    else if (spelling == QLatin1String("absolute"))
        args << QFileInfo(script).absoluteFilePath();
    else if (spelling == QLatin1String("symlink")) {
        QVERIFY(QFile::link(script, dir.filePath(QStringLiteral("link"))));
        args << QStringLiteral("link");
    } else {
        const QByteArray hard = QFile::encodeName(dir.filePath(QStringLiteral("hard")));
        QCOMPARE(::link(QFile::encodeName(script).constData(), hard.constData()), 0);
        args << QStringLiteral("hard");
    }
    p.start(kHost, args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("is the registration script itself; nothing was written"));
    // The script must still hold its bytes: a refusal that came after opening the export could
    // already have emptied it.
    QCOMPARE(readFile(script), content);
}

void TestHost::scriptFromStandardInputAndFifo()
{
    QTemporaryDir dir;
    const QString exportPath = dir.filePath(QStringLiteral("out.json"));
    // An existing file at the export path must be replaced in full, with nothing of the earlier
    // text left behind.
    writeFile(exportPath, "earlier export");

    Run r = runHost({QStringLiteral("-"), exportPath}, "edo 812 7\n");
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("Read 1 lines of <stdin>"));
    QCOMPARE(readFile(exportPath), kExport);

    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread of
    // its own while runHost() starts the host that reads.
    std::thread writer([&] {
        QFile f(fifo);
        if (f.open(QIODevice::WriteOnly))
            f.write("edo 812 7\nedo 812 9\n");
    });
    // A FIFO can be read only once and has no size to ask for, so both lines arriving shows that
    // the host reads on until the writer closes.
    r = runHost({fifo, exportPath});
    writer.join();
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("Read 2 lines of"));

    // A process substitution: /dev/fd/N of a pipe.
    r = runShell(QStringLiteral("\"$0\" <(printf 'edo 812 7\\n') \"$1\""), {exportPath});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readFile(exportPath), kExport);
}

// The reasons are the system's own error texts, so these rows also check that the error saved
// right after the export reaches the message.
void TestHost::failedExportSaysWhy_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("no such folder") << "missing/out.json" << QByteArray("No such file or directory");
    QTest::newRow("a folder as the path") << "folder" << QByteArray("Is a directory");
}

void TestHost::failedExportSaysWhy()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString script = dir.filePath(QStringLiteral("script.txt"));
    writeFile(script, "edo 812 7\n");
    const Run r = runHost({script, dir.filePath(target)});
    // 1 and not 2: the script was good and the registrations were applied, only the output failed.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(reason), r.err);
    QVERIFY(r.err.contains("any earlier file there is unchanged"));
    // The report is still printed, but it must not claim an export that was not written.
    QVERIFY(!r.out.contains("Wrote the owner-EDO export"));
}

void TestHost::reportThatCannotBeWritten()
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("script.txt"));
    // 5000 owners give rows of at least 34 bytes each, over 170,000 in all. That is more than the
    // 64 KiB a Linux pipe holds by default, so the host is still writing when head leaves.
    writeFile(script, distinctOwners(5000));

    // Standard output on a full device: the export is written, the failure reported.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("this machine has no /dev/full");
    // /dev/full fails writes with "no space left". Only standard output goes there; the export has
    // an ordinary path and must be complete enough to begin as a JSON array.
    const QString full = dir.filePath(QStringLiteral("full.json"));
    Run r = runShell(QStringLiteral("\"$0\" \"$1\" \"$2\" >/dev/full"), {script, full});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("could not write the report"), r.err);
    QVERIFY(readFile(full).startsWith("[\n"));

    // A report piped into head: no death by SIGPIPE, and the export is there.
    const QString piped = dir.filePath(QStringLiteral("piped.json"));
    // A pipeline's own status is that of its last command, here head, so the host's is taken from
    // PIPESTATUS and printed. r.exitCode would only be the status of echo.
    r = runShell(QStringLiteral("\"$0\" \"$1\" \"$2\" | head -c 10 >/dev/null; echo \"status ${PIPESTATUS[0]}\""),
        {script, piped});
    QVERIFY2(r.out.contains("status 1\n"), r.out + r.err); // not 141, death by SIGPIPE
    QVERIFY(readFile(piped).startsWith("[\n"));
}

void TestHost::linearInTheScriptSize()
{
    // 10^5 distinct owners: seconds at most when reading is linear; over half a minute when it
    // is quadratic in the owners seen so far.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("large.txt"));
    writeFile(script, distinctOwners(100000));
    QElapsedTimer timer;
    timer.start();
    // The run is killed after 20 seconds instead of the default 30. It then gives -1, so a slow
    // host fails at the exit code already.
    const Run r = runHost({script, dir.filePath(QStringLiteral("large.json"))}, {}, 20000);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

void TestHost::fileNamesAsGiven()
{
    // A script whose name is not valid UTF-8 is opened by its bytes.
    QTemporaryDir dir;
    // Built as bytes and opened with fopen(), since 0xff is not valid UTF-8 and may not survive a
    // trip through QString.
    const QByteArray name = QFile::encodeName(dir.path()) + "/sc\xff.txt";
    {
        FILE *f = std::fopen(name.constData(), "w");
        QVERIFY(f);
        std::fputs("edo 812 7\n", f);
        std::fclose(f);
    }
    const QString exportPath = dir.filePath(QStringLiteral("out.json"));
    // QProcess takes its arguments as QStrings, so the shell makes the name itself: printf turns
    // octal 377 into the byte 0xff. Only the folder and the export path are passed as arguments.
    const Run r = runShell(QStringLiteral("\"$0\" \"$1/$(printf 'sc\\377.txt')\" \"$2\""), {dir.path(), exportPath});
    QVERIFY2(r.exitCode == 0, r.err);
    QCOMPARE(readFile(exportPath), kExport);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestHost)
#include "tst_host.moc"
