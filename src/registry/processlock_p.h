// SPDX-License-Identifier: MIT
// The one lock over the library's process-wide state: the side table, the record ledger and the
// making of the process-wide registry.
//
// Qt's QBasicMutex, in static storage: constant-initialized and trivially destroyed, so that it
// exists before any code can ask for a registry and still works for a registry destroyed after the
// library's own statics (a host's global copy, say). Uncontended, taking it is one atomic exchange;
// a waiter sleeps (a futex on Linux), since holders may take long: attaching a copy allocates, and
// destroying a registry drops a hold on each of its room records and deletes those it held last, in
// proportion to their number. On POSIX systems fork handlers hold it across fork(), so that a child
// forked while another thread is inside the library does not inherit it locked, nor anything that
// thread was changing under it.
#ifndef TARN_PROCESSLOCK_P_H
#define TARN_PROCESSLOCK_P_H

#include <QBasicMutex>

#include <mutex>

// ThreadSanitizer cannot see the order a QBasicMutex gives where a waiter sleeps in Qt Core,
// which is not built with it: the lock tells it.
#if defined(__SANITIZE_THREAD__)
#define TARN_TELL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARN_TELL_TSAN 1
#endif
#endif
#ifdef TARN_TELL_TSAN
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace TarnPrivate {

class ProcessLock
{
public:
    void lock() noexcept
    {
        m_mutex.lock();
#ifdef TARN_TELL_TSAN
        __tsan_acquire(this);
#endif
    }
    void unlock() noexcept
    {
#ifdef TARN_TELL_TSAN
        __tsan_release(this);
#endif
        m_mutex.unlock();
    }

private:
    QBasicMutex m_mutex;
};

// The lock itself.
ProcessLock &processLock();

#ifdef Q_OS_UNIX
// Registers the fork handlers that hold the lock across fork(). Called once, as the library is
// loaded (libraryentry_unix.cpp).
void registerForkHandlers() noexcept;
#endif

// Locks the process-wide state for as long as the returned guard lives.
inline std::unique_lock<ProcessLock> lockProcessState()
{
    return std::unique_lock<ProcessLock>(processLock());
}

} // namespace TarnPrivate

#endif
