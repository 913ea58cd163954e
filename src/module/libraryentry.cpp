// SPDX-License-Identifier: MIT
// The library's entry point, independent of the platform loader that calls it.
#include "libraryentry_p.h"

namespace TarnPrivate {

bool libraryEntry(void *module, EntryReason reason)
{
    if (reason == EntryReason::ProcessAttach)
        disableThreadNotifications(module);
    return true;
}

} // namespace TarnPrivate
