// SPDX-License-Identifier: MIT
// The library's entry point, independent of the platform loader that calls it. Kept free of Qt
// so that the Windows path compiles with nothing but the Windows headers.
#ifndef TARN_LIBRARYENTRY_P_H
#define TARN_LIBRARYENTRY_P_H

namespace TarnPrivate {

// The loader notifications, as Windows names them.
enum class EntryReason { ProcessAttach, ProcessDetach, ThreadAttach, ThreadDetach };

// What the entry point does for one notification: on process attach it turns off the per-thread
// notifications for this module; it does nothing else and reports success every time.
bool libraryEntry(void *module, EntryReason reason);

// The platform's per-thread notification switch (DisableThreadLibraryCalls on Windows).
bool disableThreadNotifications(void *module);

} // namespace TarnPrivate

#endif
