// SPDX-License-Identifier: MIT
// Windows has no fork(): nothing to hold across it.
#include "processlock_p.h"

namespace TarnPrivate {

bool registerForkHandlers()
{
    return true;
}

} // namespace TarnPrivate
