#ifndef _WIN32

#include "libraryentry_p.h"
#include "platformlayer_p.h"

#include <atomic>

namespace TarnModule {
namespace {
std::atomic<int> requests{0};
std::atomic<void *> lastModule{nullptr};

// Any address inside this module identifies it, as an HMODULE does on Windows.
void *thisModule()
{
    return static_cast<void *>(&requests);
}

__attribute__((constructor)) void onLoad()
{
    libraryEntry(thisModule(), EntryReason::ProcessAttach);
}

__attribute__((destructor)) void onUnload()
{
    libraryEntry(thisModule(), EntryReason::ProcessDetach);
}
} // namespace

bool disableThreadNotifications(void *module)
{
    lastModule.store(module);
    requests.fetch_add(1);
    return true;
}

int threadNotificationRequests()
{
    return requests.load();
}

void *lastThreadNotificationModule()
{
    return lastModule.load();
}

} // namespace TarnModule

#endif
