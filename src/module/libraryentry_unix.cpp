// SPDX-License-Identifier: MIT
// The stand-in for the Windows loader on other platforms. The module's constructor and
// destructor deliver process attach and detach; ELF has no per-thread module notifications, so
// the switch has nothing to turn off (test builds record that it was asked). The constructor is
// also where the registry's fork handlers are registered: nothing else of the library runs at
// load.
#include "libraryentry_p.h"
#include "platformlayer_p.h"
#include "registry/processlock_p.h"

#include <atomic>

namespace TarnPrivate {
namespace {

// Any address inside this module identifies it, as an HMODULE does on Windows.
const char moduleAnchor = 0;

void *thisModule()
{
    return const_cast<char *>(&moduleAnchor);
}

__attribute__((constructor)) void onLoad()
{
    registerForkHandlers();
    libraryEntry(thisModule(), EntryReason::ProcessAttach);
}

__attribute__((destructor)) void onUnload()
{
    libraryEntry(thisModule(), EntryReason::ProcessDetach);
}

#ifdef TARN_TEST_HOOKS
std::atomic<int> requests{0};
std::atomic<void *> lastModule{nullptr};
#endif

} // namespace

bool disableThreadNotifications([[maybe_unused]] void *module)
{
#ifdef TARN_TEST_HOOKS
    lastModule.store(module);
    requests.fetch_add(1);
#endif
    return true;
}

#ifdef TARN_TEST_HOOKS
int threadNotificationRequests()
{
    return requests.load();
}

void *lastThreadNotificationModule()
{
    return lastModule.load();
}
#endif

} // namespace TarnPrivate
