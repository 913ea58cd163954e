// SPDX-License-Identifier: MIT
// The process-wide side table of registry indexes, keyed by the registry's address.
#include "registrystate_p.h"

#include "processlock_p.h"

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace TarnPrivate {
namespace SideTable {
namespace {

// Node-based: an entry stays where it is while others come and go. Made with the first entry
// and freed with the last, so that it outlives every registry (see the header).
using Entries = std::unordered_map<const TarnIDManager *, RegistryIndexes>;
Entries *entries = nullptr;

// Counts dropped entries; a cached entry is good while the count has not moved.
std::atomic<std::uint64_t> dropped{0};

struct ThreadCache {
    const TarnIDManager *registry;
    RegistryIndexes *indexes;
    std::uint64_t dropped;
};
thread_local ThreadCache cache{nullptr, nullptr, 0};

// The table, made when the first registry is attached. Called under the lock.
Entries &table()
{
    if (!entries)
        entries = new Entries;
    return *entries;
}

// Inserts or replaces the entry of registry; frees a table left empty by a failed first entry.
// Called under the lock.
RegistryIndexes &put(const TarnIDManager *registry, const RegistryIndexes &indexes)
{
    Entries &t = table();
    try {
        return t.insert_or_assign(registry, indexes).first->second;
    } catch (...) {
        if (t.empty()) {
            delete entries;
            entries = nullptr;
        }
        throw;
    }
}

} // namespace

std::atomic<const TarnIDManager *> Detail::processWide{nullptr};
std::atomic<RegistryIndexes *> Detail::processWideIndexes{nullptr};

using Detail::processWide;
using Detail::processWideIndexes;

void attachProcessWide(const TarnIDManager *registry)
{
    const RegistryIndexes empty;
    const auto guard = lockProcessState();
    RegistryIndexes &entry = put(registry, empty);
    processWideIndexes.store(&entry, std::memory_order_relaxed);
    processWide.store(registry, std::memory_order_release);
}

void attachCopy(const TarnIDManager *registry, const TarnIDManager *source)
{
    const RegistryIndexes shared = of(source);
    const auto guard = lockProcessState();
    put(registry, shared);
}

RegistryIndexes &Detail::ofCopy(const TarnIDManager *registry)
{
    ThreadCache &c = cache;
    if (c.registry == registry && c.dropped == dropped.load(std::memory_order_acquire))
        return *c.indexes;
    const auto guard = lockProcessState();
    // Every living registry has its entry from its constructor on.
    Q_ASSERT(entries && entries->count(registry) == 1);
    RegistryIndexes &entry = entries->find(registry)->second;
    c = ThreadCache{registry, &entry, dropped.load(std::memory_order_relaxed)};
    return entry;
}

void detach(const TarnIDManager *registry) noexcept
{
    const auto guard = lockProcessState();
    if (registry == processWide.load(std::memory_order_relaxed)) {
        processWide.store(nullptr, std::memory_order_relaxed);
        processWideIndexes.store(nullptr, std::memory_order_relaxed);
    }
    if (entries) {
        entries->erase(registry);
        if (entries->empty()) {
            delete entries;
            entries = nullptr;
        }
    }
    dropped.fetch_add(1, std::memory_order_release);
}

} // namespace SideTable
} // namespace TarnPrivate
