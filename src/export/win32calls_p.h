// SPDX-License-Identifier: MIT
// The Win32 file calls of the Windows export, through which the tests can make any one of them
// fail: in the library each is the system call itself; in test builds each first asks the
// test's plan whether it is to fail, and with which error.
#ifndef TARN_WIN32CALLS_P_H
#define TARN_WIN32CALLS_P_H

#include <windows.h>

namespace TarnPrivate {
namespace Win32 {

enum class Call {
    CreateFile,
    WriteFile,
    FlushFileBuffers,
    ReplaceFile,
    MoveFileEx,
    SetFileInformationByHandle,
    DeleteFile,
    GetFileAttributes,
    SetFileAttributes,
    GetFinalPathNameByHandle,
};

#ifdef TARN_TEST_HOOKS
// Records the call with its flags (a MoveFileExW's, a CreateFileW's disposition) and tells
// whether the test's plan makes it fail; if so, the thread's last error is set to the planned
// error. Defined with the plan (exportfile_win.cpp, test builds only).
bool plannedFailure(Call call, DWORD flags = 0);
// For a ReplaceFileW the plan fails: does to the files what that failure of ReplaceFileW
// leaves behind (nothing, or the replaced file deleted), then sets the planned error again.
void plannedReplaceOutcome(const wchar_t *replaced);
#else
constexpr bool plannedFailure(Call, DWORD = 0)
{
    return false;
}
#endif

inline HANDLE createFile(const wchar_t *name, DWORD access, DWORD sharing, DWORD disposition, DWORD flags)
{
    if (plannedFailure(Call::CreateFile, disposition))
        return INVALID_HANDLE_VALUE;
    return CreateFileW(name, access, sharing, nullptr, disposition, flags, nullptr);
}

inline bool writeFile(HANDLE file, const void *data, DWORD size, DWORD *written)
{
    if (plannedFailure(Call::WriteFile))
        return false;
    return WriteFile(file, data, size, written, nullptr) != 0;
}

inline bool flushFileBuffers(HANDLE file)
{
    if (plannedFailure(Call::FlushFileBuffers))
        return false;
    return FlushFileBuffers(file) != 0;
}

// Without a backup name, which the export never gives.
inline bool replaceFile(const wchar_t *replaced, const wchar_t *replacement)
{
    if (plannedFailure(Call::ReplaceFile)) {
#ifdef TARN_TEST_HOOKS
        plannedReplaceOutcome(replaced);
#endif
        return false;
    }
    return ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
}

inline bool moveFileEx(const wchar_t *from, const wchar_t *to, DWORD flags)
{
    if (plannedFailure(Call::MoveFileEx, flags))
        return false;
    return MoveFileExW(from, to, flags) != 0;
}

inline bool setFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void *info, DWORD size)
{
    if (plannedFailure(Call::SetFileInformationByHandle))
        return false;
    return SetFileInformationByHandle(file, kind, info, size) != 0;
}

inline bool deleteFile(const wchar_t *name)
{
    if (plannedFailure(Call::DeleteFile))
        return false;
    return DeleteFileW(name) != 0;
}

inline DWORD getFileAttributes(const wchar_t *name)
{
    if (plannedFailure(Call::GetFileAttributes))
        return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(name);
}

inline bool setFileAttributes(const wchar_t *name, DWORD attributes)
{
    if (plannedFailure(Call::SetFileAttributes))
        return false;
    return SetFileAttributesW(name, attributes) != 0;
}

inline DWORD getFinalPathNameByHandle(HANDLE file, wchar_t *path, DWORD size)
{
    if (plannedFailure(Call::GetFinalPathNameByHandle))
        return 0;
    return GetFinalPathNameByHandleW(file, path, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
}

} // namespace Win32
} // namespace TarnPrivate

#endif
