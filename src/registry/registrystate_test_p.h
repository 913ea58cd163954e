// SPDX-License-Identifier: MIT
// What the registry's white-box tests may reach of its process-wide state: how many registries
// were made from scratch, a hook inside the first one's making, a hook at the points of a cache
// slot's read and change where a race with another thread could fall, and a registry's slot.
// Test builds only: registrystate_p.h includes it there, and elsewhere marks the hook's points
// with a macro that does nothing.
#ifndef TARN_REGISTRYSTATE_TEST_P_H
#define TARN_REGISTRYSTATE_TEST_P_H

class TarnIDManager;

namespace TarnPrivate {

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

} // namespace SideTable
} // namespace TarnPrivate

#define TARN_CACHE_POINT(point)                                                                                        \
    (TarnPrivate::SideTable::cacheHook ? TarnPrivate::SideTable::cacheHook(TarnPrivate::SideTable::CachePoint::point)  \
                                       : void())

#endif
