// SPDX-License-Identifier: MIT
// The one lock over the library's process-wide state: the side table and the record ledger.
//
// The mutex lives in static storage and is never destroyed, so that a registry destroyed after
// the library's own statics (a host's global copy, say) still finds it. On POSIX systems fork
// handlers hold it across fork(), so that a child forked while another thread is inside the
// library does not inherit it locked.
#ifndef TARN_PROCESSLOCK_P_H
#define TARN_PROCESSLOCK_P_H

#include <mutex>

namespace TarnPrivate {

// Locks the process-wide state for as long as the returned guard lives.
std::unique_lock<std::mutex> lockProcessState();

// Registers the fork handlers of the platform; false when the system refused (tried again on
// the next lock). Called with the lock held.
bool registerForkHandlers();

// The mutex itself, for the fork handlers.
std::mutex &processStateMutex();

} // namespace TarnPrivate

#endif
