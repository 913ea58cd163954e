// SPDX-License-Identifier: MIT
// The library's hash table on its own: growth, the extreme keys, misses, key patterns that
// hash badly, keys chosen against a known seed, the per-process seed, and the keyed text hash.
#include "common/collidingowners.h"
#include "registry/inthash_test_p.h"
#include "registry/registrystate_p.h"

#include "TarnDataService.h"

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QTest>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

using TarnPrivate::HashSeed;
using TarnPrivate::IntHashTable;
using TarnPrivate::IntSet;
using Access = TarnPrivate::IntHashTableTestAccess;

namespace {

// Sum and maximum of the probe lengths of keys that are in the table.
struct Probes {
    double mean = 0;
    std::size_t longest = 0;
};

template<typename Table>
Probes probesOf(const Table &table, const std::vector<int> &keys)
{
    Probes p;
    double total = 0;
    for (int k : keys) {
        const std::size_t length = Access::probeLength(table, k);
        total += double(length);
        p.longest = std::max(p.longest, length);
    }
    p.mean = keys.empty() ? 0 : total / double(keys.size());
    return p;
}

// n keys whose home slot is 0 in a table of seed that holds n keys: what an attacker who knew
// the seed could put into a project file.
std::vector<int> keysSharingSlotZero(HashSeed seed, int n)
{
    IntSet probe = Access::withSeed<TarnPrivate::NoValue>(seed);
    probe.reserve(std::size_t(n));
    std::vector<int> keys;
    for (int k = 0; int(keys.size()) < n; ++k) {
        if (Access::homeSlot(probe, k) == 0)
            keys.push_back(k);
    }
    return keys;
}

} // namespace

class TestIntHash : public QObject
{
    Q_OBJECT
private slots:
    // The process-wide registry first: making it draws the text hash's key, which the tests
    // that hash owner IDs themselves use.
    void initTestCase() { TarnIDManager::getInstance(); }
    void growthKeepsEveryKey_data();
    void growthKeepsEveryKey();
    void extremeKeysAreOrdinary_data();
    void extremeKeysAreOrdinary();
    void mapValuesAndCopies();
    void preparedInsertionsLandWhereLookupsLook();
    void fullProbeSequence_data();
    void fullProbeSequence();
    void probesReadDistinctSlotsAtEveryCapacity();
    void rehashPlacesNoKeyBeyondTheLimit();
    void valuesHoldTheirReferences();
    void badPatternsSpreadEvenly_data();
    void badPatternsSpreadEvenly();
    void chosenKeysMakeTheTableReseed();
    void aReseededMapKeepsItsValues();
    void sipHashMatchesThePaper_data();
    void sipHashMatchesThePaper();
    void textsBuiltToCollideDoNot();
    void tablesHashUnderTheProcessSeed();
    void seedDiffersBetweenProcesses();
    void ownersWhoseHashesCollideStayApart();
    void ownersHashedToTheSpareKeyStayApart();
    void ownerIndexOfAnotherMapIsNotUsed();
    void lookupsLeaveTheIndexesShared();
};

void TestIntHash::growthKeepsEveryKey_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("capacity");
    QTest::newRow("empty table allocates nothing") << 0 << 0;
    QTest::newRow("first key allocates 128 slots") << 1 << 128;
    QTest::newRow("102 keys: 80 % of 128, no growth") << 102 << 128;
    QTest::newRow("103rd key doubles the slots") << 103 << 256;
    QTest::newRow("6553 keys: 80 % of 8192, the last doubling") << 6553 << 8192;
    QTest::newRow("6554th key grows by half") << 6554 << 12288;
    QTest::newRow("100000 keys") << 100000 << -1;
    QTest::newRow("400000 keys") << 400000 << 708588;
}

