// SPDX-License-Identifier: MIT
// Run-time modules through LoadLibrary, as a Windows host loads its plug-ins.
#include "testmodule.h"

#include <QDir>

#include <windows.h>

namespace TestModule {

void *open(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    return LoadLibraryW(reinterpret_cast<const wchar_t *>(native.utf16()));
}

void *symbol(void *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool close(void *module)
{
    return FreeLibrary(static_cast<HMODULE>(module)) != FALSE;
}

bool isLoaded(const QString &fileName)
{
    // GetModuleHandle takes no reference, so asking does not keep the module in memory.
    return GetModuleHandleW(reinterpret_cast<const wchar_t *>(fileName.utf16())) != nullptr;
}

QString lastError()
{
    return QStringLiteral("Windows error %1").arg(GetLastError());
}

} // namespace TestModule
