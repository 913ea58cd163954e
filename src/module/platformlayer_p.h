// The stand-in for the Windows loader on other platforms. ELF has no per-thread module
// notifications, so the switch only records that the entry point asked for it; the loader's
// process attach and detach are the module's constructor and destructor.
#ifndef TARN_PLATFORMLAYER_P_H
#define TARN_PLATFORMLAYER_P_H

namespace TarnModule {

// How often the entry point asked to turn off per-thread notifications in this module, and
// the module handle it passed last.
int threadNotificationRequests();
void *lastThreadNotificationModule();

} // namespace TarnModule

#endif
