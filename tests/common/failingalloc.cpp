// SPDX-License-Identifier: MIT
// A C allocator that fails on request: the C library's own (or AddressSanitizer's) behind a
// countdown.
#include "failingalloc.h"

#include <cerrno>
#include <cstddef>
#include <pthread.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARN_UNDER_ASAN 1
#endif

extern "C" {
#ifdef TARN_UNDER_ASAN
// AddressSanitizer defines the C allocator as weak aliases of these, so that a binary may put
// its own in front.
void *__interceptor_malloc(std::size_t);
void *__interceptor_calloc(std::size_t, std::size_t);
void *__interceptor_realloc(void *, std::size_t);
void __interceptor_free(void *);
void *__interceptor_memalign(std::size_t, std::size_t);
#define REAL(name) __interceptor_##name
#else
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
void *__libc_memalign(std::size_t, std::size_t);
#define REAL(name) __libc_##name
#endif
}

namespace {

// Only the thread that called failAt() is counted and failed: Qt's and the test framework's
// other threads allocate as usual.
pthread_t watchedThread;
bool watching = false;
long countdown = 0;
long counted = 0;
bool hasFailed = false;
int paused = 0;
long live = 0;

bool onWatchedThread()
{
    return watching && pthread_equal(pthread_self(), watchedThread);
}

// Counts one allocation; true when it is the one to fail.
bool failNow()
{
    if (!onWatchedThread() || paused > 0)
        return false;
    ++counted;
    if (countdown > 0 && --countdown == 0) {
        hasFailed = true;
        errno = ENOMEM;
        return true;
    }
    return false;
}

void *note(void *p)
{
    if (p && onWatchedThread())
        ++live;
    return p;
}

void noteFree(void *p)
{
    if (p && onWatchedThread())
        --live;
}

} // namespace

namespace FailingAlloc {

void failAt(long n)
{
    if (!watching) {
        watchedThread = pthread_self();
        watching = true;
    }
    countdown = n;
    counted = 0;
    hasFailed = false;
}

bool failed()
{
    return hasFailed;
}

long allocations()
{
    return counted;
}

long liveBlocks()
{
    return live;
}

Paused::Paused()
{
    ++paused;
}

Paused::~Paused()
{
    --paused;
}

} // namespace FailingAlloc

extern "C" {

void *malloc(std::size_t size)
{
    return failNow() ? nullptr : note(REAL(malloc)(size));
}

void *calloc(std::size_t count, std::size_t size)
{
    return failNow() ? nullptr : note(REAL(calloc)(count, size));
}

void *realloc(void *p, std::size_t size)
{
    if (!p)
        return malloc(size);
    if (size == 0) {
        noteFree(p);
        return REAL(realloc)(p, size);
    }
    // A failed realloc leaves the block as it was.
    return failNow() ? nullptr : REAL(realloc)(p, size);
}

void free(void *p)
{
    noteFree(p);
    REAL(free)(p);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    return failNow() ? nullptr : note(REAL(memalign)(alignment, size));
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    void *p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"
