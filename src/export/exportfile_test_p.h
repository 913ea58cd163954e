// SPDX-License-Identifier: MIT
// The plan through which the Windows export's tests make its Win32 calls fail. Test builds only.
#ifndef TARN_EXPORTFILE_TEST_P_H
#define TARN_EXPORTFILE_TEST_P_H

#include "win32calls_p.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace TarnPrivate {
namespace Win32 {

// What a failed ReplaceFileW leaves: both files under their own names, or the replaced file
// moved to the backup name and the replacement still under its own
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2; given no backup name, the replaced file goes to a name of
// the system's own, "~rf" and a number here).
enum class ReplaceOutcome { BothInPlace, ReplacedMoved };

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
    // GetFileAttributesW calls (by number) that succeed with these attributes instead of the
    // file's: a file shown as a symbolic link (FILE_ATTRIBUTE_REPARSE_POINT and the link's own
    // attributes), as Windows shows one and Wine does not.
    std::vector<std::pair<std::size_t, DWORD>> reported;
    // A file name whose every open made only to name it (asking no access) finds it not there,
    // while opens for reading or writing find it: the moment of another export's replacement
    // under Wine, met by the turn's resolution of the path and not by the export's look at it.
    std::wstring absent;
    // The rename with POSIX semantics served by the plain rename of the same handle, where the
    // system has none (Wine), so that what the export does after it can be seen.
    bool plainRename = false;
};

// The plan of the process. A test sets it while no export runs; the seam records each call
// under a lock, since other tests run exports on several threads at once.
Plan &plan();

} // namespace Win32

} // namespace TarnPrivate

#endif
