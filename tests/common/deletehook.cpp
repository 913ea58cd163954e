// SPDX-License-Identifier: MIT
// Replacement operator new and delete that pass every delete through a handler.
#include "deletehook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized to null, so deletes that run during static initialization already find a
// valid state and simply free.
std::atomic<DeleteHook::Handler> handler{nullptr};

void *allocate(std::size_t size)
{
    // malloc(0) may return null, which callers would take for exhaustion, so a zero-byte request
    // becomes one byte.
    return std::malloc(size ? size : 1);
}

void *allocateOrThrow(std::size_t size)
{
    if (void *p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void release(void *p) noexcept
{
    if (!p)
        return;
    // Loaded once, so the null test and the call use the same pointer even if setHandler() swaps
    // it in between.
    const DeleteHook::Handler h = handler.load(std::memory_order_relaxed);
    if (!h || h(p))
        std::free(p);
}

} // namespace

void DeleteHook::setHandler(Handler h)
{
    handler.store(h);
}

void *operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void *operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void operator delete(void *p) noexcept
{
    release(p);
}
void operator delete[](void *p) noexcept
{
    release(p);
}
// The size goes unused: free() needs only the pointer.
void operator delete(void *p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    release(p);
}
// Called when a constructor throws inside a new (std::nothrow) expression.
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    release(p);
}
