// SPDX-License-Identifier: MIT
// Registration rules, orderings and lookups of the registry, and the value semantics of copies.
#include "testsupport.h"

#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using TestSupport::applyScript;
using TestSupport::freshRegistry;

// Drives the registry through its public calls and compares the answers with expected values, so
// the registration rules, the result order and the independence of copies are all pinned from
// outside. The table-driven tests come in pairs: the slot ending in _data supplies a script, a key
// and the expected answer, and Qt Test runs its partner once per row on a registry of its own. The
// other tests call the add methods directly, where they need raw strings, record pointers or
// several registries side by side. They keep no state in the class, but two of them read the
// process-wide instance and expect it empty, so no test may register anything in it.
class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    void instanceIsSingleAndStartsEmpty();
    void longListsUnderOneNumberKeepApart();
    void ownersDifferingInOneUnitKeepApart();
    void rawOwnerIDsAreReadToTheirEnd();
    void edoIDsByOwner_data();
    void edoIDsByOwner();
    void allEdoIDsKeepEveryCall();
    void ownerOfEdo_data();
    void ownerOfEdo();
    void elementIDs_data();
    void elementIDs();
    void attachments_data();
    void attachments();
    void roomRecords();
    void copiesAreIndependent();
    void copyAssignment();
    void manyCopiesAtReusedAddresses();
    void returnedContainersAreCopies();
};

// Asks a registry without entries every kind of question, which fixes the "not found" answers that
// callers depend on: empty containers, -1 for an element ID, a null pointer for a room record.
void TestRegistry::instanceIsSingleAndStartsEmpty()
{
    TarnIDManager *first = TarnIDManager::getInstance();
    QVERIFY(first);
    QCOMPARE(TarnIDManager::getInstance(), first);

    // Reading through a const reference also makes the compiler check that the lookups can be
    // called on a const registry.
    const TarnIDManager &r = *first;
    QVERIFY(r.getAllEdoIDs().isEmpty());
    QVERIFY(r.getEdoIDsbyOwnerID(QStringLiteral("812")).isEmpty());
    QVERIFY(r.getEdoRevitIDbyEdoID(7, false).isEmpty());
    // isEmpty() is true for a null QString as well, so the line above cannot tell the two apart; a
    // missing owner must come back as an empty string that is not null.
    QVERIFY(!r.getEdoRevitIDbyEdoID(7, false).isNull());
    QCOMPARE(r.getElementIDbyOwnerID(QStringLiteral("812")), -1);
    QVERIFY(r.getAttachsByRoomID(3).isEmpty());
    QVERIFY(r.getAllRoomAttachsInfos().isEmpty());
    QVERIFY(r.getAllRoomInfos().isEmpty());
    QCOMPARE(r.getRoomInfoByID(3), nullptr);
}

