// SPDX-License-Identifier: MIT
// The Windows export under failing Win32 calls (white-box, through the export's call seam):
// every call of an export made to fail in turn, with each error its documentation gives and,
// for ReplaceFileW, each state it can leave the files in. After each, the folder holds the
// earlier file or the new one, whole, under the target's name and nothing else, and the export
// says which. Where a second call fails after ReplaceFileW, or every call from one on, the
// earlier file is not lost either.
#include "export/exportfile_p.h"
#include "export/exportfile_test_p.h"

#include "exportsupport.h"
#include "testsupport.h"

#include <QTemporaryDir>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace ExportSupport;
using TarnPrivate::Win32::Call;
using TarnPrivate::Win32::PlannedFault;
using TarnPrivate::Win32::ReplaceOutcome;

namespace {

const QByteArray kPrevious("previous export\r\n");

const char *nameOf(Call call)
{
    switch (call) {
    case Call::CreateFile:
        return "CreateFileW";
    case Call::WriteFile:
        return "WriteFile";
    case Call::FlushFileBuffers:
        return "FlushFileBuffers";
    case Call::ReplaceFile:
        return "ReplaceFileW";
    case Call::MoveFileEx:
        return "MoveFileExW";
    case Call::SetFileInformationByHandle:
        return "SetFileInformationByHandle";
    case Call::DeleteFile:
        return "DeleteFileW";
    case Call::GetFileAttributes:
        return "GetFileAttributesW";
    case Call::SetFileAttributes:
        return "SetFileAttributesW";
    case Call::GetFinalPathNameByHandle:
        return "GetFinalPathNameByHandleW";
    case Call::DeviceIoControl:
        return "DeviceIoControl";
    }
    return "?";
}

// The errors each call's documentation (or the file system's) gives for it. DeleteFileW's
// ERROR_FILE_NOT_FOUND is left out: said of a file that is there, it would claim a removal
// that did not happen, which no caller can see through.
std::vector<DWORD> errorsOf(Call call)
{
    switch (call) {
    case Call::CreateFile:
        return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_FILE_EXISTS, ERROR_FILE_NOT_FOUND,
            ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL, ERROR_TOO_MANY_OPEN_FILES};
    case Call::WriteFile:
        return {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_WRITE_FAULT, ERROR_IO_DEVICE, ERROR_LOCK_VIOLATION};
    case Call::FlushFileBuffers:
        return {ERROR_DISK_FULL, ERROR_WRITE_FAULT, ERROR_IO_DEVICE, ERROR_ACCESS_DENIED};
    case Call::ReplaceFile:
        return {ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
            ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL};
    case Call::MoveFileEx:
        return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_ALREADY_EXISTS, ERROR_NOT_SAME_DEVICE,
            ERROR_FILE_NOT_FOUND, ERROR_DISK_FULL};
    case Call::SetFileInformationByHandle:
        return {ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_ACCESS_DENIED, ERROR_NOT_SAME_DEVICE};
    case Call::DeleteFile:
        return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
    case Call::GetFileAttributes:
        return {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
    case Call::SetFileAttributes:
        return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
    case Call::GetFinalPathNameByHandle:
        return {ERROR_PATH_NOT_FOUND, ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER};
    case Call::DeviceIoControl:
        return {ERROR_NOT_A_REPARSE_POINT, ERROR_INVALID_FUNCTION};
    }
    return {};
}

std::vector<ReplaceOutcome> outcomesOf(Call call)
{
    if (call != Call::ReplaceFile)
        return {ReplaceOutcome::BothInPlace};
    return {ReplaceOutcome::BothInPlace, ReplaceOutcome::ReplacedDeleted, ReplaceOutcome::ReplacedMovedToBackup};
}

const char *nameOf(ReplaceOutcome outcome)
{
    switch (outcome) {
    case ReplaceOutcome::BothInPlace:
        return "both files in place";
    case ReplaceOutcome::ReplacedDeleted:
        return "replaced file deleted";
    case ReplaceOutcome::ReplacedMovedToBackup:
        return "replaced file under the backup name";
    }
    return "?";
}

// One export to a folder of its own, under a plan of faults.
struct Run {
    bool written = false;
    DWORD error = 0;
    QByteArray target;        // the target's bytes afterwards; "<unreadable>" when there is none
    QStringList entries;      // the folder afterwards
    QList<QByteArray> others; // the bytes of every entry that is not the target
    std::vector<Call> calls;
};

const char kName[] = "export.json";

