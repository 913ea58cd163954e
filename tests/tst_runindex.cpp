// SPDX-License-Identifier: MIT
// The run index on its own: which keys the run takes, the bound on its length whatever the keys,
// and that every key is found exactly as stored wherever it went.
#include "registry/registrystate_p.h"
#include "registry/runindex_p.h"

#include <QString>
#include <QTest>

#include <climits>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

using TarnPrivate::Packed;
using TarnPrivate::RunIndex;

namespace {

std::vector<int> range(long long first, long long step, int count)
{
    std::vector<int> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(int(first + step * i));
    return keys;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

class TestRunIndex : public QObject
{
    Q_OBJECT
private slots:
    void keysGoWhereTheyFit_data();
    void keysGoWhereTheyFit();
    void reservedInsertionAllocatesNothing();
};

void TestRunIndex::keysGoWhereTheyFit_data()
{
    QTest::addColumn<std::vector<int>>("keys");
    // How many keys the run holds at the end, at least and at most.
    QTest::addColumn<int>("inRunAtLeast");
    QTest::addColumn<int>("inRunAtMost");

    QTest::newRow("ascending from 0") << range(0, 1, 20000) << 20000 << 20000;
    QTest::newRow("ascending across 0") << range(-10000, 1, 20000) << 20000 << 20000;
    QTest::newRow("up to INT_MAX") << range(INT_MAX - 999, 1, 1000) << 1000 << 1000;
    QTest::newRow("from INT_MIN") << range(INT_MIN, 1, 1000) << 1000 << 1000;
    QTest::newRow("every other key") << range(0, 2, 20000) << 20000 << 20000;
    // Keys three apart outgrow the bound: the run stops, the rest go to the table.
    QTest::newRow("every third key") << range(0, 3, 20000) << 60 << 200;
    // Below its base the run never grows; every key it cannot take restarts a short run.
    QTest::newRow("descending") << range(20000, -1, 20000) << 1 << 1;
    QTest::newRow("a stray first key, then a run") << std::vector<int>{7} + range(100000, 1, 20000) << 20000 << 20000;
    QTest::newRow("a run, then strays far off")
        << range(0, 1, 20000) + std::vector<int>{INT_MIN, INT_MAX, -1, 1 << 30} << 20000 << 20000;
    QTest::newRow("two runs, one after the other") << range(0, 1, 10000) + range(1000000, 1, 10000) << 0 << 20000;
    std::vector<int> interleaved;
    for (int i = 0; i < 10000; ++i) {
        interleaved.push_back(i);
        interleaved.push_back(5000000 + i);
    }
    QTest::newRow("two runs alternating") << interleaved << 0 << 20000;
    std::mt19937 random(12345);
    std::vector<int> scattered;
    for (int i = 0; i < 20000; ++i)
        scattered.push_back(int(random()));
    QTest::newRow("scattered over all ints") << scattered << 0 << 64;
    QTest::newRow("repeats") << range(0, 1, 500) + range(0, 1, 500) + range(250, 1, 1000) << 1250 << 1250;
}

void TestRunIndex::keysGoWhereTheyFit()
{
    QFETCH(std::vector<int>, keys);
    QFETCH(int, inRunAtLeast);
    QFETCH(int, inRunAtMost);

    RunIndex<Packed<QString>> index;
    std::set<int> unique;
    for (int k : keys) {
        const auto [value, inserted] = index.findOrInsert(k);
        QCOMPARE(inserted, unique.insert(k).second);
        if (inserted)
            *value = Packed<QString>(QString::number(k));
        // The bound holds at every step, not only at the end.
        QVERIFY(index.runLength() <= RunIndex<Packed<QString>>::kSlack + 2 * index.size());
    }
    QCOMPARE(index.size(), unique.size());
    QVERIFY2(int(index.sizeInRun()) >= inRunAtLeast, qPrintable(QString::number(index.sizeInRun())));
    QVERIFY2(int(index.sizeInRun()) <= inRunAtMost, qPrintable(QString::number(index.sizeInRun())));

    const RunIndex<Packed<QString>> copy = index;
    for (int k : unique) {
        QCOMPARE(index.find(k)->get(), QString::number(k));
        QCOMPARE(copy.find(k)->get(), QString::number(k));
    }
    // Misses inside the run, beside it and at the ends of int.
    for (long long k : {-1LL, 1LL, 2LL, 19999LL, 20000LL, 20001LL, 100000LL - 1, (long long)INT_MIN, (long long)INT_MAX,
             INT_MIN + 1LL, INT_MAX - 1000LL}) {
        if (!unique.count(int(k)))
            QVERIFY2(!index.find(int(k)), qPrintable(QString::number(k)));
    }
    for (int k : keys) {
        const int next = int(std::uint32_t(k) + 1);
        if (!unique.count(next))
            QVERIFY(!index.find(next));
    }
}

void TestRunIndex::reservedInsertionAllocatesNothing()
{
    // After reserveFor(key), inserting key must not touch the heap: the registry relies on it to
    // do everything that can fail before it changes anything. A capacity that stays put is the
    // observable sign, for the run's growth, a restart and the table alike.
    RunIndex<int> index;
    const std::vector<int> keys =
        std::vector<int>{3} + range(1000, 1, 5000) + std::vector<int>{-7, 1 << 28} + range(6000, 2, 3000);
    for (int k : keys) {
        index.reserveFor(k);
        const std::size_t before = index.capacity();
        *index.findOrInsert(k).first = k;
        QCOMPARE(index.capacity(), before);
    }
    for (int k : keys)
        QCOMPARE(*index.find(k), k);
}

QTEST_APPLESS_MAIN(TestRunIndex)
#include "tst_runindex.moc"
