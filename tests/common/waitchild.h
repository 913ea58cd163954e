// SPDX-License-Identifier: MIT
// Waiting for a forked child with a time limit, so that a child stuck for good fails its test in
// seconds instead of hanging the suite. POSIX only.
#ifndef TARN_WAITCHILD_H
#define TARN_WAITCHILD_H

#include <csignal>
#include <ctime>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

// What became of a child waited for.
enum ChildEnd : int { ChildKilledBySignal = -1, ChildTimedOut = -2, ChildNotWaited = -3 };

// Waits for the child for at most ms milliseconds: its exit status, ChildKilledBySignal, or
// ChildTimedOut when it did not end in time (it is killed and reaped then). Async-signal-safe
// calls only, so a forked child may wait for a child of its own.
inline int waitForChild(pid_t pid, int ms)
{
    if (pid <= 0)
        return ChildNotWaited;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : ChildKilledBySignal;
        if (done < 0)
            return ChildNotWaited;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed > ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return ChildTimedOut;
        }
        // nanosleep(), not usleep(): only the former is on POSIX's list of async-signal-safe calls.
        const timespec tick = {0, 1000000};
        nanosleep(&tick, nullptr);
    }
}

} // namespace TestSupport

#endif
