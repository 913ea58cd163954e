// SPDX-License-Identifier: MIT
// Slot arrays on POSIX systems: large ones mapped on their own, 2 MiB-aligned and offered for
// transparent huge pages where the system has them (Linux).
#include "tablememory_p.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace TarnPrivate {
namespace {

constexpr std::size_t kMappedFrom = 2 * kHugePageSize;

std::size_t mappedLength(std::size_t bytes)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

} // namespace

void *allocateTable(std::size_t bytes)
{
    if (bytes < kMappedFrom)
        return ::operator new(bytes);
    // Mapped with a huge page's worth to spare, then trimmed to the aligned part: the kernel
    // backs only aligned 2 MiB extents with huge pages.
    const std::size_t length = mappedLength(bytes);
    void *raw = mmap(nullptr, length + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    char *const base = static_cast<char *>(raw);
    const std::size_t lead = (kHugePageSize - std::uintptr_t(base) % kHugePageSize) % kHugePageSize;
    char *const start = base + lead;
    if (lead > 0)
        munmap(base, lead);
    if (kHugePageSize - lead > 0)
        munmap(start + length, kHugePageSize - lead);
#ifdef MADV_HUGEPAGE
    // Advice only: where huge pages are off the call fails and the array stays on small pages.
    (void)madvise(start, length, MADV_HUGEPAGE);
#endif
    return start;
}

void freeTable(void *p, std::size_t bytes) noexcept
{
    if (bytes < kMappedFrom)
        ::operator delete(p);
    else
        munmap(p, mappedLength(bytes));
}

} // namespace TarnPrivate
