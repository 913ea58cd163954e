// SPDX-License-Identifier: MIT
// What the tests of the copies' lookup cache may reach: a hook called at the points of a
// slot's read and change where a race with another thread could fall, and a registry's slot.
// Test builds only.
#ifndef TARN_REGISTRYSTATE_TEST_P_H
#define TARN_REGISTRYSTATE_TEST_P_H

#include "registrystate_p.h"

namespace TarnPrivate {
namespace SideTable {

// cacheHook (registrystate_p.h) is called at each point while set; the test sets it and clears
// it.

// The number of the registry's cache slot.
int cacheSlotIndex(const TarnIDManager *registry);

} // namespace SideTable
} // namespace TarnPrivate

#endif
