// SPDX-License-Identifier: MIT
// The registry class: its lifetime, registration rules and lookups over the six collections.
#include "TarnDataService.h"

#include "processlock_p.h"
#include "recordledger_p.h"
#include "registrystate_p.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <utility>

using TarnPrivate::IntSet;
using TarnPrivate::kLongList;
using TarnPrivate::ListSets;
using TarnPrivate::OwnerIndexes;
using TarnPrivate::OwnerMap;
using TarnPrivate::RegistryIndexes;
using TarnPrivate::SharedOwnerIndexes;
namespace RecordLedger = TarnPrivate::RecordLedger;
namespace SideTable = TarnPrivate::SideTable;

// The two lookups inline everything they call on their usual paths: left to itself the compiler
// calls out for a string's reference count, and at a million owners every instruction on the way
// to the cache misses keeps the next lookups from starting theirs.
#if defined(__GNUC__)
#define TARN_LOOKUP __attribute__((flatten))
#else
#define TARN_LOOKUP
#endif

namespace {

// Whether two owner IDs are the same text. Inline, and with no call into Qt Core: in a lookup the
// comparison waits on the stored key's cache miss, and an out-of-line comparison there keeps the
// next lookups' loads from starting early (docs/performance.md has the figures).
inline bool sameText(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    const auto *x = reinterpret_cast<const unsigned char *>(a.constData());
    const auto *y = reinterpret_cast<const unsigned char *>(b.constData());
    if (x == y)
        return true;
    // Eight bytes at a time, then what is left in at most two loads: owner IDs are short, and a
    // call into the C library's memcmp would cost more instructions than the comparison itself.
    std::size_t n = std::size_t(a.size()) * sizeof(QChar);
    for (; n >= 8; n -= 8, x += 8, y += 8) {
        if (qFromUnaligned<quint64>(x) != qFromUnaligned<quint64>(y))
            return false;
    }
    if (n >= 4) {
        if (qFromUnaligned<quint32>(x) != qFromUnaligned<quint32>(y))
            return false;
        n -= 4;
        x += 4;
        y += 4;
    }
    return n == 0 || qFromUnaligned<quint16>(x) == qFromUnaligned<quint16>(y);
}

int ownerHash(const QString &owner)
{
    return TarnPrivate::hashText(owner.constData(), std::size_t(owner.size()));
}

// Gives map nodes of its own to a map about to change. QMap::detach() would do the same, but
// Qt 5's loses the nodes it has copied when an allocation fails halfway; a copy built here is
// an ordinary map, freed whole when it fails, and the map is left as it was. Each insertion at
// the end walks the right spine (Qt 5) or is amortized constant (Qt 6's std::map): the copy is
// n log n with Qt 5, with one key comparison per entry.
template<typename Map>
void detachSafely(Map &map)
{
    if (map.isDetached())
        return;
    Map own;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        own.insert(own.cend(), it.key(), it.value());
    map.swap(own);
}

// The membership set of a list.
IntSet setOf(const QVector<int> &list)
{
    IntSet set;
    set.reserve(std::size_t(list.size()) * 2);
    for (int v : list)
        set.insert(v);
    return set;
}

// The membership set of a long list of map, made from the list on first need. A set is only
// ever stored whole: it is filled before it goes into the table.
IntSet &listMembers(QSharedDataPointer<ListSets> &sets, int key, const QVector<int> &list)
{
    // cppcheck-suppress constVariable ; the set is handed out for insertions
    if (IntSet *found = sets->find(key))
        return *found;
    IntSet members = setOf(list);
    IntSet *stored = sets->findOrInsert(key).first;
    *stored = std::move(members);
    return *stored;
}

// Appends value to the list of key unless the list already holds it; creates the entry with
// its first element, so no stored list is ever empty. A short list is scanned for the repeat;
// a long one asks its membership set, which every later append then goes through. Returns the
// list, and whether it changed. When it throws, the map and the sets are as they were.
std::pair<QVector<int> *, bool> appendOnce(
    QMap<int, QVector<int>> &map, QSharedDataPointer<ListSets> &sets, int key, int value)
{
    detachSafely(map);
    auto it = map.find(key);
    if (it == map.end())
        return {&*map.insert(key, QVector<int>{value}), true};
    IntSet *members = it->size() < kLongList ? nullptr : &listMembers(sets, key, *it);
    // The set's slot for the value first, so that once the list has the value, the set takes it
    // too.
    std::optional<IntSet::Prepared> room;
    if (members)
        room = members->prepareFor(value);
    if (room ? room->found() : it->contains(value))
        return {&*it, false};
    it->append(value);
    if (room)
        members->insertPrepared(*room);
    return {&*it, true};
}

// The owner indexes of edoKeys, or null while there are none for this map (see
// keepOwnerIndexes()). Read through constData(): the pointer's non-const conversion detaches.
Q_ALWAYS_INLINE const SharedOwnerIndexes *indexesFor(const RegistryIndexes &indexes, const OwnerMap &edoKeys)
{
    const SharedOwnerIndexes *index = indexes.owners.constData();
    return index && index->isFor(edoKeys) ? index : nullptr;
}

// Makes sure that edoKeys has nodes of its own and that the owner indexes point at them (see
// OwnerIndexes). The indexes are dropped first and made anew for the new nodes; until that
// succeeds the registry has none and answers through the map (findOwner(), ownerOf()), so a
// failure here leaves nothing that points into another registry's map.
void keepOwnerIndexes(OwnerMap &edoKeys, RegistryIndexes &indexes)
{
    if (edoKeys.isDetached() && indexesFor(indexes, edoKeys))
        return;
    indexes.owners = nullptr;
    detachSafely(edoKeys);
    std::unique_ptr<SharedOwnerIndexes> fresh(new SharedOwnerIndexes);
    fresh->owners.reserve(std::size_t(edoKeys.size()));
    // Owners in ascending order: the first owner found for an EDO ID is the smallest.
    for (auto it = edoKeys.begin(); it != edoKeys.end(); ++it) {
        *fresh->owners.insertAnother(ownerHash(it.key())) = it;
        for (int e : std::as_const(*it)) {
            if (!fresh->edoOwners.find(e))
                fresh->edoOwners.insertPrepared(fresh->edoOwners.prepareFor(e), TarnPrivate::OwnerRef(it));
        }
    }
    fresh->madeFor(edoKeys);
    if (!edoKeys.isEmpty())
        fresh->last = std::prev(edoKeys.end());
    indexes.owners = fresh.release();
}

// The owner index's test for the entry of owner, among those of the same hash.
auto entryOf(const QString &owner)
{
    return [&owner](const OwnerMap::iterator &it) { return sameText(it.key(), owner); };
}

// The owner's list; null for an unknown owner.
const QVector<int> *findOwner(const RegistryIndexes &indexes, const OwnerMap &edoKeys, const QString &owner)
{
    const SharedOwnerIndexes *index = indexesFor(indexes, edoKeys);
    if (!index) {
        const auto it = edoKeys.constFind(owner);
        return it == edoKeys.constEnd() ? nullptr : &it.value();
    }
    const OwnerMap::iterator *found = index->owners.findMatching(ownerHash(owner), entryOf(owner));
    Q_ASSERT(!found == (edoKeys.constFind(owner) == edoKeys.constEnd()));
    return found ? &found->value() : nullptr;
}

// The smallest owner whose list holds edoID, through the index where there is one for this map
// and else by a walk of the map (see keepOwnerIndexes()); null when none does.
const QString *ownerOf(const RegistryIndexes &indexes, const OwnerMap &edoKeys, int edoID)
{
    if (const SharedOwnerIndexes *index = indexesFor(indexes, edoKeys)) {
        const TarnPrivate::OwnerRef *found = index->edoOwners.find(edoID);
        return found ? &found->owner() : nullptr;
    }
    for (auto it = edoKeys.cbegin(); it != edoKeys.cend(); ++it) {
        if (it->contains(edoID))
            return &it.key();
    }
    return nullptr;
}

// The owner that answers a reverse lookup as it is stored, when the index finds it without a
// call; else null, and answerOwnerOf() answers.
Q_ALWAYS_INLINE const QString *quickOwnerOf(const RegistryIndexes &indexes, const OwnerMap &edoKeys, int edoID)
{
    const SharedOwnerIndexes *index = indexesFor(indexes, edoKeys);
    const TarnPrivate::OwnerRef *found = nullptr;
    if (Q_LIKELY(index && index->edoOwners.findQuickly(edoID, found) && found && found->answersAsIs(found->owner())))
        return &found->owner();
    return nullptr;
}

// The reverse lookup, every case. Out of line: the usual case is answered before it.
Q_NEVER_INLINE QString answerOwnerOf(
    const TarnIDManager *registry, const OwnerMap &edoKeys, int edoID, bool stripPrefix)
{
    const QString *owner = ownerOf(SideTable::of(registry), edoKeys, edoID);
    QString result = owner ? *owner : QString();
    if (stripPrefix)
        result.replace(QStringLiteral("-1_"), QString());
    // An empty owner ID and an unknown EDO ID both give the empty, non-null string.
    if (result.isNull())
        result = QString(0, QChar());
    return result;
}

// The membership set of a long owner list, made from the list on first need; null for a short
// list, which is scanned instead. A set is only ever stored whole.
IntSet *ownerMembers(RegistryIndexes &indexes, int hash, OwnerMap::iterator entry)
{
    if (entry->size() < kLongList)
        return nullptr;
    auto sameOwner = [&](const TarnPrivate::OwnerSet &s) { return sameText(s.owner, entry.key()); };
    // Both ways change the sets (a lookup that finds one goes on to insert into it), so one
    // writable probe serves.
    if (TarnPrivate::OwnerSet *found = indexes.ownerSets->findMatching(hash, sameOwner))
        return &found->members;
    IntSet members = setOf(*entry);
    TarnPrivate::OwnerSet *made = indexes.ownerSets->insertAnother(hash);
    made->owner = entry.key();
    made->members = std::move(members);
    return &made->members;
}

// A registration of edoID for an owner, as the owner indexes see it: what they know is read
// before edoKeys changes, room is made in them (prepare(), which may fail, and notes the slots
// made), and once the map has changed they are brought in step with it in those slots (follow(),
// which cannot fail). The one place that keeps the indexes in step with edoKeys.
struct OwnerRegistration {
    // The slots prepare() made: in the reverse index for an EDO ID no owner holds, in the owner
    // index for a new owner, in the owner's membership set for a long list.
    struct Room {
        std::optional<TarnPrivate::GroupedIndex<TarnPrivate::OwnerRef>::Prepared> edoOwner;
        std::optional<TarnPrivate::IntHashTable<OwnerMap::iterator>::Prepared> owner;
        std::optional<IntSet::Prepared> member;
    };

