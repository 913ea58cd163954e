// SPDX-License-Identifier: MIT
// Writing the export file complete or not at all: find the target, refuse what may not be
// replaced, make a temporary file beside it, write, flush and sync it, put it in place, clean up.
// The steps are the platform's (exportfile_p.h); their order is the same everywhere.
#include "exportfile_p.h"

namespace TarnPrivate {

bool writeExportFile(const QString &path, const ExportWriter &write)
{
    // The temporary goes out of scope first, while the target's folder is still held.
    ExportTarget target;
    ExportTemporary temporary;
    return findTarget(path, target) && createTemporary(target, temporary) && writeTemporary(target, temporary, write)
        && replaceTarget(target, temporary);
}

} // namespace TarnPrivate
