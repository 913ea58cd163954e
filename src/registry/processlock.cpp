// SPDX-License-Identifier: MIT
// The process-wide lock, in storage that outlives every static destructor.
#include "processlock_p.h"

#include <new>

namespace TarnPrivate {
namespace {

// A mutex that is never destroyed: its destructor would otherwise run among the library's
// statics, before a host's own statics that may still hold registries. It is constructed when
// the library is loaded (at compile time where the C++ library's mutex allows it), before any
// code can ask for a registry.
union ImmortalMutex {
    ImmortalMutex()
        : mutex()
    { }
    ~ImmortalMutex() { }
    std::mutex mutex;
};
ImmortalMutex storage;

// Whether the fork handlers are in place; read and written under the lock.
bool forkHandlersRegistered = false;

} // namespace

std::mutex &processStateMutex()
{
    return storage.mutex;
}

std::unique_lock<std::mutex> lockProcessState()
{
    std::unique_lock<std::mutex> guard(storage.mutex);
    if (!forkHandlersRegistered)
        forkHandlersRegistered = registerForkHandlers();
    return guard;
}

} // namespace TarnPrivate
