// SPDX-License-Identifier: MIT
// The library's entry point, independent of the platform loader that calls it.
#include "libraryentry_p.h"

namespace TarnModule {

bool libraryEntry(void *module, EntryReason reason)
{
    if (reason == EntryReason::ProcessAttach)
        disableThreadNotifications(module);
    return true;
}

} // namespace TarnModule