void TestIntHash::growthKeepsEveryKey()
{
    QFETCH(int, count);
    QFETCH(int, capacity);
    IntHashTable<int> table;
    // Every other key from a negative start: the odd ones are the misses.
    for (int i = 0; i < count; ++i) {
        const auto [value, inserted] = table.findOrInsert(2 * i - count);
        QVERIFY(inserted);
        *value = i;
    }
    QCOMPARE(table.size(), std::size_t(count));
    if (capacity >= 0)
        QCOMPARE(table.capacity(), std::size_t(capacity));
    QVERIFY(table.size() * 5 <= table.capacity() * 4);
    for (int i = 0; i < count; ++i) {
        const int *value = table.find(2 * i - count);
        QVERIFY2(value, qPrintable(QString::number(i)));
        QCOMPARE(*value, i);
        QVERIFY(!table.contains(2 * i - count + 1));
        QVERIFY(!table.findOrInsert(2 * i - count).second);
    }
    QVERIFY(!table.contains(INT_MIN));
    QVERIFY(!table.contains(INT_MAX));
    // A copy has slots of its own, from the same kind of storage.
    const IntHashTable<int> copy = table;
    table = IntHashTable<int>();
    for (int i = 0; i < count; i += 997)
        QCOMPARE(*copy.find(2 * i - count), i);
}

void TestIntHash::extremeKeysAreOrdinary_data()
{
    QTest::addColumn<std::vector<int>>("keys");
    QTest::newRow("INT_MIN alone") << std::vector<int>{INT_MIN};
    QTest::newRow("INT_MAX alone") << std::vector<int>{INT_MAX};
    QTest::newRow("both ends, 0 and -1") << std::vector<int>{INT_MIN, INT_MAX, 0, -1};
    std::vector<int> many{INT_MIN, INT_MAX};
    for (int i = 1; i < 300; ++i) {
        many.push_back(INT_MIN + i);
        many.push_back(INT_MAX - i);
    }
    QTest::newRow("both ends through three growths") << many;
}

void TestIntHash::extremeKeysAreOrdinary()
{
    QFETCH(std::vector<int>, keys);
    IntSet set;
    for (int k : keys)
        QVERIFY(set.insert(k));
    for (int k : keys) {
        QVERIFY(set.contains(k));
        QVERIFY(!set.insert(k));
    }
    QCOMPARE(set.size(), keys.size());
    QVERIFY(!set.contains(1));
    QVERIFY(!set.contains(INT_MIN / 2));
}

void TestIntHash::mapValuesAndCopies()
{
    IntHashTable<QString> table;
    *table.findOrInsert(INT_MIN).first = QStringLiteral("lowest");
    for (int i = 0; i < 200; ++i)
        *table.findOrInsert(i).first = QString::number(i);
    const IntHashTable<QString> copy = table;
    *table.findOrInsert(7).first = QStringLiteral("changed");
    QCOMPARE(*table.find(7), QStringLiteral("changed"));
    QCOMPARE(*copy.find(7), QStringLiteral("7"));
    QCOMPARE(*copy.find(INT_MIN), QStringLiteral("lowest"));
    QCOMPARE(*table.find(199), QStringLiteral("199"));
    QVERIFY(!copy.find(200));
    // A new key's value starts default-constructed.
    QVERIFY(table.findOrInsert(-5).first->isNull());
}

