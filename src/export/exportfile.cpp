// SPDX-License-Identifier: MIT
// Writing the export file complete or not at all: find the target, refuse what may not be
// replaced, make a temporary file beside it, write, flush and sync it, put it in place, clean up.
// The steps are the platform's (exportfile_p.h); their order is the same everywhere.
#include "exportfile_p.h"

namespace TarnPrivate {

bool writeExportFile(const QString &path, const ExportWriter &write)
{
    ExportTarget target;
    if (!findTarget(path, target))
        return false;
    if (target.special)
        return writeInPlace(target, write);
    {
        // Unnamed while it is written, so that a crash leaves nothing behind, and named just
        // before it is put in place. Where the system has no unnamed file, or cannot name one,
        // the export writes a named file instead; any other failure ends it.
        ExportTemporary temporary;
        if (createTemporary(target, TemporaryKind::Unnamed, temporary)) {
            if (!writeTemporary(temporary, write))
                return false;
            if (nameTemporary(temporary))
                return commitTemporary(temporary, target);
        }
        if (!writeNamedInstead(temporary))
            return false;
    }
    ExportTemporary temporary;
    return createTemporary(target, TemporaryKind::Named, temporary) && writeTemporary(temporary, write)
        && commitTemporary(temporary, target);
}

} // namespace TarnPrivate
