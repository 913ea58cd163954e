// SPDX-License-Identifier: MIT
// What the library keeps for each registry beside its six collections, and where.
//
// The registry class holds its six documented collections and nothing else: hosts allocate
// registries by value with the size of that layout. The indexes that make lookups fast live
// here instead, in a process-wide side table keyed by the registry's address: each constructor
// makes an entry, copy assignment replaces it, the destructor drops it. The table is made with
// the first entry and freed with the last, under the process-wide lock (processlock_p.h): it
// lives exactly as long as some registry does, whatever the order in which static destructors
// run, and nothing of it is left once no registry remains.
//
// Finding an entry takes no lock for the process-wide registry, nor for the registry that the
// calling thread used last (a per-thread cache, checked against a count of dropped entries so
// that a new registry at a freed address is never taken for the old one). Other lookups, and
// every constructor and destructor, take the table's lock: copies may be used and destroyed on
// different threads.
#ifndef TARN_REGISTRYSTATE_P_H
#define TARN_REGISTRYSTATE_P_H

#include "inthash_p.h"

#include <QMap>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

class TarnIDManager;

namespace TarnPrivate {

// EDO ID -> the smallest owner ID (QString order) whose list holds it.
class EdoOwnerIndexData : public QSharedData, public IntHashTable<QString>
{
public:
    // Records that owner holds edoID; keeps the smaller owner when edoID is already indexed.
    void offer(int edoID, const QString &owner)
    {
        const auto found = findOrInsert(edoID);
        if (found.second || owner < *found.first)
            *found.first = owner;
    }
};

// EDO ID -> its related IDs: a shared copy of the list in relationKeys, found without a tree
// descent.
class RelationIndexData : public QSharedData, public IntHashTable<QVector<int>>
{
};

using OwnerMap = QMap<QString, QVector<int>>;

// An iterator into edoKeys, stored with 4-byte alignment so that a slot of the owner index
// (an int key beside it) takes 12 bytes instead of 16: at a million owners that is the
// difference between the index costing more memory than it saves and not.
class OwnerRef
{
public:
    OwnerRef() = default;
    explicit OwnerRef(OwnerMap::iterator it) { std::memcpy(m_bits, &it, sizeof m_bits); }
    OwnerMap::iterator get() const
    {
        OwnerMap::iterator it;
        std::memcpy(&it, m_bits, sizeof m_bits);
        return it;
    }

private:
    static_assert(sizeof(OwnerMap::iterator) == 8 && std::is_trivially_copyable_v<OwnerMap::iterator>,
        "a map iterator is one pointer");
    std::uint32_t m_bits[2] = {0, 0};
};

// The hash of an owner ID (hashText) -> the owner's entry in edoKeys, so that finding an owner
// costs one probe instead of a descent of the tree with a string comparison at each level. The
// entries are iterators into the map: valid while the map does not detach. A registry that is
// about to change a shared edoKeys drops its index first and builds a new one after the map has
// its own nodes; while there is none, owners are found by the map's own search.
class OwnerIndexData : public QSharedData, public IntHashTable<OwnerRef>
{
};

// The membership set of each long list, by the list's key (an EDO ID in relationKeys, a room
// ID in attachKeys): the repeat check of a long list is then one probe instead of a scan.
class ListSetsData : public QSharedData, public IntHashTable<IntSet>
{
};

// The membership sets of long owner lists in edoKeys, by the hash of the owner ID.
struct OwnerSet {
    QString owner;
    IntSet members;
};
class OwnerSetsData : public QSharedData, public IntHashTable<OwnerSet>
{
};

// A list of this many entries or more keeps a membership set; shorter ones are scanned.
constexpr int kLongList = 32;

// One registry's indexes. Copy-on-write, like the Qt containers beside them, so a copy of a
// registry shares them until either side registers something.
struct RegistryIndexes {
    QSharedDataPointer<EdoOwnerIndexData> edoOwners{new EdoOwnerIndexData};
    QSharedDataPointer<RelationIndexData> relationLists{new RelationIndexData};
    QSharedDataPointer<OwnerIndexData> owners{new OwnerIndexData};
    QSharedDataPointer<ListSetsData> relationSets{new ListSetsData};
    QSharedDataPointer<ListSetsData> attachSets{new ListSetsData};
    QSharedDataPointer<OwnerSetsData> ownerSets{new OwnerSetsData};
};

namespace SideTable {

// Makes the entry of the process-wide registry, with empty indexes.
void attachProcessWide(const TarnIDManager *registry);
// Makes the entry of a copy, sharing the indexes of its source.
void attachCopy(const TarnIDManager *registry, const TarnIDManager *source);
namespace Detail {
extern std::atomic<const TarnIDManager *> processWide;
extern std::atomic<RegistryIndexes *> processWideIndexes;
RegistryIndexes &ofCopy(const TarnIDManager *registry);
} // namespace Detail

// The registry's entry; valid until the registry is destroyed. Inline, since every lookup of
// the process-wide registry asks for it.
inline RegistryIndexes &of(const TarnIDManager *registry)
{
    if (registry == Detail::processWide.load(std::memory_order_acquire))
        return *Detail::processWideIndexes.load(std::memory_order_relaxed);
    return Detail::ofCopy(registry);
}
// Drops the registry's entry; frees the table with its last entry. Never throws.
void detach(const TarnIDManager *registry) noexcept;

} // namespace SideTable
} // namespace TarnPrivate

#endif
