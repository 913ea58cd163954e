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
// Finding an entry takes no lock for the process-wide registry: its entry is published once, in two
// atomics that the inline of() reads. A copy's entry is found without the lock too, in a small
// cache of recently used copies that readers check against a sequence word (see registrystate.cpp),
// and under the lock when the cache misses; every constructor and destructor takes the lock: copies
// may be used and destroyed on different threads. There is no per-thread cache: the library keeps
// no thread-local storage, which on Windows would give the DLL a TLS directory and make the loader
// refuse the entry point's per-thread switch.
#ifndef TARN_REGISTRYSTATE_P_H
#define TARN_REGISTRYSTATE_P_H

#include "groupedindex_p.h"
#include "inthash_p.h"
#ifdef TARN_TEST_HOOKS
#include "registrystate_test_p.h"
#else
#define TARN_CACHE_POINT(point) static_cast<void>(0)
#endif

#include <QMap>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <cstring>

class TarnIDManager;

namespace TarnPrivate {

// A table of the indexes, shared between a registry and its copies until one of them changes it
// (copy-on-write through QSharedDataPointer, like the Qt containers beside it).
template<typename Table>
struct Shared : public QSharedData, public Table { };

using OwnerMap = QMap<QString, QVector<int>>;

// An owner as the reverse index names it. With Qt 5 a QString is one pointer, so the index holds
// the owner's text itself, and a reverse lookup reads no node of the map (in a large map that
// node is one more cache miss per lookup). With Qt 6 a QString takes three words:
// there the index holds the owner's entry in edoKeys, one pointer, and reads the text through it.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
class OwnerRef
{
public:
    OwnerRef() = default;
    // A null owner ID is kept as the empty one, which is how a lookup answers it.
    explicit OwnerRef(QMap<QString, QVector<int>>::iterator entry)
        : m_owner(entry.key().isNull() ? QString(0, QChar()) : entry.key())
    { }
    const QString &owner() const { return m_owner; }
    // Whether owner() is the lookup's answer as it stands: always.
    static bool answersAsIs(const QString &) { return true; }

private:
    QString m_owner;
};
#else
class OwnerRef
{
public:
    OwnerRef() = default;
    explicit OwnerRef(QMap<QString, QVector<int>>::iterator entry)
        : m_entry(entry)
    { }
    const QString &owner() const { return m_entry.key(); }
    // Whether owner() is the lookup's answer as it stands: a null owner ID is answered as the
    // empty one.
    static bool answersAsIs(const QString &owner) { return !owner.isNull(); }

private:
    QMap<QString, QVector<int>>::iterator m_entry;
};
#endif

// The indexes into edoKeys: an owner's entry by the hash of its ID (hashText), so that finding
// an owner costs one probe instead of a descent of the tree with a string comparison at each
// level; and the smallest owner (QString order) whose list holds an EDO ID, so that the reverse
// lookup costs one probe instead of a walk of every list.
//
// Why their iterators into edoKeys stay valid (the one place this is argued; the test is
// tst_inthash's ownerIndexOfAnotherMapIsNotUsed):
// - A QMap's nodes stay where they are until the map is detached or destroyed, and the map
//   shares them with its copies until one of them detaches.
// - A registry's map and these indexes are shared with its copies together (the copy
//   constructor, the assignment), and every registration in edoKeys calls keepOwnerIndexes() first:
//   a map shared with a copy is given nodes of its own there, and the indexes made anew for them.
// - Whatever else gave edoKeys nodes of its own (a detach no one intended) would leave the
//   indexes pointing into the nodes another registry keeps, and freeing: builtFor, the shared
//   data of the map they were made for, tells. A registry whose map is not that one finds its
//   owners through the map itself, and its next registration makes its indexes anew, so no
//   lookup reads through an iterator into another registry's map.
struct OwnerIndexes {
    const void *builtFor = nullptr;
    // The entry of the largest owner ID: owners often arrive in ascending order, and a new one
    // that goes last is inserted with a hint, which spares the descent's key comparisons (with
    // Qt 5 the insertion still walks the right spine, log n steps).
    OwnerMap::iterator last;
    IntHashTable<OwnerMap::iterator> owners;
    GroupedIndex<OwnerRef> edoOwners;

