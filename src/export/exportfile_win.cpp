// SPDX-License-Identifier: MIT
// The export file on Windows: QSaveFile, which writes a temporary file and replaces the target.
#include "exportfile_p.h"

#include <QSaveFile>

namespace TarnPrivate {

bool writeExportFile(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    // No direct-write fallback: a folder that refuses a temporary file gives false, and the
    // earlier file stays as it was.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    if (!write(file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace TarnPrivate
