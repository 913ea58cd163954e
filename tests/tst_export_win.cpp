// SPDX-License-Identifier: MIT
// The export on Windows: a read-only file and a file that another handle holds open without
// the sharing a replacement needs both give false and keep the previous file byte for byte,
// with no temporary file left, and so does a full disk; paths past MAX_PATH and paths outside
// ASCII work; two processes exporting to one file at once, each spelling it its own way, take
// turns and leave nothing of their own behind.
#include "exportsupport.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <windows.h>

#include <atomic>
#include <thread>

using namespace ExportSupport;
using TestSupport::freshRegistry;

namespace {

const wchar_t *native(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

// The long form of a path, which the Windows file calls accept past MAX_PATH.
QString longForm(const QString &path)
{
    return QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(path);
}

TarnIDManager twoPairs()
{
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("812"), 7);
    r.addEdoKey(QStringLiteral("812"), 9);
    return r;
}

// The registry one of the racing exporters writes: a few pairs, or enough for several writes.
TarnIDManager racer(int which)
{
    TarnIDManager r = freshRegistry();
    for (int i = 0; i < (which == 0 ? 2 : 3000); ++i)
        r.addEdoKey(QString::number(i), i);
    return r;
}

constexpr int kRaceExports = 200;

// The exporter process of the race: kRaceExports exports of racer(which) to path; its exit code
// is the number of them that said false.
int raceExports(const QString &path, int which)
{
    const TarnIDManager r = racer(which);
    int failed = 0;
    for (int i = 0; i < kRaceExports; ++i)
        failed += r.saveToJson(path) ? 0 : 1;
    return failed;
}

// How the second exporter of a race spells the path of the first one's file.
enum class Spelling { Same, ShortName, OtherDrive, OtherCase, FileLink, FolderLink };

// A drive letter for folder, as subst or a mapped drive gives one: the one the CTest case
// tst_export_win_drive made in the Wine prefix (TARN_ALIAS_DRIVE for TARN_ALIAS_FOLDER, which
// is then the folder to use), or one defined here with DefineDosDeviceW (which Wine keeps from
// its file calls). Empty where neither is there.
struct DriveAlias {
    QString drive;  // "S:"
    QString folder; // the folder it stands for
    bool defined = false;
    ~DriveAlias()
    {
        if (defined)
            DefineDosDeviceW(DDD_REMOVE_DEFINITION, native(drive), nullptr);
    }
};

void aliasDrive(const QString &folder, DriveAlias &alias)
{
    const QString given = qEnvironmentVariable("TARN_ALIAS_DRIVE");
    if (!given.isEmpty()) {
        // Wine's drive Z: is the host's root.
        alias.drive = given;
        alias.folder = QStringLiteral("Z:") + qEnvironmentVariable("TARN_ALIAS_FOLDER");
        return;
    }
    const DWORD used = GetLogicalDrives();
    for (int letter = 'Z' - 'A' - 1; letter >= 'D' - 'A'; --letter) {
        if (used & (1u << letter))
            continue;
        const QString drive = QChar(char16_t('A' + letter)) + QStringLiteral(":");
        if (!DefineDosDeviceW(0, native(drive), native(QDir::toNativeSeparators(folder))))
            return;
        alias.drive = drive;
        alias.folder = folder;
        alias.defined = true;
        if (GetFileAttributesW(native(drive + QStringLiteral("\\"))) == INVALID_FILE_ATTRIBUTES)
            alias.drive.clear();
        return;
    }
}

bool underWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

} // namespace

class TestExportWin : public QObject
{
    Q_OBJECT
private slots:
    void readOnlyFileKeepsPreviousFile();
    void heldOpenFileKeepsPreviousFile_data();
    void heldOpenFileKeepsPreviousFile();
    void paths_data();
    void paths();
    void fullDiskKeepsPreviousFile();
    void names_data();
    void names();
    void extendedLengthPath();
    void attributesKept();
    void heldWithDeleteSharing();
    void linksFollowed_data();
    void linksFollowed();
    void danglingLinkRefused();
    void concurrentExportsLeaveNothing_data();
    void concurrentExportsLeaveNothing();
};