// The rows fix how a result is gathered: each of the owner's own IDs is appended in registration
// order, followed directly by the IDs related to it. Only the related IDs are checked against what
// has been gathered so far.
void TestRegistry::edoIDsByOwner_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QVector<int>>("expected");

    QTest::newRow("typical run: related ID follows its EDO ID") << "edo 812 7; edo 812 9; rel 7 15"
                                                                << "812" << QVector<int>{7, 15, 9};
    QTest::newRow("repeated pair kept once") << "edo 812 7; edo 812 7"
                                             << "812" << QVector<int>{7};
    // Gathering 1 brings in its related 2 and 3, then the owner's own 2 is appended without a
    // repeat check, which gives 1, 2, 3, 2. Checking own IDs for repeats too would break this row.
    QTest::newRow("own ID brought in by a relation appears again") << "edo 812 1; edo 812 2; rel 1 2; rel 1 3"
                                                                   << "812" << QVector<int>{1, 2, 3, 2};
    QTest::newRow("relation to itself adds nothing") << "edo 812 5; rel 5 5"
                                                     << "812" << QVector<int>{5};
    // The mirror of the row above it but one: here 1 is already in the result when the relations
    // of 2 are followed, so it is dropped and only 4 is added.
    QTest::newRow("related ID already gathered is skipped") << "edo 812 1; edo 812 2; rel 2 1; rel 2 4"
                                                            << "812" << QVector<int>{1, 2, 4};
    QTest::newRow("relations followed one level only") << "edo 812 1; rel 1 2; rel 2 3"
                                                       << "812" << QVector<int>{1, 2};
    QTest::newRow("relation has a direction") << "edo 812 2; rel 1 2"
                                              << "812" << QVector<int>{2};
    QTest::newRow("repeated relation kept once") << "edo 812 1; rel 1 2; rel 1 2"
                                                 << "812" << QVector<int>{1, 2};
    QTest::newRow("registration order, not numeric order") << "edo 812 9; edo 812 3; edo 812 5"
                                                           << "812" << QVector<int>{9, 3, 5};
    QTest::newRow("unknown owner") << "edo 812 7; rel 7 8"
                                   << "813" << QVector<int>();
    QTest::newRow("owner IDs are case-sensitive") << "edo Ab 1"
                                                  << "ab" << QVector<int>();
    // In a script, '' stands for the empty owner ID, which is looked up here as an empty string.
    QTest::newRow("empty owner ID is an ordinary key") << "edo '' 4; rel 4 6"
                                                       << "" << QVector<int>{4, 6};
    // Long enough that the repeat check runs past a plain scan of the result.
    QString longScript;
    QVector<int> longExpected;
    for (int i = 0; i < 40; ++i) {
        // arg() replaces every occurrence of the lowest-numbered marker, so the first call fills
        // all three %1 at once. For i = 6 the piece reads "edo x 6; rel 6 7; rel 6 1001;".
        longScript += QStringLiteral("edo x %1; rel %1 %2; rel %1 %3;").arg(i).arg(i + 1).arg(1000 + i % 5);
        // The next ID is never gathered yet; each of the five shared IDs only the first time.
        longExpected << i << i + 1;
        // The result starts 0, 1, 1000, 1, 2, 1001: the own ID 1 appears again after the relation
        // of 0 brought it in. From i = 5 on, the shared ID (1000 again for 5) is already there, so
        // each round adds two values and the whole list has 85.
        if (i < 5)
            longExpected << 1000 + i;
    }
    QTest::newRow("long result keeps the repeat rule") << longScript << "x" << longExpected;
}

// Owner IDs of every length up to 20 units that differ in one unit (first, middle, last): each
// has its own list, shares an EDO ID without its registration counting as a repeat, and an ID
// differing in the same place finds nothing. Owner IDs are compared a word at a time, so the
// lengths cover each size of the part left over.
void TestRegistry::ownersDifferingInOneUnitKeepApart()
{
    for (int length = 1; length <= 20; ++length) {
        // Short lengths repeat a position (for length 1 all three are 0), which only runs the same
        // check again.
        for (const int at : {0, length / 2, length - 1}) {
            const QString a(length, QLatin1Char('x'));
            QString b = a;
            b[at] = QLatin1Char('y');
            QString c = a;
            c[at] = QLatin1Char('z');
            TarnIDManager r = freshRegistry();
            // b is registered first, so at the last call both owners are known and 7 is already
            // held by a. The list of b must still become 8, 7, while the owner found for 7 is a,
            // because x sorts before y.
            r.addEdoKey(b, 8);
            r.addEdoKey(a, 7);
            r.addEdoKey(b, 7); // a known owner, and another holds 7: not a repeat

            // The text is held in a named variable because constData() points into it and the
            // pointer is used by each check below.
            const QByteArray where = QStringLiteral("length %1, unit %2").arg(length).arg(at).toLatin1();
            QVERIFY2(r.getEdoIDsbyOwnerID(a) == QVector<int>{7}, where.constData());
            // The extra parentheses are needed: the preprocessor would otherwise take the comma
            // inside the braces as a separator between macro arguments.
            QVERIFY2((r.getEdoIDsbyOwnerID(b) == QVector<int>{8, 7}), where.constData());
            QVERIFY2(r.getEdoIDsbyOwnerID(c).isEmpty(), where.constData());
            QVERIFY2(r.getEdoRevitIDbyEdoID(7, false) == a, where.constData());
            QVERIFY2(r.getEdoRevitIDbyEdoID(8, false) == b, where.constData());
        }
    }
}

