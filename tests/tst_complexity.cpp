// SPDX-License-Identifier: MIT
// The work of the registry's indexes per operation, counted (slots read, keys moved, bytes of slot
// arrays allocated), not timed: for every order of EDO IDs and every kind of owner ID, including
// sequences built against the tables' own rules, registration and both lookups stay within a
// constant per operation at 10^5 inputs. A cliff (work that grows with the input) fails here.
#include "common/collidingowners.h"
#include "common/idorders.h"
#include "registry/groupedindex_p.h"
#include "registry/inthash_test_p.h"

#include "TarnDataService.h"

#include <QString>
#include <QTest>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

using Access = TarnPrivate::IntHashTableTestAccess;

namespace {

constexpr int kInputs = 100000;

struct Counts {
    double probes;
    double moves;
    double bytes;
    double rebuilds;
};

Counts countsNow()
{
    const auto &work = TarnPrivate::tableWork();
    return {
        double(work.probes.load()), double(work.moves.load()), double(work.bytes.load()), double(work.rebuilds.load())};
}

Counts perOperation(const Counts &before, int operations)
{
    const Counts now = countsNow();
    return {(now.probes - before.probes) / operations, (now.moves - before.moves) / operations,
        (now.bytes - before.bytes) / operations, (now.rebuilds - before.rebuilds) / operations};
}

// n keys whose home slot under the process's seed lies in the first 1/256 of any table: at every
// size they aim at the same small part of the slot array (the top 8 bits of their hash are zero).
std::vector<int> keysAimedAtTheFront(int n, int from)
{
    std::vector<int> keys;
    const TarnPrivate::HashSeed seed = TarnPrivate::processHashSeed();
    for (int k = from; int(keys.size()) < n; ++k) {
        if ((TarnPrivate::mix64(std::uint64_t(std::uint32_t(k)) ^ seed) >> 56) == 0)
            keys.push_back(k);
    }
    return keys;
}

enum class Owner { Ascending, Shuffled, UnkeyedCollisions, AimedAtTheFront, OneOwner };

// The EDO IDs of a row: a layout of the shared list (tests/common/idorders.h), or kAimed.
constexpr int kAimed = -1;

std::vector<int> edoIDs(int layout)
{
    // Keys aimed at the front of the table under the process's seed: white-box, so here.
    if (layout == kAimed)
        return keysAimedAtTheFront(kInputs, 0);
    return IdOrders::ids(IdOrders::Layout(layout), kInputs, 11);
}

std::vector<QString> ownerIDs(Owner kind)
{
    std::vector<QString> owners;
    owners.reserve(kInputs);
    switch (kind) {
    case Owner::Ascending:
    case Owner::Shuffled:
        for (int i = 0; i < kInputs; ++i)
            owners.push_back(QString::number(kInputs + i));
        if (kind == Owner::Shuffled)
            std::shuffle(owners.begin(), owners.end(), std::mt19937(12));
        break;
    case Owner::UnkeyedCollisions:
        // 2^17 texts that all shared one hash under the earlier unkeyed text hash.
        owners = collidingOwnerIDs(17);
        owners.resize(kInputs);
        break;
    case Owner::AimedAtTheFront: {
        // Owner IDs whose slot in the owner index, under the process's seed, lies in its first
        // 1/256 at every size.
        const TarnPrivate::HashSeed seed = TarnPrivate::processHashSeed();
        for (int i = 0; int(owners.size()) < kInputs; ++i) {
            const QString owner = QString::number(i);
            const int hash = TarnPrivate::hashText(owner.constData(), std::size_t(owner.size()));
            if ((TarnPrivate::mix64(std::uint64_t(std::uint32_t(hash)) ^ seed) >> 56) == 0)
                owners.push_back(owner);
        }
        break;
    }
    case Owner::OneOwner:
        // One owner with a long list: its repeat check goes through a membership set.
        owners.assign(kInputs, QStringLiteral("812"));
        break;
    }
    return owners;
}

} // namespace

class TestComplexity : public QObject
{
    Q_OBJECT
private slots:
    // The process-wide registry first: making it draws the text hash's key, which the tests
    // that hash owner IDs themselves use.
    void initTestCase() { TarnIDManager::getInstance(); }
    void workPerOperationIsBounded_data();
    void workPerOperationIsBounded();
    void relationsAndAttachmentsAreBounded();
};

void TestComplexity::workPerOperationIsBounded_data()
{
    QTest::addColumn<int>("edo");
    QTest::addColumn<int>("owner");
    // Every layout of the shared list, with owners ascending; then the owners' own kinds.
    for (const IdOrders::Described &layout : IdOrders::kLayouts) {
        QTest::newRow(qPrintable(QStringLiteral("EDO IDs %1").arg(QLatin1String(layout.description))))
            << int(layout.layout) << int(Owner::Ascending);
    }
    const int shuffled = int(IdOrders::Layout::Shuffled), ascending = int(IdOrders::Layout::Ascending);
    QTest::newRow("EDO IDs aimed at the front of the table under its seed") << kAimed << int(Owner::Ascending);
    QTest::newRow("owners shuffled, EDO IDs shuffled") << shuffled << int(Owner::Shuffled);
    QTest::newRow("owner IDs with equal unkeyed hashes") << ascending << int(Owner::UnkeyedCollisions);
    QTest::newRow("owner IDs aimed at the front of the owner index under its seed")
        << ascending << int(Owner::AimedAtTheFront);
    QTest::newRow("one owner with every EDO ID, shuffled") << shuffled << int(Owner::OneOwner);
}

