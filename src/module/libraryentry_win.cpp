// SPDX-License-Identifier: MIT
// The Windows loader's side of the entry point: DllMain and the per-thread notification switch.
// Test builds also count what the loader delivers, by reason.
#include "libraryentry_p.h"
#include "platformlayer_p.h"

#include <windows.h>

#ifdef TARN_TEST_HOOKS
#include <atomic>

namespace {
std::atomic<int> notifications[4];
std::atomic<bool> switchAccepted{false};
std::atomic<void (*)(int)> detachObserver{nullptr};
} // namespace

int TarnPrivate::entryNotifications(EntryReason reason)
{
    return notifications[int(reason)].load();
}

bool TarnPrivate::threadNotificationsDisabled()
{
    return switchAccepted.load();
}

void TarnPrivate::setDetachObserver(void (*observer)(int processDetaches))
{
    detachObserver.store(observer);
}
#endif

bool TarnPrivate::disableThreadNotifications(void *module)
{
    const bool accepted = DisableThreadLibraryCalls(static_cast<HMODULE>(module)) != FALSE;
#ifdef TARN_TEST_HOOKS
    switchAccepted.store(accepted);
#endif
    return accepted;
}

namespace {

TarnPrivate::EntryReason entryReason(DWORD reason)
{
    using TarnPrivate::EntryReason;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return EntryReason::ProcessAttach;
    case DLL_PROCESS_DETACH:
        return EntryReason::ProcessDetach;
    case DLL_THREAD_ATTACH:
        return EntryReason::ThreadAttach;
    default:
        return EntryReason::ThreadDetach;
    }
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/)
{
    if (reason > DLL_THREAD_DETACH)
        return TRUE; // a notification this library does not know of
    const TarnPrivate::EntryReason entry = entryReason(reason);
#ifdef TARN_TEST_HOOKS
    const int count = notifications[int(entry)].fetch_add(1) + 1;
    // The counters leave memory with the module: a test that unloads it learns of the detach
    // through its observer.
    if (entry == TarnPrivate::EntryReason::ProcessDetach) {
        if (void (*observer)(int) = detachObserver.load())
            observer(count);
    }
#endif
    return TarnPrivate::libraryEntry(module, entry) ? TRUE : FALSE;
}
