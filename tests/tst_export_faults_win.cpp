// SPDX-License-Identifier: MIT
// The Windows export under failing Win32 calls (white-box, through the export's call seam):
// every call of an export made to fail in turn, with each error its documentation gives and,
// for ReplaceFileW, each state it can leave the files in. Each row states the one outcome it
// expects: the folder holds the earlier file or the new one, whole, under the target's name and
// nothing else, and the export says which. Where a second call fails after ReplaceFileW, a third
// too, or every call from one on, the earlier file is not lost either. Also the turn that exports
// of one file take: held for the export and released after it, taken from an exporter that was
// killed holding it, given up after five seconds to one that hangs; symbolic links as Windows
// shows them, which Wine does not make; and each allocation of the export failing in turn.
#include "export/exportfile_p.h"
#include "export/exportfile_test_p.h"

#include "exportsupport.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

// A failing operator new for this binary's own code, the export's objects among it: the nth
// allocation from failAt() on, made on the thread that called it, throws std::bad_alloc. The
// standard library's DLL and Qt allocate with their own, and are not failed. The memory comes
// from malloc, as the standard library's own operator new takes it, so that its operator
// delete, left in place, frees what either made.
namespace FailingNew {
std::atomic<DWORD> thread{0};
long countdown = 0;
bool failed = false;

void failAt(long n)
{
    countdown = n;
    failed = false;
    thread.store(GetCurrentThreadId());
}

// Ends the failures; whether the one asked for happened.
bool stop()
{
    thread.store(0);
    return failed;
}
} // namespace FailingNew

void *operator new(std::size_t size)
{
    if (FailingNew::thread.load() == GetCurrentThreadId() && FailingNew::countdown > 0
        && --FailingNew::countdown == 0) {
        FailingNew::failed = true;
        throw std::bad_alloc();
    }
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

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
    case Call::CreateMutex:
        return "CreateMutexW";
    case Call::WaitForSingleObject:
        return "WaitForSingleObject";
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
    case Call::CreateMutex:
        // Another user's object of that name, or one of another type.
        return {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE};
    case Call::WaitForSingleObject:
        return {WAIT_TIMEOUT, ERROR_INVALID_HANDLE};
    }
    return {};
}

std::vector<ReplaceOutcome> outcomesOf(Call call)
{
    if (call != Call::ReplaceFile)
        return {ReplaceOutcome::BothInPlace};
    return {ReplaceOutcome::BothInPlace, ReplaceOutcome::ReplacedMoved};
}

const char *nameOf(ReplaceOutcome outcome)
{
    switch (outcome) {
    case ReplaceOutcome::BothInPlace:
        return "both files in place";
    case ReplaceOutcome::ReplacedMoved:
        return "replaced file moved to the backup name";
    }
    return "?";
}

// One export to a folder of its own, under a plan of faults.
struct Run {
    bool written = false;
    DWORD error = 0;
    QByteArray target;        // the target's bytes afterwards; "<unreadable>" when there is none
    DWORD attributes = 0;     // the target's attributes afterwards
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

// The attributes the target is given before an export: what its replacement must keep.
constexpr DWORD kMarked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;

Run exportUnder(bool existing, const std::vector<PlannedFault> &faults)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QLatin1String(kName));
    if (existing) {
        writeFile(file, kPrevious);
        SetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(file).utf16()), kMarked);
    }
    auto &plan = TarnPrivate::Win32::plan();
    plan.calls.clear();
    plan.flags.clear();
    plan.faults = faults;
    Run run;
    run.written = registry().saveToJson(file);
    run.error = GetLastError();
    plan.faults.clear();
    plan.reported.clear();
    plan.plainRename = false;
    run.calls = plan.calls;
    run.flags = plan.flags;
    run.target = readFile(file);
    run.attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(file).utf16()));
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
// beside it (under the backup name, where ReplaceFileW had moved them and they could not go back).
bool nothingLost(const Run &run)
{
    if (run.written)
        return run.target == newDocument();
    return run.target == kPrevious || run.others.contains(kPrevious);
}