TarnIDManager registry()
{
    TarnIDManager r = TestSupport::freshRegistry();
    r.addEdoKey(QStringLiteral("812"), 7);
    r.addEdoKey(QStringLiteral("812"), 9);
    return r;
}

QByteArray newDocument()
{
    return qtDocument({{7, 812}, {9, 812}});
}

Run exportUnder(bool existing, const std::vector<PlannedFault> &faults)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QLatin1String(kName));
    if (existing)
        writeFile(file, kPrevious);
    auto &plan = TarnPrivate::Win32::plan();
    plan.calls.clear();
    plan.faults = faults;
    Run run;
    run.written = registry().saveToJson(file);
    run.error = GetLastError();
    plan.faults.clear();
    run.calls = plan.calls;
    run.target = readFile(file);
    run.entries = entries(dir.path());
    for (const QString &entry : run.entries) {
        if (entry != QLatin1String(kName))
            run.others << readFile(dir.filePath(entry));
    }
    return run;
}

QString describe(const Run &run, std::size_t upTo)
{
    QStringList calls;
    for (std::size_t i = 0; i < run.calls.size() && i <= upTo; ++i)
        calls << QLatin1String(nameOf(run.calls[i]));
    return QStringLiteral("written %1, error %2, folder [%3], calls %4")
        .arg(run.written)
        .arg(run.error)
        .arg(run.entries.join(QLatin1Char('|')), calls.join(QLatin1Char(' ')));
}

// Whether an export over an existing file that more than one call failed lost nothing: true
// only with the new bytes in place; otherwise the earlier bytes under the target's name or
// beside it, or where the system itself deleted the earlier file, the new ones beside it.
bool nothingLost(const Run &run, ReplaceOutcome outcome)
{
    if (run.written)
        return run.target == newDocument();
    const QByteArray kept = outcome == ReplaceOutcome::ReplacedDeleted ? newDocument() : kPrevious;
    return run.target == kPrevious || run.others.contains(kept);
}

} // namespace

class TestExportFaults : public QObject
{
    Q_OBJECT
private slots:
    void pathOfCalls_data();
    void pathOfCalls();
    void everyCallFailing_data();
    void everyCallFailing();
    void cascadesLoseNothing_data();
    void cascadesLoseNothing();
    void recoveryFailingLosesNothing_data();
    void recoveryFailingLosesNothing();
    void linkTargets_data();
    void linkTargets();
};

void TestExportFaults::pathOfCalls_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("over an existing file") << true;
    QTest::newRow("a new file") << false;
}

// Without faults: the export goes through, and makes the calls the sweep takes in turn,
// ReplaceFileW among them over an existing file.
void TestExportFaults::pathOfCalls()
{
    QFETCH(bool, existing);
    const Run run = exportUnder(existing, {});
    QVERIFY2(run.written, qPrintable(describe(run, run.calls.size())));
    QCOMPARE(run.target, newDocument());
    QCOMPARE(run.entries, QStringList{QLatin1String(kName)});
    const auto has = [&](Call call) { return std::count(run.calls.begin(), run.calls.end(), call) > 0; };
    QCOMPARE(has(Call::ReplaceFile), existing);
    QCOMPARE(has(Call::MoveFileEx), !existing);
    QVERIFY(has(Call::WriteFile) && has(Call::FlushFileBuffers) && has(Call::CreateFile));
}

void TestExportFaults::everyCallFailing_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<qulonglong>("call");
    QTest::addColumn<uint>("error");
    QTest::addColumn<int>("outcome");
    for (const bool existing : {true, false}) {
        const Run plain = exportUnder(existing, {});
        for (std::size_t i = 0; i < plain.calls.size(); ++i) {
            const Call call = plain.calls[i];
            for (const DWORD error : errorsOf(call)) {
                for (const ReplaceOutcome outcome : outcomesOf(call)) {
                    QTest::addRow("%s: call %zu, %s, error %lu%s%s", existing ? "existing" : "new", i, nameOf(call),
                        error, call == Call::ReplaceFile ? ", " : "", call == Call::ReplaceFile ? nameOf(outcome) : "")
                        << existing << qulonglong(i) << uint(error) << int(outcome);
                }
            }
        }
    }
}