// Owner IDs over raw data (QString::fromRawData: no terminating null, and here whatever follows
// the text differs), of every length up to 12 units, so every size of the part a word-at-a-time
// comparison leaves over: the same text is one owner, whatever lies beyond it. Each buffer is an
// allocation of exactly its text, so that a read past the end shows under AddressSanitizer too.
void TestRegistry::rawOwnerIDsAreReadToTheirEnd()
{
    for (int length = 1; length <= 12; ++length) {
        const QString text = QString::number(123456789012LL).left(length);
        // fromRawData() makes a string that refers to the buffer instead of copying it. Both
        // buffers are declared before the strings and the registry, so they are destroyed after
        // them; keep that order.
        std::unique_ptr<QChar[]> exact(new QChar[std::size_t(length)]);
        std::copy(text.cbegin(), text.cend(), exact.get());
        // For length 3 the buffer holds 123BBBB and the string over it covers only 123, so a
        // comparison that reads one unit too far meets a B instead of a terminator.
        QVector<QChar> followed(length + 4, QLatin1Char('B'));
        std::copy(text.cbegin(), text.cend(), followed.begin());
        const QString a = QString::fromRawData(exact.get(), length);
        const QString b = QString::fromRawData(followed.constData(), length);

        // One text is registered through three strings with different storage. All three must land
        // in one list, and an element ID stored through b must be found through a.
        TarnIDManager r = freshRegistry();
        r.addEdoKey(a, 1);
        r.addEdoKey(b, 2);
        r.addEdoKey(text, 3);
        r.addEntKey(b, 40);
        const QByteArray where = QByteArray("length ") + QByteArray::number(length);
        QVERIFY2((r.getEdoIDsbyOwnerID(text) == QVector<int>{1, 2, 3}), where.constData());
        QVERIFY2((r.getEdoIDsbyOwnerID(a) == QVector<int>{1, 2, 3}), where.constData());
        QVERIFY2((r.getEdoIDsbyOwnerID(b) == QVector<int>{1, 2, 3}), where.constData());
        QVERIFY2(r.getEdoRevitIDbyEdoID(2, false) == text, where.constData());
        QVERIFY2(r.getElementIDbyOwnerID(a) == 40, where.constData());
    }
}

void TestRegistry::edoIDsByOwner()
{
    QFETCH(QString, script);
    QFETCH(QString, owner);
    QFETCH(QVector<int>, expected);

    TarnIDManager r = freshRegistry();
    applyScript(r, script);
    QCOMPARE(r.getEdoIDsbyOwnerID(owner), expected);
}

// The list of all EDO IDs records calls, not distinct pairs: the repeated "812 7" adds a second 7
// there, though an owner's own list keeps it once. The ID 6 is missing from it because only a
// relation names it, yet both owners of 5 get 6 in their results.
void TestRegistry::allEdoIDsKeepEveryCall()
{
    TarnIDManager r = freshRegistry();
    applyScript(r, QStringLiteral("edo 812 7; edo 812 7; edo 9 5; edo 10 5; rel 5 6"));
    QCOMPARE(r.getAllEdoIDs(), (QVector<int>{7, 7, 5, 5}));
    QCOMPARE(r.getEdoIDsbyOwnerID(QStringLiteral("9")), (QVector<int>{5, 6}));
    QCOMPARE(r.getEdoIDsbyOwnerID(QStringLiteral("10")), (QVector<int>{5, 6}));
}

