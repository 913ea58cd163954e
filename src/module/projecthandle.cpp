// SPDX-License-Identifier: MIT
// The module-wide slot that holds the host's current project.
#include "TarnDataService.h"

namespace {
// The host's project; not owned, never called through.
ILumProject *projectHandle = nullptr;
} // namespace

void setProject(ILumProject *project)
{
    projectHandle = project;
}

ILumProject *getProject()
{
    return projectHandle;
}
