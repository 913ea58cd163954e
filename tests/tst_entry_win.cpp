// SPDX-License-Identifier: MIT
// The library's entry point under the Windows loader: loading a test build of the library (the
// entry-point probe) delivers one process attach, turns the per-thread notifications off so
// that threads started afterwards reach none, and unloading delivers one process detach.
#include "common/testmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <windows.h>

namespace {

// The loader notifications, numbered as the library's entry point numbers them.
enum Reason { ProcessAttach, ProcessDetach, ThreadAttach, ThreadDetach };

using Notifications = int (*)(int);
using Flag = int (*)();
using SetObserver = void (*)(void (*)(int));

std::atomic<int> detachesSeen{0};
std::atomic<int> detachCount{0};

void onDetach(int processDetaches)
{
    detachesSeen.fetch_add(1);
    detachCount.store(processDetaches);
}

QString besideTest(const char *fileName)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(fileName));
}

void runThread()
{
    std::thread([] {}).join();
}

} // namespace

class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void loaderDeliversAttachAndDetachOnce();
    void libraryHasNoStaticTls();
};

void TestEntry::loaderDeliversAttachAndDetachOnce()
{
    void *control = TestModule::open(besideTest(TARN_ENTRY_CONTROL));
    QVERIFY2(control, qPrintable(TestModule::lastError()));
    void *probe = TestModule::open(besideTest(TARN_ENTRY_PROBE));
    QVERIFY2(probe, qPrintable(TestModule::lastError()));
    auto notifications = TestModule::function<Notifications>(probe, "probeNotifications");
    auto disabled = TestModule::function<Flag>(probe, "probeThreadNotificationsDisabled");
    auto setObserver = TestModule::function<SetObserver>(probe, "probeSetDetachObserver");
    auto controlAttaches = TestModule::function<Flag>(control, "controlThreadAttaches");
    QVERIFY(notifications && disabled && setObserver && controlAttaches);

    QCOMPARE(notifications(ProcessAttach), 1);
    QCOMPARE(notifications(ProcessDetach), 0);
    QVERIFY(disabled());

    const int controlBefore = controlAttaches();
    for (int i = 0; i < 3; ++i)
        runThread();
    QCOMPARE(controlAttaches() - controlBefore, 3); // the loader does notify modules that ask
    QCOMPARE(notifications(ThreadAttach), 0);
    QCOMPARE(notifications(ThreadDetach), 0);
    QCOMPARE(notifications(ProcessAttach), 1);

    setObserver(onDetach);
    QVERIFY(TestModule::close(probe));
    QVERIFY(!TestModule::isLoaded(QStringLiteral(TARN_ENTRY_PROBE)));
    QCOMPARE(detachesSeen.load(), 1);
    QCOMPARE(detachCount.load(), 1);
    QVERIFY(TestModule::close(control));
}

void TestEntry::libraryHasNoStaticTls()
{
    // The loader refuses the per-thread switch for a module with static TLS: the library as
    // shipped (not only the probe) must carry no TLS directory.
    HMODULE library = LoadLibraryW(L"TarnDataService.dll");
    QVERIFY(library);
    const auto *base = reinterpret_cast<const unsigned char *>(library);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY tls = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    FreeLibrary(library);
    QCOMPARE(tls.Size, DWORD(0));
}

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry_win.moc"