// prepareFor() returns the slot the insertion takes, and insertPrepared() takes it with no probe
// and no allocation: a new key lands where lookups find it, a key there already is found without
// growth (a table at its growth point included), and another slot for a key is one of its own.
void TestIntHash::preparedInsertionsLandWhereLookupsLook()
{
    IntHashTable<int> table;
    const auto &work = TarnPrivate::tableWork();
    for (int i = 0; i < 1000; ++i) {
        const IntHashTable<int>::Prepared prepared = table.prepareFor(i);
        QVERIFY(!prepared.found());
        const std::uint64_t probes = work.probes.load(), bytes = work.bytes.load();
        *table.insertPrepared(prepared) = i;
        QCOMPARE(work.probes.load(), probes);
        QCOMPARE(work.bytes.load(), bytes);
        QCOMPARE(*table.find(i), i);
    }
    // Filled to its growth point, where one key more makes it grow: each key there is found all
    // the same.
    while ((table.size() + 1) * 5 <= table.capacity() * 4)
        *table.findOrInsert(-1 - int(table.size())).first = 0;
    const std::size_t capacity = table.capacity();
    const std::uint64_t bytes = work.bytes.load();
    for (int i = 0; i < 1000; i += 37) {
        const IntHashTable<int>::Prepared prepared = table.prepareFor(i);
        QVERIFY(prepared.found());
        QCOMPARE(*table.insertPrepared(prepared), i);
    }
    QCOMPARE(work.bytes.load(), bytes);
    QCOMPARE(table.capacity(), capacity);
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(*table.find(i), i);

    // Keyed by a hash: a key prepared while it is there gets a slot of its own all the same.
    IntHashTable<int> byHash;
    for (int value = 1; value <= 3; ++value)
        *byHash.insertPrepared(byHash.prepareForAnother(42)) = value;
    QCOMPARE(byHash.size(), std::size_t(3));
    for (int value = 1; value <= 3; ++value)
        QVERIFY(byHash.findMatching(42, [value](int v) { return v == value; }));
}

void TestIntHash::fullProbeSequence_data()
{
    QTest::addColumn<int>("fillers"); // keys of other homes, inserted after the sequence's
    QTest::addColumn<bool>("grows");
    QTest::newRow("under half full: the overflow reseeds at the same size") << 0 << false;
    QTest::newRow("two thirds full: the overflow grows the table") << 250 << true;
}

// A probe sequence filled to its limit: kMaxProbes keys sharing one home slot, in a table that
// holds them without growing. The last of them lands on the last probe a lookup reads, and is
// found there. Another slot for the first key then cannot be had within the limit: making room
// for it (prepareForAnother(), before any change that cannot be undone) reseeds a table under
// two thirds full and grows a fuller one, and taking the slot prepared allocates nothing.
void TestIntHash::fullProbeSequence()
{
    QFETCH(int, fillers);
    QFETCH(bool, grows);
    using Access = TarnPrivate::IntHashTableTestAccess;
    using Table = IntHashTable<int>;
    constexpr HashSeed kSeed = 0x5eed;
    // 512 slots: triangular probing visits kMaxProbes distinct slots where the capacity is a
    // power of two, so that the sequence holds kMaxProbes keys, a quarter of the table.
    Table table = Access::withSeed<int>(kSeed);
    Access::rehashUnder(table, 512, kSeed);
    const std::size_t capacity = table.capacity();
    const std::size_t home = Access::homeSlot(table, 0);
    std::vector<int> sequence{0}, others;
    for (int k = 1; sequence.size() < Table::kMaxProbes || int(others.size()) < fillers; ++k) {
        if (Access::homeSlot(table, k) == home) {
            if (sequence.size() < Table::kMaxProbes)
                sequence.push_back(k);
        } else if (int(others.size()) < fillers) {
            others.push_back(k);
        }
    }
    for (const int key : sequence)
        *table.findOrInsert(key).first = key;
    for (const int key : others)
        *table.findOrInsert(key).first = key;
    QCOMPARE(table.capacity(), capacity);
    QCOMPARE(Access::seedOf(table), kSeed);
    QCOMPARE(Access::probeLength(table, sequence.back()), Table::kMaxProbes);
    for (const int key : sequence) {
        QVERIFY(table.contains(key));
        QCOMPARE(*table.find(key), key);
    }
    QCOMPARE(table.size() * 3 >= capacity * 2, grows);

    const std::uint64_t bytesBefore = TarnPrivate::tableWork().bytes.load();
    const Table::Prepared prepared = table.prepareForAnother(sequence.front());
    const std::uint64_t bytesPrepared = TarnPrivate::tableWork().bytes.load();
    QVERIFY2(bytesPrepared > bytesBefore, "the full sequence made room first");
    QCOMPARE(table.capacity() > capacity, grows);
    QCOMPARE(Access::seedOf(table) != kSeed, !grows);
    *table.insertPrepared(prepared) = -1;
    QCOMPARE(TarnPrivate::tableWork().bytes.load(), bytesPrepared);
    QCOMPARE(table.size(), sequence.size() + others.size() + 1);
    QList<int> values;
    table.findMatching(sequence.front(), [&](const int &v) {
        values << v;
        return false;
    });
    std::sort(values.begin(), values.end());
    QCOMPARE(values, (QList<int>{-1, 0}));
    for (const int key : sequence)
        QVERIFY(table.contains(key));
}

