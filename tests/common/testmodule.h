// SPDX-License-Identifier: MIT
// Loading and closing modules at run time, the platform's way: dlopen on ELF, LoadLibrary on
// Windows. The unload and entry-point tests use it to be a host that loads a plug-in.
#ifndef TARN_TESTMODULE_H
#define TARN_TESTMODULE_H

#include <QString>

namespace TestModule {

// Loads the module at path; nullptr on failure (see lastError()).
void *open(const QString &path);
// The address of an exported C function of the module; nullptr when it has none.
void *symbol(void *module, const char *name);
// Drops this program's reference to the module; true when the platform accepted it.
bool close(void *module);
// Whether a module of this file name is in memory now, without loading it.
bool isLoaded(const QString &fileName);
// What the platform said about the last failure.
QString lastError();

// The exported function name of module, as a typed pointer.
template<typename Fn>
Fn function(void *module, const char *name)
{
    return reinterpret_cast<Fn>(symbol(module, name));
}

} // namespace TestModule

#endif
