// SPDX-License-Identifier: MIT
// The library's hash table on its own: growth, the extreme keys, misses, key patterns that
// hash badly, and the per-process seed that keeps a chosen list of keys from sharing a slot.
#include "registry/inthash_test_p.h"
#include "registry/registrystate_p.h"

#include "TarnDataService.h"

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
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
    void growthKeepsEveryKey_data();
    void growthKeepsEveryKey();
    void extremeKeysAreOrdinary_data();
    void extremeKeysAreOrdinary();
    void mapValuesAndCopies();
    void packedValuesHoldTheirReferences();
    void badPatternsSpreadEvenly_data();
    void badPatternsSpreadEvenly();
    void chosenKeysDoNotShareASlotUnderTheProcessSeed();
    void tablesHashUnderTheProcessSeed();
    void seedDiffersBetweenProcesses();
    void ownersWhoseHashesCollideStayApart();
};

void TestIntHash::growthKeepsEveryKey_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("capacity");
    QTest::newRow("empty table allocates nothing") << 0 << 0;
    QTest::newRow("first key allocates 64 slots") << 1 << 64;
    QTest::newRow("51 keys: 80 % of 64, no growth") << 51 << 64;
    QTest::newRow("52nd key grows by half") << 52 << 96;
    QTest::newRow("76 keys: 80 % of 96") << 76 << 96;
    QTest::newRow("77th key grows again") << 77 << 144;
    QTest::newRow("100000 keys") << 100000 << -1;
    // 717445 slots of 8 bytes: an array that is mapped on its own (huge pages on Linux).
    QTest::newRow("400000 keys, a mapped slot array") << 400000 << 717445;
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

void TestIntHash::packedValuesHoldTheirReferences()
{
    using TarnPrivate::Packed;
    static_assert(sizeof(Packed<QString>) == sizeof(QString) && alignof(Packed<QString>) == 4);
    const QString text = QString::number(123456789);
    {
        // Through growths (moves), copies, assignment and swap, every stored string is a
        // reference to the same text, and each is dropped exactly once.
        IntHashTable<Packed<QString>> table;
        for (int i = 0; i < 1000; ++i)
            *table.findOrInsert(i).first = Packed<QString>(text);
        QVERIFY(!text.isDetached());
        IntHashTable<Packed<QString>> copy = table;
        table = IntHashTable<Packed<QString>>();
        Packed<QString> other(QStringLiteral("other"));
        other.swap(*copy.find(5));
        QCOMPARE(copy.find(5)->get(), QStringLiteral("other"));
        QCOMPARE(other.get(), text);
        for (int i = 0; i < 1000; i += 111)
            QCOMPARE(copy.find(i)->get(), i == 5 ? QStringLiteral("other") : text);
        QVERIFY(copy.findOrInsert(-1).first->get().isNull());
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
    QVERIFY2(p.longest < 1500, qPrintable(QStringLiteral("longest probe %1").arg(p.longest)));
}

void TestIntHash::chosenKeysDoNotShareASlotUnderTheProcessSeed()
{
    const HashSeed known = 0x9E3779B97F4A7C15ull;
    const std::vector<int> keys = keysSharingSlotZero(known, 3000);

    // Under the seed they were chosen for, the keys make one long run: probing is quadratic.
    IntSet victim = Access::withSeed<TarnPrivate::NoValue>(known);
    for (int k : keys)
        QVERIFY(victim.insert(k));
    QVERIFY(probesOf(victim, keys).mean > 1000);

    // Under the process's own seed they are ordinary keys.
    IntSet set;
    for (int k : keys)
        QVERIFY(set.insert(k));
    const Probes p = probesOf(set, keys);
    QVERIFY2(p.mean < 4.0, qPrintable(QStringLiteral("mean probe %1").arg(p.mean)));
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
// collide): the owner index compares the text, so each keeps its own EDO IDs.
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

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--print-seed") == 0) {
        // The table seed and the owner-ID hash of a fixed text: both differ between processes.
        const HashSeed seed = TarnPrivate::processHashSeed();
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
