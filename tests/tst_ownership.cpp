// SPDX-License-Identifier: MIT
// Room-record ownership: every record a registry accepts is deleted exactly once, when the last
// registry holding it goes away or drops it by copy assignment, and never before; records that
// were refused are never deleted by the library.
//
#include "recordwatch.h"
#include "testsupport.h"

#include <QTest>

using RecordWatch::deleted;
using RecordWatch::watchedRecord;

// Each test makes records with watchedRecord(), hands them to registries through addRoomInfo(),
// and compares the deleted() counts before and after a registry is destroyed or assigned over.
// Where a registry is a local, an inner block fixes the moment it dies, so the counts can be read
// right after it. The counts and the deletion order live in RecordWatch and are shared by the
// tests, so cleanup() has to clear them in between.
class TestOwnership : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void destructionDeletesAcceptedRecordsOnce();
    void recordsSharedByTwoRegistries_data();
    void recordsSharedByTwoRegistries();
    void recordAddedAfterCopyBelongsToItsRegistry();
    void copyAssignmentDropsReplacedRecords();
    void selfAssignmentKeepsRecords();
    void recordsDeletedInRoomOrder();
};

// Qt Test runs this slot after every test function and data row, even one that a failed check left
// early. recordsDeletedInRoomOrder() relies on it: its ranks start at 1 although earlier tests
// deleted records too.
void TestOwnership::cleanup()
{
    RecordWatch::reset();
}

void TestOwnership::destructionDeletesAcceptedRecordsOnce()
{
    TarnRoomInfo *twice = watchedRecord(1);
    TarnRoomInfo *refused = watchedRecord(1);
    TarnRoomInfo *afterNull = watchedRecord(3);
    TarnRoomInfo *single = watchedRecord(4);
    {
        TarnIDManager r = TestSupport::freshRegistry();
        r.addRoomInfo(1, twice);
        r.addRoomInfo(2, twice); // the same record under a second room counts once
        // Room 1 already holds a record, so the first one stays and this one remains the caller's.
        r.addRoomInfo(1, refused);
        // A null pointer still takes the room: the record offered for room 3 next is refused, and
        // its count stays 0 after the registry dies.
        r.addRoomInfo(3, nullptr);
        r.addRoomInfo(3, afterNull);
        r.addRoomInfo(4, single);
        QCOMPARE(deleted(twice), 0);
        QCOMPARE(deleted(single), 0);
    }
    QCOMPARE(deleted(twice), 1);
    QCOMPARE(deleted(single), 1);
    QCOMPARE(deleted(refused), 0);
    QCOMPARE(deleted(afterNull), 0);

    {
        TarnIDManager empty = TestSupport::freshRegistry();
        Q_UNUSED(empty);
    }
    QCOMPARE(deleted(refused), 0);
}

void TestOwnership::recordsSharedByTwoRegistries_data()
{
    QTest::addColumn<bool>("copied");
    QTest::addColumn<bool>("secondDiesFirst");
    QTest::newRow("copy dies before its source") << true << true;
    QTest::newRow("copy outlives its source") << true << false;
    QTest::newRow("same record given to two registries, the first dies first") << false << false;
    QTest::newRow("same record given to two registries, the second dies first") << false << true;
}

// A record held by two registries (a copy and its source, or two registries given the same
// pointer) outlives the first of them to die and is deleted once with the second.
void TestOwnership::recordsSharedByTwoRegistries()
{
    QFETCH(bool, copied);
    QFETCH(bool, secondDiesFirst);
    TarnRoomInfo *record = watchedRecord(7);

    // On the heap, either registry can be deleted first; two locals would always die in reverse
    // order of declaration.
    auto *first = new TarnIDManager(TestSupport::freshRegistry());
    first->addRoomInfo(7, record);
    // The null entry takes copying and destruction through a room without a record.
    first->addRoomInfo(8, nullptr);
    TarnIDManager *second = nullptr;
    if (copied) {
        second = new TarnIDManager(*first);
    } else {
        second = new TarnIDManager(TestSupport::freshRegistry());
        second->addRoomInfo(6, record);
    }

    TarnIDManager *dying = secondDiesFirst ? second : first;
    TarnIDManager *last = secondDiesFirst ? first : second;
    // The survivor holds the record under room 6 only if it is the separately filled second
    // registry. With copied and secondDiesFirst both false, first dies and the lookup uses 6; in
    // the other three rows it uses 7.
    const int lastRoom = last == second && !copied ? 6 : 7;
    delete dying;
    QCOMPARE(deleted(record), 0);
    QCOMPARE(last->getRoomInfoByID(lastRoom), record);
    // Reading the fields goes through the pointer, which the address comparison above does not, so
    // a record freed too early can show here.
    QCOMPARE(last->getRoomInfoByID(lastRoom)->name, QStringLiteral("Room 7"));
    QCOMPARE(last->getRoomInfoByID(lastRoom)->roomID, 7);
    delete last;
    QCOMPARE(deleted(record), 1);
}

