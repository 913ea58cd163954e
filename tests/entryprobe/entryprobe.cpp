// SPDX-License-Identifier: MIT
// The entry-point probe: the library built with its test hooks as a DLL of its own, which
// exports what the loader delivered to its DllMain.
#include "module/platformlayer_p.h"

using TarnModule::EntryReason;

extern "C" {

__declspec(dllexport) int probeNotifications(int reason)
{
    return TarnModule::entryNotifications(EntryReason(reason));
}

__declspec(dllexport) int probeThreadNotificationsDisabled()
{
    return TarnModule::threadNotificationsDisabled() ? 1 : 0;
}

__declspec(dllexport) void probeSetDetachObserver(void (*observer)(int))
{
    TarnModule::setDetachObserver(observer);
}
}
