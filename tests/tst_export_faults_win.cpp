// SPDX-License-Identifier: MIT
// The Windows export under failing Win32 calls (white-box, through the export's call seam):
// every call of an export made to fail in turn, with each error its documentation gives and,
// for ReplaceFileW, each state it can leave the files in. Each row states the one outcome it
// expects: the folder holds the earlier file or the new one, whole, under the target's name and
// nothing else, and the export says which. Where a second call fails after ReplaceFileW, or
// every call from one on, the earlier file is not lost either.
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
        return {ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_ACCESS_DENIED,
            ERROR_SHARING_VIOLATION, ERROR_DISK_FULL};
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
    }
    return {};
}

std::vector<ReplaceOutcome> outcomesOf(Call call)
{
    if (call != Call::ReplaceFile)
        return {ReplaceOutcome::BothInPlace};
    return {ReplaceOutcome::BothInPlace, ReplaceOutcome::ReplacedDeleted};
}

const char *nameOf(ReplaceOutcome outcome)
{
    switch (outcome) {
    case ReplaceOutcome::BothInPlace:
        return "both files in place";
    case ReplaceOutcome::ReplacedDeleted:
        return "replaced file deleted";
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
    std::vector<DWORD> flags;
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
    plan.flags.clear();
    plan.faults = faults;
    Run run;
    run.written = registry().saveToJson(file);
    run.error = GetLastError();
    plan.faults.clear();
    run.calls = plan.calls;
    run.flags = plan.flags;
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

// Whether ReplaceFileW's error is one where the target stays only because a reader holds it,
// which the rename with POSIX semantics can still serve.
bool inUse(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED
        || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// Whether this system renames with POSIX semantics (FileRenameInfoEx, Windows 10 1607 and
// later; Wine has none): asked once, of two scratch files.
bool posixRenameWorks()
{
    static const bool works = [] {
        QTemporaryDir dir;
        const std::wstring from = QDir::toNativeSeparators(dir.filePath(QStringLiteral("a"))).toStdWString(),
                           to = QDir::toNativeSeparators(dir.filePath(QStringLiteral("b"))).toStdWString();
        writeFile(dir.filePath(QStringLiteral("a")), "a");
        writeFile(dir.filePath(QStringLiteral("b")), "b");
        const HANDLE file = CreateFileW(from.c_str(), DELETE | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t), 0);
        auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
        const DWORD flags = 0x1 | 0x2; // replace if exists, POSIX semantics
        std::memcpy(buffer.data(), &flags, sizeof flags);
        info->FileNameLength = DWORD(to.size() * sizeof(wchar_t));
        std::memcpy(info->FileName, to.data(), info->FileNameLength);
        const bool renamed =
            SetFileInformationByHandle(file, FILE_INFO_BY_HANDLE_CLASS(22), info, DWORD(buffer.size()));
        CloseHandle(file);
        return renamed;
    }();
    return works;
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
    // The temporary file is created exclusively; a new file is moved into place written through.
    QVERIFY(std::count(run.flags.begin(), run.flags.end(), DWORD(CREATE_NEW)) == 1);
    if (!existing) {
        const auto move = std::find(run.calls.begin(), run.calls.end(), Call::MoveFileEx) - run.calls.begin();
        QCOMPARE(run.flags[std::size_t(move)], DWORD(MOVEFILE_WRITE_THROUGH));
    }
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

// The one outcome of an export whose call number call (of the fault-free path's calls, made with
// the given flags) fails with error: whether it writes, and the error it then reports.
struct Expected {
    bool written;
    DWORD error;
};

Expected expectedOf(bool existing, Call call, DWORD flags, DWORD error, ReplaceOutcome outcome)
{
    switch (call) {
    case Call::GetFileAttributes:
        // The target said not to be there: a new file, which the move without
        // MOVEFILE_REPLACE_EXISTING will not put over an existing one.
        if (error == ERROR_FILE_NOT_FOUND)
            return existing ? Expected{false, ERROR_ALREADY_EXISTS} : Expected{true, 0};
        return {false, error};
    case Call::CreateFile:
        // A temporary name that is taken is given up for another.
        return flags == CREATE_NEW && error == ERROR_FILE_EXISTS ? Expected{true, 0} : Expected{false, error};
    case Call::GetFinalPathNameByHandle:
        // The path is no link: it names the file as well.
        return {true, 0};
    case Call::ReplaceFile:
        // Where Windows deleted the earlier file, the new one is moved after it.
        if (outcome == ReplaceOutcome::ReplacedDeleted)
            return {true, 0};
        return {inUse(error) && posixRenameWorks(), error};
    default:
        return {false, error};
    }
}

// One call fails: the outcome the row expects, and nothing else in the folder.
void TestExportFaults::everyCallFailing()
{
    QFETCH(bool, existing);
    QFETCH(qulonglong, call);
    QFETCH(uint, error);
    QFETCH(int, outcome);
    const Run plain = exportUnder(existing, {});
    const Expected expected = expectedOf(existing, plain.calls[std::size_t(call)], plain.flags[std::size_t(call)],
        DWORD(error), ReplaceOutcome(outcome));
    const Run run = exportUnder(existing, {{std::size_t(call), DWORD(error), ReplaceOutcome(outcome)}});
    const QString seen = describe(run, run.calls.size());
    QVERIFY2(run.written == expected.written, qPrintable(seen));
    if (run.written) {
        QCOMPARE(run.target, newDocument());
        QCOMPARE(run.entries, QStringList{QLatin1String(kName)});
    } else {
        QCOMPARE(run.target, existing ? kPrevious : QByteArray("<unreadable>"));
        QCOMPARE(run.entries, existing ? QStringList{QLatin1String(kName)} : QStringList());
        QVERIFY2(run.error == expected.error, qPrintable(seen));
    }
    // A ReplaceFileW that failed only because a reader holds the target is followed by the
    // rename with POSIX semantics; any other failure is not.
    if (plain.calls[std::size_t(call)] == Call::ReplaceFile && ReplaceOutcome(outcome) == ReplaceOutcome::BothInPlace) {
        const bool renameTried =
            std::count(run.calls.begin() + std::ptrdiff_t(call), run.calls.end(), Call::SetFileInformationByHandle) > 0;
        QVERIFY2(renameTried == inUse(DWORD(error)), qPrintable(seen));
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
// leave): the export says false, and however far it got, the earlier file is not lost. It is
// under the target's name, or where the system deleted it, the new file is under its temporary
// name.
void TestExportFaults::cascadesLoseNothing()
{
    QFETCH(qulonglong, from);
    QFETCH(int, outcome);
    auto &plan = TarnPrivate::Win32::plan();
    plan.failingFrom = std::size_t(from);
    plan.failing = {0, ERROR_ACCESS_DENIED, ReplaceOutcome(outcome)};
    const Run run = exportUnder(true, {});
    plan.failingFrom = std::size_t(-1);
    QVERIFY2(!run.written, qPrintable(describe(run, run.calls.size())));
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
// neither file is lost, and each row says which one is under the target's name.
void TestExportFaults::recoveryFailingLosesNothing()
{
    QFETCH(qulonglong, first);
    QFETCH(uint, firstError);
    QFETCH(int, outcome);
    QFETCH(qulonglong, second);
    QFETCH(uint, secondError);
    const Run failed = exportUnder(true, {{std::size_t(first), DWORD(firstError), ReplaceOutcome(outcome)}});
    const Call secondCall = failed.calls[std::size_t(second)];
    const Run run = exportUnder(true,
        {{std::size_t(first), DWORD(firstError), ReplaceOutcome(outcome)}, {std::size_t(second), DWORD(secondError)}});
    const QString seen = describe(run, run.calls.size());
    QVERIFY2(nothingLost(run, ReplaceOutcome(outcome)), qPrintable(seen));
    // Whether the earlier file is still there is asked first: when that fails, the new file is
    // moved over whatever is there. Where Windows deleted the earlier file, only a failed move
    // keeps the export from the target's name, and the new file then stays under its own.
    bool written = secondCall == Call::GetFileAttributes;
    if (ReplaceOutcome(outcome) == ReplaceOutcome::ReplacedDeleted)
        written = secondCall != Call::MoveFileEx;
    else if (inUse(DWORD(firstError)) && posixRenameWorks())
        written = written || (secondCall != Call::CreateFile && secondCall != Call::SetFileInformationByHandle);
    QVERIFY2(run.written == written, qPrintable(seen));
    if (run.written) {
        QCOMPARE(run.target, newDocument());
        QCOMPARE(run.entries, QStringList{QLatin1String(kName)});
    } else if (ReplaceOutcome(outcome) == ReplaceOutcome::ReplacedDeleted) {
        QCOMPARE(run.others, QList<QByteArray>{newDocument()});
    } else {
        QCOMPARE(run.target, kPrevious);
    }
    // The recovery move replaces what is there, and writes through.
    for (std::size_t i = std::size_t(first) + 1; i < run.calls.size(); ++i) {
        if (run.calls[i] == Call::MoveFileEx)
            QCOMPARE(run.flags[i], DWORD(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    }
}

QTEST_GUILESS_MAIN(TestExportFaults)
#include "tst_export_faults_win.moc"
