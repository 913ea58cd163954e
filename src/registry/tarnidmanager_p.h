// SPDX-License-Identifier: MIT
// What the registry shows of itself to the library's white-box tests, and to nothing else.
#ifndef TARN_TARNIDMANAGER_P_H
#define TARN_TARNIDMANAGER_P_H

#ifdef TARN_TEST_HOOKS
namespace TarnPrivate {

// How many registries were created from scratch (not copied) in this load of the library.
int registriesCreated();

} // namespace TarnPrivate
#endif

#endif
