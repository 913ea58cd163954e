// SPDX-License-Identifier: MIT
// What the registry's white-box tests may reach of its process-wide state: how many registries
// were made from scratch, a hook inside the first one's making, a hook at the points of a cache
// slot's read and change where a race with another thread could fall, a registry's slot, and the
// side table's size and buckets.
// Test builds only: registrystate_p.h includes it there, and elsewhere marks the hook's points
// with a macro that does nothing.
#ifndef TARN_REGISTRYSTATE_TEST_P_H
#define TARN_REGISTRYSTATE_TEST_P_H

#include <cstddef>

class TarnIDManager;

namespace TarnPrivate {

// The size of a process-wide table of the standard library's (the side table, the record ledger).
struct TableShape {
    std::size_t entries = 0;
    std::size_t buckets = 0;
};

// How many registries were created from scratch (not copied) in this load of the library.
int registriesCreated();
// Called by the first getInstance() as it begins the process-wide registry, while set.
extern void (*firstConstructionHook)();

namespace SideTable {

// Between the reader's read of a slot's registry and of its entry, and between the writer's
// stores of the two.
enum class CachePoint { ReaderBetweenFields, WriterBetweenFields };
// Called at each point while set; the test sets it and clears it.
extern void (*cacheHook)(CachePoint);
// The number of the registry's cache slot.
int cacheSlotIndex(const TarnIDManager *registry);
// The side table's entries, one per living registry, and its buckets; none without a table.
TableShape tableShape();
// Gives the side table the fewest buckets its entries need. It never shrinks by itself, and the
// process-wide registry's entry keeps it for good: a test that must see it grow from small again
// starts here.
void shrinkTable();

} // namespace SideTable
} // namespace TarnPrivate

#define TARN_CACHE_POINT(point)                                                                                        \
    (TarnPrivate::SideTable::cacheHook ? TarnPrivate::SideTable::cacheHook(TarnPrivate::SideTable::CachePoint::point)  \
                                       : void())

#endif