// Where the first call of the plain run's is that reads the target: the calls before it are the
// turn's (the path resolved, the mutex made and waited for).
std::size_t firstLook(const Run &plain)
{
    return std::size_t(
        std::find(plain.calls.begin(), plain.calls.end(), Call::GetFileAttributes) - plain.calls.begin());
}

std::size_t firstOf(const Run &run, Call call, std::size_t from = 0)
{
    return std::size_t(std::find(run.calls.begin() + std::ptrdiff_t(from), run.calls.end(), call) - run.calls.begin());
}

std::size_t firstOf(const TarnPrivate::Win32::Plan &plan, Call call)
{
    return std::size_t(std::find(plan.calls.begin(), plan.calls.end(), call) - plan.calls.begin());
}

// No move replaces a file: where the target's name holds one, it is the earlier file or another
// program's, which a move would strip of its ACLs and streams.
QString movesReplacing(const Run &run)
{
    QStringList found;
    for (std::size_t i = 0; i < run.calls.size(); ++i) {
        if (run.calls[i] == Call::MoveFileEx && (run.flags[i] & MOVEFILE_REPLACE_EXISTING))
            found << QString::number(i);
    }
    return found.join(QLatin1Char(' '));
}

// The export of one process's holder of a turn (see main): stopped inside the export, after its
// first bytes, until the test ends the process; the event named by TARN_EXPORT_HOLDER_EVENT says
// when it got there.
int holdExport(const QString &path)
{
    const QString event = qEnvironmentVariable("TARN_EXPORT_HOLDER_EVENT");
    const HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, reinterpret_cast<const wchar_t *>(event.utf16()));
    if (!started)
        return 2;
    TarnPrivate::writeExportFile(path, [&](QIODevice &device) {
        device.write("[\n");
        SetEvent(started);
        Sleep(60000); // a bound, should the test not end this process
        return true;
    });
    return 1;
}

// Another process of this program holding the turn of path, stopped inside its export.
class Holder
{
public:
    explicit Holder(const QString &path)
    {
        static int holders = 0;
        const QString event = QStringLiteral("Local\\TarnExportHolder.%1.%2").arg(GetCurrentProcessId()).arg(++holders);
        m_started = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<const wchar_t *>(event.utf16()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TARN_EXPORT_HOLDER_EVENT"), event);
        m_process.setProcessEnvironment(environment);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), path});
    }
    ~Holder()
    {
        kill();
        CloseHandle(m_started);
    }
    // Whether the holder is inside its export, holding the turn, within 30 seconds.
    bool holding() { return m_started && WaitForSingleObject(m_started, 30000) == WAIT_OBJECT_0; }
    // Ends the holder as a crash would, its turn held; from any thread.
    void terminate()
    {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(m_process.processId()));
        if (process) {
            TerminateProcess(process, 3);
            CloseHandle(process);
        }
    }
    // The same, from the thread that started it; true once it is gone.
    bool kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.kill();
        return m_process.waitForFinished(30000);
    }

private:
    QProcess m_process;
    HANDLE m_started = nullptr;
};