void TestExportWin::readOnlyFileKeepsPreviousFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("readonly.json"));
    const QByteArray previous("previous export\r\n");
    writeFile(file, previous);
    QVERIFY(SetFileAttributesW(native(QDir::toNativeSeparators(file)), FILE_ATTRIBUTE_READONLY));
    const QStringList before = entries(dir.path());

    const bool written = twoPairs().saveToJson(file);
    const DWORD error = GetLastError();
    SetFileAttributesW(native(QDir::toNativeSeparators(file)), FILE_ATTRIBUTE_NORMAL);
    QVERIFY(!written);
    QCOMPARE(error, DWORD(ERROR_ACCESS_DENIED));
    QCOMPARE(readFile(file), previous);
    QCOMPARE(entries(dir.path()), before);
}

void TestExportWin::heldOpenFileKeepsPreviousFile_data()
{
    QTest::addColumn<uint>("access");
    QTest::addColumn<uint>("sharing");
    QTest::newRow("read handle sharing reads only") << uint(GENERIC_READ) << uint(FILE_SHARE_READ);
    QTest::newRow("write handle sharing nothing") << uint(GENERIC_WRITE) << 0u;
    QTest::newRow("read handle sharing reads and writes, not deletion")
        << uint(GENERIC_READ) << uint(FILE_SHARE_READ | FILE_SHARE_WRITE);
}

void TestExportWin::heldOpenFileKeepsPreviousFile()
{
    QFETCH(uint, access);
    QFETCH(uint, sharing);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("held.json"));
    const QByteArray previous("previous export\r\n");
    writeFile(file, previous);
    const QStringList before = entries(dir.path());

    HANDLE held = CreateFileW(native(QDir::toNativeSeparators(file)), access, sharing, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    const bool written = twoPairs().saveToJson(file);
    CloseHandle(held);

    QVERIFY(!written);
    QCOMPARE(readFile(file), previous);
    QVERIFY2(entries(dir.path()) == before, qPrintable(entries(dir.path()).join(QLatin1Char('|'))));
    // Once the other handle is gone, the export goes through.
    QVERIFY(twoPairs().saveToJson(file));
    QCOMPARE(readFile(file), qtDocument({{7, 812}, {9, 812}}));
}

void TestExportWin::paths_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("outside ASCII") << QStringLiteral("Grundri\u00df \u2013 \u65e5\u672c")
                                   << QStringLiteral("R\u00e4ume \U0001F3E0.json");
    const QString part(100, QLatin1Char('p'));
    QTest::newRow("past MAX_PATH") << part + QLatin1Char('/') + part + QLatin1Char('/') + part
                                   << QString(100, QLatin1Char('n')) + QStringLiteral(".json");
}

void TestExportWin::paths()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(folder));
    const QString where = dir.filePath(folder);
    const QString file = where + QLatin1Char('/') + name;
    if (name.size() > 100)
        QVERIFY(file.size() > MAX_PATH);

    QVERIFY(twoPairs().saveToJson(file));
    QCOMPARE(readFile(file), qtDocument({{7, 812}, {9, 812}}));
    // A second export replaces the first, and leaves nothing else in the folder.
    TarnIDManager other = freshRegistry();
    other.addEdoKey(QStringLiteral("5"), 1);
    QVERIFY(other.saveToJson(file));
    QCOMPARE(readFile(file), qtDocument({{1, 5}}));
    QCOMPARE(entries(where), QStringList{name});
    // The file is where the Windows file calls find it by its long form too.
    QVERIFY(GetFileAttributesW(native(longForm(file))) != INVALID_FILE_ATTRIBUTES);
}

void TestExportWin::fullDiskKeepsPreviousFile()
{
    // Under Wine a drive is a host folder, which a Windows program cannot fill or limit; the
    // CTest case tst_export_win_fulldisk runs this under a host file size limit instead, where
    // Wine's WriteFile fails as it does on a full disk.
    const qint64 limit = qEnvironmentVariableIntValue("TARN_FILE_SIZE_LIMIT");
    if (limit <= 0)
        QSKIP("needs a file size limit (TARN_FILE_SIZE_LIMIT); CTest's tst_export_win_fulldisk sets one");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("full.json"));
    const QByteArray previous("previous export\r\n");
    writeFile(file, previous);

    TarnIDManager r = freshRegistry();
    const int pairs = int(limit / 16); // more than the limit allows: a pair takes over 60 bytes
    for (int i = 0; i < pairs; ++i)
        r.addEdoKey(QString::number(i), i);
    QVERIFY(!r.saveToJson(file));
    QCOMPARE(readFile(file), previous);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("full.json")});
}

