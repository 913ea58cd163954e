// SPDX-License-Identifier: MIT
// The reverse index's layout on its own: every key pattern answers as a map would, through the
// sparse table, the blocks, the window and the tables beyond it, in copies too; a prepared
// insertion allocates nothing; a failed preparation changes nothing and leaks nothing.
#include "common/idorders.h"
#include "registry/groupedindex_test_p.h"

#ifdef TARN_FAILING_ALLOC
#include "common/failingalloc.h"
#endif

#include <QString>
#include <QTest>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <new>
#include <numeric>
#include <random>
#include <vector>

using Index = TarnPrivate::GroupedIndex<QString>;
using Layout = TarnPrivate::GroupedIndexTestAccess;

namespace {

// The key layouts of the list the tests, the benchmarks and the fuzzers share.
using Keys = IdOrders::Layout;

std::vector<int> keysOf(Keys kind, int n)
{
    return IdOrders::ids(kind, n, 3);
}

QString valueOf(int key)
{
    return QString::number(key);
}

void insert(Index &index, int key)
{
    index.insertPrepared(index.prepareFor(key), valueOf(key));
}

// Every key of the map is found with its value, and its neighbours (the keys around it and the
// ends of its group) are found exactly when the map has them.
bool answersAsTheMap(const Index &index, const std::map<int, QString> &map, QString *why)
{
    if (index.size() != map.size()) {
        *why = QStringLiteral("size %1, the map's %2").arg(index.size()).arg(map.size());
        return false;
    }
    for (const auto &[key, value] : map) {
        const std::int64_t group = std::int64_t(std::uint32_t(key) & ~63u);
        for (std::int64_t probe :
            {std::int64_t(key), std::int64_t(key) - 1, std::int64_t(key) + 1, group, group + 63}) {
            if (probe < INT_MIN || probe > INT_MAX)
                continue;
            const int k = int(probe);
            const QString *found = index.find(k);
            const auto it = map.find(k);
            if ((found != nullptr) != (it != map.end()) || (found && *found != it->second)) {
                *why = QStringLiteral("key %1: %2").arg(k).arg(found ? *found : QStringLiteral("missing"));
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestGroupedIndex : public QObject
{
    Q_OBJECT
private slots:
    void answersAsAMap_data();
    void answersAsAMap();
    void copiesAreIndependent();
    void copiesHaveBlocksOfTheirOwn_data();
    void copiesHaveBlocksOfTheirOwn();
    void aGroupGetsItsBlockAtSixteenKeys();
    void theWindowFollowsTheKeys();
    void keysLeftBehindAreDropped_data();
    void keysLeftBehindAreDropped();
    void preparedInsertionAllocatesNothing();
#ifdef TARN_FAILING_ALLOC
    void failedPreparationChangesNothing();
#endif
};

void TestGroupedIndex::answersAsAMap_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("count");
    QTest::newRow("ascending from 0") << int(Keys::Ascending) << 20000;
    QTest::newRow("descending") << int(Keys::Descending) << 20000;
    QTest::newRow("shuffled") << int(Keys::Shuffled) << 20000;
    QTest::newRow("sixteen to each group") << int(Keys::SixteenPerGroup) << 20000;
    QTest::newRow("fifteen to each group") << int(Keys::FifteenPerGroup) << 20000;
    QTest::newRow("strided by 4096") << int(Keys::StridedApart) << 20000;
    QTest::newRow("negative") << int(Keys::DenseNegative) << 20000;
    QTest::newRow("dense, far above the window") << int(Keys::DenseFarAbove) << 20000;
    QTest::newRow("descending from above the window") << int(Keys::AboveTheWindow) << 20000;
    QTest::newRow("ends of int") << int(Keys::IntEnds) << 20000;
    QTest::newRow("runs and scattered keys, inside and beyond the window") << int(Keys::Mixed) << 20000;
    // Blocks come from pages that double up to 4096 blocks, 8191 in all, then 4096 each: past
    // that boundary every group still has a block of its own.
    QTest::newRow("10,000 dense groups, ascending: blocks past the doubling pages") << int(Keys::Ascending) << 640000;
    QTest::newRow("10,000 dense groups, shuffled") << int(Keys::Shuffled) << 640000;
}

void TestGroupedIndex::answersAsAMap()
{
    QFETCH(int, kind);
    QFETCH(int, count);
    const std::vector<int> keys = keysOf(Keys(kind), count);
    Index index;
    std::map<int, QString> map;
    QString why;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        insert(index, keys[i]);
        map.emplace(keys[i], valueOf(keys[i]));
        // Checked at powers of two: before and after blocks are made and the window grows.
        if ((i & (i + 1)) == 0)
            QVERIFY2(answersAsTheMap(index, map, &why), qPrintable(why));
    }
    QVERIFY2(answersAsTheMap(index, map, &why), qPrintable(why));
}

void TestGroupedIndex::copiesAreIndependent()
{
    const std::vector<int> keys = keysOf(Keys::Mixed, 8000);
    Index original;
    std::map<int, QString> map;
    for (std::size_t i = 0; i < keys.size() / 2; ++i) {
        insert(original, keys[i]);
        map.emplace(keys[i], valueOf(keys[i]));
    }
    Index copy(original);
    Index assigned;
    assigned = original;
    std::map<int, QString> copyMap = map;
    for (std::size_t i = keys.size() / 2; i < keys.size(); ++i) {
        insert(copy, keys[i]);
        copyMap.emplace(keys[i], valueOf(keys[i]));
    }
    QString why;
    QVERIFY2(answersAsTheMap(original, map, &why), qPrintable(why));
    QVERIFY2(answersAsTheMap(assigned, map, &why), qPrintable(why));
    QVERIFY2(answersAsTheMap(copy, copyMap, &why), qPrintable(why));
    // A changed value in a block of the copy is the copy's alone.
    *copy.find(keys[0]) = QStringLiteral("changed");
    QCOMPARE(*original.find(keys[0]), valueOf(keys[0]));
}

void TestGroupedIndex::copiesHaveBlocksOfTheirOwn_data()
{
    QTest::addColumn<int>("group");
    QTest::newRow("the window's first group") << 0;
    QTest::newRow("the window's last group") << int(Index::kFirstWindow - 1);
    QTest::newRow("the first group beyond the window") << int(Index::kFirstWindow);
    QTest::newRow("a group far beyond the window") << (1 << 24);
}

// A dense group's block, wherever the group lies: a copy, made or assigned, finds the group's
// keys in a block of its own, and a change there is not the original's.
void TestGroupedIndex::copiesHaveBlocksOfTheirOwn()
{
    QFETCH(int, group);
    const int first = group * int(Index::kGroupSize);
    Index original;
    for (int key = first; key < first + int(Index::kGroupSize); ++key)
        insert(original, key);
    QCOMPARE(Layout::of(original).windowGroups, Index::kFirstWindow);
    QCOMPARE(Layout::of(original).denseGroups, std::size_t(1));
    Index copy(original);
    Index assigned;
    assigned = original;
    for (Index *other : {&copy, &assigned}) {
        for (int key = first; key < first + int(Index::kGroupSize); ++key)
            *other->find(key) = QStringLiteral("changed");
    }
    for (int key = first; key < first + int(Index::kGroupSize); ++key)
        QCOMPARE(*original.find(key), valueOf(key));
}

void TestGroupedIndex::aGroupGetsItsBlockAtSixteenKeys()
{
    for (const int base : {0, 1 << 30, -64}) {
        Index index;
        for (int i = 0; i < 15; ++i)
            insert(index, base + 63 - 4 * i);
        QCOMPARE(Layout::of(index).denseGroups, std::size_t(0));
        insert(index, base + 1);
        QCOMPARE(Layout::of(index).denseGroups, std::size_t(1));
        insert(index, base);
        for (int i = 0; i < 15; ++i)
            QCOMPARE(*index.find(base + 63 - 4 * i), valueOf(base + 63 - 4 * i));
        QCOMPARE(*index.find(base + 1), valueOf(base + 1));
        QCOMPARE(*index.find(base), valueOf(base));
        QVERIFY(!index.find(base + 2));
        QVERIFY(!index.find(base + 64));
        QVERIFY(!index.find(base - 1));
    }
}

void TestGroupedIndex::theWindowFollowsTheKeys()
{
    Index index;
    QCOMPARE(Layout::of(index).windowGroups, std::size_t(0));
    insert(index, 5);
    QCOMPARE(Layout::of(index).windowGroups, Index::kFirstWindow);
    // Keys far above: the window grows with their number, not their values, and takes in the
    // groups it comes to cover.
    const int n = 200000;
    for (int i = 0; i < n; ++i)
        insert(index, 4 * n - 1 - i);
    QVERIFY(Layout::of(index).windowGroups * 8 >= index.size());
    QVERIFY(Layout::of(index).windowGroups <= 2 * Index::kFirstWindow + index.size() / 4);
    QVERIFY(Layout::of(index).denseGroups >= std::size_t(n / 64));
    // The blocks made beyond the window are the window's now: their keys, and the keys of sparse
    // groups beyond it, are found without the block table, and a dense group's without any table.
    QVERIFY(Layout::of(index).windowGroups * 64 > std::size_t(4 * n));
    QCOMPARE(Layout::of(index).denseGroupsBeyondWindow, std::size_t(0));
    const std::uint64_t probes = TarnPrivate::tableWork().probes.load();
    for (int i = 0; i < n; i += 97)
        QCOMPARE(*index.find(4 * n - 1 - i), valueOf(4 * n - 1 - i));
    QCOMPARE(TarnPrivate::tableWork().probes.load(), probes);
    QVERIFY(!index.find(3 * n - 1));
}

void TestGroupedIndex::keysLeftBehindAreDropped_data()
{
    QTest::addColumn<int>("keys");
    QTest::newRow("dense, shuffled, in the window") << int(Keys::Shuffled);
    QTest::newRow("dense, far above the window") << int(Keys::DenseFarAbove);
    QTest::newRow("sixteen to each group, shuffled") << int(Keys::SixteenPerGroup);
}

// A group that gets its block leaves the keys it had in the sparse table. They are counted, and
// dropped by a rebuild once they are at least kRebuildFrom and outnumber the table's live keys
// (those of groups without a block): after every insertion the table holds no more than that,
// each rebuild drops kRebuildFrom keys at the least, and the rebuilt table has room for as many
// keys as it held live, or kRebuildFrom, whichever is more.
void TestGroupedIndex::keysLeftBehindAreDropped()
{
    QFETCH(int, keys);
    constexpr std::size_t kLeftPerBlock = Index::kDenseFrom - 1;
    Index index;
    std::map<std::uint32_t, unsigned> perGroup;
    std::size_t live = 0, leftBehind = 0;
    const auto &work = TarnPrivate::tableWork();
    const std::uint64_t rebuildsBefore = work.rebuilds.load();
    std::uint64_t rebuilds = rebuildsBefore;
    const std::vector<int> inserted = keysOf(Keys(keys), 300000);
    for (int key : inserted) {
        insert(index, key);
        const unsigned inGroup = ++perGroup[std::uint32_t(key) / Index::kGroupSize];
        if (inGroup < Index::kDenseFrom) {
            ++live;
        } else if (inGroup == Index::kDenseFrom) {
            live -= kLeftPerBlock;
            leftBehind += kLeftPerBlock;
        }
        const std::size_t behind = Layout::of(index).sparseKeys - live;
        if (behind > std::max(Index::kRebuildFrom, live + kLeftPerBlock) + kLeftPerBlock)
            QFAIL(qPrintable(QStringLiteral("%1 keys left behind beside %2 live ones").arg(behind).arg(live)));
        if (work.rebuilds.load() != rebuilds) {
            rebuilds = work.rebuilds.load();
            if (Layout::of(index).sparseSlots * 4 < std::max(live, Index::kRebuildFrom) * 5)
                QFAIL(qPrintable(QStringLiteral("rebuilt into %1 slots").arg(Layout::of(index).sparseSlots)));
        }
    }
    const std::uint64_t made = rebuilds - rebuildsBefore;
    QVERIFY(made >= 1);
    QVERIFY2(made <= leftBehind / Index::kRebuildFrom, qPrintable(QString::number(made)));
    for (std::size_t i = 0; i < inserted.size(); i += 7)
        QCOMPARE(*index.find(inserted[i]), valueOf(inserted[i]));
}

void TestGroupedIndex::preparedInsertionAllocatesNothing()
{
    // Each kind of insertion: into the sparse table, the one that makes a block (in the window
    // and beyond it), into a block, and one that needs a new page of blocks.
    Index index;
    const auto &work = TarnPrivate::tableWork();
    for (int key : keysOf(Keys::Mixed, 6000)) {
        const Index::Prepared prepared = index.prepareFor(key);
        const std::uint64_t bytes = work.bytes.load();
        const std::size_t blocks = Layout::of(index).denseGroups;
        index.insertPrepared(prepared, valueOf(key));
        QCOMPARE(work.bytes.load(), bytes);
        QVERIFY(Layout::of(index).denseGroups <= blocks + 1);
    }
}

#ifdef TARN_FAILING_ALLOC
void TestGroupedIndex::failedPreparationChangesNothing()
{
    // Every allocation of a preparation fails in turn, for each kind of insertion: the index
    // answers as before, takes the key on a retry, and frees what the failure left.
    const std::vector<int> keys = keysOf(Keys::Mixed, 3000);
    Index index;
    std::map<int, QString> map;
    QString why;
    for (int key : keys) {
        for (long n = 1;; ++n) {
            const long before = FailingAlloc::liveBlocks();
            bool threw = false;
            {
                Index attempt(index);
                FailingAlloc::failAt(n);
                try {
                    static_cast<void>(attempt.prepareFor(key));
                } catch (const std::bad_alloc &) {
                    threw = true;
                }
                FailingAlloc::failAt(0);
                if (threw) {
                    QVERIFY2(answersAsTheMap(attempt, map, &why), qPrintable(why));
                    insert(attempt, key);
                    std::map<int, QString> more = map;
                    more.emplace(key, valueOf(key));
                    QVERIFY2(answersAsTheMap(attempt, more, &why), qPrintable(why));
                }
            }
            QCOMPARE(FailingAlloc::liveBlocks(), before);
            if (!threw)
                break;
        }
        insert(index, key);
        map.emplace(key, valueOf(key));
    }
}
#endif

QTEST_GUILESS_MAIN(TestGroupedIndex)
#include "tst_groupedindex.moc"
