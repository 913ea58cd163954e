#include "TarnDataService.h"

#include "recordledger_p.h"
#include "sideindex_p.h"
#include "tarnidmanager_p.h"

#include <QSet>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

using TarnPrivate::EdoOwnerIndexData;
using TarnPrivate::RelationIndexData;
using TarnPrivate::IntSet;
namespace RecordLedger = TarnPrivate::RecordLedger;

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

// The distinct records of a registry (every non-null one it stores is held), in ascending
// room-ID order of their first room.
std::vector<TarnRoomInfo *> recordsInRoomOrder(const QMap<int, TarnRoomInfo *> &rooms,
                                               const QSet<TarnRoomInfo *> &held)
{
    std::vector<TarnRoomInfo *> ordered;
    ordered.reserve(std::size_t(held.size()));
    QSet<TarnRoomInfo *> seen;
    for (TarnRoomInfo *record : rooms) {
        if (record && !seen.contains(record)) {
            seen.insert(record);
            ordered.push_back(record);
        }
    }
    return ordered;
}

std::atomic<int> createdCount{0};

// Past this many entries the repeat check of getEdoIDsbyOwnerID switches from a scan to a set.
constexpr int kScanLimit = 16;

} // namespace

int TarnPrivate::registriesCreated()
{
    return createdCount.load();
}

TarnIDManager *TarnIDManager::getInstance()
{
    // A function-local static: constructed once even under concurrent first calls, destroyed
    // by the runtime when this library is unloaded or the process ends.
    static TarnIDManager instance;
    return &instance;
}

TarnIDManager::TarnIDManager()
    : edoOwners(new EdoOwnerIndexData)
    , relationLists(new RelationIndexData)
{
    RecordLedger::ensureCreated();
    createdCount.fetch_add(1, std::memory_order_relaxed);
}

TarnIDManager::TarnIDManager(const TarnIDManager &other)
    : edoKeys(other.edoKeys)
    , relationKeys(other.relationKeys)
    , attachKeys(other.attachKeys)
    , entKeys(other.entKeys)
    , roomInfos(other.roomInfos)
    , allEdoIDs(other.allEdoIDs)
    , heldRecords(other.heldRecords)
    , edoOwners(other.edoOwners)
    , relationLists(other.relationLists)
{
    RecordLedger::retainAll(heldRecords);
}

TarnIDManager &TarnIDManager::operator=(const TarnIDManager &other)
{
    if (this == &other)
        return *this;
    // Take the new holds before dropping the old ones, so records both sides hold survive.
    RecordLedger::retainAll(other.heldRecords);
    const std::vector<TarnRoomInfo *> dropped = recordsInRoomOrder(roomInfos, heldRecords);
    edoKeys = other.edoKeys;
    relationKeys = other.relationKeys;
    attachKeys = other.attachKeys;
    entKeys = other.entKeys;
    roomInfos = other.roomInfos;
    allEdoIDs = other.allEdoIDs;
    heldRecords = other.heldRecords;
    edoOwners = other.edoOwners;
    relationLists = other.relationLists;
    RecordLedger::releaseAll(dropped);
    return *this;
}

TarnIDManager::~TarnIDManager()
{
    edoKeys.clear();
    entKeys.clear();
    releaseRecords();
}

void TarnIDManager::releaseRecords()
{
    RecordLedger::releaseAll(recordsInRoomOrder(roomInfos, heldRecords));
    heldRecords.clear();
}

void TarnIDManager::addEdoKey(QString ownerID, int edoID)
{
    // The reverse index knows whether any owner holds edoID, and the smallest one that does:
    // only when that is another owner must this owner's list be scanned for a repeat.
    const QString *firstOwner = edoOwners.constData()->find(edoID);
    auto it = edoKeys.find(ownerID);
    bool repeat = false;
    if (it == edoKeys.end())
        it = edoKeys.insert(ownerID, QVector<int>{edoID});
    else if (firstOwner && (*firstOwner == ownerID || it->contains(edoID)))
        repeat = true;
    else
        it->append(edoID);
    if (!repeat)
        edoOwners->offer(edoID, it.key());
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
    QVector<int> *shared = relationLists->findOrInsert(edoID).first;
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
    const RelationIndexData &relations = *relationLists;
    if (relationKeys.isEmpty()
        || std::none_of(own.cbegin(), own.cend(), [&](int e) { return relations.find(e) != nullptr; }))
        return own;

    QVector<int> result;
    result.reserve(own.size());
    // Everything appended so far, once the result is too long for a scan to be cheap.
    std::unique_ptr<IntSet> gathered;
    auto startSet = [&] {
        gathered = std::make_unique<IntSet>(std::size_t(own.size()) * 2);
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
    const QString *owner = edoOwners->find(edoID);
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
    if (roomInfo && !heldRecords.contains(roomInfo)) {
        heldRecords.insert(roomInfo);
        RecordLedger::retain(roomInfo);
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
