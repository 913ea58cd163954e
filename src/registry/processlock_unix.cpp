// SPDX-License-Identifier: MIT
// Fork handlers on POSIX systems: the process-wide lock is taken before fork() and released on
// both sides, so the child never starts with a lock that a thread it does not have was holding.
// The C library drops these handlers when the library is unloaded.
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

bool registerForkHandlers()
{
    return pthread_atfork(beforeFork, afterFork, afterFork) == 0;
}

} // namespace TarnPrivate