// One call fails: the target holds the earlier bytes (or, for a new file, is not there) and
// the export says false with that call's error, or it holds the new bytes and the export says
// true; nothing else is in the folder.
void TestExportFaults::everyCallFailing()
{
    QFETCH(bool, existing);
    QFETCH(qulonglong, call);
    QFETCH(uint, error);
    QFETCH(int, outcome);
    const Run run = exportUnder(existing, {{std::size_t(call), DWORD(error), ReplaceOutcome(outcome)}});
    const QString seen = describe(run, run.calls.size());
    QVERIFY2(run.entries == QStringList{QLatin1String(kName)} || (!existing && !run.written && run.entries.isEmpty()),
        qPrintable(seen));
    if (run.written) {
        QCOMPARE(run.target, newDocument());
    } else {
        QCOMPARE(run.target, existing ? kPrevious : QByteArray("<unreadable>"));
        // The error that stopped the export: the planned one, except where a GetFileAttributesW
        // that says the existing target is not there sends the export on to create it.
        const bool saidAbsent = existing && call == 0 && error == ERROR_FILE_NOT_FOUND;
        QVERIFY2(run.error == (saidAbsent ? DWORD(ERROR_ALREADY_EXISTS) : DWORD(error)), qPrintable(seen));
    }
}

void TestExportFaults::cascadesLoseNothing_data()
{
    QTest::addColumn<qulonglong>("from");
    QTest::addColumn<int>("outcome");
    const Run plain = exportUnder(true, {});
    for (std::size_t i = 0; i < plain.calls.size(); ++i) {
        for (const ReplaceOutcome outcome : outcomesOf(plain.calls[i])) {
            QTest::addRow("from call %zu, %s%s%s", i, nameOf(plain.calls[i]),
                plain.calls[i] == Call::ReplaceFile ? ", " : "",
                plain.calls[i] == Call::ReplaceFile ? nameOf(outcome) : "")
                << qulonglong(i) << int(outcome);
        }
    }
}

// Every call from one on fails (ERROR_ACCESS_DENIED, and for a ReplaceFileW each state it can
// leave): however far the export got, the earlier file is not lost. It is under the target's
// name, or where it had already left that name and neither file could be moved there after it,
// under the export's backup name (or where the system deleted it, the new file under its
// temporary name); true only with the new bytes in place.
void TestExportFaults::cascadesLoseNothing()
{
    QFETCH(qulonglong, from);
    QFETCH(int, outcome);
    auto &plan = TarnPrivate::Win32::plan();
    plan.failingFrom = std::size_t(from);
    plan.failing = {0, ERROR_ACCESS_DENIED, ReplaceOutcome(outcome)};
    const Run run = exportUnder(true, {});
    plan.failingFrom = std::size_t(-1);
    QVERIFY2(nothingLost(run, ReplaceOutcome(outcome)), qPrintable(describe(run, run.calls.size())));
}

void TestExportFaults::recoveryFailingLosesNothing_data()
{
    QTest::addColumn<qulonglong>("first");
    QTest::addColumn<uint>("firstError");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<qulonglong>("second");
    QTest::addColumn<uint>("secondError");
    const Run plain = exportUnder(true, {});
    const auto replace = std::find(plain.calls.begin(), plain.calls.end(), Call::ReplaceFile);
    QVERIFY(replace != plain.calls.end());
    const std::size_t first = std::size_t(replace - plain.calls.begin());
    for (const DWORD firstError : errorsOf(Call::ReplaceFile)) {
        for (const ReplaceOutcome outcome : outcomesOf(Call::ReplaceFile)) {
            const Run failed = exportUnder(true, {{first, firstError, outcome}});
            for (std::size_t second = first + 1; second < failed.calls.size(); ++second) {
                for (const DWORD secondError : errorsOf(failed.calls[second])) {
                    QTest::addRow("ReplaceFileW error %lu, %s; then call %zu, %s, error %lu", firstError,
                        nameOf(outcome), second, nameOf(failed.calls[second]), secondError)
                        << qulonglong(first) << uint(firstError) << int(outcome) << qulonglong(second)
                        << uint(secondError);
                }
            }
        }
    }
}

// ReplaceFileW fails, then so does one of the calls that take the files back to a known state:
// neither file is lost, and true only with the new bytes in place.
void TestExportFaults::recoveryFailingLosesNothing()
{
    QFETCH(qulonglong, first);
    QFETCH(uint, firstError);
    QFETCH(int, outcome);
    QFETCH(qulonglong, second);
    QFETCH(uint, secondError);
    const Run run = exportUnder(true,
        {{std::size_t(first), DWORD(firstError), ReplaceOutcome(outcome)}, {std::size_t(second), DWORD(secondError)}});
    QVERIFY2(nothingLost(run, ReplaceOutcome(outcome)), qPrintable(describe(run, run.calls.size())));
}

