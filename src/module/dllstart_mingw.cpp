// SPDX-License-Identifier: MIT
// MinGW-w64 DLL start-up without the C runtime's TLS support, so that the loader accepts the
// entry point's DisableThreadLibraryCalls. Linked into the DLL only, never into a program.
//
// The loader refuses that switch for a module with static TLS, and MinGW-w64's DLL start-up code
// brings in the runtime's TLS support (and with it a TLS directory) through this one hook, which
// it calls only when it is set. The library needs none of it: it has no native TLS (GCC
// emulates thread_local for MinGW, in libgcc's DLL) and registers no per-thread destructors.
// Defining the hook as unset keeps the TLS support, and so the TLS directory, out of the DLL.
// Should anything in the DLL need that support again, the link fails on a second definition of
// the hook instead of the switch failing silently at load.
#include <windows.h>

extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;
