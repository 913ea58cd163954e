// SPDX-License-Identifier: MIT
// Allocation failures: a mixed workload (copies, assignment, long lists, relations, attachments,
// records, the process-wide registry, exports) is run once for every allocation it makes, with
// that one allocation failing. Each failure must reach the caller as std::bad_alloc and leave
// every registry as if the failed call had not been made: lookups agree with a reference
// registry, records held are not deleted, the export file is the previous one and no temporary
// file or descriptor remains. After each run every accepted record has been deleted exactly
// once and every block allocated has been freed. The sweep runs twice: with the tables as the
// workload makes them, and with every table taking some insertions for overflows (a test build's
// setting), so that it reaches each table's rehashes whatever keys the workload gives it. Single
// calls built against the tables' rules (a probe sequence filled, a block made beyond the window,
// the reverse index's window doubled and its sparse table rebuilt) are swept on their own, and so
// are many copies and records, which take the side table of registries and the record ledger
// through several bucket arrays.
#include "common/failingalloc.h"
#include "common/literalregistry.h"
#include "common/processtables.h"
#include "recordwatch.h"
#include "registry/groupedindex_test_p.h"
#include "registry/inthash_test_p.h"
#include "registry/registrystate_p.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

namespace {

enum class Op { Edo, Ent, Relation, Attach, Room, Copy, Assign, Destroy, Export, Lookup };

struct Step {
    Op op;
    int target; // 0 is the process-wide registry, 1 to 3 copies
    int a = 0;
    int b = 0;
    QString owner = {};
};

// Makes a registration step's call on the library or on the reference registry.
template<typename Registry>
void registerOn(Registry &r, const Step &s)
{
    switch (s.op) {
    case Op::Edo:
        r.addEdoKey(s.owner, s.a);
        break;
    case Op::Ent:
        r.addEntKey(s.owner, s.a);
        break;
    case Op::Relation:
        r.addRelationKey(s.a, s.b);
        break;
    case Op::Attach:
        r.addAttachKey(s.a, s.b);
        break;
    default:
        Q_UNREACHABLE();
    }
}

constexpr int kSides = 4;
// An EDO ID the workload never uses, related by the checks to every owned one.
constexpr int kProbeRelated = -7;
constexpr int kRecords = 12;

// Whether key's home slot, under the process's seed, lies in the first 1/2^bits of a table of any
// size: such keys crowd one probe sequence of a small table until it overflows.
bool aimedAtTheFront(int key, int bits = 8)
{
    return (TarnPrivate::mix64(std::uint64_t(std::uint32_t(key)) ^ TarnPrivate::processHashSeed()) >> (64 - bits)) == 0;
}

// Enough of them to fill a probe sequence past its limit.
constexpr int kCrowding = 140;

// Owner IDs whose text hashes are aimed at the front of the owner index.
std::vector<QString> crowdingOwners()
{
    std::vector<QString> owners;
    for (int i = 0; int(owners.size()) < kCrowding; ++i) {
        const QString owner = QStringLiteral("c%1").arg(i);
        if (aimedAtTheFront(TarnPrivate::hashText(owner.constData(), std::size_t(owner.size()))))
            owners.push_back(owner);
    }
    return owners;
}

int ownerHash(const QString &owner)
{
    return TarnPrivate::hashText(owner.constData(), std::size_t(owner.size()));
}

// Two owner IDs with one text hash, aimed at the front: the second takes a slot beyond the
// first's. Found by the birthday bound: about 2^21 texts give 2^13 aimed at the front, whose
// 2^24 possible hashes then hold a pair.
std::pair<QString, QString> ownersOfOneHash()
{
    QHash<int, QString> seen;
    for (int i = 0;; ++i) {
        const QString owner = QLatin1Char('p') + QString::number(i, 36);
        const int hash = ownerHash(owner);
        if (!aimedAtTheFront(hash))
            continue;
        const auto it = seen.constFind(hash);
        if (it != seen.cend())
            return {*it, owner};
        seen.insert(hash, owner);
    }
}

// The first part's owners in the order they are registered: the first of the pair, the crowding
// owners, and the second of the pair as soon as the first's probe sequence is full, so that its
// slot is one past where the table allows. Where that is is found by registering them in a
// registry of their own: until the first overflow, every table hashes under the process's seed,
// as the workload's do.
const std::vector<QString> &crowdedOwners()
{
    static const std::vector<QString> order = [] {
        const auto [first, second] = ownersOfOneHash();
        std::vector<QString> owners{first};
        TarnIDManager scratch = TestSupport::freshRegistry();
        scratch.addEdoKey(first, 0);
        bool placed = false;
        for (const QString &owner : crowdingOwners()) {
            scratch.addEdoKey(owner, 0);
            owners.push_back(owner);
            const auto &ownerIndex = TarnPrivate::SideTable::of(&scratch).owners->owners;
            if (!placed && TarnPrivate::IntHashTableTestAccess::probesFull(ownerIndex, ownerHash(first))) {
                owners.push_back(second);
                placed = true;
            }
        }
        return owners;
    }();
    return order;
}

// EDO IDs aimed at the front of the relation index.
std::vector<int> crowdingEdoIDs(std::size_t count)
{
    std::vector<int> ids;
    for (int id = 1 << 20; ids.size() < count; ++id) {
        if (aimedAtTheFront(id))
            ids.push_back(id);
    }
    return ids;
}

// The workload: every kind of call, with lists long enough for the membership sets, enough keys
// for every index to grow, and keys that overflow a probe sequence of the owner and relation
// indexes (so that an insertion prepared there rehashes first, and that rehash fails too).
std::vector<Step> workload()
{
    const std::vector<QString> &owners = crowdedOwners();
    static const std::vector<int> edoIDs = crowdingEdoIDs(owners.size());
    std::vector<Step> w;
    auto edo = [&](int side, const QString &owner, int e) { w.push_back({Op::Edo, side, e, 0, owner}); };
    w.push_back({Op::Copy, 1, 0});
    for (std::size_t i = 0; i < owners.size(); ++i) {
        edo(1, owners[i], edoIDs[i]);
        w.push_back({Op::Relation, 1, edoIDs[i], 1000 + int(i)});
    }
    for (int i = 0; i < 70; ++i)
        edo(1, QString::number(100 + i), 1000 + i);
    // EDO IDs far from the others: the reverse index keeps them apart from its run, and the 16th
    // of one group there gives the group a block beyond its window.
    for (int i = 0; i < 16; ++i)
        edo(1, QStringLiteral("170"), 900000 + i);
    w.push_back({Op::Copy, 2, 1});
    // Long lists: their membership sets made at 32 entries, and grown.
    for (int i = 0; i < 120; ++i)
        edo(2, QStringLiteral("7"), 2000 + i);
    edo(2, QStringLiteral("7"), 2005);
    edo(2, QStringLiteral("150"), 1003);
    edo(1, QStringLiteral("-1_99"), 1001);
    edo(1, QStringLiteral("120"), 1020);
    for (int i = 0; i < 120; ++i)
        w.push_back({Op::Relation, 1, 1000, 3000 + i});
    w.push_back({Op::Relation, 1, 1000, 3007});
    for (int i = 0; i < 60; ++i)
        w.push_back({Op::Relation, 2, 4000 + i, 1000 + i});
    for (int i = 0; i < 120; ++i)
        w.push_back({Op::Attach, 1, 3, 500 + i});
    w.push_back({Op::Attach, 1, 3, 510});
    for (int i = 0; i < 10; ++i)
        w.push_back({Op::Attach, 2, i, 600 + i});
    for (int i = 0; i < 20; ++i)
        w.push_back({Op::Ent, i % 2 + 1, 10 * i, 0, QString::number(100 + i)});
    w.push_back({Op::Ent, 1, 77, 0, QStringLiteral("100")});
    // Records: each under its room, one under two rooms, a refused one, a null.
    for (int r = 0; r < 6; ++r)
        w.push_back({Op::Room, 1, r + 1, r});
    w.push_back({Op::Room, 1, 9, 0});
    w.push_back({Op::Room, 1, 2, 6});
    w.push_back({Op::Room, 2, 1, -1});
    w.push_back({Op::Room, 2, 1, 7});
    w.push_back({Op::Room, 2, 2, 8});
    w.push_back({Op::Export, 1});
    w.push_back({Op::Copy, 3, 1});
    // Relation and attachment maps shared with the copy just made: each side's first change
    // gives it nodes of its own.
    w.push_back({Op::Relation, 3, 1000, 3100});
    w.push_back({Op::Attach, 3, 3, 700});
    w.push_back({Op::Relation, 1, 1001, 3200});
    w.push_back({Op::Attach, 1, 4, 701});
    edo(3, QStringLiteral("100"), 5000);
    edo(1, QStringLiteral("100"), 5001);
    w.push_back({Op::Lookup, 1, 1000, 0, QStringLiteral("100")});
    w.push_back({Op::Lookup, 2, 2007, 0, QStringLiteral("7")});
    w.push_back({Op::Lookup, 1, 1001, 1, QStringLiteral("-1_99")});
    // The process-wide registry: registrations, a record, then copies both ways.
    edo(0, QStringLiteral("812"), 7);
    edo(0, QStringLiteral("812"), 9);
    w.push_back({Op::Relation, 0, 7, 15});
    w.push_back({Op::Room, 0, 4, 9});
    w.push_back({Op::Assign, 2, 0});
    w.push_back({Op::Room, 2, 5, 10});
    w.push_back({Op::Export, 2});
    w.push_back({Op::Assign, 3, 2});
    w.push_back({Op::Assign, 1, 1});
    w.push_back({Op::Assign, 2, 1});
    w.push_back({Op::Destroy, 1});
    w.push_back({Op::Room, 3, 6, 11});
    w.push_back({Op::Copy, 1, 3});
    edo(1, QStringLiteral("812"), 10);
    w.push_back({Op::Export, 1});
    w.push_back({Op::Assign, 0, 2});
    w.push_back({Op::Export, 0});
    w.push_back({Op::Lookup, 0, 1000, 1, QStringLiteral("7")});
    return w;
}

// The library's registry answers as the reference registry does, and registering what is there
// already changes nothing.
void compare(const TarnIDManager &lib, const LiteralRegistry &model, const QString &when)
{
    const QByteArray context = when.toUtf8();
    QVERIFY2(lib.getAllEdoIDs() == model.getAllEdoIDs(), context);
    QVERIFY2(lib.getAllRoomAttachsInfos() == model.getAllRoomAttachsInfos(), context);
    QVERIFY2(lib.getAllRoomInfos() == model.getAllRoomInfos(), context);
    for (auto it = model.edoKeys.cbegin(); it != model.edoKeys.cend(); ++it) {
        QVERIFY2(lib.getEdoIDsbyOwnerID(it.key()) == model.getEdoIDsbyOwnerID(it.key()), context);
        QVERIFY2(lib.getElementIDbyOwnerID(it.key()) == model.getElementIDbyOwnerID(it.key()), context);
        for (int e : it.value()) {
            QVERIFY2(lib.getEdoRevitIDbyEdoID(e, false) == model.getEdoRevitIDbyEdoID(e, false), context);
            QVERIFY2(lib.getEdoRevitIDbyEdoID(e, true) == model.getEdoRevitIDbyEdoID(e, true), context);
        }
    }
    for (auto it = model.entKeys.cbegin(); it != model.entKeys.cend(); ++it)
        QVERIFY2(lib.getElementIDbyOwnerID(it.key()) == it.value(), context);
    for (auto it = model.relationKeys.cbegin(); it != model.relationKeys.cend(); ++it) {
        for (int r : it.value())
            QVERIFY2(lib.getEdoRevitIDbyEdoID(r, false) == model.getEdoRevitIDbyEdoID(r, false), context);
    }
    // Registering what is there already changes nothing, and nothing that was refused is
    // taken now: the membership sets and indexes agree with the lists.
    TarnIDManager probe(lib);
    LiteralRegistry probeModel = model;
    for (auto it = model.edoKeys.cbegin(); it != model.edoKeys.cend(); ++it) {
        for (int e : it.value()) {
            probe.addEdoKey(it.key(), e);
            probeModel.addEdoKey(it.key(), e);
        }
    }
    for (auto it = model.relationKeys.cbegin(); it != model.relationKeys.cend(); ++it) {
        for (int r : it.value())
            probe.addRelationKey(it.key(), r);
    }
    for (auto it = model.attachKeys.cbegin(); it != model.attachKeys.cend(); ++it) {
        for (int a : it.value())
            probe.addAttachKey(it.key(), a);
    }
    QVERIFY2(probe.getAllRoomAttachsInfos() == model.getAllRoomAttachsInfos(), context);
    // A relation new to every owned EDO ID brings out each one's list as it is stored: a
    // failed call must have left none behind for a later call to reveal.
    for (auto it = model.edoKeys.cbegin(); it != model.edoKeys.cend(); ++it) {
        for (int e : it.value()) {
            probe.addRelationKey(e, kProbeRelated);
            probeModel.addRelationKey(e, kProbeRelated);
        }
    }
    for (auto it = model.edoKeys.cbegin(); it != model.edoKeys.cend(); ++it)
        QVERIFY2(probe.getEdoIDsbyOwnerID(it.key()) == probeModel.getEdoIDsbyOwnerID(it.key()), context);
}

// Registries by side (0 is the process-wide one, the others copies held here) beside their
// reference registries, and the watched records that the steps hand them.
class Sides
{
public:
    explicit Sides(int count)
        : m_lib(std::size_t(count))
        , m_model(std::size_t(count))
    { }

protected:
    TarnIDManager *lib(int side) { return side == 0 ? TarnIDManager::getInstance() : &*m_lib[side]; }
    bool alive(int side) const { return side == 0 || m_lib[side].has_value(); }
    int sides() const { return int(m_model.size()); }
    TarnRoomInfo *record(int i) const { return i < 0 ? nullptr : m_records[i]; }