void TestExportWin::names_data()
{
    QTest::addColumn<QString>("name");    // as the caller writes it
    QTest::addColumn<QString>("written"); // the file that then holds the export; empty: none
    QTest::newRow("a 255-character name is replaced") << QString(250, QLatin1Char('n')) + QStringLiteral(".json")
                                                      << QString(250, QLatin1Char('n')) + QStringLiteral(".json");
    QTest::newRow("a trailing space: Windows' own rules make it out.json")
        << QStringLiteral("out.json ") << QStringLiteral("out.json");
    QTest::newRow("a trailing dot: Windows' own rules make it out.json")
        << QStringLiteral("out.json.") << QStringLiteral("out.json");
    QTest::newRow("a device name: false, nothing created") << QStringLiteral("CON") << QString();
    QTest::newRow("a device name with an extension: false") << QStringLiteral("nul.json") << QString();
    QTest::newRow("an alternate data stream: false") << QStringLiteral("out.json:alt") << QString();
    QTest::newRow("a character Windows forbids: false") << QStringLiteral("a<b.json") << QString();
}

// Names as Windows treats them: what Windows' own path rules turn into an ordinary name is
// written there; what they would refuse, or make into a file that ordinary paths cannot reach,
// gives false and creates nothing.
void TestExportWin::names()
{
    QFETCH(QString, name);
    QFETCH(QString, written);
    QTemporaryDir dir;
    if (!written.isEmpty() && written.size() > 200)
        writeFile(dir.filePath(written), "previous\r\n");
    const QStringList before = entries(dir.path());
    const bool ok = twoPairs().saveToJson(dir.path() + QLatin1Char('/') + name);
    QCOMPARE(ok, !written.isEmpty());
    if (written.isEmpty()) {
        QCOMPARE(entries(dir.path()), before);
    } else {
        QCOMPARE(entries(dir.path()), QStringList{written});
        QCOMPARE(readFile(dir.filePath(written)), qtDocument({{7, 812}, {9, 812}}));
    }
}

// A path in Windows' extended-length form (\\?\C:\...) is taken as it is.
void TestExportWin::extendedLengthPath()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.json"));
    QVERIFY(twoPairs().saveToJson(longForm(file)));
    QCOMPARE(readFile(file), qtDocument({{7, 812}, {9, 812}}));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.json")});
}

// Replacing a file keeps what Windows keeps when it saves over a file: its attributes.
void TestExportWin::attributesKept()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kept.json"));
    writeFile(file, "previous\r\n");
    const DWORD marked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    QVERIFY(SetFileAttributesW(native(QDir::toNativeSeparators(file)), marked));
    QVERIFY(twoPairs().saveToJson(file));
    QCOMPARE(readFile(file), qtDocument({{7, 812}, {9, 812}}));
    const DWORD after = GetFileAttributesW(native(QDir::toNativeSeparators(file)));
    QCOMPARE(
        after & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

// A reader that shares deletion (as editors and indexers often hold files) does not stop the
// export: the target gets the new text and the reader keeps reading what it opened.
void TestExportWin::heldWithDeleteSharing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shared.json"));
    const QByteArray previous("previous export\r\n");
    writeFile(file, previous);
    HANDLE held = CreateFileW(native(QDir::toNativeSeparators(file)), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    const bool written = twoPairs().saveToJson(file);
    const DWORD error = GetLastError();
    char seen[64] = {};
    DWORD read = 0;
    const bool readOld = ReadFile(held, seen, sizeof seen, &read, nullptr);
    CloseHandle(held);

    QVERIFY2(written, qPrintable(QString::number(error)));
    QCOMPARE(readFile(file), qtDocument({{7, 812}, {9, 812}}));
    QVERIFY(readOld);
    QCOMPARE(QByteArray(seen, int(read)), previous);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("shared.json")});
    if (underWine())
        QSKIP("passed; but Wine's ReplaceFileW already replaces a file held with delete sharing, so the rename with "
              "POSIX semantics that Windows needs for it is not reached here");
}

