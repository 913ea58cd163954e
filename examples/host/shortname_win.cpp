// SPDX-License-Identifier: MIT
// Prints the short (8.3) name Windows gives a file, for the host test's spellings of one file.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 2;
    std::wstring name(MAX_PATH, L'\0');
    const DWORD size = GetShortPathNameW(argv[1], &name[0], DWORD(name.size()));
    if (size == 0 || size >= name.size())
        return 1;
    name.resize(size);
    // The short name is plain ASCII.
    std::printf("%ls\n", name.c_str());
    return 0;
}
