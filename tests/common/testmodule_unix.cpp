// SPDX-License-Identifier: MIT
// Run-time modules through dlopen.
#include "testmodule.h"

#include <QFile>

#include <dlfcn.h>

namespace TestModule {

void *open(const QString &path)
{
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    return dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
}

void *symbol(void *module, const char *name)
{
    return dlsym(module, name);
}

bool close(void *module)
{
    return dlclose(module) == 0;
}

bool isLoaded(const QString &fileName)
{
    void *handle = dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_NOLOAD);
    // Even with RTLD_NOLOAD a successful dlopen adds a reference; unless it is dropped, the module
    // would stay loaded after close().
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

QString lastError()
{
    // dlerror() clears the message it returns, so a second call in a row gives an empty string.
    const char *error = dlerror();
    return error ? QString::fromLocal8Bit(error) : QString();
}

} // namespace TestModule