    OwnerRegistration(RegistryIndexes &indexes, const OwnerMap &edoKeys, const QString &ownerID, int edoID)
        : index(*indexes.owners)
        , hash(ownerHash(ownerID))
        , edoID(edoID)
        , entry(index.owners.findMatching(hash, entryOf(ownerID)))
        , indexed(index.edoOwners.find(edoID))
        , members(entry ? ownerMembers(indexes, hash, *entry) : nullptr)
        // The reverse index knows whether any owner holds edoID, and the smallest one that does:
        // only when that is another owner must this owner's list be checked for a repeat.
        , repeat(entry && indexed
              && (sameText(indexed->owner(), ownerID)
                  || (members ? members->contains(edoID) : (*entry)->contains(edoID))))
        , newFirstOwner(!indexed || ownerID < indexed->owner())
        // Owners often arrive in ascending order: then the new entry goes at the end, and the
        // hint spares the descent's key comparisons (Qt 5 still walks the tree's right spine,
        // log n steps, to find the last node).
        , goesLast(!entry && (edoKeys.isEmpty() || index.last.key() < ownerID))
    { }

    void prepare(Room &room) const
    {
        if (!indexed)
            room.edoOwner.emplace(index.edoOwners.prepareFor(edoID));
        if (!entry)
            room.owner.emplace(index.owners.prepareForAnother(hash));
        if (members)
            room.member.emplace(members->prepareFor(edoID));
    }

