// SPDX-License-Identifier: MIT
// The plan through which the Windows export's tests make its Win32 calls fail. Test builds only.
#ifndef TARN_EXPORTFILE_TEST_P_H
#define TARN_EXPORTFILE_TEST_P_H

#include "win32calls_p.h"

#include <cstddef>
#include <vector>

namespace TarnPrivate {
namespace Win32 {

// What a failed ReplaceFileW without a backup name leaves: both files under their own names, or
// the replaced file deleted (ERROR_UNABLE_TO_MOVE_REPLACEMENT).
enum class ReplaceOutcome { BothInPlace, ReplacedDeleted };

struct PlannedFault {
    std::size_t call; // the number of the call, counting from 0 in the order they are made
    DWORD error;
    ReplaceOutcome outcome = ReplaceOutcome::BothInPlace; // for a ReplaceFileW
};

struct Plan {
    std::vector<Call> calls;  // every call made through the seam, in order
    std::vector<DWORD> flags; // and the flags each was given
    std::vector<PlannedFault> faults;
    // A cascade: every call from this one on fails as this fault says.
    std::size_t failingFrom = std::size_t(-1);
    PlannedFault failing = {0, ERROR_ACCESS_DENIED};
};

// The plan of the process. A test sets it while no export runs; the seam records each call
// under a lock, since other tests run exports on several threads at once.
Plan &plan();

} // namespace Win32

} // namespace TarnPrivate

#endif