// When several owners hold an ID, the answer is the smallest owner in text order, whatever the
// order of registration. With the strip flag set, each -1_ is removed from the owner ID before it
// is returned.
void TestRegistry::ownerOfEdo_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("edo");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<QString>("expected");

    QTest::newRow("typical run") << "edo 812 7; edo 812 9; rel 7 15" << 9 << false << "812";
    QTest::newRow("ID named only by a relation") << "edo 812 7; rel 7 15" << 15 << false << "";
    QTest::newRow("never registered") << "edo 812 7" << 8 << false << "";
    // Owner IDs compare as text, not as numbers: 1 sorts before 9, so "10" comes ahead of "9".
    QTest::newRow("smallest owner in text order") << "edo 9 5; edo 10 5" << 5 << false << "10";
    QTest::newRow("smaller owner registered later wins") << "edo b 5; edo a 5" << 5 << false << "a";
    QTest::newRow("upper case before lower case") << "edo a 5; edo B 5" << 5 << false << "B";
    QTest::newRow("leading -1_ stripped") << "edo -1_345 4" << 4 << true << "345";
    QTest::newRow("every -1_ stripped") << "edo 12-1_3-1_ 4" << 4 << true << "123";
    QTest::newRow("-1_ kept without stripping") << "edo -1_345 4" << 4 << false << "-1_345";
    QTest::newRow("stripping is case-sensitive and exact") << "edo -1-_x-1_ 4" << 4 << true << "-1-_x";
    QTest::newRow("stripped to nothing") << "edo -1_ 4" << 4 << true << "";
    // The only match in -1-1__ starts at the third character; removing it joins the leading -1 to
    // the last underscore. A removal repeated until nothing matches would return an empty string
    // instead.
    QTest::newRow("one left-to-right pass: a -1_ the removal forms stays") << "edo -1-1__ 4" << 4 << true << "-1_";
    // The answer is the same as for an ID that was never registered, so a caller cannot tell an
    // empty owner ID from a missing one by this lookup.
    QTest::newRow("empty owner ID") << "edo '' 4" << 4 << false << "";
    QTest::newRow("empty owner ID sorts first") << "edo 1 4; edo '' 4" << 4 << false << "";
}

void TestRegistry::ownerOfEdo()
{
    QFETCH(QString, script);
    QFETCH(int, edo);
    QFETCH(bool, strip);
    QFETCH(QString, expected);

    TarnIDManager r = freshRegistry();
    applyScript(r, script);
    const QString owner = r.getEdoRevitIDbyEdoID(edo, strip);
    QCOMPARE(owner, expected);
    // QCOMPARE treats a null and an empty QString as equal, so the null case needs a check of its
    // own.
    QVERIFY2(!owner.isNull(), "an empty result is the empty string, not a null one");
}

// An owner has one element ID at a time, and the lookup answers -1 when there is none.
void TestRegistry::elementIDs_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<int>("expected");

    QTest::newRow("registered") << "ent 812 3"
                                << "812" << 3;
    QTest::newRow("later registration overwrites") << "ent 812 3; ent 812 4"
                                                   << "812" << 4;
    QTest::newRow("unknown owner") << "ent 812 3"
                                   << "81" << -1;
    QTest::newRow("independent of EDO registrations") << "edo 812 3"
                                                      << "812" << -1;
    // -1 is accepted as a value but is also the "not found" answer, so the lookup alone cannot
    // show whether it was stored.
    QTest::newRow("-1 stored looks like missing") << "ent 812 -1"
                                                  << "812" << -1;
}

void TestRegistry::elementIDs()
{
    QFETCH(QString, script);
    QFETCH(QString, owner);
    QFETCH(int, expected);

    TarnIDManager r = freshRegistry();
    applyScript(r, script);
    QCOMPARE(r.getElementIDbyOwnerID(owner), expected);
}