// The probe sequence reads kMaxProbes distinct slots at every capacity a table takes as it grows
// from its first, up to the most slots 32-bit homes can address: a key then finds a free slot
// within the limit unless kMaxProbes others are there, which is what the cost model counts on.
void TestIntHash::probesReadDistinctSlotsAtEveryCapacity()
{
    using Table = IntHashTable<int>;
    std::size_t largest = 0;
    for (std::size_t capacity = Table::grown(0); capacity <= (std::size_t(1) << 32);
         capacity = Table::grown(capacity)) {
        largest = capacity;
        for (const std::size_t home : {std::size_t(0), capacity / 3, capacity - Table::kMaxProbes, capacity - 1}) {
            const std::vector<std::size_t> probed = Access::probedSlots(home, capacity);
            QCOMPARE(probed.size(), Table::kMaxProbes);
            QCOMPARE(probed.front(), home);
            std::vector<std::size_t> distinct = probed;
            std::sort(distinct.begin(), distinct.end());
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            QVERIFY2(distinct.size() == Table::kMaxProbes && distinct.back() < capacity,
                qPrintable(
                    QStringLiteral("%1 distinct slots from %2 of %3").arg(distinct.size()).arg(home).arg(capacity)));
        }
    }
    QVERIFY(largest > (std::size_t(1) << 31));
}

// A rehash places every key within kMaxProbes probes of its home, where lookups look: kMaxProbes
// + 1 keys that share one home under a seed, rehashed under that seed, overflow the placement,
// which starts again under another seed, and every key is found.
void TestIntHash::rehashPlacesNoKeyBeyondTheLimit()
{
    using Table = IntHashTable<int>;
    const HashSeed known = 0x9E3779B97F4A7C15ull;
    const std::vector<int> keys = keysSharingSlotZero(known, int(Table::kMaxProbes) + 1);
    Table table;
    table.reserve(keys.size());
    for (int k : keys)
        *table.findOrInsert(k).first = k;
    const std::size_t capacity = table.capacity();
    const std::uint64_t reseedsBefore = TarnPrivate::tableWork().reseeds.load();
    Access::rehashUnder(table, capacity, known);
    QCOMPARE(table.capacity(), capacity);
    QVERIFY(TarnPrivate::tableWork().reseeds.load() > reseedsBefore);
    QVERIFY(Access::seedOf(table) != known);
    for (int k : keys) {
        QVERIFY2(Access::probeLength(table, k) <= Table::kMaxProbes, qPrintable(QString::number(k)));
        QVERIFY(table.find(k));
        QCOMPARE(*table.find(k), k);
    }
}

void TestIntHash::valuesHoldTheirReferences()
{
    const QString text = QString::number(123456789);
    {
        // Through growths (moves), copies and assignment, every stored string is a reference to
        // the same text, and each is dropped exactly once.
        IntHashTable<QString> table;
        for (int i = 0; i < 1000; ++i)
            *table.findOrInsert(i).first = text;
        QVERIFY(!text.isDetached());
        IntHashTable<QString> copy = table;
        table = IntHashTable<QString>();
        for (int i = 0; i < 1000; i += 111)
            QCOMPARE(*copy.find(i), text);
        QVERIFY(copy.findOrInsert(-1).first->isNull());
    }
    QVERIFY2(text.isDetached(), "every reference went with the tables");
}

