// SPDX-License-Identifier: MIT
// Fork handlers on POSIX systems: the process-wide lock is taken before fork() and released on
// both sides, so the child never starts with a lock that a thread it does not have was holding,
// nor with state that thread was changing under it (the side table, the ledger, the first
// registry being made). The parent's side releases only the lock its own prepare step took.
// They are registered as the library is loaded; the C library drops them when it is unloaded.
#include "processlock_p.h"

#include <pthread.h>

namespace TarnPrivate {
namespace {

void beforeFork()
{
    processLock().lock();
}

void afterFork()
{
    processLock().unlock();
}

} // namespace

// From the module's load, before any thread can take the lock: registered on the first lock
// instead, a fork() on another thread while that first lock is held (the first registry being
// made) would leave the child with the lock taken for good. pthread_atfork() fails only for want
// of memory, at load: then forks go unguarded, as they would without this library.
void registerForkHandlers() noexcept
{
    (void)pthread_atfork(beforeFork, afterFork, afterFork);
}

} // namespace TarnPrivate
