// JOVCOREAPI: the writer handler's interface to the writer library. One volume per process, small
// integer file handles, a last error per calling thread. Success is -1 (all bits set) and failure 0,
// except RWKAPI_CreateVolume (0 or -1) and RWKAPI_CreateFile (a handle or -1). After a failure a
// non-zero RWKAPI_GetLastError is a core code; 0 means the error is the thread's Win32 last error.
//
// Every export takes one process-wide lock, so callers on several threads are served one at a time.
#pragma once

#include <cstdint>

#include "RWKWriter/DRULWriterTypes.h"

#define JOVCOREAPI_EXPORT __attribute__((visibility("default")))

extern "C" {

JOVCOREAPI_EXPORT int32_t RWKAPI_CreateVolume(const WCHAR* rootPath, _Volume_Param* param);
JOVCOREAPI_EXPORT int32_t RWKAPI_CloseVolume(int32_t volume);
JOVCOREAPI_EXPORT int32_t RWKAPI_GetVolumeInformation(int32_t volume, uint32_t* status, uint32_t* flags);
JOVCOREAPI_EXPORT int32_t RWKAPI_FlushVolumeBuffers(int32_t volume, int32_t unused);
JOVCOREAPI_EXPORT int32_t RWKAPI_GetVolumeSizeInformation(int32_t volume, JOV_GetVolumeSizeInformation* info);
JOVCOREAPI_EXPORT int32_t RWKAPI_GetWritePolicyInformation(int32_t volume, JOV_GetWritePolicyInformation* info);

JOVCOREAPI_EXPORT int32_t RWKAPI_GetLastError();
JOVCOREAPI_EXPORT int32_t RWKAPI_GetLastErrorWithMessage(WCHAR* buffer, uint32_t length, uint32_t* needed);
JOVCOREAPI_EXPORT void RWKAPI_SetLastError(int32_t code);

JOVCOREAPI_EXPORT int32_t RWKAPI_CreateFile(int32_t volume, const WCHAR* path, uint32_t desiredAccess,
                                            uint32_t shareMode, void* security, uint32_t disposition,
                                            uint32_t flagsAndAttributes, void* templateFile);
JOVCOREAPI_EXPORT int32_t RWKAPI_CloseHandle(int32_t handle);
JOVCOREAPI_EXPORT int32_t RWKAPI_ReadFile(int32_t handle, void* buffer, uint32_t size, uint32_t* read);
JOVCOREAPI_EXPORT int32_t RWKAPI_WriteFile(int32_t handle, const void* buffer, uint32_t size, uint32_t* written);
JOVCOREAPI_EXPORT int32_t RWKAPI_SetFilePointer(int32_t handle, int64_t distance, int64_t* newPosition,
                                                _DRUL_WHENCE whence);
JOVCOREAPI_EXPORT int32_t RWKAPI_SetEndOfFile(int32_t handle);
JOVCOREAPI_EXPORT int32_t RWKAPI_SetFileTime(int32_t handle, int64_t creationTime, int64_t lastAccessTime,
                                             int64_t lastWriteTime);
JOVCOREAPI_EXPORT int32_t RWKAPI_SetFileAttributes(int32_t volume, const WCHAR* path, uint32_t attributes);
JOVCOREAPI_EXPORT int32_t RWKAPI_DeleteFileWithHandle(int32_t handle);
JOVCOREAPI_EXPORT int32_t RWKAPI_GetFileInformationWithHandle(int32_t handle, _DRUL_FILE_INFORMATION* info);
JOVCOREAPI_EXPORT int32_t RWKAPI_SetFileInformationWithHandle(int32_t handle,
                                                              const _DRUL_FILE_INFORMATION_FOR_SET* info);
}

// Core error codes the writer handler tests for.
constexpr int32_t RWKAPI_ERROR_INVALID_HANDLE = -4;
constexpr int32_t RWKAPI_ERROR_INVALID_PARAMETER = -5;
constexpr int32_t RWKAPI_ERROR_CORRUPT = -8;
constexpr int32_t RWKAPI_ERROR_INVALID_FILENAME = -9;
constexpr int32_t RWKAPI_ERROR_VOLUME_ALREADY_CREATED = -3001;
constexpr int32_t RWKAPI_ERROR_DISC_CORRUPTED = -3002;
constexpr int32_t RWKAPI_ERROR_DISC_FULL = -3003;
constexpr int32_t RWKAPI_ERROR_INVALID_OPERATION = -3005;
constexpr int32_t RWKAPI_ERROR_SHARING_VIOLATION = -3010;
constexpr int32_t RWKAPI_ERROR_WRITE_PROTECTED = -3012;
constexpr int32_t RWKAPI_ERROR_DRIVER_COMMAND = -3101;
constexpr int32_t RWKAPI_ERROR_CLOSE_NOT_OPEN = -1299;
