// SPDX-License-Identifier: MIT
// The process-wide lock.
#include "processlock_p.h"

namespace TarnPrivate {
namespace {

ProcessLock lockWord; // constant-initialised (see the header)

} // namespace

ProcessLock &processLock()
{
    return lockWord;
}

} // namespace TarnPrivate
