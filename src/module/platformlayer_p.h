// SPDX-License-Identifier: MIT
// What the platform layer shows to the library's white-box tests (test builds only).
#ifndef TARN_PLATFORMLAYER_P_H
#define TARN_PLATFORMLAYER_P_H

#ifdef TARN_TEST_HOOKS
#include "libraryentry_p.h"

namespace TarnPrivate {

#ifdef _WIN32
// How many notifications of this reason the loader delivered to DllMain in this load.
int entryNotifications(EntryReason reason);
// Whether the loader accepted turning off per-thread notifications.
bool threadNotificationsDisabled();
// Called by DllMain on process detach with the number of detaches so far (the module's own
// counters leave memory with it).
void setDetachObserver(void (*observer)(int processDetaches));
#else
// How often the entry point asked to turn off per-thread notifications in this module, and
// the module handle it passed last (the stand-in for the loader has no switch to turn).
int threadNotificationRequests();
void *lastThreadNotificationModule();
#endif

} // namespace TarnPrivate
#endif

#endif