    void watchRecords(int count)
    {
        const FailingAlloc::Paused paused;
        m_records.clear();
        for (int i = 0; i < count; ++i)
            m_records.push_back(RecordWatch::watchedRecord(i + 1));
    }

    // Makes a registration, record, copy, assignment or destruction step's call on the library.
    void call(const Step &s)
    {
        switch (s.op) {
        case Op::Edo:
        case Op::Ent:
        case Op::Relation:
        case Op::Attach:
            registerOn(*lib(s.target), s);
            break;
        case Op::Room:
            lib(s.target)->addRoomInfo(s.a, record(s.b));
            break;
        case Op::Copy:
            m_lib[s.target].emplace(*lib(s.a));
            break;
        case Op::Assign:
            *lib(s.target) = *lib(s.a);
            break;
        case Op::Destroy:
            m_lib[s.target].reset();
            break;
        default:
            Q_UNREACHABLE();
        }
    }

    // Makes the same step on the reference registries, once the library's call has succeeded.
    void follow(const Step &s)
    {
        const FailingAlloc::Paused paused;
        LiteralRegistry &model = m_model[s.target];
        switch (s.op) {
        case Op::Edo:
        case Op::Ent:
        case Op::Relation:
        case Op::Attach:
            registerOn(model, s);
            break;
        case Op::Room:
            model.addRoomInfo(s.a, record(s.b));
            if (record(s.b) && model.roomInfos.value(s.a) == record(s.b))
                m_accepted.insert(record(s.b));
            break;
        case Op::Copy:
        case Op::Assign:
            model = m_model[s.a];
            break;
        case Op::Destroy:
            model = LiteralRegistry();
            break;
        default:
            break;
        }
    }