    // The shared data whose nodes a map holds. A QMap is one pointer to it (Qt keeps that layout
    // within a major version), the same for a map and its copies until one detaches; Qt has no
    // accessor for it, and comparing the end iterators of two maps instead is undefined with
    // Qt 6's std::map (a checking standard library aborts). All empty maps may share one: an
    // index made for an empty map holds no iterator.
    static const void *nodesOf(const OwnerMap &map) noexcept
    {
        static_assert(sizeof(OwnerMap) == sizeof(void *), "a QMap is one pointer to its data");
        const void *data;
        std::memcpy(&data, static_cast<const void *>(&map), sizeof data);
        return data;
    }
    bool isFor(const OwnerMap &map) const noexcept { return builtFor == nodesOf(map); }
    void madeFor(const OwnerMap &map) noexcept { builtFor = nodesOf(map); }
};
using SharedOwnerIndexes = Shared<OwnerIndexes>;

// EDO ID -> its related IDs: a shared copy of the list in relationKeys, found without a tree
// descent.
using RelationIndex = Shared<IntHashTable<QVector<int>>>;

// The membership set of each long list, by the list's key (an EDO ID in relationKeys, a room
// ID in attachKeys): the repeat check of a long list is then one probe instead of a scan.
using ListSets = Shared<IntHashTable<IntSet>>;

// The membership sets of long owner lists in edoKeys, by the hash of the owner ID.
struct OwnerSet {
    QString owner;
    IntSet members;
};
using OwnerSets = Shared<IntHashTable<OwnerSet>>;

// A list of this many entries or more is checked for repeats through a set (a membership set
// kept with a stored list, or one made for a lookup's result); a shorter one is scanned.
constexpr int kLongList = 32;

// One registry's indexes. Copy-on-write, like the Qt containers beside them, so a copy of a
// registry shares them until either side registers something.
struct RegistryIndexes {
    QSharedDataPointer<SharedOwnerIndexes> owners{new SharedOwnerIndexes};
    QSharedDataPointer<RelationIndex> relationLists{new RelationIndex};
    QSharedDataPointer<ListSets> relationSets{new ListSets};
    QSharedDataPointer<ListSets> attachSets{new ListSets};
    QSharedDataPointer<OwnerSets> ownerSets{new OwnerSets};
};

namespace SideTable {

// Makes the entry of the process-wide registry, with empty indexes. Called under the lock, by
// the one construction of that registry.
void attachProcessWide(const TarnIDManager *registry);
// Makes the entry of a copy, sharing the indexes of its source.
void attachCopy(const TarnIDManager *registry, const TarnIDManager *source);
namespace Detail {
extern std::atomic<const TarnIDManager *> processWide;
extern std::atomic<RegistryIndexes *> processWideIndexes;
// The entry of a copy, under the lock; installs it in the cache.
RegistryIndexes &ofCopy(const TarnIDManager *registry);

// The copies' lookup cache: a registry's address -> its entry, direct-mapped, read without the
// lock. A lookup that takes the lock pays an atomic read-modify-write, a full barrier on x86 that
// keeps the next lookups' cache misses from overlapping this one's (docs/performance.md has the
// figures). A hit here reads one slot, and writes nothing. Each slot carries a sequence word (a
// seqlock): every change to a slot happens under the lock with its word odd, so a reader that saw
// the same even word before and after read a slot no writer touched in between. A miss, or a read
// that raced a writer, takes the lock and installs the entry. A registry's slot is cleared before
// its entry is dropped, so an address that a new registry reuses never finds the old one's entry.
// The reader is inline: every lookup of a copy makes it.
struct alignas(32) CacheSlot {
    std::atomic<unsigned> sequence{0};
    std::atomic<const TarnIDManager *> registry{nullptr};
    std::atomic<RegistryIndexes *> indexes{nullptr};
};
constexpr int kCacheBits = 8;
extern CacheSlot cache[1 << kCacheBits];

// A registry's slot: the top bits of its address times 2^64 / phi (Fibonacci hashing), which
// spreads addresses a registry's size apart over the slots in two instructions.
inline CacheSlot &cacheSlotOf(const TarnIDManager *registry)
{
    const std::uint64_t h = std::uint64_t(reinterpret_cast<std::uintptr_t>(registry)) * 0x9E3779B97F4A7C15ull;
    return cache[h >> (64 - kCacheBits)];
}

// The registry's entry from its cache slot, without the lock; null on a miss or on a read that
// raced a change of the slot.
inline RegistryIndexes *cachedEntry(const TarnIDManager *registry) noexcept
{
    const CacheSlot &slot = cacheSlotOf(registry);
    const unsigned before = slot.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0 || slot.registry.load(std::memory_order_relaxed) != registry)
        return nullptr;
    TARN_CACHE_POINT(ReaderBetweenFields);
    RegistryIndexes *cached = slot.indexes.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot.sequence.load(std::memory_order_relaxed) == before ? cached : nullptr;
}
} // namespace Detail

// Whether registry is the process-wide one, and that one's entry: published before the
// registry was, and withdrawn only as it is destroyed, so never null while it is in use.
inline bool isProcessWide(const TarnIDManager *registry) noexcept
{
    return registry == Detail::processWide.load(std::memory_order_acquire);
}
inline RegistryIndexes &processWideEntry() noexcept
{
    return *Detail::processWideIndexes.load(std::memory_order_relaxed);
}

// The registry's entry when it is found without the lock (the process-wide registry's, or a
// copy's in the cache), else null. Inline, with no call: every lookup asks for it.
inline RegistryIndexes *ofWithoutLock(const TarnIDManager *registry) noexcept
{
    if (Q_LIKELY(isProcessWide(registry)))
        return &processWideEntry();
    return Detail::cachedEntry(registry);
}

// The registry's entry; valid until the registry is destroyed.
inline RegistryIndexes &of(const TarnIDManager *registry)
{
    // cppcheck-suppress constVariable ; the entry is handed out for changes
    if (RegistryIndexes *found = ofWithoutLock(registry))
        return *found;
    return Detail::ofCopy(registry);
}
// Drops the registry's entry; frees the table with its last entry. Never throws.
void drop(const TarnIDManager *registry) noexcept;

} // namespace SideTable
} // namespace TarnPrivate

#endif
