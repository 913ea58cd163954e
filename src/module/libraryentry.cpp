#include "libraryentry_p.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace TarnModule {

bool libraryEntry(void *module, EntryReason reason)
{
    if (reason == EntryReason::ProcessAttach)
        disableThreadNotifications(module);
    return true;
}

} // namespace TarnModule

#ifdef _WIN32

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

#endif
