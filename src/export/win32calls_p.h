// SPDX-License-Identifier: MIT
// The Win32 calls of the Windows export (its files and its turn), through which the tests can
// make any one of them fail: in the library each is the system call itself; in test builds each
// first asks the test's plan whether it is to fail, and with which error.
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
    CreateMutex,
    WaitForSingleObject,
};

#ifdef TARN_TEST_HOOKS
// Records the call with its flags (a MoveFileExW's, a CreateFileW's disposition, a wait's time
// limit) and tells whether the test's plan makes it fail; if so, the thread's last error is set
// to the planned error. Defined with the plan (exportfile_win.cpp, test builds only).
bool plannedFailure(Call call, DWORD flags = 0);
// For a ReplaceFileW the plan fails: does to the files what that failure of ReplaceFileW
// leaves behind (nothing, or the replaced file moved to the backup name, or without one to a
// name of the system's own), then sets the planned error again.
void plannedReplaceOutcome(const wchar_t *replaced, const wchar_t *backup);
// What a GetFileAttributesW that succeeded reports under the plan, which can show the export a
// symbolic link as Windows reports one, where Wine makes none.
DWORD plannedAttributes(DWORD attributes);
// Whether the plan has an open made only to name a file (asking no access) find it not there
// (the plan's absent name); if so, the thread's last error is ERROR_FILE_NOT_FOUND.
bool plannedAbsence(const wchar_t *name, DWORD access);
// Whether the plan serves the rename with POSIX semantics by the plain rename, where the system
// has none (Wine); if so, renames and sets *renamed.
bool plannedRename(HANDLE file, void *info, DWORD size, bool *renamed);
#else
constexpr bool plannedFailure(Call, DWORD = 0)
{
    return false;
}
constexpr DWORD plannedAttributes(DWORD attributes)
{
    return attributes;
}
constexpr bool plannedAbsence(const wchar_t *, DWORD)
{
    return false;
}
constexpr bool plannedRename(HANDLE, void *, DWORD, bool *)
{
    return false;
}
#endif

inline HANDLE createFile(const wchar_t *name, DWORD access, DWORD sharing, DWORD disposition, DWORD flags)
{
    if (plannedFailure(Call::CreateFile, disposition) || plannedAbsence(name, access))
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

inline bool replaceFile(const wchar_t *replaced, const wchar_t *replacement, const wchar_t *backup)
{
    if (plannedFailure(Call::ReplaceFile)) {
#ifdef TARN_TEST_HOOKS
        plannedReplaceOutcome(replaced, backup);
#endif
        return false;
    }
    return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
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
    bool renamed = false;
    if (plannedRename(file, info, size, &renamed))
        return renamed;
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
    const DWORD attributes = GetFileAttributesW(name);
    return attributes == INVALID_FILE_ATTRIBUTES ? attributes : plannedAttributes(attributes);
}

inline bool setFileAttributes(const wchar_t *name, DWORD attributes)
{
    if (plannedFailure(Call::SetFileAttributes))
        return false;
    return SetFileAttributesW(name, attributes) != 0;
}

inline DWORD getFinalPathNameByHandle(HANDLE file, wchar_t *path, DWORD size, DWORD flags)
{
    if (plannedFailure(Call::GetFinalPathNameByHandle, flags))
        return 0;
    return GetFinalPathNameByHandleW(file, path, size, flags);
}

// A mutex of the session's namespace, made or opened by name.
inline HANDLE createMutex(const wchar_t *name)
{
    if (plannedFailure(Call::CreateMutex))
        return nullptr;
    return CreateMutexW(nullptr, FALSE, name);
}

// A planned failure is a wait that timed out (the planned error WAIT_TIMEOUT) or failed.
inline DWORD waitForSingleObject(HANDLE object, DWORD milliseconds)
{
    if (plannedFailure(Call::WaitForSingleObject, milliseconds))
        return GetLastError() == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_FAILED;
    return WaitForSingleObject(object, milliseconds);
}

} // namespace Win32
} // namespace TarnPrivate

#endif
