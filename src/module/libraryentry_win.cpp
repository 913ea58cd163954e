// SPDX-License-Identifier: MIT
// The Windows loader's side of the entry point: DllMain and the per-thread notification switch.
#include "libraryentry_p.h"

#include <windows.h>

bool TarnModule::disableThreadNotifications(void *module)
{
    return DisableThreadLibraryCalls(static_cast<HMODULE>(module)) != FALSE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/)
{
    using TarnModule::EntryReason;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return TarnModule::libraryEntry(module, EntryReason::ProcessAttach) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        return TarnModule::libraryEntry(module, EntryReason::ProcessDetach) ? TRUE : FALSE;
    case DLL_THREAD_ATTACH:
        return TarnModule::libraryEntry(module, EntryReason::ThreadAttach) ? TRUE : FALSE;
    case DLL_THREAD_DETACH:
        return TarnModule::libraryEntry(module, EntryReason::ThreadDetach) ? TRUE : FALSE;
    default:
        return TRUE;
    }
}