void TestIntHash::badPatternsSpreadEvenly_data()
{
    QTest::addColumn<std::vector<int>>("keys");
    auto pattern = [](int n, long long start, long long step) {
        std::vector<int> keys;
        for (int i = 0; i < n; ++i)
            keys.push_back(int(std::uint32_t(start + step * i)));
        return keys;
    };
    QTest::newRow("multiples of 2^20") << pattern(4096, 0, 1 << 20);
    QTest::newRow("multiples of 2^16") << pattern(65536, 0, 1 << 16);
    QTest::newRow("multiples of 2^12 from INT_MIN") << pattern(50000, INT_MIN, 1 << 12);
    QTest::newRow("a run of consecutive IDs") << pattern(100000, 1000000, 1);
    QTest::newRow("a run ending at INT_MAX") << pattern(50000, INT_MAX - 49999LL, 1);
    QTest::newRow("a run of negative IDs") << pattern(50000, -50000, 1);
    std::vector<int> runs;
    for (int r = 0; r < 100; ++r) {
        for (int i = 0; i < 500; ++i)
            runs.push_back(r * 1000000 + i);
    }
    QTest::newRow("100 runs of 500 far apart") << runs;
}

void TestIntHash::badPatternsSpreadEvenly()
{
    QFETCH(std::vector<int>, keys);
    IntSet set;
    for (int k : keys)
        QVERIFY(set.insert(k));
    QCOMPARE(set.size(), keys.size());
    // At most 80 % full, a random hash gives about 3 slots per successful probe on average, and
    // the longest run stays far below the n / 2 of keys that share a slot.
    const Probes p = probesOf(set, keys);
    QVERIFY2(p.mean < 4.0, qPrintable(QStringLiteral("mean probe %1").arg(p.mean)));
    QVERIFY2(p.longest <= IntSet::kMaxProbes, qPrintable(QStringLiteral("longest probe %1").arg(p.longest)));
}

void TestIntHash::chosenKeysMakeTheTableReseed()
{
    // Keys that an attacker who knew the seed would choose: all with the same home slot. Once
    // they fill a probe sequence the table draws a new seed, under which they are ordinary keys.
    const HashSeed known = 0x9E3779B97F4A7C15ull;
    const std::vector<int> keys = keysSharingSlotZero(known, 3000);
    IntSet victim = Access::withSeed<TarnPrivate::NoValue>(known);
    const std::uint64_t reseedsBefore = TarnPrivate::tableWork().reseeds.load();
    // Growing would not part them: a table grown for them alone would outgrow its bound of
    // three slots to a key (plus the first capacity).
    for (int k : keys) {
        QVERIFY(victim.insert(k));
        if (victim.capacity() > 3 * victim.size() + IntSet::kFirstCapacity)
            QFAIL(qPrintable(QStringLiteral("%1 slots for %2 keys").arg(victim.capacity()).arg(victim.size())));
    }
    QVERIFY(TarnPrivate::tableWork().reseeds.load() > reseedsBefore);
    QVERIFY(Access::seedOf(victim) != known);
    for (int k : keys)
        QVERIFY(victim.contains(k));
    const Probes p = probesOf(victim, keys);
    QVERIFY2(p.mean < 4.0, qPrintable(QStringLiteral("mean probe %1").arg(p.mean)));
    QVERIFY(p.longest <= IntSet::kMaxProbes);
}

