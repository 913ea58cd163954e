// SPDX-License-Identifier: MIT
// The process-wide side table of registry indexes, keyed by the registry's address.
#include "registrystate_p.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace TarnPrivate {
namespace SideTable {
namespace {

struct Table {
    std::mutex lock;
    // Node-based: an entry stays where it is while others come and go.
    std::unordered_map<const TarnIDManager *, RegistryIndexes> entries;
};

Table &table()
{
    static Table instance;
    return instance;
}

// Counts dropped entries; a cached entry is good while the count has not moved.
std::atomic<std::uint64_t> dropped{0};

struct ThreadCache {
    const TarnIDManager *registry;
    RegistryIndexes *indexes;
    std::uint64_t dropped;
};
thread_local ThreadCache cache{nullptr, nullptr, 0};

} // namespace

std::atomic<const TarnIDManager *> Detail::processWide{nullptr};
std::atomic<RegistryIndexes *> Detail::processWideIndexes{nullptr};

using Detail::processWide;
using Detail::processWideIndexes;

void attachProcessWide(const TarnIDManager *registry)
{
    Table &t = table();
    const std::lock_guard<std::mutex> guard(t.lock);
    RegistryIndexes &entry = t.entries[registry];
    processWideIndexes.store(&entry, std::memory_order_relaxed);
    processWide.store(registry, std::memory_order_release);
}

void attachCopy(const TarnIDManager *registry, const TarnIDManager *source)
{
    const RegistryIndexes shared = of(source);
    Table &t = table();
    const std::lock_guard<std::mutex> guard(t.lock);
    t.entries.insert_or_assign(registry, shared);
}

RegistryIndexes &Detail::ofCopy(const TarnIDManager *registry)
{
    ThreadCache &c = cache;
    if (c.registry == registry && c.dropped == dropped.load(std::memory_order_acquire))
        return *c.indexes;
    Table &t = table();
    const std::lock_guard<std::mutex> guard(t.lock);
    RegistryIndexes &entry = t.entries[registry];
    c = ThreadCache{registry, &entry, dropped.load(std::memory_order_relaxed)};
    return entry;
}

void detach(const TarnIDManager *registry)
{
    Table &t = table();
    const std::lock_guard<std::mutex> guard(t.lock);
    if (registry == processWide.load(std::memory_order_relaxed)) {
        processWide.store(nullptr, std::memory_order_relaxed);
        processWideIndexes.store(nullptr, std::memory_order_relaxed);
    }
    t.entries.erase(registry);
    dropped.fetch_add(1, std::memory_order_release);
}

} // namespace SideTable
} // namespace TarnPrivate
