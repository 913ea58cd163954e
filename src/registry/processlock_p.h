// SPDX-License-Identifier: MIT
// The one lock over the library's process-wide state: the side table and the record ledger.
//
// A word in static storage, constant-initialized and trivially destroyed, so that it exists
// before any code can ask for a registry and still works for a registry destroyed after the
// library's own statics (a host's global copy, say). Its holders do a few probes of a table
// and nothing that blocks, so taking it is one atomic exchange and a waiter yields its time
// slice instead of sleeping. On POSIX systems fork handlers hold it across fork(), so that a
// child forked while another thread is inside the library does not inherit it locked.
#ifndef TARN_PROCESSLOCK_P_H
#define TARN_PROCESSLOCK_P_H

#include <atomic>
#include <mutex>

namespace TarnPrivate {

class ProcessLock
{
public:
    void lock() noexcept;
    void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};

// The lock itself, for the fork handlers.
ProcessLock &processLock();

// Locks the process-wide state for as long as the returned guard lives.
std::unique_lock<ProcessLock> lockProcessState();

// Registers the fork handlers of the platform; false when the system refused. Called with the
// lock held.
bool registerForkHandlers();

// Registers the fork handlers unless they are in place: when the library is loaded, and again
// on each lock where the system refused until then. Called with the lock held.
void ensureForkHandlers();

} // namespace TarnPrivate

#endif