// Attachments are kept per room in registration order, and a repeat is refused only within the
// same room.
void TestRegistry::attachments_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("room");
    QTest::addColumn<QVector<int>>("expected");

    QTest::newRow("repeat skipped, order kept") << "attach 3 40; attach 3 40; attach 3 41" << 3 << QVector<int>{40, 41};
    QTest::newRow("registration order") << "attach 3 9; attach 3 2" << 3 << QVector<int>{9, 2};
    QTest::newRow("unknown room") << "attach 3 40" << 4 << QVector<int>();
    QTest::newRow("rooms are separate") << "attach 3 40; attach 4 40" << 4 << QVector<int>{40};
}

void TestRegistry::attachments()
{
    QFETCH(QString, script);
    QFETCH(int, room);
    QFETCH(QVector<int>, expected);

    TarnIDManager r = freshRegistry();
    applyScript(r, script);
    QCOMPARE(r.getAttachsByRoomID(room), expected);
}

// The first call for a room decides its entry, even when it stores null. The registry deletes the
// records it accepts, so those are made with new and not deleted here.
void TestRegistry::roomRecords()
{
    TarnIDManager r = freshRegistry();
    auto *first = new TarnRoomInfo{3, 1, QStringLiteral("Hall")};
    // This record can live on the stack only because the registry refuses it; a registry that took
    // it would later delete an object that was never allocated.
    TarnRoomInfo second{3, 2, QStringLiteral("Not taken")};
    auto *later = new TarnRoomInfo{5, 1, QStringLiteral("Store")};

    r.addRoomInfo(3, first);
    r.addRoomInfo(3, &second); // refused: room 3 keeps its first record
    r.addRoomInfo(4, nullptr);
    r.addRoomInfo(4, later); // refused: room 4 holds null
    // A refused record stays the caller's, so the same pointer can be handed over again for room 1
    // on the next line and is stored just once.
    r.addRoomInfo(1, later);
    r.addAttachKey(9, 90);

    QCOMPARE(r.getRoomInfoByID(3), first);
    QCOMPARE(r.getRoomInfoByID(4), nullptr);
    QCOMPARE(r.getRoomInfoByID(1), later);
    QCOMPARE(r.getRoomInfoByID(2), nullptr);
    // The lookup answers null both for room 4, which holds null, and for room 2, which has no
    // entry. Only the keys tell them apart.
    QCOMPARE(r.getAllRoomInfos().keys(), (QList<int>{1, 3, 4}));
    QVERIFY2(r.getAttachsByRoomID(3).isEmpty(), "a record brings no attachments");
    QCOMPARE(r.getAllRoomAttachsInfos().keys(), QList<int>{9});
}