    // After the owner's list in edoKeys, at it, has edoID: the indexes follow, in the room made.
    void follow(const Room &room, OwnerMap::iterator it, const OwnerMap &edoKeys) const noexcept
    {
        if (room.owner) {
            *index.owners.insertPrepared(*room.owner) = it;
            index.madeFor(edoKeys);
            if (goesLast)
                index.last = it;
        }
        if (room.member)
            members->insertPrepared(*room.member);
        if (room.edoOwner)
            index.edoOwners.insertPrepared(*room.edoOwner, TarnPrivate::OwnerRef(it));
        else if (newFirstOwner)
            *indexed = TarnPrivate::OwnerRef(it);
    }

    OwnerIndexes &index;
    const int hash;
    const int edoID;
    OwnerMap::iterator *const entry;      // the owner's entry; null for a new owner
    TarnPrivate::OwnerRef *const indexed; // the smallest owner holding edoID; null for none
    IntSet *const members;                // the owner's membership set; null for a short list or a new owner
    const bool repeat;                    // the owner holds edoID already
    const bool newFirstOwner;             // the owner is the smallest holding edoID once registered
    const bool goesLast;                  // a new owner whose ID is the largest
};

#ifdef TARN_TEST_HOOKS
std::atomic<int> createdCount{0};
#endif

// The process-wide registry, in static storage of its own rather than a function-local static:
// a fork() could catch that static's guard in progress, which the child would then wait on for
// good, and a call after destruction would pass through its definition. The state and the storage
// are constant-initialised and trivially destroyed, so nothing runs at load and nothing of them
// goes before the instance does; the instance is made under the process lock and destroyed by
// the runtime's exit handling of this library (at unload or at exit).
enum InstanceState : int { NotMade, Living, Destroyed };
std::atomic<int> instanceState{NotMade};
alignas(TarnIDManager) unsigned char instanceStorage[sizeof(TarnIDManager)];
bool exitHandlerRegistered = false; // under the process lock

TarnIDManager *storedInstance()
{
    return std::launder(reinterpret_cast<TarnIDManager *>(instanceStorage));
}

void destroyInstance()
{
    if (instanceState.load(std::memory_order_acquire) != Living)
        return;
    instanceState.store(Destroyed, std::memory_order_release);
    storedInstance()->~TarnIDManager();
}

} // namespace