// The turn's mutex of a found target, duplicated, so that it can be asked after the target is
// gone.
HANDLE turnOf(const TarnPrivate::ExportTarget &target)
{
    HANDLE copy = nullptr;
    if (target.lock)
        DuplicateHandle(GetCurrentProcess(), target.lock, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return copy;
}

// Whether another thread can take the mutex at once (and then lets it go again).
bool freeForOthers(HANDLE mutex)
{
    DWORD waited = WAIT_FAILED;
    std::thread other([&] {
        waited = WaitForSingleObject(mutex, 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
            ReleaseMutex(mutex);
    });
    other.join();
    return waited == WAIT_OBJECT_0;
}

// The handles the process holds, each handle value asked in turn (Wine's GetProcessHandleCount
// says none), up to a bound that the values of a test process stay below.
std::set<std::uintptr_t> openHandles()
{
    std::set<std::uintptr_t> open;
    for (std::uintptr_t value = 4; value < 0x1000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            open.insert(value);
    }
    return open;
}

// How many of the handles open now were not open before. A handle that the runtime let go of
// meanwhile (Wine closes some of its own on threads of its own) is no leak, and a count of all
// of them would take it for a leak's opposite.
int handlesOpenedSince(const std::set<std::uintptr_t> &before)
{
    const std::set<std::uintptr_t> now = openHandles();
    return int(std::count_if(now.cbegin(), now.cend(), [&](std::uintptr_t h) { return before.count(h) == 0; }));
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
    void recoveryExhausted_data();
    void recoveryExhausted();
    void posixRenameFlushed();
    void linksAsWindowsShowsThem_data();
    void linksAsWindowsShowsThem();
    void turnHeldForTheExport();
    void spellingsShareTheTurn_data();
    void spellingsShareTheTurn();
    void hungHolderCostsAtMostFiveSeconds();
    void killedHolderTurnTaken();
    void allocationFailureLeaksNothing_data();
    void allocationFailureLeaksNothing();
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
    } else {
        // The earlier file's backup is removed after ReplaceFileW, and the attributes stay.
        QVERIFY(firstOf(run, Call::DeleteFile, firstOf(run, Call::ReplaceFile)) < run.calls.size());
        QCOMPARE(run.attributes & kMarked, kMarked);
    }
    // The turn is taken before the target is looked at, and waited for five seconds at most.
    const std::size_t wait = firstOf(run, Call::WaitForSingleObject);
    QVERIFY(firstOf(run, Call::CreateMutex) < wait && wait < firstLook(run));
    QVERIFY2(run.flags[wait] <= 5000, qPrintable(QString::number(run.flags[wait])));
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

Expected expectedOf(const Run &plain, std::size_t index, DWORD error, ReplaceOutcome outcome)
{
    // The turn's calls: the path resolved as spelled, or the export alone; it goes on.
    if (index < firstLook(plain))
        return {true, 0};
    switch (plain.calls[index]) {
    case Call::GetFileAttributes:
        // The target said not to be there: where the folder still lists it, it is looked at
        // again and replaced; otherwise a new file.
        if (error == ERROR_FILE_NOT_FOUND)
            return {true, 0};
        return {false, error};
    case Call::CreateFile:
        // A temporary name that is taken is given up for another.
        return plain.flags[index] == CREATE_NEW && error == ERROR_FILE_EXISTS ? Expected{true, 0}
                                                                              : Expected{false, error};
    case Call::GetFinalPathNameByHandle:
        // The path is no link: it names the file as well.
        return {true, 0};
    case Call::ReplaceFile:
        // Where Windows moved the earlier file to the backup name, the new one is moved after it.
        if (outcome == ReplaceOutcome::ReplacedMoved)
            return {true, 0};
        return {inUse(error) && posixRenameWorks(), error};
    case Call::DeleteFile:
        // The backup, refused deletion: opened to be deleted on close instead.
        return {true, 0};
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
    const Expected expected = expectedOf(plain, std::size_t(call), DWORD(error), ReplaceOutcome(outcome));
    const Run run = exportUnder(existing, {{std::size_t(call), DWORD(error), ReplaceOutcome(outcome)}});
    const QString seen = describe(run, run.calls.size());
    QVERIFY2(run.written == expected.written, qPrintable(seen));
    if (run.written) {
        QCOMPARE(run.target, newDocument());
        QVERIFY2(run.entries == QStringList{QLatin1String(kName)}, qPrintable(seen));
        if (existing)
            QCOMPARE(run.attributes & kMarked, kMarked);
    } else {
        QCOMPARE(run.target, existing ? kPrevious : QByteArray("<unreadable>"));
        QVERIFY2(run.entries == (existing ? QStringList{QLatin1String(kName)} : QStringList()), qPrintable(seen));
        QVERIFY2(run.error == expected.error, qPrintable(seen));
    }
    QVERIFY2(movesReplacing(run).isEmpty(), qPrintable(seen));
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
// leave): however far the export got, the earlier file is not lost. It says false, but for a
// cascade that begins after ReplaceFileW did its work, where only the backup's removal fails: the
// export is then in place, and the earlier file stays under the backup name.
void TestExportFaults::cascadesLoseNothing()
{
    QFETCH(qulonglong, from);
    QFETCH(int, outcome);
    const Run plain = exportUnder(true, {});
    auto &plan = TarnPrivate::Win32::plan();
    plan.failingFrom = std::size_t(from);
    plan.failing = {0, ERROR_ACCESS_DENIED, ReplaceOutcome(outcome)};
    const Run run = exportUnder(true, {});
    plan.failingFrom = std::size_t(-1);
    const QString seen = describe(run, run.calls.size());
    QVERIFY2(run.written == (std::size_t(from) > firstOf(plain, Call::ReplaceFile)), qPrintable(seen));
    QVERIFY2(nothingLost(run), qPrintable(seen));
    QVERIFY2(movesReplacing(run).isEmpty(), qPrintable(seen));
}

void TestExportFaults::recoveryFailingLosesNothing_data()
{
    QTest::addColumn<qulonglong>("first");
    QTest::addColumn<uint>("firstError");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<qulonglong>("second");
    QTest::addColumn<uint>("secondError");
    const Run plain = exportUnder(true, {});
    const std::size_t first = firstOf(plain, Call::ReplaceFile);
    QVERIFY(first < plain.calls.size());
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
// neither file is lost, and each row says which one is under the target's name. Whether the
// earlier file went to the backup name is asked of that name; an answer that cannot be read is
// never taken for "not there", and no move replaces a file. After a failed recovery, the error
// the export reports is ReplaceFileW's.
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
    QVERIFY2(nothingLost(run), qPrintable(seen));
    // The presence of the backup said "not there" of a file that is: the files are taken to be
    // both under their own names.
    const bool presenceLied = secondCall == Call::GetFileAttributes && secondError == ERROR_FILE_NOT_FOUND;
    const bool presenceUnread = secondCall == Call::GetFileAttributes && !presenceLied;
    const bool renames = inUse(DWORD(firstError)) && posixRenameWorks();
    bool written;
    if (ReplaceOutcome(outcome) == ReplaceOutcome::ReplacedMoved)
        written = presenceLied ? renames : !presenceUnread && secondCall != Call::MoveFileEx;
    else
        written = renames && !presenceUnread && secondCall != Call::CreateFile
            && secondCall != Call::SetFileInformationByHandle;
    QVERIFY2(run.written == written, qPrintable(seen));
    if (run.written) {
        QCOMPARE(run.target, newDocument());
        if (!presenceLied)
            QVERIFY2(run.entries == QStringList{QLatin1String(kName)}, qPrintable(seen));
    } else {
        QVERIFY2(run.error == DWORD(firstError), qPrintable(seen));
        if (ReplaceOutcome(outcome) == ReplaceOutcome::ReplacedMoved && presenceLied) {
            // Left where ReplaceFileW put it, the one file beside the target's name.
            QCOMPARE(run.others, QList<QByteArray>{kPrevious});
        } else {
            QCOMPARE(run.target, kPrevious);
            QVERIFY2(run.entries == QStringList{QLatin1String(kName)}, qPrintable(seen));
            QCOMPARE(run.attributes & kMarked, kMarked);
        }
    }
    QVERIFY2(movesReplacing(run).isEmpty(), qPrintable(seen));
}

void TestExportFaults::recoveryExhausted_data()
{
    QTest::addColumn<uint>("replaceError");
    QTest::addColumn<bool>("presenceUnread");
    for (const DWORD error : errorsOf(Call::ReplaceFile)) {
        QTest::addRow("ReplaceFileW error %lu: the new file's move and the earlier file's return both fail", error)
            << uint(error) << false;
        QTest::addRow("ReplaceFileW error %lu: the backup's presence unread, the earlier file's return fails", error)
            << uint(error) << true;
    }
}

// ReplaceFileW moved the earlier file to the backup name and failed, and every way back fails
// too: the export says false with ReplaceFileW's error, and the earlier file is kept under the
// backup name, the one file left in the folder (the new one is removed).
void TestExportFaults::recoveryExhausted()
{
    QFETCH(uint, replaceError);
    QFETCH(bool, presenceUnread);
    const Run plain = exportUnder(true, {});
    const std::size_t replace = firstOf(plain, Call::ReplaceFile);
    std::vector<PlannedFault> faults = {{replace, DWORD(replaceError), ReplaceOutcome::ReplacedMoved}};
    if (presenceUnread)
        faults.push_back({firstOf(exportUnder(true, faults), Call::GetFileAttributes, replace), ERROR_ACCESS_DENIED});
    // Each move after ReplaceFileW made to fail, until none is left: the new file's into place
    // (where the backup is known to be there), then the earlier file's return.
    Run run = exportUnder(true, faults);
    for (std::size_t move = firstOf(run, Call::MoveFileEx, replace); move < run.calls.size();
         move = firstOf(run, Call::MoveFileEx, move + 1)) {
        faults.push_back({move, ERROR_ACCESS_DENIED});
        run = exportUnder(true, faults);
    }
    QCOMPARE(faults.size(), std::size_t(3));
    const QString seen = describe(run, run.calls.size());
    QVERIFY2(!run.written, qPrintable(seen));
    QVERIFY2(run.error == DWORD(replaceError), qPrintable(seen));
    QCOMPARE(run.target, QByteArray("<unreadable>"));
    QCOMPARE(run.others, QList<QByteArray>{kPrevious});
    QVERIFY2(movesReplacing(run).isEmpty(), qPrintable(seen));
}

// A reader holding the target with delete sharing stops ReplaceFileW on Windows; the rename with
// POSIX semantics then puts the new file in place, and is flushed, as MOVEFILE_WRITE_THROUGH
// would. Wine has no such rename: the plain rename of the same handle stands in for it.
void TestExportFaults::posixRenameFlushed()
{
    const Run plain = exportUnder(true, {});
    const std::size_t replace = firstOf(plain, Call::ReplaceFile);
    TarnPrivate::Win32::plan().plainRename = true;
    const Run run = exportUnder(true, {{replace, ERROR_SHARING_VIOLATION}});
    const QString seen = describe(run, run.calls.size());
    QVERIFY2(run.written, qPrintable(seen));
    QCOMPARE(run.target, newDocument());
    QVERIFY2(run.entries == QStringList{QLatin1String(kName)}, qPrintable(seen));
    const std::size_t rename = firstOf(run, Call::SetFileInformationByHandle, replace);
    QVERIFY2(rename < run.calls.size(), qPrintable(seen));
    QVERIFY2(firstOf(run, Call::FlushFileBuffers, rename) < run.calls.size(), qPrintable(seen));
}

void TestExportFaults::linksAsWindowsShowsThem_data()
{
    QTest::addColumn<bool>("finalPathFails");
    QTest::newRow("the target's own attributes go to its replacement, not the link's") << false;
    QTest::newRow("a link whose final path cannot be read is refused, not replaced") << true;
}

// The target shown to the export as a symbolic link (its first look reports a reparse point with
// the link's own attributes, as Windows does): the attributes its replacement gets are the
// target's, asked where the target is; and where the target's own path cannot be read, the export
// refuses, since the path as given would replace the link itself.
void TestExportFaults::linksAsWindowsShowsThem()
{
    QFETCH(bool, finalPathFails);
    const Run plain = exportUnder(true, {});
    const std::size_t look = firstLook(plain);
    auto &plan = TarnPrivate::Win32::plan();
    std::vector<PlannedFault> faults;
    if (finalPathFails) {
        plan.reported = {{look, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE}};
        const Run asLink = exportUnder(true, {});
        faults.push_back({firstOf(asLink, Call::GetFinalPathNameByHandle, look), ERROR_PATH_NOT_FOUND});
    }
    plan.reported = {{look, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE}};
    const Run run = exportUnder(true, faults);
    const QString seen = describe(run, run.calls.size());
    QVERIFY2(run.written == !finalPathFails, qPrintable(seen));
    QVERIFY2(run.entries == QStringList{QLatin1String(kName)}, qPrintable(seen));
    QCOMPARE(run.attributes & kMarked, kMarked);
    if (finalPathFails) {
        QCOMPARE(run.error, DWORD(ERROR_PATH_NOT_FOUND));
        QCOMPARE(run.target, kPrevious);
    } else {
        QCOMPARE(run.target, newDocument());
        QCOMPARE(run.attributes & FILE_ATTRIBUTE_REPARSE_POINT, DWORD(0));
    }
}

// The turn is held while the export runs (another thread cannot take it), and released when it
// ends (another thread takes it at once).
void TestExportFaults::turnHeldForTheExport()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QLatin1String(kName));
    HANDLE mutex = nullptr;
    {
        TarnPrivate::ExportTarget target;
        QVERIFY(TarnPrivate::findTarget(file, target));
        mutex = turnOf(target);
        QVERIFY(mutex);
        QVERIFY(!freeForOthers(mutex));
    }
    const bool free = freeForOthers(mutex);
    CloseHandle(mutex);
    QVERIFY(free);
}

void TestExportFaults::spellingsShareTheTurn_data()
{
    QTest::addColumn<QString>("first");   // a name in the folder
    QTest::addColumn<QString>("second");  // another, or "<short>": the first one's 8.3 name
    QTest::addColumn<bool>("existing");   // whether the first is there before
    QTest::addColumn<bool>("shared");     // whether the two take one turn
    QTest::addColumn<bool>("missed");     // whether the second first finds no file (see below)
    QTest::addColumn<bool>("unresolved"); // whether it is never resolved to a file (see below)
    QTest::newRow("the name in other case, no file yet") << "export.json"
                                                         << "EXPORT.JSON" << false << true << false << false;
    QTest::newRow("the name in other case") << "export.json"
                                            << "Export.Json" << true << true << false << false;
    QTest::newRow("a name outside ASCII in other case, no file yet")
        << QStringLiteral("r\u00e4ume.json") << QStringLiteral("R\u00c4UME.JSON") << false << true << false << false;
    QTest::newRow("the 8.3 name") << "export.json"
                                  << "<short>" << true << true << false << false;
    QTest::newRow("the 8.3 name, first met in another export's moment without the file")
        << "export.json"
        << "<short>" << true << true << true << false;
    QTest::newRow("the 8.3 name, resolved only in that moment, the file there when looked at")
        << "export.json"
        << "<short>" << true << true << false << true;
    QTest::newRow("through a folder and back") << "export.json"
                                               << "sub/../export.json" << true << true << false << false;
    QTest::newRow("another file: a turn of its own") << "export.json"
                                                     << "other.json" << true << false << false << false;
}

// Two spellings of one file take one turn (found one after the other on this thread, which the
// mutex lets in twice: the second one's turn, once let go, is still held where it is the first
// one's); another file has a turn of its own. Where the second spelling is first resolved while
// the file is not there (the moment of another export's replacement under Wine, made here by
// the first open failing, or every open made only to resolve the name), an 8.3 name resolves to
// nothing; the file is there when the export looks at it, and the turn follows the file found.
void TestExportFaults::spellingsShareTheTurn()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, existing);
    QFETCH(bool, shared);
    QFETCH(bool, missed);
    QFETCH(bool, unresolved);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString file = dir.filePath(first);
    if (existing)
        writeFile(file, kPrevious);
    writeFile(dir.filePath(QStringLiteral("other.json")), kPrevious);
    QString other = dir.filePath(second);
    if (second == QLatin1String("<short>")) {
        wchar_t shortName[MAX_PATH];
        const DWORD size = GetShortPathNameW(
            reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(file).utf16()), shortName, MAX_PATH);
        other = QString::fromWCharArray(shortName, int(size));
        if (size == 0 || size >= MAX_PATH || !other.section(QLatin1Char('\\'), -1).contains(QLatin1Char('~')))
            QSKIP("this file system gives the file no 8.3 name");
    }
    TarnPrivate::ExportTarget target;
    QVERIFY(TarnPrivate::findTarget(file, target));
    HANDLE mutex = nullptr;
    {
        auto &plan = TarnPrivate::Win32::plan();
        plan.calls.clear();
        plan.flags.clear();
        if (missed)
            plan.faults = {{0, ERROR_FILE_NOT_FOUND}};
        if (unresolved)
            plan.absent = QDir::toNativeSeparators(other).section(QLatin1Char('\\'), -1).toStdWString();
        TarnPrivate::ExportTarget spelled;
        const bool found = TarnPrivate::findTarget(other, spelled);
        plan.faults.clear();
        plan.absent.clear();
        QVERIFY(found);
        QCOMPARE(plan.calls.front(), Call::CreateFile);
        mutex = turnOf(spelled);
        QVERIFY(mutex);
    }
    const bool free = freeForOthers(mutex);
    CloseHandle(mutex);
    QCOMPARE(!free, shared);
}

