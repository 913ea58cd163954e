// SPDX-License-Identifier: MIT
// Slot arrays on Windows: from the ordinary heap (large pages would need the
// SeLockMemoryPrivilege, which a host's users do not have).
#include "tablememory_p.h"

namespace TarnPrivate {

void *allocateTable(std::size_t bytes)
{
    return ::operator new(bytes);
}

void freeTable(void *p, std::size_t) noexcept
{
    ::operator delete(p);
}

} // namespace TarnPrivate
