// SPDX-License-Identifier: MIT
// What the non-Windows platform layer shows to the library's white-box tests (test builds only).
#ifndef TARN_PLATFORMLAYER_P_H
#define TARN_PLATFORMLAYER_P_H

#ifdef TARN_TEST_HOOKS
namespace TarnModule {

// How often the entry point asked to turn off per-thread notifications in this module, and
// the module handle it passed last.
int threadNotificationRequests();
void *lastThreadNotificationModule();

} // namespace TarnModule
#endif

#endif