#ifdef TARN_TEST_HOOKS
int TarnPrivate::registriesCreated()
{
    return createdCount.load();
}

void (*TarnPrivate::firstConstructionHook)() = nullptr;
#endif

TarnIDManager *TarnIDManager::getInstance()
{
    // The state first, before anything of the instance is reached: after destruction (a static
    // destructor of the host's or of another library at exit) the answer is null, as from Qt's
    // Q_GLOBAL_STATIC, and nothing destroyed is touched.
    const int state = instanceState.load(std::memory_order_acquire);
    if (Q_LIKELY(state == Living))
        return storedInstance();
    if (state == Destroyed)
        return nullptr;
    // Made under the process lock, which fork() handlers hold across fork(): a child sees the
    // instance not yet begun or whole, never halfway, and concurrent first callers wait here.
    const auto guard = TarnPrivate::lockProcessState();
    if (instanceState.load(std::memory_order_relaxed) == NotMade) {
#ifdef TARN_TEST_HOOKS
        if (TarnPrivate::firstConstructionHook)
            TarnPrivate::firstConstructionHook();
#endif
        // Registered before the instance is made, so that a failure leaves none to leak; the
        // handler does nothing for an instance that was never made.
        if (!exitHandlerRegistered) {
            if (std::atexit(destroyInstance) != 0)
                throw std::bad_alloc();
            exitHandlerRegistered = true;
        }
        new (instanceStorage) TarnIDManager;
        instanceState.store(Living, std::memory_order_release);
    }
    return instanceState.load(std::memory_order_relaxed) == Living ? storedInstance() : nullptr;
}

