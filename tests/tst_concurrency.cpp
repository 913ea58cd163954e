// SPDX-License-Identifier: MIT
// The concurrency contract. Many threads race the very first getInstance() of a process: all
// must receive one pointer, and exactly one registry may be constructed; each race runs in a
// fresh child process (this binary started with --race), since only the first call of a
// process is a real race. Copies of a registry may be used and destroyed on different threads:
// what they share (containers, indexes, room records) must stay consistent.
#ifdef TARN_COUNT_DELETIONS
#include "recordwatch.h"
#endif
#include "registry/tarnidmanager_p.h"

#include "TarnDataService.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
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

// Records given to the shared source and to each worker's copy.
constexpr int kWorkers = 8;
constexpr int kRecordsPerWorker = 4;
constexpr int kShared = 4;
std::array<TarnRoomInfo *, kShared + kWorkers * kRecordsPerWorker> records{};

// Deletions are counted where the build allows (not under ThreadSanitizer, whose runtime owns
// operator new and delete).
TarnRoomInfo *newRecord(int roomID)
{
#ifdef TARN_COUNT_DELETIONS
    return RecordWatch::watchedRecord(roomID);
#else
    return new TarnRoomInfo{roomID, 0, QStringLiteral("Room")};
#endif
}

} // namespace

class TestConcurrency : public QObject
{
    Q_OBJECT
private slots:
    void firstCallsRace();
    void copiesOnThreads();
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

void TestConcurrency::copiesOnThreads()
{
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = newRecord(int(i));

    auto *source = new TarnIDManager(*TarnIDManager::getInstance());
    for (int i = 0; i < 2000; ++i)
        source->addEdoKey(QString::number(i), i);
    source->addRelationKey(1, 5000);
    for (int i = 0; i < kShared; ++i)
        source->addRoomInfo(i, records[std::size_t(i)]);

    // Each worker takes its own copy of the shared source, changes it, copies and assigns it,
    // and destroys everything it made, while the others do the same.
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<TarnIDManager *> copies;
    for (int w = 0; w < kWorkers; ++w)
        copies.push_back(new TarnIDManager(*source));
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            TarnIDManager *mine = copies[std::size_t(w)];
            const QString owner = QStringLiteral("worker%1").arg(w);
            for (int round = 0; round < 50; ++round) {
                mine->addEdoKey(owner, 10000 + w * 100 + round);
                mine->addRelationKey(10000 + w * 100 + round, round);
                if (mine->getEdoRevitIDbyEdoID(10000 + w * 100 + round, false) != owner)
                    wrong.fetch_add(1);
                if (mine->getEdoRevitIDbyEdoID(7, false) != QStringLiteral("7"))
                    wrong.fetch_add(1);
                if (mine->getEdoIDsbyOwnerID(QStringLiteral("1")) != QVector<int>{1, 5000})
                    wrong.fetch_add(1);
                TarnIDManager snapshot(*mine);
                snapshot.addEdoKey(owner, -1 - round);
                if (mine->getEdoRevitIDbyEdoID(-1 - round, false) != QString())
                    wrong.fetch_add(1);
                if (round % 10 == 0)
                    *mine = snapshot;
            }
            for (int k = 0; k < kRecordsPerWorker; ++k)
                mine->addRoomInfo(100 + k, records[std::size_t(kShared + w * kRecordsPerWorker + k)]);
            // 50 own IDs, each with its related one, and the 5 that came in by assignment.
            if (mine->getEdoIDsbyOwnerID(owner).size() != 50 + 50 + 5)
                wrong.fetch_add(1);
            delete mine;
        });
    }
    go.store(true, std::memory_order_release);
    for (std::thread &t : workers)
        t.join();

    QCOMPARE(wrong.load(), 0);
    QCOMPARE(source->getEdoRevitIDbyEdoID(10000, false), QString());
#ifdef TARN_COUNT_DELETIONS
    using RecordWatch::deleted;
    for (std::size_t i = kShared; i < records.size(); ++i)
        QCOMPARE(deleted(records[i]), 1);
    for (std::size_t i = 0; i < kShared; ++i)
        QCOMPARE(deleted(records[i]), 0);
    delete source;
    for (TarnRoomInfo *record : records)
        QCOMPARE(deleted(record), 1);
    RecordWatch::reset();
#else
    delete source;
#endif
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