    // Every living registry answers as its reference does, and the records it holds are alive.
    void checkSides(const QString &when)
    {
        const FailingAlloc::Paused paused;
        for (int side = 0; side < sides(); ++side) {
            if (alive(side))
                compare(*lib(side), m_model[side], when);
            if (QTest::currentTestFailed())
                return;
            for (TarnRoomInfo *held : std::as_const(m_model[side].roomInfos)) {
                if (held)
                    QVERIFY2(RecordWatch::deleted(held) == 0, qPrintable(when));
            }
        }
    }

    // Once no registry holds any: each accepted record deleted exactly once, the others never.
    void checkDeletions()
    {
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            const int expected = m_accepted.contains(m_records[i]) ? 1 : 0;
            QVERIFY2(RecordWatch::deleted(m_records[i]) == expected,
                qPrintable(
                    QStringLiteral("record %1 deleted %2 times").arg(i).arg(RecordWatch::deleted(m_records[i]))));
        }
    }

    std::vector<std::optional<TarnIDManager>> m_lib;
    std::vector<LiteralRegistry> m_model;
    std::vector<TarnRoomInfo *> m_records;
    QSet<TarnRoomInfo *> m_accepted;
};

class Sweep : public Sides
{
public:
    explicit Sweep(const QString &folder)
        : Sides(kSides)
        , m_path(QDir(folder).filePath(QStringLiteral("export.json")))
        , m_folder(folder)
    { }