void TestIntHash::aReseededMapKeepsItsValues()
{
    // A map of plain values, which a rehash copies along as it places their keys, rehashed under
    // a seed its keys were chosen against: the placement overflows and starts again under a new
    // seed, and must neither lose a value nor leave one behind in a slot that a new key then
    // gets.
    const HashSeed known = 0x9E3779B97F4A7C15ull;
    const std::vector<int> keys = keysSharingSlotZero(known, 3000);
    IntHashTable<int> table;
    for (int k : keys)
        *table.findOrInsert(k).first = k + 1;
    const std::uint64_t reseedsBefore = TarnPrivate::tableWork().reseeds.load();
    Access::rehashUnder(table, table.capacity(), known);
    QVERIFY(TarnPrivate::tableWork().reseeds.load() > reseedsBefore);
    QVERIFY(Access::seedOf(table) != known);
    for (int k : keys)
        QCOMPARE(*table.find(k), k + 1);
    // Until the table next grows, new keys land in the slots the failed placement wrote.
    const std::size_t capacity = table.capacity();
    for (int k = -1; table.capacity() == capacity; --k) {
        const auto [value, inserted] = table.findOrInsert(k);
        QVERIFY(inserted);
        QCOMPARE(*value, 0);
    }
}

// SipHash against the test vectors of its paper (key 00 01 .. 0f, message 00 01 .. n-1), and the
// variant the text hash uses, computed by the same code with other round counts.
void TestIntHash::sipHashMatchesThePaper_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("empty message") << 0 << Q_UINT64_C(0x726fdb47dd0e0e31);
    QTest::newRow("one byte") << 1 << Q_UINT64_C(0x74f839c593dc67fd);
    QTest::newRow("one whole word") << 8 << Q_UINT64_C(0x93f5f5799a932462);
    QTest::newRow("the paper's worked example, 15 bytes") << 15 << Q_UINT64_C(0xa129ca6149be45e5);
}

void TestIntHash::sipHashMatchesThePaper()
{
    QFETCH(int, length);
    QFETCH(quint64, expected);
    const TarnPrivate::SipKey key{Q_UINT64_C(0x0706050403020100), Q_UINT64_C(0x0f0e0d0c0b0a0908)};
    unsigned char message[64];
    for (int i = 0; i < 64; ++i)
        message[i] = static_cast<unsigned char>(i);
    QCOMPARE(quint64(TarnPrivate::sipHash<2, 4>(key, message, std::size_t(length))), expected);
    QVERIFY((TarnPrivate::sipHash<1, 3>(key, message, std::size_t(length)) != expected));
}

// Owner IDs built against the earlier unkeyed text hash (a multiply and shift per 64-bit word:
// units 3, 6 and 7 of an 8-unit block XORed with 0x8000, 0x0004, 0x8000 cancelled out, so 2^k
// texts shared one hash) spread like any others under the keyed hash.
void TestIntHash::textsBuiltToCollideDoNot()
{
    const std::vector<QString> owners = collidingOwnerIDs(12);
    QSet<int> hashes;
    for (const QString &owner : owners)
        hashes.insert(TarnPrivate::hashText(owner.constData(), std::size_t(owner.size())));
    // 4096 texts in 2^32 hashes: a collision or two at most, by chance.
    QVERIFY2(hashes.size() >= int(owners.size()) - 2, qPrintable(QString::number(hashes.size())));
}

// A table made without a seed of its own hashes under the process's seed, not a fixed one.
void TestIntHash::tablesHashUnderTheProcessSeed()
{
    IntSet table;
    IntSet processSeeded = Access::withSeed<TarnPrivate::NoValue>(TarnPrivate::processHashSeed());
    IntSet zeroSeeded = Access::withSeed<TarnPrivate::NoValue>(0);
    table.reserve(1000);
    processSeeded.reserve(1000);
    zeroSeeded.reserve(1000);
    int differFromZero = 0;
    for (int k = 0; k < 1000; ++k) {
        QCOMPARE(Access::homeSlot(table, k), Access::homeSlot(processSeeded, k));
        differFromZero += Access::homeSlot(table, k) != Access::homeSlot(zeroSeeded, k) ? 1 : 0;
    }
    QVERIFY(differFromZero > 900);
}

