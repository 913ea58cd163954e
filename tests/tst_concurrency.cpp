// SPDX-License-Identifier: MIT
// The concurrency contract. Many threads race the very first getInstance() of a process: all
// must receive one pointer, and exactly one registry may be constructed; each race runs in a
// fresh child process (this binary started with --race), since only the first call of a
// process is a real race. Copies of a registry may be used and destroyed on different threads:
// what they share (containers, indexes, room records) must stay consistent.
#ifdef TARN_COUNT_DELETIONS
#include "recordwatch.h"
#endif
#include "registry/processlock_p.h"
#include "registry/registrystate_p.h"
#include "registry/registrystate_test_p.h"

#include "TarnDataService.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include "common/waitchild.h"

#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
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

#ifdef Q_OS_UNIX
// In a fresh process, before the library has been asked for anything: while another thread
// holds the process lock (as it does while the first registry is made), fork(). The fork
// handlers, in place since the library was loaded, wait for the lock: fork() returns only after
// the holder let go (so neither side sees what it was changing half done, and the parent's
// handler unlocks nothing the holder still holds), and the child starts with the lock free and
// takes it at once. Returns 0 when all of that held, 1 when the child was stuck, 3 when fork()
// returned while the lock was held.
int forkWhileLocked()
{
    std::atomic<bool> held{false}, letGo{false}, forked{false};
    std::thread holder([&] {
        TarnPrivate::processLock().lock();
        held.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        letGo.store(true);
        TarnPrivate::processLock().unlock();
        // Still running when fork() returns: a thread that had finished unjoined would be a
        // leak to ThreadSanitizer in the child, which exits without joining it.
        while (!forked.load())
            std::this_thread::yield();
    });
    while (!held.load())
        std::this_thread::yield();
    const pid_t child = fork();
    if (child == 0) {
        if (!letGo.load())
            _exit(3);
        TarnPrivate::lockProcessState();
        _exit(0);
    }
    const bool waited = letGo.load();
    forked.store(true);
    holder.join();
    const int status = TestSupport::waitForChild(child, 10000);
    if (!waited)
        return 3;
    return status == 0 || status == 3 ? status : 1;
}

// Set while the first registry is being made (firstConstructionHook).
std::atomic<bool> constructing{false};

// In a fresh process: fork() while another thread is inside the first getInstance(), held there
// by the test hook. The child must get a registry, and use it, within the time limit. Returns 0
// when it did, 1 when it was stuck (the state of the making inherited halfway), 2 for a wrong
// answer in the child, 4 when the parent's registry went wrong.
int forkDuringFirstConstruction()
{
    TarnPrivate::firstConstructionHook = [] {
        constructing.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    std::atomic<bool> forked{false};
    TarnIDManager *parentSees = nullptr;
    std::thread first([&] {
        parentSees = TarnIDManager::getInstance();
        // Running until fork() returns, as in forkWhileLocked().
        while (!forked.load())
            std::this_thread::yield();
    });
    while (!constructing.load())
        std::this_thread::yield();
    const pid_t child = fork();
    if (child == 0) {
        TarnIDManager *registry = TarnIDManager::getInstance();
        if (!registry || TarnPrivate::registriesCreated() != 1)
            _exit(2);
        registry->addEdoKey(QStringLiteral("812"), 7);
        TarnIDManager copy(*registry);
        _exit(copy.getEdoRevitIDbyEdoID(7, false) == QLatin1String("812") ? 0 : 2);
    }
    forked.store(true);
    first.join();
    const int status = TestSupport::waitForChild(child, 10000);
    if (!parentSees || parentSees != TarnIDManager::getInstance() || TarnPrivate::registriesCreated() != 1)
        return 4;
    return status == 0 || status == 2 ? status : 1;
}
#endif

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
    void forkInFreshProcess_data();
    void forkInFreshProcess();
    void copiesOnThreads();
    void manyReaders();
    void cacheReaderChecksTheSlotAgain();
    void cacheWriterMarksTheSlot();
    void cacheSlotsSpreadAndMatesTakeTurns();
};

void TestConcurrency::firstCallsRace()
{
    for (int round = 0; round < 20; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--race")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
}

void TestConcurrency::forkInFreshProcess_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("fork() while the lock is held waits for it, and the child takes it")
        << QStringLiteral("--fork-while-locked");
    QTest::newRow("fork() during the first getInstance(): the child gets a registry")
        << QStringLiteral("--fork-during-first-construction");
}

void TestConcurrency::forkInFreshProcess()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, mode);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {mode});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
#else
    QSKIP("no fork() on this platform");
#endif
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