void TestRegistry::copiesAreIndependent()
{
    TarnIDManager source = freshRegistry();
    applyScript(source, QStringLiteral("edo 812 7; rel 7 15; ent 812 3; attach 3 40"));

    TarnIDManager copy(source);
    QCOMPARE(copy.getEdoIDsbyOwnerID(QStringLiteral("812")), (QVector<int>{7, 15}));
    QCOMPARE(copy.getEdoRevitIDbyEdoID(7, false), QStringLiteral("812"));

    // Both sides change after the copy, so data still shared would show in either direction. The
    // source gains "1" as an owner of 7, which sorts before "812", while the copy must go on
    // answering "812".
    applyScript(source, QStringLiteral("edo 812 9; edo 1 7; ent 812 4; attach 3 41"));
    applyScript(copy, QStringLiteral("edo 813 8; rel 7 16"));

    QCOMPARE(source.getEdoIDsbyOwnerID(QStringLiteral("812")), (QVector<int>{7, 15, 9}));
    QCOMPARE(copy.getEdoIDsbyOwnerID(QStringLiteral("812")), (QVector<int>{7, 15, 16}));
    QCOMPARE(source.getEdoRevitIDbyEdoID(7, false), QStringLiteral("1"));
    QCOMPARE(copy.getEdoRevitIDbyEdoID(7, false), QStringLiteral("812"));
    QCOMPARE(source.getEdoRevitIDbyEdoID(8, false), QString());
    QCOMPARE(copy.getEdoRevitIDbyEdoID(8, false), QStringLiteral("813"));
    QCOMPARE(source.getElementIDbyOwnerID(QStringLiteral("812")), 4);
    QCOMPARE(copy.getElementIDbyOwnerID(QStringLiteral("812")), 3);
    QCOMPARE(source.getAttachsByRoomID(3), (QVector<int>{40, 41}));
    QCOMPARE(copy.getAttachsByRoomID(3), QVector<int>{40});
    QCOMPARE(source.getAllEdoIDs(), (QVector<int>{7, 9, 7}));
    QCOMPARE(copy.getAllEdoIDs(), (QVector<int>{7, 8}));
    QVERIFY2(TarnIDManager::getInstance()->getAllEdoIDs().isEmpty(), "copies never write through");
}

// Assignment replaces what the target held and does not merge: the owner, the EDO ID and the
// attachments that b had before must all be gone, from the lookup by EDO ID as well as from the
// lists.
void TestRegistry::copyAssignment()
{
    TarnIDManager a = freshRegistry();
    TarnIDManager b = freshRegistry();
    applyScript(a, QStringLiteral("edo 1 10; ent 1 5"));
    applyScript(b, QStringLiteral("edo 2 20; attach 7 70"));

    TarnIDManager &result = (b = a);
    QCOMPARE(&result, &b);
    QCOMPARE(b.getEdoIDsbyOwnerID(QStringLiteral("1")), QVector<int>{10});
    QVERIFY(b.getEdoIDsbyOwnerID(QStringLiteral("2")).isEmpty());
    QCOMPARE(b.getEdoRevitIDbyEdoID(20, false), QString());
    QVERIFY(b.getAllRoomAttachsInfos().isEmpty());

    // "0" sorts before "1", so b now answers "0" for ID 10. An a that still answers "1" shows that
    // the two do not share their lookup data after the assignment.
    applyScript(b, QStringLiteral("edo 0 10"));
    QCOMPARE(a.getEdoRevitIDbyEdoID(10, false), QStringLiteral("1"));
    QCOMPARE(b.getEdoRevitIDbyEdoID(10, false), QStringLiteral("0"));

    const TarnIDManager &self = a;
    // An assignment that cleared its target before reading the source would lose everything here.
    a = self;
    QCOMPARE(a.getEdoIDsbyOwnerID(QStringLiteral("1")), QVector<int>{10});
    QCOMPARE(a.getElementIDbyOwnerID(QStringLiteral("1")), 5);
}

void TestRegistry::manyCopiesAtReusedAddresses()
{
    // Many copies, and new ones made at the addresses of destroyed ones (the side table finds a
    // registry's indexes by its address): each answers with its own entries only.
    constexpr int kCopies = 700;
    // The vector gets its full size at once and never grows, so each optional stays where it is
    // and a registry emplaced after reset() sits at the address of the destroyed one.
    std::vector<std::optional<TarnIDManager>> copies(kCopies);
    std::vector<QString> owners(kCopies);
    auto make = [&](int i, int generation) {
        copies[std::size_t(i)].emplace(freshRegistry());
        owners[std::size_t(i)] = QStringLiteral("g%1c%2").arg(generation).arg(i);
        copies[std::size_t(i)]->addEdoKey(owners[std::size_t(i)], i);
    };
    for (int i = 0; i < kCopies; ++i)
        make(i, 0);
    for (int generation = 1; generation <= 3; ++generation) {
        // Odd places are renewed in generations 1 and 3 and even ones in generation 2, so new
        // registries always stand between older ones. At the end the odd owners begin with g3 and
        // the even ones with g2.
        for (int i = generation % 2; i < kCopies; i += 2) {
            copies[std::size_t(i)].reset();
            make(i, generation);
        }
        for (int i = kCopies - 1; i >= 0; --i) {
            const TarnIDManager &r = *copies[std::size_t(i)];
            QCOMPARE(r.getEdoRevitIDbyEdoID(i, false), owners[std::size_t(i)]);
            // Asks for an ID that only a neighbouring registry holds, so an index found for the
            // wrong address would answer. Place 0 has no lower neighbour and uses 1, since no
            // registry holds -1.
            QCOMPARE(r.getEdoRevitIDbyEdoID(i == 0 ? 1 : i - 1, false), QString());
            QCOMPARE(r.getEdoIDsbyOwnerID(owners[std::size_t(i)]), QVector<int>{i});
        }
    }
}