    // Runs the workload with allocation n failing (0: none). Returns whether it failed.
    bool run(long n, const TarnIDManager &empty)
    {
        watchRecords(kRecords);
        {
            const FailingAlloc::Paused paused;
            m_descriptors = descriptors();
        }
        const std::vector<Step> steps = workload();
        bool failed = false;
        FailingAlloc::failAt(n);
        for (const Step &step : steps) {
            const bool before = FailingAlloc::failed();
            apply(step);
            if (QTest::currentTestFailed())
                return true;
            if (FailingAlloc::failed() && !before) {
                failed = true;
                m_total = FailingAlloc::allocations();
                check(QStringLiteral("after step %1 failed").arg(&step - steps.data()));
                if (QTest::currentTestFailed())
                    return true;
            }
        }
        if (!failed)
            m_total = FailingAlloc::allocations();
        FailingAlloc::failAt(0);
        check(QStringLiteral("at the end"));
        finish(empty);
        return failed;
    }

    long total() const { return m_total; }

private:
    void apply(const Step &s)
    {
        // A copy whose construction failed is not there: calls on it are not made.
        const bool copying = s.op == Op::Copy || s.op == Op::Assign;
        if ((!alive(s.target) && s.op != Op::Copy) || (copying && !alive(s.a)))
            return;
        if (s.op == Op::Export)
            return exportFrom(s.target);
        if (s.op == Op::Lookup)
            return lookup(s);
        try {
            call(s);
        } catch (const std::bad_alloc &) {
            // The call had no effect: the reference registry does not make it either.
            QVERIFY2(FailingAlloc::failed(), "bad_alloc without a failed allocation");
            return;
        }
        follow(s);
    }

    void exportFrom(int side)
    {
        bool written = false;
        try {
            written = lib(side)->saveToJson(m_path);
        } catch (const std::bad_alloc &) {
            QVERIFY2(FailingAlloc::failed(), "bad_alloc without a failed allocation");
        }
        const FailingAlloc::Paused paused;
        if (written)
            m_exported = m_model[side].exportBytes();
        else
            QVERIFY2(FailingAlloc::failed(), "an export failed without a failed allocation");
        checkFiles();
    }

    // Lookups change nothing, and answer what the reference registry answers when they do not
    // fail.
    void lookup(const Step &s)
    {
        TarnIDManager &r = *lib(s.target);
        try {
            const QVector<int> owned = r.getEdoIDsbyOwnerID(s.owner);
            const QString owner = r.getEdoRevitIDbyEdoID(s.a, s.b != 0);
            const FailingAlloc::Paused paused;
            const LiteralRegistry &model = m_model[s.target];
            QCOMPARE(owned, model.getEdoIDsbyOwnerID(s.owner));
            QCOMPARE(owner, model.getEdoRevitIDbyEdoID(s.a, s.b != 0));
        } catch (const std::bad_alloc &) {
            QVERIFY2(FailingAlloc::failed(), "bad_alloc without a failed allocation");
        }
    }

    void check(const QString &when)
    {
        checkSides(when);
        if (!QTest::currentTestFailed())
            checkFiles();
    }