// Every const call on the process-wide registry and on one copy of it, from many threads at
// once, with nothing changing either: each answer is the one a single thread gets. Meanwhile
// another thread makes and destroys copies of an unrelated registry, which turns over the
// copies' lookup cache under the readers.
void TestConcurrency::manyReaders()
{
    TarnIDManager *const global = TarnIDManager::getInstance();
    const TarnIDManager empty(*global);
    TarnIDManager unrelated(*global);
    std::array<TarnRoomInfo *, 4> rooms{};
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        rooms[i] = newRecord(int(900 + i));
        global->addRoomInfo(int(900 + i), rooms[i]);
    }
    for (int i = 0; i < 3000; ++i) {
        const QString owner = QStringLiteral("R-%1").arg(i);
        global->addEdoKey(owner, 3 * i);
        global->addEdoKey(owner, 3 * i + 1);
        global->addEntKey(owner, 100000 + i);
        if (i % 7 == 0)
            global->addRelationKey(3 * i, 3 * i + 2);
        if (i % 11 == 0)
            global->addAttachKey(900 + i % 4, i);
        unrelated.addEdoKey(owner, i);
    }
    TarnIDManager copy(*global);
    for (int i = 0; i < 500; ++i)
        copy.addEdoKey(QStringLiteral("C-%1").arg(i), 20000 + i);

    // What one thread sees, for present and absent keys alike.
    struct Answers {
        QVector<QVector<int>> owners, attachs;
        QVector<QString> reverse, stripped;
        QVector<int> elements;
        QVector<TarnRoomInfo *> rooms;
        QVector<int> all;
        QMap<int, QVector<int>> allAttachs;
        QMap<int, TarnRoomInfo *> allRooms;
        bool operator==(const Answers &o) const
        {
            return owners == o.owners && attachs == o.attachs && reverse == o.reverse && stripped == o.stripped
                && elements == o.elements && rooms == o.rooms && all == o.all && allAttachs == o.allAttachs
                && allRooms == o.allRooms;
        }
    };
    const auto ask = [](const TarnIDManager &r) {
        Answers a;
        for (int i = -5; i < 3100; i += 3) {
            const QString owner = QStringLiteral("R-%1").arg(i);
            a.owners << r.getEdoIDsbyOwnerID(owner) << r.getEdoIDsbyOwnerID(QStringLiteral("C-%1").arg(i));
            a.elements << r.getElementIDbyOwnerID(owner);
            a.reverse << r.getEdoRevitIDbyEdoID(3 * i + 1, false) << r.getEdoRevitIDbyEdoID(20000 + i, false);
            a.stripped << r.getEdoRevitIDbyEdoID(3 * i, true);
        }
        for (int room = 898; room < 906; ++room) {
            a.attachs << r.getAttachsByRoomID(room);
            a.rooms << r.getRoomInfoByID(room);
        }
        a.all = r.getAllEdoIDs();
        a.allAttachs = r.getAllRoomAttachsInfos();
        a.allRooms = r.getAllRoomInfos();
        return a;
    };
    const Answers expectedGlobal = ask(*global), expectedCopy = ask(copy);
    QVERIFY(!(expectedGlobal == expectedCopy));
    QTemporaryDir dir;
    const auto exported = [&](const TarnIDManager &r, const QString &name) {
        QFile file(dir.filePath(name));
        return r.saveToJson(file.fileName()) && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray exportGlobal = exported(*global, QStringLiteral("global.json")),
                     exportCopy = exported(copy, QStringLiteral("copy.json"));
    QVERIFY(!exportGlobal.isEmpty() && exportGlobal != exportCopy);

    constexpr int kReaders = 8;
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            const TarnIDManager &mine = t % 2 ? copy : *global;
            const Answers &expected = t % 2 ? expectedCopy : expectedGlobal;
            for (int round = 0; round < 4; ++round) {
                if (!(ask(mine) == expected))
                    wrong.fetch_add(1);
            }
            if (exported(mine, QStringLiteral("reader%1.json").arg(t)) != (t % 2 ? exportCopy : exportGlobal))
                wrong.fetch_add(1);
        });
    }
    std::thread churn([&] {
        while (!stop.load()) {
            TarnIDManager passing(unrelated);
            passing.addEdoKey(QStringLiteral("passing"), -1);
        }
    });
    go.store(true, std::memory_order_release);
    for (std::thread &t : threads)
        t.join();
    stop.store(true);
    churn.join();
    QCOMPARE(wrong.load(), 0);

    *global = empty;
    copy = empty;
#ifdef TARN_COUNT_DELETIONS
    for (TarnRoomInfo *record : rooms)
        QCOMPARE(RecordWatch::deleted(record), 1);
    RecordWatch::reset();
#endif
}

namespace {

using TarnPrivate::SideTable::cacheHook;
using TarnPrivate::SideTable::CachePoint;

// Copies of the process-wide registry until two share a cache slot (with 256 slots, a few
// dozen); all stay alive until the fixture goes, so that no address is reused meanwhile.
struct SlotMates {
    std::vector<std::unique_ptr<TarnIDManager>> copies;
    TarnIDManager *a = nullptr;
    TarnIDManager *b = nullptr;
    TarnPrivate::RegistryIndexes *entryOfA = nullptr;
    TarnPrivate::RegistryIndexes *entryOfB = nullptr;

