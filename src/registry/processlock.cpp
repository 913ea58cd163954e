// SPDX-License-Identifier: MIT
// The process-wide lock.
#include "processlock_p.h"

namespace TarnPrivate {
namespace {

ProcessLock lockWord;

// Whether the fork handlers are in place; read and written under the lock.
bool forkHandlersRegistered = false;

} // namespace

ProcessLock &processLock()
{
    return lockWord;
}

void ensureForkHandlers()
{
    if (!forkHandlersRegistered)
        forkHandlersRegistered = registerForkHandlers();
}

std::unique_lock<ProcessLock> lockProcessState()
{
    std::unique_lock<ProcessLock> guard(lockWord);
    ensureForkHandlers();
    return guard;
}

} // namespace TarnPrivate
