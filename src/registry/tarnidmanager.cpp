// SPDX-License-Identifier: MIT
// The registry class: its lifetime, registration rules and lookups over the six collections.
#include "TarnDataService.h"

#include "recordledger_p.h"
#include "registrystate_p.h"
#include "tarnidmanager_p.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

using TarnPrivate::IntSet;
using TarnPrivate::kLongList;
using TarnPrivate::ListSetsData;
using TarnPrivate::OwnerMap;
using TarnPrivate::RegistryIndexes;
namespace RecordLedger = TarnPrivate::RecordLedger;
namespace SideTable = TarnPrivate::SideTable;

namespace {

int ownerHash(const QString &owner)
{
    return TarnPrivate::hashText(owner.constData(), std::size_t(owner.size()));
}

// The membership set of a long list, made from the list on first need.
IntSet &membersOf(IntSet &set, bool made, const QVector<int> &list)
{
    if (made) {
        set.reserve(std::size_t(list.size()) * 2);
        for (int v : list)
            set.insert(v);
    }
    return set;
}

// Appends value to the list of key unless the list already holds it; creates the entry with
// its first element, so no stored list is ever empty. A short list is scanned for the repeat;
// a long one asks its membership set, which every later append then goes through. Returns the
// list, and whether it changed.
std::pair<QVector<int> *, bool> appendOnce(
    QMap<int, QVector<int>> &map, QSharedDataPointer<ListSetsData> &sets, int key, int value)
{
    auto it = map.find(key);
    if (it == map.end())
        return {&*map.insert(key, QVector<int>{value}), true};
    if (it->size() < kLongList) {
        if (it->contains(value))
            return {&*it, false};
    } else {
        const auto [set, made] = sets->findOrInsert(key);
        if (!membersOf(*set, made, *it).insert(value))
            return {&*it, false};
    }
    it->append(value);
    return {&*it, true};
}

// Points the owner index at the entries of edoKeys, which are about to change: when the map is
// shared with a copy, changing it copies its entries, so the index is made anew for the copies.
void keepOwnerIndex(OwnerMap &edoKeys, RegistryIndexes &indexes)
{
    if (edoKeys.isDetached())
        return;
    edoKeys.detach();
    auto *fresh = new TarnPrivate::OwnerIndexData;
    fresh->reserve(std::size_t(edoKeys.size()));
    for (auto it = edoKeys.begin(); it != edoKeys.end(); ++it)
        *fresh->insertAnother(ownerHash(it.key())) = TarnPrivate::OwnerRef(it);
    indexes.owners = fresh;
}

// The owner's entry in edoKeys, through the owner index; false for an unknown owner.
bool findOwner(const RegistryIndexes &indexes, int hash, const QString &owner, OwnerMap::iterator *entry)
{
    const TarnPrivate::OwnerRef *ref = indexes.owners.constData()->findMatching(
        hash, [&](const TarnPrivate::OwnerRef &r) { return r.get().key() == owner; });
    if (!ref)
        return false;
    *entry = ref->get();
    return true;
}

// The membership set of a long owner list, made from the list on first need; null for a short
// list, which is scanned instead.
IntSet *ownerMembers(RegistryIndexes &indexes, int hash, OwnerMap::iterator entry)
{
    if (entry->size() < kLongList)
        return nullptr;
    auto sameOwner = [&](const TarnPrivate::OwnerSet &s) { return s.owner == entry.key(); };
    // Both ways change the sets (a lookup that finds one goes on to insert into it), so one
    // writable probe serves.
    if (TarnPrivate::OwnerSet *found = indexes.ownerSets->findMatching(hash, sameOwner))
        return &found->members;
    TarnPrivate::OwnerSet *made = indexes.ownerSets->insertAnother(hash);
    made->owner = entry.key();
    return &membersOf(made->members, true, *entry);
}

// Past this many entries the repeat check of getEdoIDsbyOwnerID switches from a scan to a set.
constexpr int kScanLimit = 16;

#ifdef TARN_TEST_HOOKS
std::atomic<int> createdCount{0};
#endif

} // namespace

#ifdef TARN_TEST_HOOKS
int TarnPrivate::registriesCreated()
{
    return createdCount.load();
}
#endif

TarnIDManager *TarnIDManager::getInstance()
{
    // A function-local static: constructed once even under concurrent first calls, destroyed
    // by the runtime when this library is unloaded or the process ends.
    static TarnIDManager instance;
    return &instance;
}