// Only getInstance() constructs a registry from scratch, under the process lock.
TarnIDManager::TarnIDManager()
{
    TarnPrivate::drawTextHashKey();
    SideTable::attachProcessWide(this);
#ifdef TARN_TEST_HOOKS
    createdCount.fetch_add(1, std::memory_order_relaxed);
#endif
}

TarnIDManager::TarnIDManager(const TarnIDManager &other)
    : edoKeys(other.edoKeys)
    , relationKeys(other.relationKeys)
    , attachKeys(other.attachKeys)
    , entKeys(other.entKeys)
    , roomInfos(other.roomInfos)
    , allEdoIDs(other.allEdoIDs)
{
    SideTable::attachCopy(this, &other);
    RecordLedger::retainHeld(roomInfos);
}

TarnIDManager &TarnIDManager::operator=(const TarnIDManager &other)
{
    if (this == &other)
        return *this;
    // The new holds before the old ones are dropped, so that records both sides hold survive.
    // Nothing from here on allocates or throws.
    RecordLedger::retainHeld(other.roomInfos);
    const QMap<int, TarnRoomInfo *> dropped = roomInfos;
    RegistryIndexes &indexes = SideTable::of(this);
    const RegistryIndexes &incoming = SideTable::of(&other);
    edoKeys = other.edoKeys;
    relationKeys = other.relationKeys;
    attachKeys = other.attachKeys;
    entKeys = other.entKeys;
    roomInfos = other.roomInfos;
    allEdoIDs = other.allEdoIDs;
    indexes = incoming;
    RecordLedger::releaseAll(dropped);
    return *this;
}

TarnIDManager::~TarnIDManager()
{
    // The documented order: both owner maps are emptied first, then the records are deleted,
    // then the remaining members go. Nothing here allocates or throws.
    edoKeys.clear();
    entKeys.clear();
    SideTable::drop(this);
    RecordLedger::releaseAll(roomInfos);
}

void TarnIDManager::addEdoKey(QString ownerID, int edoID)
{
    RegistryIndexes &indexes = SideTable::of(this);
    keepOwnerIndexes(edoKeys, indexes);
    const OwnerRegistration registration(indexes, edoKeys, ownerID, edoID);
    // Everything that can fail comes first: the append to allEdoIDs, room in the indexes, then
    // the owner's list. A failure undoes the append, which cannot fail itself.
    allEdoIDs.append(edoID);
    if (registration.repeat)
        return;
    OwnerMap::iterator it;
    OwnerRegistration::Room room;
    try {
        registration.prepare(room);
        if (registration.entry) {
            it = *registration.entry;
            it->append(edoID);
        } else {
            it = registration.goesLast ? edoKeys.insert(edoKeys.constEnd(), ownerID, QVector<int>{edoID})
                                       : edoKeys.insert(ownerID, QVector<int>{edoID});
        }
    } catch (...) {
        allEdoIDs.removeLast();
        throw;
    }
    registration.follow(room, it, edoKeys);
}

void TarnIDManager::addEntKey(QString ownerID, int elementID)
{
    detachSafely(entKeys);
    entKeys.insert(ownerID, elementID);
}

void TarnIDManager::addRelationKey(int edoID, int relatedEdoID)
{
    RegistryIndexes &indexes = SideTable::of(this);
    // The index shares each list of relationKeys. It lets go of the list being appended to, so
    // that the append does not copy it, and takes the new list after; the slot of a new entry is
    // prepared first, so that taking it cannot fail.
    TarnPrivate::RelationIndex &relations = *indexes.relationLists;
    QVector<int> *shared = relations.find(edoID);
    std::optional<TarnPrivate::RelationIndex::Prepared> room;
    if (shared)
        *shared = QVector<int>();
    else
        room = relations.prepareFor(edoID);
    QVector<int> *list;
    try {
        list = appendOnce(relationKeys, indexes.relationSets, edoID, relatedEdoID).first;
    } catch (...) {
        if (shared)
            *shared = relationKeys.value(edoID);
        throw;
    }
    *(shared ? shared : relations.insertPrepared(*room)) = *list;
}