void TestExportFaults::linkTargets_data()
{
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<QString>("substitute");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<int>("cut"); // bytes taken off the end of the data
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected"); // empty: refused
    const QString link = QStringLiteral("\\\\?\\C:\\work\\out\\link.json");
    QTest::newRow("absolute") << quint32(IO_REPARSE_TAG_SYMLINK) << QStringLiteral("\\??\\D:\\data\\real.json") << 0u
                              << 0 << link << QStringLiteral("\\\\?\\D:\\data\\real.json");
    QTest::newRow("absolute on a share") << quint32(IO_REPARSE_TAG_SYMLINK)
                                         << QStringLiteral("\\??\\UNC\\server\\share\\real.json") << 0u << 0 << link
                                         << QStringLiteral("\\\\?\\UNC\\server\\share\\real.json");
    QTest::newRow("relative, beside the link") << quint32(IO_REPARSE_TAG_SYMLINK) << QStringLiteral("real.json") << 1u
                                               << 0 << link << QStringLiteral("\\\\?\\C:\\work\\out\\real.json");
    QTest::newRow("relative, a folder up") << quint32(IO_REPARSE_TAG_SYMLINK) << QStringLiteral("..\\keep\\real.json")
                                           << 1u << 0 << link << QStringLiteral("\\\\?\\C:\\work\\keep\\real.json");
    QTest::newRow("relative, from a link on a share")
        << quint32(IO_REPARSE_TAG_SYMLINK) << QStringLiteral("..\\real.json") << 1u << 0
        << QStringLiteral("\\\\?\\UNC\\server\\share\\out\\link.json")
        << QStringLiteral("\\\\?\\UNC\\server\\share\\real.json");
    QTest::newRow("a junction is no file's link")
        << quint32(IO_REPARSE_TAG_MOUNT_POINT) << QStringLiteral("\\??\\D:\\data") << 0u << 0 << link << QString();
    QTest::newRow("a name cut short") << quint32(IO_REPARSE_TAG_SYMLINK) << QStringLiteral("\\??\\D:\\data\\real.json")
                                      << 0u << 2 << link << QString();
    QTest::newRow("an absolute name that is no NT path")
        << quint32(IO_REPARSE_TAG_SYMLINK) << QStringLiteral("D:\\data\\real.json") << 0u << 0 << link << QString();
    QTest::newRow("a device name") << quint32(IO_REPARSE_TAG_SYMLINK) << QStringLiteral("CON") << 1u << 0 << link
                                   << QString();
    QTest::newRow("empty") << quint32(IO_REPARSE_TAG_SYMLINK) << QString() << 1u << 0 << link << QString();
}

// A symbolic link's reparse data read as Windows writes it: its substitute name, absolute (an
// NT path) or relative to the link's folder, in the extended-length form; other data refused.
void TestExportFaults::linkTargets()
{
    QFETCH(quint32, tag);
    QFETCH(QString, substitute);
    QFETCH(quint32, flags);
    QFETCH(int, cut);
    QFETCH(QString, link);
    QFETCH(QString, expected);
    // Header, then the print name first and the substitute name after it, as Windows lays
    // them out; the print name is what a listing shows, and is not read.
    const QString print = QStringLiteral("shown");
    const std::size_t printBytes = std::size_t(print.size()) * 2, substituteBytes = std::size_t(substitute.size()) * 2;
    std::vector<char> data(20 + printBytes + substituteBytes);
    const auto put = [&](std::size_t at, auto value) { std::memcpy(data.data() + at, &value, sizeof value); };
    put(0, DWORD(tag));
    put(4, WORD(data.size() - 8));
    put(8, WORD(printBytes));       // substitute name's offset
    put(10, WORD(substituteBytes)); // and length
    put(12, WORD(0));               // print name's offset
    put(14, WORD(printBytes));
    put(16, DWORD(flags));
    std::memcpy(data.data() + 20, print.utf16(), printBytes);
    std::memcpy(data.data() + 20 + printBytes, substitute.utf16(), substituteBytes);
    const QString found = TarnPrivate::symbolicLinkTarget(data.data(), data.size() - std::size_t(cut), link);
    QCOMPARE(found, expected);
}

QTEST_GUILESS_MAIN(TestExportFaults)
#include "tst_export_faults_win.moc"
