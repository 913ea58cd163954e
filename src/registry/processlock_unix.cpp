// SPDX-License-Identifier: MIT
// Fork handlers on POSIX systems: the process-wide lock is taken before fork() and released on
// both sides, so the child never starts with a lock that a thread it does not have was holding.
// They are registered when the library is loaded; the C library drops them when it is unloaded.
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

// When the library is loaded, before any thread can take the lock: registered on the first
// lock instead, a fork() on another thread while that first lock is held (the first registry
// being made) would leave the child with the lock taken for good. pthread_atfork() fails only
// for want of memory, at load: then forks go unguarded, as they would without this library.
__attribute__((constructor)) void registerAtLoad()
{
    (void)pthread_atfork(beforeFork, afterFork, afterFork);
}

} // namespace
} // namespace TarnPrivate
