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
// Finding an entry takes no lock for the process-wide registry: its entry is published once, in
// two atomics that the inline of() reads. A copy's entry is found without the lock too, in a
// small cache of recently used copies that readers check against a sequence word (see
// registrystate.cpp), and under the lock when the cache misses; every constructor and
// destructor takes the lock: copies may be used and destroyed on different threads. There is no
// per-thread cache: the library keeps no thread-local storage, which on Windows would give the
// DLL a TLS directory and make the loader refuse the entry point's per-thread switch.
#ifndef TARN_REGISTRYSTATE_P_H
#define TARN_REGISTRYSTATE_P_H

#include "inthash_p.h"
#include "runindex_p.h"

#include <QMap>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

class TarnIDManager;

namespace TarnPrivate {

// A table of the indexes, shared between a registry and its copies until one of them changes it
// (copy-on-write through QSharedDataPointer, like the Qt containers beside it).
template<typename Table>
struct Shared : public QSharedData, public Table { };

// A value stored with 4-byte alignment, so that a slot of an index (an int key beside it) takes
// 12 bytes instead of 16: at a million owners an index's slot array is then a quarter smaller,
// and a lookup's random read of it more often hits the cache. T must be relocatable (Qt's
// containers move it with memcpy too, as QString and a QMap iterator are): its bytes are kept
// here as they are, and copied into aligned storage whenever the value is read or destroyed.
template<typename T>
class Packed
{
    static_assert(QTypeInfo<T>::isRelocatable, "the value is moved by its bytes");

public:
    Packed() noexcept(std::is_nothrow_default_constructible_v<T>)
        : Packed(T())
    { }
    explicit Packed(T value) noexcept
    {
        alignas(T) unsigned char aligned[sizeof(T)];
        new (aligned) T(std::move(value));
        // cppcheck-suppress uninitvar ; the placement new above constructed the value there
        std::memcpy(m_bytes, aligned, sizeof m_bytes); // the value lives in m_bytes from here on
    }
    Packed(const Packed &other)
        : Packed(other.get())
    { }
    Packed(Packed &&other) noexcept
        : Packed()
    {
        swap(other);
    }
    Packed &operator=(Packed other) noexcept
    {
        swap(other);
        return *this;
    }
    ~Packed()
    {
        Aligned aligned(m_bytes);
        aligned.value().~T();
    }

    void swap(Packed &other) noexcept
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, m_bytes, sizeof bytes);
        std::memcpy(m_bytes, other.m_bytes, sizeof bytes);
        std::memcpy(other.m_bytes, bytes, sizeof bytes);
    }

    T get() const { return Aligned(m_bytes).value(); }

private:
    // The stored value's bytes at T's own alignment; owns nothing (the bytes in m_bytes do).
    class Aligned
    {
    public:
        explicit Aligned(const unsigned char *bytes) { std::memcpy(m_aligned, bytes, sizeof m_aligned); }
        T &value() { return *std::launder(reinterpret_cast<T *>(m_aligned)); }

    private:
        alignas(T) unsigned char m_aligned[sizeof(T)];
    };

    static_assert(sizeof(T) % 4 == 0, "the slot stays a whole number of words");
    alignas(4) unsigned char m_bytes[sizeof(T)];
};

// EDO ID -> the smallest owner ID (QString order) whose list holds it. EDO IDs come in runs,
// which the run index keeps in an array.
using EdoOwnerIndex = Shared<RunIndex<Packed<QString>>>;

// Records in the reverse index that owner holds edoID; keeps the smaller owner when edoID is
// indexed already.
inline void offerOwner(EdoOwnerIndex &index, int edoID, const QString &owner)
{
    const auto found = index.findOrInsert(edoID);
    if (found.second || owner < found.first->get())
        *found.first = Packed<QString>(owner);
}

// EDO ID -> its related IDs: a shared copy of the list in relationKeys, found without a tree
// descent.
using RelationIndex = Shared<IntHashTable<QVector<int>>>;

using OwnerMap = QMap<QString, QVector<int>>;

// An entry of edoKeys, as an iterator into the map.
using OwnerRef = Packed<OwnerMap::iterator>;

// The hash of an owner ID (hashText) -> the owner's entry in edoKeys, so that finding an owner
// costs one probe instead of a descent of the tree with a string comparison at each level. The
// entries are iterators into the map: valid while the map does not detach. A registry that is
// about to change a shared edoKeys drops its index first and builds a new one after the map has
// its own nodes; while there is none, owners are found by the map's own search.
using OwnerIndex = Shared<IntHashTable<OwnerRef>>;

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
    QSharedDataPointer<EdoOwnerIndex> edoOwners{new EdoOwnerIndex};
    QSharedDataPointer<RelationIndex> relationLists{new RelationIndex};
    QSharedDataPointer<OwnerIndex> owners{new OwnerIndex};
    QSharedDataPointer<ListSets> relationSets{new ListSets};
    QSharedDataPointer<ListSets> attachSets{new ListSets};
    QSharedDataPointer<OwnerSets> ownerSets{new OwnerSets};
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