    // The export file is the last one written, whole, and nothing else is in its folder; no
    // descriptor was left open.
    void checkFiles()
    {
        const QStringList entries = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (m_exported.isNull()) {
            QVERIFY2(entries.isEmpty(), qPrintable(entries.join(QLatin1Char(' '))));
        } else {
            QCOMPARE(entries, QStringList{QStringLiteral("export.json")});
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == m_exported);
        }
        QCOMPARE(descriptors(), m_descriptors);
    }

    static int descriptors()
    {
        return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    }

    // Destroys the copies, empties the process-wide registry, and checks the records: each
    // accepted one deleted exactly once, the others never.
    void finish(const TarnIDManager &empty)
    {
        for (int side = 1; side < kSides; ++side)
            m_lib[side].reset();
        *TarnIDManager::getInstance() = empty;
        checkDeletions();
    }

    QString m_path;
    QString m_folder;
    QByteArray m_exported;
    int m_descriptors = 0;
    long m_total = 0;
};

} // namespace

class TestAllocFail : public QObject
{
    Q_OBJECT
private slots:
    void everyAllocationFailsOnce_data();
    void everyAllocationFailsOnce();
    void failedCallChangesNothing_data();
    void failedCallChangesNothing();
    void processTablesGrowing();
};

namespace {

// Sets whether the tables take insertions for overflows (TableWork::crowded) while it lives.
class CrowdedTables
{
public:
    explicit CrowdedTables(bool crowded) { TarnPrivate::tableWork().crowded.store(crowded); }
    ~CrowdedTables() { TarnPrivate::tableWork().crowded.store(false); }
    CrowdedTables(const CrowdedTables &) = delete;
    CrowdedTables &operator=(const CrowdedTables &) = delete;
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr const char *kQt6Skip = "Qt 6's containers do not report a failed allocation: they go on with the null "
                                 "block (QList's constructors write through it), so a failure cannot reach the caller";
#endif

// After the run with allocation n failing: the watched records are let go, and every block
// allocated since before is freed.
void letGo(long n, long before)
{
    RecordWatch::reset();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(FailingAlloc::liveBlocks() == before,
        qPrintable(QStringLiteral("allocation %1: %2 blocks leaked").arg(n).arg(FailingAlloc::liveBlocks() - before)));
}

} // namespace

void TestAllocFail::everyAllocationFailsOnce_data()
{
    QTest::addColumn<bool>("crowded");
    QTest::newRow("tables as the workload makes them") << false;
    QTest::newRow("every table overflowing and growing early") << true;
}

void TestAllocFail::everyAllocationFailsOnce()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QSKIP(kQt6Skip);
#endif
    QFETCH(bool, crowded);
    const TarnIDManager empty = TestSupport::freshRegistry();
    // Found with the tables as they are: the crowding owners are aimed at the process's seed.
    crowdedOwners();
    const CrowdedTables crowding(crowded);
    // A run without failures first: Qt makes its own lazily created state then, which stays.
    {
        QTemporaryDir dir;
        Sweep warmUp(dir.path());
        const std::uint64_t reseeds = TarnPrivate::tableWork().reseeds.load();
        QVERIFY(!warmUp.run(0, empty));
        // The crowding keys overflowed a probe sequence of the owner and the relation index (and,
        // crowded, so did every table).
        QVERIFY(TarnPrivate::tableWork().reseeds.load() >= reseeds + 2);
        // And the second owner of the pair came when its hash's probe sequence was full.
        QCOMPARE(crowdedOwners().size(), std::size_t(kCrowding + 2));
        RecordWatch::reset();
    }
    long n = 1;
    for (;; ++n) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const long before = FailingAlloc::liveBlocks();
        bool failed;
        {
            Sweep sweep(dir.path());
            failed = sweep.run(n, empty);
            if (QTest::currentTestFailed())
                qWarning("allocation %ld of %ld", n, sweep.total());
        }
        letGo(n, before);
        if (QTest::currentTestFailed())
            return;
        if (!failed)
            break;
    }
    qInfo("%ld allocation points, each failed once", n - 1);
    QVERIFY(n > 500);
}

