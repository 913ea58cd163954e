// SPDX-License-Identifier: MIT
// Storage for the hash tables' arrays (inthash_p.h).
//
// A table that grows frees an array of many megabytes. From the heap, glibc's allocator then
// consolidates its free lists on the spot (a quarter of registration's time at a million
// owners); so on Linux an array of 4 MiB or more is mapped on its own and unmapped when freed.
// It is mapped 2 MiB-aligned and offered to the kernel for transparent huge pages
// (madvise(MADV_HUGEPAGE)) before it is first written, so that a random probe of a large index
// misses the TLB less often; it takes no more memory than its own size rounded to a page, and
// where huge pages are off nothing changes. Smaller arrays, and every array on Windows (where
// large pages need a privilege that hosts do not have), come from the ordinary heap.
#ifndef TARN_TABLEMEMORY_P_H
#define TARN_TABLEMEMORY_P_H

#include <cstddef>
#include <new>

namespace TarnPrivate {

constexpr std::size_t kHugePageSize = std::size_t(2) << 20;

// bytes of storage for a slot array; throws std::bad_alloc.
void *allocateTable(std::size_t bytes);
// Frees what allocateTable(bytes) gave.
void freeTable(void *p, std::size_t bytes) noexcept;

// The allocator of the slot arrays, for std::vector.
template<typename T>
struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    // Implicit, as the allocator requirements have it: containers convert rebound allocators.
    template<typename U>
    // cppcheck-suppress noExplicitConstructor
    TableAllocator(const TableAllocator<U> &) noexcept
    { }
    T *allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T *>(allocateTable(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept { freeTable(p, n * sizeof(T)); }
    template<typename U>
    bool operator==(const TableAllocator<U> &) const noexcept
    {
        return true;
    }
    template<typename U>
    bool operator!=(const TableAllocator<U> &) const noexcept
    {
        return false;
    }
};

} // namespace TarnPrivate

#endif