void TestExportWin::linksFollowed_data()
{
    QTest::addColumn<QString>("link"); // in the folder the CTest case tst_export_win_links makes
    QTest::newRow("a link beside its target") << QStringLiteral("link.json");
    QTest::newRow("a chain of two links") << QStringLiteral("chain.json");
    QTest::newRow("a relative link in a folder below") << QStringLiteral("sub/up.json");
}

// A symbolic link is followed: its target gets the new text, no temporary file is left beside
// the link or the target, and (checked by the script around this case) the link stays a link.
void TestExportWin::linksFollowed()
{
    QFETCH(QString, link);
    const QString unixFolder = qEnvironmentVariable("TARN_LINK_FOLDER");
    if (unixFolder.isEmpty())
        QSKIP("needs the links that CTest's tst_export_win_links makes (TARN_LINK_FOLDER)");
    // Wine's drive Z: is the host's root.
    const QString folder = QStringLiteral("Z:") + unixFolder;
    const QString target = folder + QStringLiteral("/real.json");
    writeFile(target, "previous export\r\n");
    // The target's own attributes, not the link's, go to the replacement.
    const QString nativeTarget = QDir::toNativeSeparators(target);
    QVERIFY(SetFileAttributesW(native(nativeTarget), FILE_ATTRIBUTE_HIDDEN));
    const QStringList before = entries(folder), beforeBelow = entries(folder + QStringLiteral("/sub"));

    QVERIFY(twoPairs().saveToJson(folder + QLatin1Char('/') + link));
    QCOMPARE(readFile(target), qtDocument({{7, 812}, {9, 812}}));
    QCOMPARE(GetFileAttributesW(native(nativeTarget)) & FILE_ATTRIBUTE_HIDDEN, DWORD(FILE_ATTRIBUTE_HIDDEN));
    QCOMPARE(entries(folder), before);
    QCOMPARE(entries(folder + QStringLiteral("/sub")), beforeBelow);
}

// A link whose target is not there names no file the system can open: the export refuses it
// and leaves the link as it is (checked by the script around this case), where a new file
// would replace the link. Under Wine, which shows a host link as no file at all, this is also
// the moment of a link whose target another export has between ReplaceFileW's steps.
void TestExportWin::danglingLinkRefused()
{
    const QString unixFolder = qEnvironmentVariable("TARN_LINK_FOLDER");
    if (unixFolder.isEmpty())
        QSKIP("needs the links that CTest's tst_export_win_links makes (TARN_LINK_FOLDER)");
    // Wine's drive Z: is the host's root.
    const QString folder = QStringLiteral("Z:") + unixFolder;
    const QStringList before = entries(folder);

    const bool written = twoPairs().saveToJson(folder + QStringLiteral("/dangling.json"));
    const DWORD error = GetLastError();
    QVERIFY(!written);
    QCOMPARE(error, DWORD(ERROR_FILE_NOT_FOUND));
    QCOMPARE(entries(folder), before);
}

void TestExportWin::concurrentExportsLeaveNothing_data()
{
    QTest::addColumn<int>("spelling");
    QTest::newRow("one spelling") << int(Spelling::Same);
    QTest::newRow("the 8.3 name against the long one") << int(Spelling::ShortName);
    QTest::newRow("another drive letter for the folder") << int(Spelling::OtherDrive);
    QTest::newRow("the name in other case") << int(Spelling::OtherCase);
    QTest::newRow("through a symbolic link to the file") << int(Spelling::FileLink);
    QTest::newRow("through a symbolic link to the folder") << int(Spelling::FolderLink);
}