namespace {

// The keys of sparse groups that the sparse table's rebuild keeps, in that row.
constexpr int kSparseKept = 10;

enum class Calls { BlockBeyondTheWindow, WindowDoubling, SparseRebuild, Attachments, Relations, OwnerList };

// Calls built against the tables' rules: those made first, and those then swept one by one.
std::pair<std::vector<Step>, std::vector<Step>> callsOf(Calls calls)
{
    std::vector<Step> setup, swept;
    // IDs whose home is slot 0 of every table of up to 1024 slots: past kMaxProbes of them, they
    // overflow one probe sequence of the list's membership set (made at 32 entries).
    std::vector<int> crowding;
    for (int id = 1; crowding.size() < TarnPrivate::IntSet::kMaxProbes + 12; ++id) {
        if (aimedAtTheFront(id, 10))
            crowding.push_back(id);
    }
    switch (calls) {
    case Calls::BlockBeyondTheWindow: {
        // An owner with 15 EDO IDs of one group far beyond the reverse index's window, one ID in
        // each of 50 more groups there; then the group's 16th ID, which gives it its block.
        constexpr int kFar = 1 << 24;
        for (int i = 0; i < 15; ++i)
            setup.push_back({Op::Edo, 0, kFar + i, 0, QStringLiteral("o")});
        for (int g = 1; g <= 50; ++g)
            setup.push_back({Op::Edo, 0, kFar + 64 * g, 0, QStringLiteral("g%1").arg(g)});
        swept.push_back({Op::Edo, 0, kFar + 15, 0, QStringLiteral("o")});
        break;
    }
    case Calls::WindowDoubling: {
        // As many EDO IDs as the reverse index's first window serves (eight keys a group), each
        // under an owner of its own; the next one doubles the window.
        constexpr int kServed = int(TarnPrivate::GroupedIndex<int>::kFirstWindow) * 8;
        for (int e = 0; e < kServed; ++e)
            setup.push_back({Op::Edo, 0, 2 * e, 0, QString::number(e)});
        swept.push_back({Op::Edo, 0, 2 * kServed, 0, QStringLiteral("w")});
        break;
    }
    case Calls::SparseRebuild: {
        // Keys of sparse groups, then enough groups made dense for the keys they left in the
        // sparse table to reach the rebuild's threshold: the next insertion rebuilds the table
        // with the former alone.
        constexpr int kDense = int(TarnPrivate::GroupedIndex<int>::kDenseFrom);
        constexpr int kGroups = int(TarnPrivate::GroupedIndex<int>::kRebuildFrom) / (kDense - 1) + 1;
        for (int g = 0; g < kSparseKept; ++g)
            setup.push_back({Op::Edo, 0, 64 * (kGroups + 1 + g), 0, QStringLiteral("k%1").arg(g)});
        for (int g = 0; g < kGroups; ++g) {
            for (int i = 0; i < kDense; ++i)
                setup.push_back({Op::Edo, 0, 64 * g + i, 0, QStringLiteral("s%1").arg(g)});
        }
        swept.push_back({Op::Edo, 0, 64 * kGroups + 1, 0, QStringLiteral("s")});
        break;
    }
    case Calls::Attachments:
        for (int id : crowding)
            swept.push_back({Op::Attach, 0, 3, id});
        break;
    case Calls::Relations:
        // Owned, so that its relations show in its owner's list.
        setup.push_back({Op::Edo, 0, 5, 0, QStringLiteral("r")});
        for (int id : crowding)
            swept.push_back({Op::Relation, 0, 5, id});
        break;
    case Calls::OwnerList:
        for (int id : crowding)
            swept.push_back({Op::Edo, 0, id, 0, QStringLiteral("o")});
        break;
    }
    return {setup, swept};
}

} // namespace

void TestAllocFail::failedCallChangesNothing_data()
{
    QTest::addColumn<int>("calls");
    QTest::newRow("a block made beyond the window, beside 50 counted groups") << int(Calls::BlockBeyondTheWindow);
    QTest::newRow("the reverse index's window doubling") << int(Calls::WindowDoubling);
    QTest::newRow("the reverse index's sparse table rebuilt") << int(Calls::SparseRebuild);
    QTest::newRow("a room's attachments filling a probe sequence of its set") << int(Calls::Attachments);
    QTest::newRow("an EDO ID's relations filling a probe sequence of its set") << int(Calls::Relations);
    QTest::newRow("an owner's list filling a probe sequence of its set") << int(Calls::OwnerList);
}

// Each allocation of each call fails in turn: the failure reaches the caller, the registry
// answers as if the call had not been made (a list and its membership set stay together, so a
// repeat is not stored twice), and the call then made again succeeds.
void TestAllocFail::failedCallChangesNothing()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QSKIP(kQt6Skip);
#endif
    QFETCH(int, calls);
    const auto [setup, swept] = callsOf(Calls(calls));
    // What the process keeps from its first registry on is made before the count.
    TarnIDManager::getInstance();
    FailingAlloc::failAt(0);
    const long blocksBefore = FailingAlloc::liveBlocks();
    {
        TarnIDManager lib = TestSupport::freshRegistry();
        LiteralRegistry model;
        for (const Step &s : setup) {
            registerOn(lib, s);
            registerOn(model, s);
        }
        long failures = 0;
        for (const Step &s : swept) {
            for (long n = 1;; ++n) {
                bool threw = false;
                FailingAlloc::failAt(n);
                try {
                    registerOn(lib, s);
                } catch (const std::bad_alloc &) {
                    threw = true;
                }
                const bool failed = FailingAlloc::failed();
                FailingAlloc::failAt(0);
                QVERIFY2(threw == failed, "a failed allocation reaches the caller as std::bad_alloc");
                if (!failed)
                    break;
                ++failures;
                const FailingAlloc::Paused paused;
                compare(lib, model, QStringLiteral("call %1, allocation %2 failed").arg(&s - swept.data()).arg(n));
                if (QTest::currentTestFailed())
                    return;
            }
            const FailingAlloc::Paused paused;
            registerOn(model, s);
        }
        const FailingAlloc::Paused paused;
        compare(lib, model, QStringLiteral("at the end"));
        QVERIFY(failures > 0);
        // The rows of the reverse index reached what they name.
        const TarnPrivate::GroupedIndexLayout layout =
            TarnPrivate::GroupedIndexTestAccess::of(TarnPrivate::SideTable::of(&lib).owners.constData()->edoOwners);
        if (Calls(calls) == Calls::WindowDoubling)
            QCOMPARE(layout.windowGroups, 2 * TarnPrivate::GroupedIndex<int>::kFirstWindow);
        if (Calls(calls) == Calls::SparseRebuild)
            QCOMPARE(layout.sparseKeys, std::size_t(kSparseKept + 1));
    }
    QCOMPARE(FailingAlloc::liveBlocks(), blocksBefore);
}