// Two owner IDs whose hashes are equal (at a few hundred thousand owners, 32-bit hashes
// collide): the owner index compares the text, so each keeps its own EDO IDs, and its own
// membership set once its list is long.
void TestIntHash::ownersWhoseHashesCollideStayApart()
{
    QHash<int, QString> seen;
    QString first, second;
    for (int i = 0; i < 4000000 && first.isEmpty(); ++i) {
        const QString owner = QString::number(i);
        const int hash = TarnPrivate::hashText(owner.constData(), std::size_t(owner.size()));
        const auto it = seen.constFind(hash);
        if (it != seen.constEnd()) {
            first = *it;
            second = owner;
        }
        seen.insert(hash, owner);
    }
    QVERIFY2(!first.isEmpty(), "no two of four million owner IDs share a hash");
    TarnIDManager r(*TarnIDManager::getInstance());
    r.addEdoKey(first, 1);
    r.addEdoKey(second, 2);
    r.addEdoKey(second, 1);
    QCOMPARE(r.getEdoIDsbyOwnerID(first), QVector<int>{1});
    QCOMPARE(r.getEdoIDsbyOwnerID(second), (QVector<int>{2, 1}));
    QCOMPARE(r.getEdoRevitIDbyEdoID(2, false), second);

    // Long lists, whose repeats are found through membership sets: each owner's set is its
    // own, so an ID of the other's is new, and one of its own a repeat.
    QVector<int> firstIDs{1}, secondIDs{2, 1};
    for (int i = 0; i < 40; ++i) {
        r.addEdoKey(first, 100 + i);
        r.addEdoKey(second, 200 + i);
        firstIDs << 100 + i;
        secondIDs << 200 + i;
    }
    r.addEdoKey(second, 100);
    r.addEdoKey(first, 200);
    r.addEdoKey(first, 139);
    r.addEdoKey(second, 239);
    firstIDs << 200;
    secondIDs << 100;
    QCOMPARE(r.getEdoIDsbyOwnerID(first), firstIDs);
    QCOMPARE(r.getEdoIDsbyOwnerID(second), secondIDs);
}

void TestIntHash::seedDiffersBetweenProcesses()
{
    auto seedOfAChild = [] {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-seed")});
        if (!child.waitForFinished(30000) || child.exitCode() != 0)
            return QByteArray();
        return child.readAllStandardOutput();
    };
    // Each prints the table seed and the owner-ID hash of one text; both must differ.
    const QList<QByteArray> first = seedOfAChild().trimmed().split(' ');
    const QList<QByteArray> second = seedOfAChild().trimmed().split(' ');
    QCOMPARE(first.size(), 2);
    QCOMPARE(second.size(), 2);
    QVERIFY2(first[0] != second[0], first[0].constData());
    QVERIFY2(first[1] != second[1], first[1].constData());
}

// Owner IDs whose SipHash under a fixed key has INT_MIN as its top 32 bits: the key a table
// keeps in its one slot aside, which the owner index, holding one slot per owner of a hash,
// cannot give to two owners. Found by a search over six-letter IDs under this key.
constexpr TarnPrivate::SipKey kSpareKeySearchKey = {0x0123456789abcdefull, 0xfedcba9876543210ull};
const char *const kOwnersHashedToIntMin[] = {"KclS-B", "3TGv-C", "U_h1sH"};

// Under that key, all three owners keep their own lists and answer their own reverse lookups.
// The key is set only while no registry holds an owner ID hashed under the process's own.
void TestIntHash::ownersHashedToTheSpareKeyStayApart()
{
    QVERIFY(TarnIDManager::getInstance()->getAllEdoIDs().isEmpty());
    const TarnPrivate::SipKey processKey = TarnPrivate::textHashKeyValue;
    TarnPrivate::textHashKeyValue = kSpareKeySearchKey;
    struct RestoreKey {
        TarnPrivate::SipKey key;
        ~RestoreKey() { TarnPrivate::textHashKeyValue = key; }
    } restore{processKey};
    {
        TarnIDManager r(*TarnIDManager::getInstance());
        int edoID = 0;
        for (const char *owner : kOwnersHashedToIntMin) {
            const QString id = QString::fromLatin1(owner);
            QCOMPARE(
                std::uint32_t(TarnPrivate::sipHash<1, 3>(kSpareKeySearchKey, id.constData(), 12) >> 32), 0x80000000u);
            r.addEdoKey(id, ++edoID);
            r.addEdoKey(id, edoID + 100);
        }
        edoID = 0;
        for (const char *owner : kOwnersHashedToIntMin) {
            const QString id = QString::fromLatin1(owner);
            ++edoID;
            QCOMPARE(r.getEdoIDsbyOwnerID(id), (QVector<int>{edoID, edoID + 100}));
            QCOMPARE(r.getEdoRevitIDbyEdoID(edoID + 100, false), id);
        }
    }
}

