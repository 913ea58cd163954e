// SPDX-License-Identifier: MIT
// Interposed malloc and friends that keep the heap counts of heapcounter.h.
#include "heapcounter.h"

#include <atomic>
#include <cerrno>
#include <malloc.h>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {

// A block costs its usable size plus the allocator's header word in front of it.
std::size_t footprint(void *p)
{
    return malloc_usable_size(p) + sizeof(std::size_t);
}

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void *counted(void *p)
{
    if (p) {
        const std::size_t size = footprint(p);
        const std::size_t now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
        std::size_t seen = peakBytes.load(std::memory_order_relaxed);
        while (now > seen && !peakBytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) { }
    }
    return p;
}

void uncount(void *p)
{
    if (p)
        liveBytes.fetch_sub(footprint(p), std::memory_order_relaxed);
}

} // namespace

extern "C" {

void *malloc(std::size_t size)
{
    return counted(__libc_malloc(size));
}

void *calloc(std::size_t n, std::size_t size)
{
    return counted(__libc_calloc(n, size));
}

void *realloc(void *p, std::size_t size)
{
    uncount(p);
    void *q = __libc_realloc(p, size);
    if (!q && size != 0 && p) {
        counted(p); // the old block is still there
        return nullptr;
    }
    return counted(q);
}

void free(void *p)
{
    uncount(p);
    __libc_free(p);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    void *p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = counted(p);
    return 0;
}
}

namespace HeapCounter {

std::size_t current()
{
    return liveBytes.load(std::memory_order_relaxed);
}

std::size_t peak()
{
    return peakBytes.load(std::memory_order_relaxed);
}

void resetPeak()
{
    peakBytes.store(current(), std::memory_order_relaxed);
}

} // namespace HeapCounter