QVector<int> TarnIDManager::getAllEdoIDs() const
{
    return allEdoIDs;
}

TARN_LOOKUP QVector<int> TarnIDManager::getEdoIDsbyOwnerID(QString ownerID) const
{
    const RegistryIndexes &indexes = SideTable::of(this);
    const QVector<int> *found = findOwner(indexes, edoKeys, ownerID);
    if (!found)
        return {};
    const QVector<int> &own = *found;

    // Without relations the result is the owner's own list: hand out a shared copy.
    const TarnPrivate::RelationIndex &relations = *indexes.relationLists.constData();
    if (relationKeys.isEmpty()
        || std::none_of(own.cbegin(), own.cend(), [&](int e) { return relations.find(e) != nullptr; }))
        return own;

    QVector<int> result;
    result.reserve(own.size());
    // Everything appended so far, once the result is too long for a scan to be cheap.
    std::unique_ptr<IntSet> gathered;
    auto startSet = [&] {
        gathered = std::make_unique<IntSet>();
        gathered->reserve(std::size_t(own.size()) * 2);
        for (int seen : std::as_const(result))
            gathered->insert(seen);
    };
    for (int e : own) {
        result.append(e);
        if (gathered)
            gathered->insert(e);
        const QVector<int> *related = relations.find(e);
        if (!related)
            continue;
        for (int r : *related) {
            if (!gathered && result.size() >= kLongList)
                startSet();
            if (gathered ? gathered->insert(r) : !result.contains(r))
                result.append(r);
        }
    }
    return result;
}

TARN_LOOKUP QString TarnIDManager::getEdoRevitIDbyEdoID(int edoID, bool stripPrefix) const
{
    // The usual case first, with no call in its way: an owner ID handed out as stored. At a
    // million owners every instruction on the way to the cache misses keeps the next lookups
    // from starting theirs, so the process-wide registry's way tests nothing it knows already.
    if (Q_LIKELY(!stripPrefix)) {
        const QString *owner = nullptr;
        if (Q_LIKELY(SideTable::isProcessWide(this)))
            owner = quickOwnerOf(SideTable::processWideEntry(), edoKeys, edoID);
        else if (const RegistryIndexes *cached = SideTable::Detail::cachedEntry(this))
            owner = quickOwnerOf(*cached, edoKeys, edoID);
        if (Q_LIKELY(owner))
            return *owner;
    }
    return answerOwnerOf(this, edoKeys, edoID, stripPrefix);
}

int TarnIDManager::getElementIDbyOwnerID(QString ownerID) const
{
    return entKeys.value(ownerID, -1);
}

void TarnIDManager::addAttachKey(int roomID, int attachID)
{
    appendOnce(attachKeys, SideTable::of(this).attachSets, roomID, attachID);
}

void TarnIDManager::addRoomInfo(int roomID, TarnRoomInfo *roomInfo)
{
    if (roomInfos.contains(roomID))
        return;
    // Stored, then counted, and taken out again if counting fails: a stored record is always
    // counted, or one registry's destruction would delete what another still holds.
    detachSafely(roomInfos);
    const auto stored = roomInfos.insert(roomID, roomInfo);
    try {
        RecordLedger::retain(roomInfo);
    } catch (...) {
        roomInfos.erase(stored);
        throw;
    }
}

QVector<int> TarnIDManager::getAttachsByRoomID(int roomID) const
{
    return attachKeys.value(roomID);
}

QMap<int, QVector<int>> TarnIDManager::getAllRoomAttachsInfos() const
{
    return attachKeys;
}

QMap<int, TarnRoomInfo *> TarnIDManager::getAllRoomInfos() const
{
    return roomInfos;
}

TarnRoomInfo *TarnIDManager::getRoomInfoByID(int roomID) const
{
    return roomInfos.value(roomID, nullptr);
}