namespace {

// The two process-wide tables that are standard containers, not the library's own hash tables:
// the side table (an entry for each living registry) and the record ledger (an entry for each
// record held). Side 1 takes a new record after each copy, so that the ledger grows while the
// copies hold the records it took before; every copy lives until the end, when all are destroyed
// in an order that is not the one they were made in. Both tables pass through several bucket
// arrays.
constexpr int kGrowthCopies = 40;
// Side 0, the record taker, the copies.
constexpr int kGrowthSides = kGrowthCopies + 2;

std::vector<Step> growthSteps()
{
    std::vector<Step> w;
    int record = 0;
    w.push_back({Op::Copy, 1, 0});
    w.push_back({Op::Edo, 1, 7, 0, QStringLiteral("812")});
    w.push_back({Op::Relation, 1, 7, 15});
    w.push_back({Op::Room, 1, 1, record++});
    w.push_back({Op::Room, 1, 2, record++});
    w.push_back({Op::Room, 1, 3, -1});
    for (int i = 0; i < kGrowthCopies; ++i) {
        const int copy = 2 + i;
        // Every third one a copy of the copy before it.
        w.push_back({Op::Copy, copy, i % 3 == 2 ? copy - 1 : 1});
        w.push_back({Op::Room, 1, 10 + i, record++});
        // Now and then a record that only a copy holds.
        if (i % 8 == 0)
            w.push_back({Op::Room, copy, 100 + i, record++});
    }
    // Refused: room 1 has its record.
    w.push_back({Op::Room, 1, 1, record++});
    // Assignments drop holds, some of them last ones, and take others.
    w.push_back({Op::Assign, 5, 1});
    w.push_back({Op::Assign, 1, 10});
    w.push_back({Op::Assign, 2, 0});
    // 17 is prime to the 41 sides destroyed, so its multiples visit each of them once.
    constexpr int kDestroyed = kGrowthSides - 1;
    for (int i = 0; i < kDestroyed; ++i)
        w.push_back({Op::Destroy, 1 + i * 17 % kDestroyed});
    return w;
}

// The records the steps hand out.
int recordsOf(const std::vector<Step> &steps)
{
    int records = 0;
    for (const Step &s : steps) {
        if (s.op == Op::Room)
            records = std::max(records, s.b + 1);
    }
    return records;
}

// Whether part is where whole starts.
bool startsAs(const std::vector<int> &part, const std::vector<int> &whole)
{
    return part.size() <= whole.size() && std::equal(part.cbegin(), part.cend(), whole.cbegin());
}

class GrowthSweep : public Sides
{
public:
    GrowthSweep()
        : Sides(kGrowthSides)
    { }

    // Runs the steps with allocation n failing (0: none), each failed call made again after the
    // checks.
    void run(long n)
    {
        const std::vector<Step> steps = growthSteps();
        watchRecords(recordsOf(steps));
        {
            const FailingAlloc::Paused paused;
            // Every run starts from the same tables: the side table at its fewest buckets, no ledger.
            TarnPrivate::SideTable::shrinkTable();
            m_registriesBefore = TarnPrivate::SideTable::tableShape().entries;
            QCOMPARE(TarnPrivate::RecordLedger::tableShape().buckets, std::size_t(0));
        }
        FailingAlloc::failAt(n);
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const Step &s = steps[k];
            const TarnPrivate::TableShape side = TarnPrivate::SideTable::tableShape();
            const TarnPrivate::TableShape ledger = TarnPrivate::RecordLedger::tableShape();
            bool threw = false;
            try {
                call(s);
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            const bool failedHere = FailingAlloc::failed() && m_failedIn < 0;
            if (threw != failedHere || failedHere) {
                m_total = FailingAlloc::allocations();
                m_failedIn = int(k);
                const FailingAlloc::Paused paused;
                const QString when = QStringLiteral("step %1 of allocation %2").arg(k).arg(n);
                QVERIFY2(threw == failedHere, qPrintable(when + QStringLiteral(": a failed allocation is thrown")));
                check(when);
                if (QTest::currentTestFailed())
                    return;
                // Made again, the call succeeds; a copy is then made where the failed one was.
                call(s);
            } else if (m_failedIn < 0) {
                noteGrowth(int(k), side, ledger);
            }
            follow(s);
        }
        if (m_failedIn < 0)
            m_total = FailingAlloc::allocations();
        FailingAlloc::failAt(0);
        check(QStringLiteral("at the end of allocation %1").arg(n));
        if (!QTest::currentTestFailed())
            checkDeletions();
    }

