// Many threads race the very first getInstance() of a process: all must receive one pointer,
// and exactly one registry may be constructed. Each race runs in a fresh child process (this
// binary started with --race), since only the first call of a process is a real race.
#include "registry/tarnidmanager_p.h"

#include "TarnDataService.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 32;

// Returns 0 when every thread saw the same instance and one registry was created.
int race()
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<TarnIDManager *> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            seen[std::size_t(i)] = TarnIDManager::getInstance();
        });
    }
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go.store(true, std::memory_order_release);
    for (std::thread &t : threads)
        t.join();
    for (TarnIDManager *p : seen) {
        if (!p || p != seen[0]) {
            std::fprintf(stderr, "threads saw different instances\n");
            return 1;
        }
    }
    if (TarnPrivate::registriesCreated() != 1) {
        std::fprintf(stderr, "%d registries were created\n", TarnPrivate::registriesCreated());
        return 2;
    }
    // The one instance is usable and empty.
    return seen[0]->getAllEdoIDs().isEmpty() ? 0 : 3;
}

} // namespace

class TestConcurrency : public QObject
{
    Q_OBJECT
private slots:
    void firstCallsRace();
};

void TestConcurrency::firstCallsRace()
{
    for (int round = 0; round < 20; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--race")});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--race") == 0)
        return race();
    QCoreApplication app(argc, argv);
    TestConcurrency test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_concurrency.moc"
