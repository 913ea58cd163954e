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
using TarnPrivate::RegistryIndexes;
namespace RecordLedger = TarnPrivate::RecordLedger;
namespace SideTable = TarnPrivate::SideTable;

namespace {

// Appends value to a list unless the list already holds it; creates the entry with its first
// element, so no stored list is ever empty. Returns the list when it changed, else null.
QVector<int> *appendOnce(QMap<int, QVector<int>> &map, int key, int value)
{
    auto it = map.find(key);
    if (it == map.end())
        return &*map.insert(key, QVector<int>{value});
    if (it->contains(value))
        return nullptr;
    it->append(value);
    return &*it;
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
    // The reverse index knows whether any owner holds edoID, and the smallest one that does:
    // only when that is another owner must this owner's list be scanned for a repeat.
    RegistryIndexes &indexes = SideTable::of(this);
    const QString *firstOwner = indexes.edoOwners.constData()->find(edoID);
    auto it = edoKeys.find(ownerID);
    bool repeat = false;
    if (it == edoKeys.end())
        it = edoKeys.insert(ownerID, QVector<int>{edoID});
    else if (firstOwner && (*firstOwner == ownerID || it->contains(edoID)))
        repeat = true;
    else
        it->append(edoID);
    if (!repeat)
        indexes.edoOwners->offer(edoID, it.key());
    allEdoIDs.append(edoID);
}

void TarnIDManager::addEntKey(QString ownerID, int elementID)
{
    entKeys.insert(ownerID, elementID);
}

void TarnIDManager::addRelationKey(int edoID, int relatedEdoID)
{
    // Drop the index's share of the list first, so that appending to it does not copy it.
    const auto existing = relationKeys.constFind(edoID);
    if (existing != relationKeys.constEnd() && existing->contains(relatedEdoID))
        return;
    QVector<int> *shared = SideTable::of(this).relationLists->findOrInsert(edoID).first;
    *shared = QVector<int>();
    *shared = *appendOnce(relationKeys, edoID, relatedEdoID);
}

QVector<int> TarnIDManager::getAllEdoIDs() const
{
    return allEdoIDs;
}

QVector<int> TarnIDManager::getEdoIDsbyOwnerID(QString ownerID) const
{
    const auto owner = edoKeys.constFind(ownerID);
    if (owner == edoKeys.constEnd())
        return {};
    const QVector<int> &own = owner.value();

    // Without relations the result is the owner's own list: hand out a shared copy.
    const TarnPrivate::RelationIndexData &relations = *SideTable::of(this).relationLists.constData();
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
    appendOnce(attachKeys, roomID, attachID);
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