// Changes each returned container and then reads the registry again. Qt containers may share their
// data until one is written to, so the writes are what put the separation to the test.
void TestRegistry::returnedContainersAreCopies()
{
    TarnIDManager r = freshRegistry();
    applyScript(r, QStringLiteral("edo 812 7; attach 3 40"));
    auto *record = new TarnRoomInfo{3, 0, QStringLiteral("Hall")};
    r.addRoomInfo(3, record);

    QVector<int> ids = r.getEdoIDsbyOwnerID(QStringLiteral("812"));
    ids.append(99);
    QVector<int> all = r.getAllEdoIDs();
    all[0] = 99;
    QVector<int> attachs = r.getAttachsByRoomID(3);
    attachs.append(99);
    QMap<int, QVector<int>> allAttachs = r.getAllRoomAttachsInfos();
    allAttachs[3].append(99);
    allAttachs.insert(4, {1});
    QMap<int, TarnRoomInfo *> rooms = r.getAllRoomInfos();
    rooms.insert(4, nullptr);
    // Only the pointer in the returned map is cleared. The maps hold plain pointers, so the record
    // itself is not copied and still belongs to the registry.
    rooms[3] = nullptr;

    QCOMPARE(r.getEdoIDsbyOwnerID(QStringLiteral("812")), QVector<int>{7});
    QCOMPARE(r.getAllEdoIDs(), QVector<int>{7});
    QCOMPARE(r.getAttachsByRoomID(3), QVector<int>{40});
    QCOMPARE(r.getAllRoomAttachsInfos().keys(), QList<int>{3});
    QCOMPARE(r.getAllRoomInfos().keys(), QList<int>{3});
    QCOMPARE(r.getRoomInfoByID(3), record);
}

// A relation list and an attachment list under the same number, both long enough to check
// repeats through a membership set: each list's check asks its own set, so a value in one list
// is new to the other, and a repeat within a list is still refused.
void TestRegistry::longListsUnderOneNumberKeepApart()
{
    TarnIDManager r = freshRegistry();
    r.addEdoKey(QStringLiteral("owner"), 7);
    // The expected result begins with 7, the owner's own ID, and its related IDs follow it.
    QVector<int> related{7}, attached;
    for (int i = 0; i < 40; ++i) {
        r.addRelationKey(7, 1000 + i);
        r.addAttachKey(7, 2000 + i);
        related << 1000 + i;
        attached << 2000 + i;
    }
    // 2000 is already an attachment of 7 but new as a relation, and 1000 the other way round, so
    // both are added. 2039 is the last attachment from the loop and must be refused.
    r.addRelationKey(7, 2000);
    r.addAttachKey(7, 1000);
    r.addAttachKey(7, 2039);
    related << 2000;
    attached << 1000;
    QCOMPARE(r.getEdoIDsbyOwnerID(QStringLiteral("owner")), related);
    QCOMPARE(r.getAttachsByRoomID(7), attached);
}

// Generates a main() with a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
