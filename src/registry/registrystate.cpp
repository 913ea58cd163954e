// SPDX-License-Identifier: MIT
// The process-wide side table of registry indexes, keyed by the registry's address.
#include "registrystate_p.h"

#include "processlock_p.h"

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace TarnPrivate {
namespace SideTable {

// Node-based: an entry stays where it is while others come and go. Made with the first entry
// and freed with the last, so that it outlives every registry (see the header). Not in the
// anonymous namespace: the allocation sweep reads it (tests/common/processtables.h).
using Entries = std::unordered_map<const TarnIDManager *, RegistryIndexes>;
Entries *entries = nullptr;

namespace {

// Frees the table once it holds no entry. Called under the lock.
void freeIfEmpty() noexcept
{
    if (entries && entries->empty()) {
        delete entries;
        entries = nullptr;
    }
}

// Inserts or replaces the entry of registry, in a table made with the first entry (and freed
// again if that fails). Called under the lock.
RegistryIndexes &put(const TarnIDManager *registry, const RegistryIndexes &indexes)
{
    if (!entries)
        entries = new Entries;
    try {
        return entries->insert_or_assign(registry, indexes).first->second;
    } catch (...) {
        freeIfEmpty();
        throw;
    }
}

using Detail::CacheSlot;
using Detail::cacheSlotOf;

// Sets a slot. Called under the lock.
void storeCacheSlot(CacheSlot &slot, const TarnIDManager *registry, RegistryIndexes *indexes) noexcept
{
    const unsigned sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.registry.store(registry, std::memory_order_relaxed);
    TARN_CACHE_POINT(WriterBetweenFields);
    slot.indexes.store(indexes, std::memory_order_relaxed);
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

// Empties the registry's slot if it holds the registry. Called under the lock.
void forgetCached(const TarnIDManager *registry) noexcept
{
    CacheSlot &slot = cacheSlotOf(registry);
    if (slot.registry.load(std::memory_order_relaxed) == registry)
        storeCacheSlot(slot, nullptr, nullptr);
}

} // namespace

Detail::CacheSlot Detail::cache[1 << Detail::kCacheBits];

#ifdef TARN_TEST_HOOKS
void (*cacheHook)(CachePoint) = nullptr;

int cacheSlotIndex(const TarnIDManager *registry)
{
    return int(&cacheSlotOf(registry) - Detail::cache);
}
#endif

std::atomic<const TarnIDManager *> Detail::processWide{nullptr};
std::atomic<RegistryIndexes *> Detail::processWideIndexes{nullptr};

using Detail::processWide;
using Detail::processWideIndexes;

void attachProcessWide(const TarnIDManager *registry)
{
    const RegistryIndexes empty;
    RegistryIndexes &entry = put(registry, empty);
    processWideIndexes.store(&entry, std::memory_order_relaxed);
    processWide.store(registry, std::memory_order_release);
}

void attachCopy(const TarnIDManager *registry, const TarnIDManager *source)
{
    const RegistryIndexes shared = of(source);
    const auto guard = lockProcessState();
    // A new copy is usually used at once: it takes its cache slot from whatever held it.
    storeCacheSlot(cacheSlotOf(registry), registry, &put(registry, shared));
}

RegistryIndexes &Detail::ofCopy(const TarnIDManager *registry)
{
    CacheSlot &slot = cacheSlotOf(registry);
    const auto guard = lockProcessState();
    // Every living registry has its entry from its constructor on; the node stays where it is
    // until that registry's destructor drops it, so the reference outlives the lock.
    Q_ASSERT(entries && entries->count(registry) == 1);
    RegistryIndexes &entry = entries->find(registry)->second;
    storeCacheSlot(slot, registry, &entry);
    return entry;
}

void drop(const TarnIDManager *registry) noexcept
{
    // The indexes are freed after the lock is let go: freeing takes time in proportion to the
    // registry's size, which other threads making or destroying copies need not wait for.
    std::optional<RegistryIndexes> dropped;
    const auto guard = lockProcessState();
    forgetCached(registry);
    if (registry == processWide.load(std::memory_order_relaxed)) {
        processWide.store(nullptr, std::memory_order_relaxed);
        processWideIndexes.store(nullptr, std::memory_order_relaxed);
    }
    if (entries) {
        const auto it = entries->find(registry);
        if (it != entries->end()) {
            dropped.emplace(std::move(it->second));
            entries->erase(it);
        }
        freeIfEmpty();
    }
}

} // namespace SideTable
} // namespace TarnPrivate