    SlotMates()
    {
        std::map<int, TarnIDManager *> bySlot;
        while (!b) {
            copies.push_back(std::make_unique<TarnIDManager>(*TarnIDManager::getInstance()));
            TarnIDManager *made = copies.back().get();
            const auto taken = bySlot.emplace(TarnPrivate::SideTable::cacheSlotIndex(made), made);
            if (!taken.second) {
                a = taken.first->second;
                b = made;
            }
        }
        // Each one's entry as a lookup without any race finds it; the slot then holds a's.
        entryOfB = &TarnPrivate::SideTable::of(b);
        entryOfA = &TarnPrivate::SideTable::of(a);
    }
    ~SlotMates() { cacheHook = nullptr; }
};

SlotMates *mates = nullptr;
TarnPrivate::RegistryIndexes *seenMidWrite = nullptr;

} // namespace

// A reader of a's slot has read its registry when b takes the slot (as a lookup of b on another
// thread would, at that moment): the reader reads b's entry next, so only its second look at
// the slot's sequence word keeps it from answering with that.
void TestConcurrency::cacheReaderChecksTheSlotAgain()
{
    SlotMates fixture;
    mates = &fixture;
    cacheHook = [](CachePoint point) {
        if (point != CachePoint::ReaderBetweenFields)
            return;
        cacheHook = nullptr;
        TarnPrivate::SideTable::of(mates->b);
    };
    TarnPrivate::RegistryIndexes *found = &TarnPrivate::SideTable::of(fixture.a);
    QVERIFY(!cacheHook); // the race happened
    QCOMPARE(found, fixture.entryOfA);
}

// While b's lookup installs b in the slot that holds a's entry, a reader of b looks (as one on
// another thread would, between the writer's two stores): the slot's registry is b already,
// its entry still a's, so only the odd sequence word the writer set first sends the reader to
// the lock.
void TestConcurrency::cacheWriterMarksTheSlot()
{
    SlotMates fixture;
    mates = &fixture;
    seenMidWrite = fixture.entryOfA;
    cacheHook = [](CachePoint point) {
        if (point != CachePoint::WriterBetweenFields)
            return;
        cacheHook = nullptr;
        seenMidWrite = TarnPrivate::SideTable::Detail::cachedEntry(mates->b);
    };
    QCOMPARE(&TarnPrivate::SideTable::of(fixture.b), fixture.entryOfB);
    QVERIFY(!cacheHook);
    QCOMPARE(seenMidWrite, nullptr);
}

// The copies' cache spreads registries over its slots by their address (whose low bits are an
// allocation's alignment and whose top byte is zero, so neither alone will do): 128 copies alive
// at once take most of the 256 slots. Two copies that share a slot, used in turn, each evict the
// other's entry and still answer from their own indexes.
void TestConcurrency::cacheSlotsSpreadAndMatesTakeTurns()
{
    std::vector<std::unique_ptr<TarnIDManager>> copies;
    std::set<int> taken;
    for (int i = 0; i < 128; ++i) {
        copies.push_back(std::make_unique<TarnIDManager>(*TarnIDManager::getInstance()));
        taken.insert(TarnPrivate::SideTable::cacheSlotIndex(copies.back().get()));
    }
    QVERIFY2(taken.size() >= 64, qPrintable(QString::number(taken.size())));

    SlotMates fixture;
    fixture.a->addEdoKey(QStringLiteral("a"), 1);
    fixture.b->addEdoKey(QStringLiteral("b"), 2);
    for (int round = 0; round < 100; ++round) {
        QCOMPARE(fixture.a->getEdoRevitIDbyEdoID(1, false), QStringLiteral("a"));
        QCOMPARE(fixture.b->getEdoRevitIDbyEdoID(2, false), QStringLiteral("b"));
        QCOMPARE(fixture.a->getEdoRevitIDbyEdoID(2, false), QString());
        QCOMPARE(fixture.b->getEdoIDsbyOwnerID(QStringLiteral("a")), QVector<int>());
        QCOMPARE(fixture.a->getEdoIDsbyOwnerID(QStringLiteral("a")), QVector<int>{1});
    }
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--race") == 0)
        return race();
#ifdef Q_OS_UNIX
    if (argc == 2 && std::strcmp(argv[1], "--fork-while-locked") == 0)
        return forkWhileLocked();
    if (argc == 2 && std::strcmp(argv[1], "--fork-during-first-construction") == 0)
        return forkDuringFirstConstruction();
#endif
    QCoreApplication app(argc, argv);
    TestConcurrency test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_concurrency.moc"