// Two processes export to one file at once, kRaceExports times each, the second spelling its
// path its own way, while this one reads it all along: they take turns, so every export says
// true, nothing of the exports' own is left beside the target (no "rf*.tmp" of Wine's
// ReplaceFileW, no ".tarn-" file), the target is one of the two files, whole, and no read found
// no file under the target's name.
void TestExportWin::concurrentExportsLeaveNothing()
{
    QFETCH(int, spelling);
    QTemporaryDir dir;
    DriveAlias alias;
    QString folder = dir.path();
    if (Spelling(spelling) == Spelling::OtherDrive) {
        aliasDrive(dir.path(), alias);
        if (alias.drive.isEmpty())
            QSKIP("needs a drive letter for a folder: DefineDosDeviceW, or under Wine the one CTest's "
                  "tst_export_win_drive makes (TARN_ALIAS_DRIVE)");
        folder = alias.folder;
    }
    const bool linked = Spelling(spelling) == Spelling::FileLink || Spelling(spelling) == Spelling::FolderLink;
    if (linked) {
        // Wine's drive Z: is the host's root.
        const QString unixFolder = qEnvironmentVariable("TARN_LINK_FOLDER");
        if (unixFolder.isEmpty())
            QSKIP("needs the links that CTest's tst_export_win_links makes (TARN_LINK_FOLDER)");
        folder = QStringLiteral("Z:") + unixFolder;
    }
    const QString file = folder + (linked ? QStringLiteral("/real.json") : QStringLiteral("/race.json"));
    QVERIFY(racer(0).saveToJson(file));
    const QByteArray small = readFile(file);
    QVERIFY(racer(1).saveToJson(file));
    const QByteArray large = readFile(file);
    QString other = file;
    switch (Spelling(spelling)) {
    case Spelling::Same:
        break;
    case Spelling::ShortName: {
        wchar_t shortName[MAX_PATH];
        const DWORD size = GetShortPathNameW(native(QDir::toNativeSeparators(file)), shortName, MAX_PATH);
        other = QString::fromWCharArray(shortName, int(size));
        if (size == 0 || size >= MAX_PATH || !other.section(QLatin1Char('\\'), -1).contains(QLatin1Char('~')))
            QSKIP("this file system gives the file no 8.3 name");
        break;
    }
    case Spelling::OtherDrive:
        other = alias.drive + QStringLiteral("\\race.json");
        QCOMPARE(readFile(other), large);
        break;
    case Spelling::OtherCase:
        other = folder + QStringLiteral("/RACE.JSON");
        break;
    case Spelling::FileLink:
        other = folder + QStringLiteral("/link.json");
        break;
    case Spelling::FolderLink:
        other = folder + QStringLiteral("/here/real.json");
        break;
    }
    const QStringList before = entries(folder);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, missing{0}, torn{0};
    std::thread reader([&] {
        const std::wstring name = QDir::toNativeSeparators(file).toStdWString();
        while (!done.load()) {
            // Shared for deletion too, as indexers read, so that the reader stops no export.
            const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
            reads.fetch_add(1);
            if (h == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_NOT_FOUND)
                    missing.fetch_add(1);
                continue;
            }
            QByteArray seen(int(large.size()) + 1, Qt::Uninitialized);
            DWORD got = 0;
            ReadFile(h, seen.data(), DWORD(seen.size()), &got, nullptr);
            CloseHandle(h);
            seen.truncate(int(got));
            if (seen != small && seen != large)
                torn.fetch_add(1);
        }
    });
    QList<QProcess *> racers;
    for (int which = 0; which < 2; ++which) {
        auto *process = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TARN_EXPORT_RACE"), QString::number(which));
        process->setProcessEnvironment(environment);
        process->start(QCoreApplication::applicationFilePath(), {which == 0 ? file : other});
        racers << process;
    }
    bool finished = true;
    for (QProcess *process : racers)
        finished = process->waitForFinished(120000) && finished;
    done.store(true);
    reader.join();
    for (QProcess *process : racers) {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    }
    QVERIFY2(finished, "an exporter did not finish within two minutes");
    for (QProcess *process : racers) {
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QVERIFY2(process->exitCode() == 0,
            qPrintable(QStringLiteral("%1 of %2 exports said false").arg(process->exitCode()).arg(kRaceExports)));
    }
    QVERIFY2(entries(folder) == before, qPrintable(entries(folder).join(QLatin1Char('|'))));
    QVERIFY(readFile(file) == small || readFile(file) == large);
    QVERIFY(reads.load() > 0);
    QCOMPARE(torn.load(), 0);
    if (Spelling(spelling) == Spelling::OtherDrive)
        QFile::remove(file); // the folder may be the CTest case's, which outlives this row
    // Wine's ReplaceFileW moves the target out of the way before it moves the new file in, so a
    // reader can find no file for a moment there; Windows' renames the new file over it.
    if (underWine()) {
        qInfo("under Wine, %d of %d reads found no file under the target's name", missing.load(), reads.load());
        return;
    }
    QCOMPARE(missing.load(), 0);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("TARN_EXPORT_RACE"))
        return raceExports(app.arguments().value(1), qEnvironmentVariableIntValue("TARN_EXPORT_RACE"));
    TestExportWin test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_export_win.moc"