// Another process that hangs inside its export of the same file, holding the turn: the export
// waits for it five seconds at most, then goes ahead. The bound is read from the time limits the
// export gave its waits, not from a clock, so that a loaded machine cannot fail it; the clock
// only shows that it did wait. The holder is ended after 20 seconds, so that a longer wait fails
// the test rather than hanging it.
void TestExportFaults::hungHolderCostsAtMostFiveSeconds()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QLatin1String(kName));
    writeFile(file, kPrevious);
    Holder holder(file);
    QVERIFY(holder.holding());
    std::atomic<bool> done{false}, ended{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done.load(); ++i)
            Sleep(100);
        if (!done.load()) {
            ended.store(true);
            holder.terminate();
        }
    });
    auto &plan = TarnPrivate::Win32::plan();
    plan.calls.clear();
    plan.flags.clear();
    QElapsedTimer timer;
    timer.start();
    const bool written = registry().saveToJson(file);
    const qint64 waited = timer.elapsed();
    done.store(true);
    watchdog.join();
    QVERIFY(written);
    QCOMPARE(readFile(file), newDocument());
    qulonglong limits = 0;
    for (std::size_t i = 0; i < plan.calls.size(); ++i) {
        if (plan.calls[i] == Call::WaitForSingleObject)
            limits += plan.flags[i];
    }
    QVERIFY2(limits <= 5000, qPrintable(QStringLiteral("waits limited to %1 ms in all").arg(limits)));
    QVERIFY2(waited >= 4500, qPrintable(QStringLiteral("waited %1 ms").arg(waited)));
    QVERIFY2(!ended.load(), qPrintable(QStringLiteral("still waiting after %1 ms").arg(waited)));
}

