// Library-internal view of the registry, for the library's own white-box tests.
#ifndef TARN_TARNIDMANAGER_P_H
#define TARN_TARNIDMANAGER_P_H

namespace TarnPrivate {

// How many registries were created from scratch (not copied) in this load of the library.
int registriesCreated();

} // namespace TarnPrivate

#endif
