// SPDX-License-Identifier: MIT
// Interposed malloc and friends that keep the heap counts of heapcounter.h; and mmap and
// munmap, since the library maps its largest tables itself (the C library's own maps for large
// blocks go through its internal calls, so they are counted once, as blocks).
#include "heapcounter.h"

#include <atomic>
#include <cerrno>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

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

void add(std::size_t size)
{
    const std::size_t now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t seen = peakBytes.load(std::memory_order_relaxed);
    while (now > seen && !peakBytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) { }
}

void *counted(void *p)
{
    if (p)
        add(footprint(p));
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

// Anonymous maps count as heap; a program's other callers here map no files.
void *mmap(void *address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    void *p = reinterpret_cast<void *>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
    if (p != MAP_FAILED && (flags & MAP_ANONYMOUS))
        add(length);
    return p;
}

int munmap(void *address, std::size_t length)
{
    const int result = int(syscall(SYS_munmap, address, length));
    if (result == 0)
        liveBytes.fetch_sub(length, std::memory_order_relaxed);
    return result;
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