// Another process is killed inside its export of the same file, holding the turn, while this
// one waits for it: the turn is abandoned (a mutex is only that while someone else has it open),
// and the waiting export takes it at once and holds it.
void TestExportFaults::killedHolderTurnTaken()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QLatin1String(kName));
    writeFile(file, kPrevious);
    Holder holder(file);
    QVERIFY(holder.holding());
    auto &plan = TarnPrivate::Win32::plan();
    plan.calls.clear();
    plan.flags.clear();
    // Room for every call, so that this thread may read the record while the waiter adds to it.
    plan.calls.reserve(1024);
    plan.flags.reserve(1024);
    bool found = false, held = false;
    qint64 waited = 0;
    std::thread waiter([&] {
        QElapsedTimer timer;
        timer.start();
        TarnPrivate::ExportTarget target;
        found = TarnPrivate::findTarget(file, target);
        waited = timer.elapsed();
        const HANDLE mutex = turnOf(target);
        held = mutex && !freeForOthers(mutex);
        if (mutex)
            CloseHandle(mutex);
    });
    // Killed once the waiter waits for the turn (the seam records the wait before it begins).
    for (int i = 0; i < 400 && firstOf(plan, Call::WaitForSingleObject) >= plan.calls.size(); ++i)
        Sleep(5);
    Sleep(300);
    const bool killed = holder.kill();
    waiter.join();
    QVERIFY(killed);
    QVERIFY(found);
    QVERIFY2(waited < 4000, qPrintable(QStringLiteral("waited %1 ms").arg(waited)));
    QVERIFY(held);
}

