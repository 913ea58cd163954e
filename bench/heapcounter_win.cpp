// SPDX-License-Identifier: MIT
// Heap accounting on Windows: none. Each DLL allocates from its C runtime's heap, which a
// program cannot replace, so the Windows benchmark reports times only (its heap figures are 0).
#include "heapcounter.h"

namespace HeapCounter {

std::size_t current()
{
    return 0;
}

std::size_t peak()
{
    return 0;
}

void resetPeak() { }

} // namespace HeapCounter
