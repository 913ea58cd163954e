// SPDX-License-Identifier: MIT
// A control DLL that keeps the per-thread notifications on and counts them: it shows that the
// loader running the tests does deliver them, so that the probe's zero means they are off.
#include <windows.h>

#include <atomic>

namespace {
std::atomic<int> threadAttaches{0};
}

extern "C" __declspec(dllexport) int controlThreadAttaches()
{
    return threadAttaches.load();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_THREAD_ATTACH)
        threadAttaches.fetch_add(1);
    return TRUE;
}
