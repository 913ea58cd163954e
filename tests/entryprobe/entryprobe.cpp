// SPDX-License-Identifier: MIT
// The entry-point probe: the library built with its test hooks as a DLL of its own, which
// exports what the loader delivered to its DllMain.
#include "module/platformlayer_p.h"

using TarnPrivate::EntryReason;

extern "C" {

__declspec(dllexport) int probeNotifications(int reason)
{
    return TarnPrivate::entryNotifications(EntryReason(reason));
}

__declspec(dllexport) int probeThreadNotificationsDisabled()
{
    return TarnPrivate::threadNotificationsDisabled() ? 1 : 0;
}

__declspec(dllexport) void probeSetDetachObserver(void (*observer)(int))
{
    TarnPrivate::setDetachObserver(observer);
}
}