void TestOwnership::recordAddedAfterCopyBelongsToItsRegistry()
{
    TarnRoomInfo *shared = watchedRecord(1);
    TarnRoomInfo *sourceOnly = watchedRecord(2);
    TarnRoomInfo *copyOnly = watchedRecord(3);

    TarnIDManager copy = TestSupport::freshRegistry();
    {
        TarnIDManager source = TestSupport::freshRegistry();
        source.addRoomInfo(1, shared);
        // From here both registries hold the shared record, but later additions reach only the
        // registry they are made on.
        copy = source;
        source.addRoomInfo(2, sourceOnly);
        copy.addRoomInfo(3, copyOnly);
        QCOMPARE(copy.getRoomInfoByID(2), nullptr);
    }
    QCOMPARE(deleted(sourceOnly), 1);
    QCOMPARE(deleted(shared), 0);
    QCOMPARE(deleted(copyOnly), 0);

    // Assigning an empty registry removes the last holder of both remaining records, so they go
    // now and not at the end of the test.
    copy = TestSupport::freshRegistry();
    QCOMPARE(deleted(shared), 1);
    QCOMPARE(deleted(copyOnly), 1);
}

void TestOwnership::copyAssignmentDropsReplacedRecords()
{
    TarnRoomInfo *kept = watchedRecord(1);
    TarnRoomInfo *replaced = watchedRecord(2);
    TarnRoomInfo *incoming = watchedRecord(3);

    TarnIDManager source = TestSupport::freshRegistry();
    source.addRoomInfo(1, kept);
    source.addRoomInfo(3, incoming);
    {
        TarnIDManager target = TestSupport::freshRegistry();
        target.addRoomInfo(1, kept);
        target.addRoomInfo(2, replaced);

        // Target goes from rooms 1 and 2 to rooms 1 and 3. Only the record of room 2 loses its
        // last holder; the one in room 1 is in both the old and the new contents.
        target = source;
        QCOMPARE(deleted(replaced), 1);
        QCOMPARE(deleted(kept), 0);
        QCOMPARE(target.getRoomInfoByID(3), incoming);
    }
    QCOMPARE(deleted(kept), 0);
    QCOMPARE(deleted(incoming), 0);
    QCOMPARE(source.getRoomInfoByID(1)->name, QStringLiteral("Room 1"));
}

void TestOwnership::selfAssignmentKeepsRecords()
{
    TarnRoomInfo *record = watchedRecord(1);
    {
        TarnIDManager r = TestSupport::freshRegistry();
        r.addRoomInfo(1, record);
        const TarnIDManager &self = r;
        r = self;
        // This registry is the sole holder, so letting go of the old records before taking the new
        // ones would have deleted the record here.
        QCOMPARE(deleted(record), 0);
        QCOMPARE(r.getRoomInfoByID(1), record);
    }
    QCOMPARE(deleted(record), 1);
}

// At destruction the records go in ascending room order, whatever order they came in, and one
// stored under two rooms goes at the first of them.
void TestOwnership::recordsDeletedInRoomOrder()
{
    TarnRoomInfo *room9 = watchedRecord(9);
    TarnRoomInfo *room2 = watchedRecord(2);
    TarnRoomInfo *rooms5and1 = watchedRecord(5);
    TarnRoomInfo *room3 = watchedRecord(3);
    {
        TarnIDManager r = TestSupport::freshRegistry();
        r.addRoomInfo(9, room9);
        r.addRoomInfo(5, rooms5and1);
        r.addRoomInfo(2, room2);
        r.addRoomInfo(3, room3);
        r.addRoomInfo(1, rooms5and1);
    }
    if (RecordWatch::deletionRank(room9) < 0)
        QSKIP("this platform's record watch cannot tell the order of deletions");
    // Rooms are visited as 1, 2, 3, 5, 9. The shared record goes at room 1, and room 5 adds no
    // deletion, which leaves rank 4 for room 9.
    QCOMPARE(RecordWatch::deletionRank(rooms5and1), 1);
    QCOMPARE(RecordWatch::deletionRank(room2), 2);
    QCOMPARE(RecordWatch::deletionRank(room3), 3);
    QCOMPARE(RecordWatch::deletionRank(room9), 4);
    QCOMPARE(deleted(rooms5and1), 1);
}

QTEST_GUILESS_MAIN(TestOwnership)
#include "tst_ownership.moc"