void TestComplexity::workPerOperationIsBounded()
{
    QFETCH(int, edo);
    QFETCH(int, owner);
    const std::vector<int> ids = edoIDs(edo);
    const std::vector<QString> owners = ownerIDs(Owner(owner));
    QCOMPARE(ids.size(), owners.size());

    TarnIDManager registry(*TarnIDManager::getInstance());
    const Counts start = countsNow();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        registry.addEdoKey(owners[i], ids[i]);
        // The bounds below hold at every size: checked as the count doubles, so that work which
        // grows with the registry (a quadratic cliff) fails within the first few thousand
        // registrations instead of running for hours. Just after a growth the moves so far may
        // reach twice their bound at the end.
        const std::size_t done = i + 1;
        if (done >= 4096 && (done & (done - 1)) == 0) {
            const Counts sofar = perOperation(start, int(done));
            QVERIFY2(sofar.probes <= 48,
                qPrintable(QStringLiteral("%1 slots read per registration after %2").arg(sofar.probes).arg(done)));
            QVERIFY2(sofar.moves <= 16,
                qPrintable(QStringLiteral("%1 keys moved per registration after %2").arg(sofar.moves).arg(done)));
        }
    }
    const Counts registration = perOperation(start, kInputs);

    // Each insertion probes a few slots in each index (and at most 128): in the reverse index up
    // to eight lookups in its tables for an ID outside the window, or a share of the 64 lookups
    // that give a group its block and of the rebuilds that drop the keys a block took from the
    // sparse table (16 IDs to each group, where every 16th registration makes a block, reads
    // about 40). Growth moves each key about three times in all (the tables grow by half past
    // 8192 slots) and allocates about three slot arrays' worth of its final size; reseeds under
    // keys aimed at one seed add one move per key.
    QVERIFY2(registration.probes <= 48, qPrintable(QStringLiteral("%1 slots read").arg(registration.probes)));
    QVERIFY2(registration.moves <= 8, qPrintable(QStringLiteral("%1 keys moved").arg(registration.moves)));
    // A rebuild of the reverse index's sparse table drops at least kRebuildFrom keys that groups
    // left there as they got their blocks, and no registration leaves more than one on average
    // (sixteen IDs to each group leave fifteen for every sixteen registrations).
    constexpr double kRebuildFrom = double(TarnPrivate::GroupedIndex<int>::kRebuildFrom);
    QVERIFY2(registration.rebuilds * kRebuildFrom <= 1.0,
        qPrintable(QStringLiteral("%1 rebuilds per registration").arg(registration.rebuilds)));
    if (IdOrders::Layout(edo) == IdOrders::Layout::SixteenPerGroup)
        QVERIFY(registration.rebuilds > 0);
#ifndef _GLIBCXX_DEBUG // whose checked iterators, the indexes' values with Qt 6, are far larger
    QVERIFY2(registration.bytes <= 320, qPrintable(QStringLiteral("%1 bytes").arg(registration.bytes)));
#endif

    const Counts beforeLookups = countsNow();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The smallest owner holding each ID is known; the checks sample it.
        const QString found = registry.getEdoRevitIDbyEdoID(ids[i], false);
        if (i % 997 == 0 && Owner(owner) != Owner::OneOwner)
            QCOMPARE(found, owners[i]);
        QVERIFY(!found.isNull());
        if (i % 997 == 0 && Owner(owner) != Owner::OneOwner)
            QCOMPARE(registry.getEdoIDsbyOwnerID(owners[i]), QVector<int>{ids[i]});
        else if (Owner(owner) != Owner::OneOwner)
            registry.getEdoIDsbyOwnerID(owners[i]);
    }
    const Counts lookups = perOperation(beforeLookups, kInputs);
    qInfo("per registration: %.2f slots read, %.2f keys moved, %.0f bytes; per pair of lookups: %.2f slots read",
        registration.probes, registration.moves, registration.bytes, lookups.probes);
    QVERIFY2(lookups.probes <= 8, qPrintable(QStringLiteral("%1 slots read per lookup pair").arg(lookups.probes)));
    QCOMPARE(lookups.moves, 0.0);
    QCOMPARE(lookups.bytes, 0.0);
    if (Owner(owner) == Owner::OneOwner)
        QCOMPARE(registry.getEdoIDsbyOwnerID(owners[0]).size(), kInputs);
}

// Long relation and attachment lists keep membership sets: the repeat check of each append is a
// probe, not a scan, whatever the order of the IDs.
void TestComplexity::relationsAndAttachmentsAreBounded()
{
    TarnIDManager registry(*TarnIDManager::getInstance());
    std::vector<int> ids = edoIDs(kAimed);
    const Counts start = countsNow();
    for (int id : ids) {
        registry.addRelationKey(1, id);
        registry.addAttachKey(2, id);
    }
    for (int id : ids)
        registry.addRelationKey(1, id); // every one a repeat
    const Counts work = perOperation(start, 3 * kInputs);
    QVERIFY2(work.probes <= 20, qPrintable(QStringLiteral("%1 slots read").arg(work.probes)));
    QVERIFY2(work.moves <= 8, qPrintable(QStringLiteral("%1 keys moved").arg(work.moves)));
    QCOMPARE(registry.getAttachsByRoomID(2).size(), kInputs);
}

QTEST_GUILESS_MAIN(TestComplexity)
#include "tst_complexity.moc"