// A registry whose owner indexes were built for another registry's map (what a change that gave
// edoKeys nodes of its own without making the indexes anew would leave) answers through its
// own map, and its next registration makes its indexes anew instead of appending through them
// to the other registry's map.
void TestIntHash::ownerIndexOfAnotherMapIsNotUsed()
{
    TarnIDManager a(*TarnIDManager::getInstance());
    TarnIDManager b(*TarnIDManager::getInstance());
    a.addEdoKey(QStringLiteral("owner"), 1);
    b.addEdoKey(QStringLiteral("owner"), 2);
    b.addEdoKey(QStringLiteral("other"), 3);
    // b's entry takes a's owner indexes.
    TarnPrivate::SideTable::of(&b).owners = TarnPrivate::SideTable::of(&a).owners;

    QCOMPARE(b.getEdoIDsbyOwnerID(QStringLiteral("owner")), QVector<int>{2});
    QCOMPARE(b.getEdoRevitIDbyEdoID(3, false), QStringLiteral("other"));
    QCOMPARE(b.getEdoRevitIDbyEdoID(1, false), QString());
    b.addEdoKey(QStringLiteral("owner"), 4);
    QCOMPARE(b.getEdoIDsbyOwnerID(QStringLiteral("owner")), (QVector<int>{2, 4}));
    QCOMPARE(a.getEdoIDsbyOwnerID(QStringLiteral("owner")), QVector<int>{1});
    QCOMPARE(a.getEdoRevitIDbyEdoID(4, false), QString());
}

// A copy and its source share their owner indexes until one of them registers something: no
// lookup, on either side, gives either one indexes of its own.
void TestIntHash::lookupsLeaveTheIndexesShared()
{
    TarnIDManager source(*TarnIDManager::getInstance());
    for (int i = 0; i < 100; ++i)
        source.addEdoKey(QString::number(i), i);
    const TarnIDManager copy(source);
    const auto *shared = TarnPrivate::SideTable::of(&source).owners.constData();
    QCOMPARE(TarnPrivate::SideTable::of(&copy).owners.constData(), shared);
    QCOMPARE(copy.getEdoIDsbyOwnerID(QStringLiteral("5")), QVector<int>{5});
    QCOMPARE(copy.getEdoRevitIDbyEdoID(6, false), QStringLiteral("6"));
    QCOMPARE(source.getEdoIDsbyOwnerID(QStringLiteral("7")), QVector<int>{7});
    QCOMPARE(source.getEdoRevitIDbyEdoID(8, true), QStringLiteral("8"));
    QCOMPARE(TarnPrivate::SideTable::of(&copy).owners.constData(), shared);
    QCOMPARE(TarnPrivate::SideTable::of(&source).owners.constData(), shared);
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--print-seed") == 0) {
        // The table seed and the owner-ID hash of a fixed text: both differ between processes.
        const HashSeed seed = TarnPrivate::processHashSeed();
        TarnIDManager::getInstance(); // which draws the text hash's key
        const QString owner = QStringLiteral("812");
        std::printf("%llx %x\n", static_cast<unsigned long long>(seed),
            unsigned(TarnPrivate::hashText(owner.constData(), std::size_t(owner.size()))));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestIntHash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_inthash.moc"