    long total() const { return m_total; }
    // The step whose allocation failed; -1 when none did.
    int failedIn() const { return m_failedIn; }
    // The steps after which a table had more buckets, up to the failure.
    const std::vector<int> &sideGrowth() const { return m_sideGrowth; }
    const std::vector<int> &ledgerGrowth() const { return m_ledgerGrowth; }

private:
    void noteGrowth(int step, TarnPrivate::TableShape side, TarnPrivate::TableShape ledger)
    {
        const FailingAlloc::Paused paused;
        if (TarnPrivate::SideTable::tableShape().buckets > side.buckets)
            m_sideGrowth.push_back(step);
        // The ledger is made with its first record: that is no growth.
        if (ledger.buckets > 0 && TarnPrivate::RecordLedger::tableShape().buckets > ledger.buckets)
            m_ledgerGrowth.push_back(step);
    }

    // The registries answer as their references do; the side table has an entry for each living
    // one and no other; the ledger counts each record once for each room that holds it, and
    // knows no record that none holds.
    void check(const QString &when)
    {
        checkSides(when);
        if (QTest::currentTestFailed())
            return;
        const FailingAlloc::Paused paused;
        std::size_t living = 0;
        QHash<TarnRoomInfo *, std::size_t> holds;
        for (int side = 0; side < sides(); ++side) {
            if (side > 0 && alive(side))
                ++living;
            if (!alive(side))
                continue;
            for (TarnRoomInfo *held : std::as_const(m_model[side].roomInfos)) {
                if (held)
                    ++holds[held];
            }
        }
        const QByteArray context = when.toUtf8();
        QVERIFY2(TarnPrivate::SideTable::tableShape().entries == m_registriesBefore + living, context);
        QVERIFY2(TarnPrivate::RecordLedger::tableShape().entries == std::size_t(holds.size()), context);
        for (std::size_t i = 0; i < m_records.size(); ++i)
            QVERIFY2(TarnPrivate::RecordLedger::holdsOf(m_records[i]) == holds.value(m_records[i]), context);
    }

    std::size_t m_registriesBefore = 0;
    long m_total = 0;
    int m_failedIn = -1;
    std::vector<int> m_sideGrowth;
    std::vector<int> m_ledgerGrowth;
};

} // namespace

// Each allocation of the growth steps fails in turn, those of the tables' bucket arrays
// included: the failure reaches the caller, every registry answers as if the call had not been
// made, a copy that could not be made leaves no entry behind, nothing leaks, and every record
// taken is deleted exactly once.
void TestAllocFail::processTablesGrowing()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QSKIP(kQt6Skip);
#endif
    TarnIDManager::getInstance();
    FailingAlloc::failAt(0);
    // Which steps grow the tables, in a run where nothing fails.
    std::vector<int> sideGrowth, ledgerGrowth;
    {
        GrowthSweep warmUp;
        warmUp.run(0);
        QCOMPARE(warmUp.failedIn(), -1);
        sideGrowth = warmUp.sideGrowth();
        ledgerGrowth = warmUp.ledgerGrowth();
        RecordWatch::reset();
    }
    QVERIFY2(sideGrowth.size() >= 2, "the side table grows twice");
    QVERIFY2(ledgerGrowth.size() >= 2, "the ledger grows twice");
    const QSet<int> growing(sideGrowth.cbegin(), sideGrowth.cend());
    const QSet<int> ledgerGrowing(ledgerGrowth.cbegin(), ledgerGrowth.cend());
    QSet<int> failedWhileGrowing, failedWhileLedgerGrows;
    long n = 1;
    for (;; ++n) {
        const long before = FailingAlloc::liveBlocks();
        int failedIn;
        {
            GrowthSweep sweep;
            sweep.run(n);
            failedIn = sweep.failedIn();
            if (QTest::currentTestFailed())
                qWarning("allocation %ld of %ld", n, sweep.total());
            // Each run grows the tables as the first did, up to its failure.
            QVERIFY(startsAs(sweep.sideGrowth(), sideGrowth));
            QVERIFY(startsAs(sweep.ledgerGrowth(), ledgerGrowth));
        }
        letGo(n, before);
        if (QTest::currentTestFailed())
            return;
        if (failedIn < 0)
            break;
        if (growing.contains(failedIn))
            failedWhileGrowing.insert(failedIn);
        if (ledgerGrowing.contains(failedIn))
            failedWhileLedgerGrows.insert(failedIn);
    }
    qInfo("%ld allocation points, each failed once", n - 1);
    // More allocations than steps, and failures in each step that grows a table.
    QVERIFY(n > long(growthSteps().size()));
    QCOMPARE(failedWhileGrowing, growing);
    QCOMPARE(failedWhileLedgerGrows, ledgerGrowing);
}

QTEST_GUILESS_MAIN(TestAllocFail)
#include "tst_allocfail.moc"