// Only getInstance() constructs a registry from scratch.
TarnIDManager::TarnIDManager()
{
    // Both are function-local statics: created first, they are destroyed after this registry.
    RecordLedger::ensureCreated();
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
    RecordLedger::retainAll(roomInfos);
}

TarnIDManager &TarnIDManager::operator=(const TarnIDManager &other)
{
    if (this == &other)
        return *this;
    // Take the new holds before dropping the old ones, so records both sides hold survive.
    RecordLedger::retainAll(other.roomInfos);
    const QMap<int, TarnRoomInfo *> dropped = roomInfos;
    edoKeys = other.edoKeys;
    relationKeys = other.relationKeys;
    attachKeys = other.attachKeys;
    entKeys = other.entKeys;
    roomInfos = other.roomInfos;
    allEdoIDs = other.allEdoIDs;
    SideTable::of(this) = SideTable::of(&other);
    RecordLedger::releaseAll(dropped);
    return *this;
}

TarnIDManager::~TarnIDManager()
{
    edoKeys.clear();
    entKeys.clear();
    SideTable::detach(this);
    RecordLedger::releaseAll(roomInfos);
}

void TarnIDManager::addEdoKey(QString ownerID, int edoID)
{
    RegistryIndexes &indexes = SideTable::of(this);
    keepOwnerIndex(edoKeys, indexes);
    const int hash = ownerHash(ownerID);
    OwnerMap::iterator it;
    const bool known = findOwner(indexes, hash, ownerID, &it);
    // The reverse index knows whether any owner holds edoID, and the smallest one that does:
    // only when that is another owner must this owner's list be checked for a repeat.
    const QString *firstOwner = indexes.edoOwners.constData()->find(edoID);
    if (!known) {
        // Owners often arrive in ascending order: then the new entry goes at the end, and the
        // hint makes the insertion constant time instead of a descent of the tree.
        const bool last = edoKeys.isEmpty() || edoKeys.lastKey() < ownerID;
        it = last ? edoKeys.insert(edoKeys.constEnd(), ownerID, QVector<int>{edoID})
                  : edoKeys.insert(ownerID, QVector<int>{edoID});
        *indexes.owners->insertAnother(hash) = TarnPrivate::OwnerRef(it);
    } else {
        IntSet *members = ownerMembers(indexes, hash, it);
        if (firstOwner && (*firstOwner == ownerID || (members ? members->contains(edoID) : it->contains(edoID)))) {
            allEdoIDs.append(edoID);
            return;
        }
        it->append(edoID);
        if (members)
            members->insert(edoID);
    }
    indexes.edoOwners->offer(edoID, it.key());
    allEdoIDs.append(edoID);
}

void TarnIDManager::addEntKey(QString ownerID, int elementID)
{
    entKeys.insert(ownerID, elementID);
}

void TarnIDManager::addRelationKey(int edoID, int relatedEdoID)
{
    RegistryIndexes &indexes = SideTable::of(this);
    // Drop the index's share of the list first, so that appending to it does not copy it.
    QVector<int> *shared = indexes.relationLists->findOrInsert(edoID).first;
    *shared = QVector<int>();
    *shared = *appendOnce(relationKeys, indexes.relationSets, edoID, relatedEdoID).first;
}

QVector<int> TarnIDManager::getAllEdoIDs() const
{
    return allEdoIDs;
}

QVector<int> TarnIDManager::getEdoIDsbyOwnerID(QString ownerID) const
{
    const RegistryIndexes &indexes = SideTable::of(this);
    OwnerMap::iterator owner;
    if (!findOwner(indexes, ownerHash(ownerID), ownerID, &owner))
        return {};
    const QVector<int> &own = owner.value();

    // Without relations the result is the owner's own list: hand out a shared copy.
    const TarnPrivate::RelationIndexData &relations = *indexes.relationLists.constData();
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
            if (!gathered && result.size() > kScanLimit)
                startSet();
            if (gathered ? gathered->insert(r) : !result.contains(r))
                result.append(r);
        }
    }
    return result;
}

QString TarnIDManager::getEdoRevitIDbyEdoID(int edoID, bool stripPrefix) const
{
    const QString *owner = SideTable::of(this).edoOwners.constData()->find(edoID);
    QString result = owner ? *owner : QString();
    if (stripPrefix)
        result.replace(QStringLiteral("-1_"), QString());
    // An empty owner ID and an unknown EDO ID both give the empty, non-null string.
    if (result.isNull())
        result = QString(0, QChar());
    return result;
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
    roomInfos.insert(roomID, roomInfo);
    RecordLedger::retain(roomInfo);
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
