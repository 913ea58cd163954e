// SPDX-License-Identifier: MIT
// Linking failingalloc.cpp replaces the C allocator of a Linux test binary (and so every
// allocation in the process: Qt's containers, operator new, the library's own) with one that
// can be told to fail the Nth allocation of the calling thread, and that counts the blocks the
// thread holds, so that a test sees a leak as a count that does not come back.
#ifndef TARN_FAILINGALLOC_H
#define TARN_FAILINGALLOC_H

namespace FailingAlloc {

// Starts counting the calling thread's allocations from zero; the nth one from now (1-based)
// returns null, and operator new then throws std::bad_alloc. 0 fails none.
void failAt(long n);
// Whether the failure set by failAt() has happened; once it has, nothing more fails.
bool failed();
// The calling thread's allocations since the last failAt().
long allocations();
// Blocks allocated and not yet freed by the calling thread since the binary started.
long liveBlocks();

// While one lives, the thread's allocations are neither counted nor failed (the test's own
// bookkeeping); they still count as live blocks.
class Paused
{
public:
    Paused();
    ~Paused();
    Paused(const Paused &) = delete;
    Paused &operator=(const Paused &) = delete;
};

} // namespace FailingAlloc

#endif