void TestExportFaults::allocationFailureLeaksNothing_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("renamed"); // ReplaceFileW refused for a reader, the POSIX-semantics rename served
    QTest::newRow("a new file") << false << false;
    QTest::newRow("over an existing file") << true << false;
    QTest::newRow("over a file a reader holds, by the POSIX-semantics rename") << true << true;
}

// Each allocation the export's own code makes fails in turn: the export ends with std::bad_alloc
// (or false), and leaves no handle open, its turn free for another thread, and in the folder the
// earlier file alone, or the new one where the failure came after it was in place.
void TestExportFaults::allocationFailureLeaksNothing()
{
    QFETCH(bool, existing);
    QFETCH(bool, renamed);
    const std::size_t replace = renamed ? firstOf(exportUnder(true, {}), Call::ReplaceFile) : 0;
    const TarnIDManager source = registry();
    auto &plan = TarnPrivate::Win32::plan();
    // What the process sets up once, on its first export (the random source) and its first
    // exception, is set up before the handles are counted.
    {
        QTemporaryDir dir;
        QVERIFY(source.saveToJson(dir.filePath(QLatin1String(kName))));
        try {
            throw std::bad_alloc();
        } catch (const std::bad_alloc &) { }
    }
    const std::set<std::uintptr_t> handles = openHandles();
    bool failed = true;
    long n = 1;
    for (; failed; ++n) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QLatin1String(kName));
        if (existing)
            writeFile(file, kPrevious);
        plan.calls.clear();
        plan.flags.clear();
        if (renamed) {
            plan.faults = {{replace, ERROR_SHARING_VIOLATION}};
            plan.plainRename = true;
        }
        bool written = false;
        FailingNew::failAt(n);
        try {
            written = source.saveToJson(file);
        } catch (const std::bad_alloc &) { }
        failed = FailingNew::stop();
        const int opened = handlesOpenedSince(handles);
        plan.faults.clear();
        plan.plainRename = false;
        const QString at = QStringLiteral("allocation %1 failing: ").arg(n);
        QVERIFY2(written || failed, qPrintable(at + QStringLiteral("false without a failed allocation")));
        QVERIFY2(opened == 0, qPrintable(at + QStringLiteral("%1 handles left").arg(opened)));
        bool turnTaken = false;
        std::thread other([&] {
            TarnPrivate::ExportTarget target;
            turnTaken = TarnPrivate::findTarget(file, target) && target.lock;
        });
        other.join();
        QVERIFY2(turnTaken, qPrintable(at + QStringLiteral("the turn is not free")));
        const QByteArray now = readFile(file);
        const bool replaced = now == newDocument();
        QVERIFY2(replaced || now == (existing ? kPrevious : QByteArray("<unreadable>")), qPrintable(at + now));
        QVERIFY2(!written || replaced, qPrintable(at + QStringLiteral("true, the new file not in place")));
        const QStringList expected = existing || replaced ? QStringList{QLatin1String(kName)} : QStringList();
        QVERIFY2(entries(dir.path()) == expected, qPrintable(at + entries(dir.path()).join(QLatin1Char('|'))));
    }
    QVERIFY2(n > 2, "no allocation of the export's failed");
    qInfo("%ld allocations failed in turn", n - 2);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--hold"))
        return holdExport(app.arguments().value(2));
    TestExportFaults test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_export_faults_win.moc"
