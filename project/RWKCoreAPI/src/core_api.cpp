// The twenty exports: each traces its call and result, takes the process-wide lock and runs the body
// of core_volume.cpp; the file operations also write the operation-log lines.
#include <mutex>

#include "RWKCoreAPI.h"
#include "RWKWriter/UserDataManagerWrapper.h"
#include "base/status.h"
#include "core_status.h"
#include "core_volume.h"
#include "win32/process.h"

using namespace jovcoreapi;

namespace {

std::mutex& apiLock() {
  static std::mutex lock;
  return lock;
}

#define TRACE(function, ...) CORE_LOG(DRULLogger::LogDebug, function, __VA_ARGS__)

const char* yesNo(bool b) { return b ? "true" : "false"; }

// The file-name component of a path: the text after its last slash or backslash.
std::u16string fileField(const std::u16string& path) {
  const size_t at = path.find_last_of(u"\\/");
  return jov::Format(u"File: %s", at == std::u16string::npos ? path : path.substr(at + 1));
}
std::u16string handleField(int32_t handle) { return jov::Format(u"Handle: 0x%08X", static_cast<uint32_t>(handle)); }
std::u16string idField(uint64_t id) { return jov::Format(u"UniqueID: %llx", static_cast<unsigned long long>(id)); }
std::u16string errorField() { return jov::Format(u"Error: %d", lastErrorCode()); }

// One operation-log line without source location, its ":<user text>" variant when the code has one.
template <typename... A>
void operationLine(int level, const WCHAR* format, const WCHAR* withUserText, const A&... fields) {
  const std::u16string user = userText(lastErrorCode());
  if (user.empty())
    DRULLogger::writeLog(0, level, 0, nullptr, nullptr, 0, format, fields...);
  else
    DRULLogger::writeLog(0, level, 0, nullptr, nullptr, 0, withUserText, fields..., user);
}

// The "<FA>" companion of a failure line, with the source location and an always present user text.
template <typename... A>
void failureCompanion(const WCHAR* function, const WCHAR* format, const A&... fields) {
  CORE_LOG(DRULLogger::LogInfo, function, (std::u16string(u"<FA>") + format).c_str(), fields...,
           userText(lastErrorCode()));
}

uint32_t openKindOf(uint32_t access, uint32_t disposition) {
  if (access & GENERIC_WRITE) return (disposition == 0 || disposition == 2 || disposition == 5) ? 1 : 2;
  return (access & GENERIC_READ) ? 3 : 0;
}

const WCHAR* kindWord(uint32_t kind) { return kind == 1 ? u"Creating" : u"Opening"; }

std::u16string narrowHasColon(const std::u16string& path) {
  const size_t at = path.find_last_of(u"\\/");
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

void createFailureLines(uint32_t kind, const std::u16string& path, uint32_t writerResult) {
  VolumeHandle& v = volume();
  const std::u16string drive = v.drive();
  const std::u16string file = fileField(v.rootPath + path);
  const int32_t code = lastErrorCode();
  if (kind == 1 && narrowHasColon(path).find(u':') != std::u16string::npos) {
    operationLine(DRULLogger::LogOperationWarning, u"%ls %ls the file failed. Alternate data stream unsupported. %ls %ls",
                  u"%ls %ls the file failed. Alternate data stream unsupported. %ls %ls:%ls", drive, kindWord(kind), file,
                  errorField());
    return;
  }
  const DWORD osError = GetLastError();
  const bool directory = writerResult == 0x8B000007;
  int level = directory ? DRULLogger::LogOperation : DRULLogger::LogOperationError;
  const WCHAR* reason = u"failed.";
  if (code == -3012) {
    reason = u"failed because the volume is read only.";
  } else if (writerResult == 0x86000014) {
    reason = u"failed because the number of files/folders exceeds the limit.";
    level = DRULLogger::LogOperationError;
  } else if (writerResult == 0x8B00000B) {
    reason = u"failed because the file already exists.";
    level = DRULLogger::LogOperationError;
  } else if (code == -3010) {
    reason = u"failed because a file is opened as writing mode.";
  } else if (osError == 32) {
    reason = u"failed because the file is already opened exclusively.";
  } else if (writerResult == 0x8B00000C) {
    reason = u"failed because the file is not last written file.";
    level = DRULLogger::LogOperationError;
  } else if (osError == 2 || writerResult == 0x8B00000A) {
    reason = u"failed. No such file.";
  }
  operationLine(level, u"%ls %ls the file %ls %ls %ls", u"%ls %ls the file %ls %ls %ls:%ls", drive, kindWord(kind),
                reason, file, errorField());
  failureCompanion(u"RWKAPI_CreateFile", u"%ls %ls the file %ls %ls %ls %ls", drive, kindWord(kind), reason, file,
                   errorField());
  SetLastError(osError);
}

// The shared frame of the three writer queries: handle 0 of an open volume, one catching writer call,
// logged under `method` with `callFormat` (the root path, then the record).
template <typename Call>
int32_t volumeQuery(int32_t handle, const void* record, const WCHAR* method, const WCHAR* callFormat, Call&& call) {
  VolumeHandle& v = volume();
  if (handle != 0 || !v.open) {
    storeLastError(-4);
    return 0;
  }
  if (!record) {
    storeLastError(-5);
    return 0;
  }
  return invokeTraced(method, jov::Format(callFormat, v.rootPath, record), [&] { call(v.rootPath); }, successLine)
                 .check()
             ? -1
             : 0;
}

}  // namespace

extern "C" {

int32_t RWKAPI_CreateVolume(const WCHAR* rootPath, _Volume_Param* param) {
  std::lock_guard lock(apiLock());
  if (!rootPath || !param) {
    storeLastError(-5);
    return -1;
  }
  DRULLogger::setProcessPrefix(rootPath[0]);
  TRACE(u"RWKAPI_CreateVolume", u"RWKAPI_CreateVolume(\"%ls\", (0x%08X,%u,%hs,%u,\"%ls\",%hs,%u,%u,0x%08X,%hs)\n",
        rootPath, param->recInhibit, param->maxWriteRetryR, yesNo(param->verifyOnWrite), param->discSpanThld,
        param->cacheFolderPath, yesNo(param->discSpanInhibit), param->dfltFsFlshPlcy, param->pckdWrtMaxFNum,
        param->pckdWrtEndSects, yesNo(param->disableLocalCache));
  if (param->dfltFsFlshPlcy != 0 && param->dfltFsFlshPlcy != 1) {
    param->dfltFsFlshPlcy = 1;
    TRACE(u"RWKAPI_CreateVolume", u"dfltFsFlshPlcy => %u", 1u);
  }
  const int32_t result = createVolume(rootPath, *param);
  TRACE(u"RWKAPI_CreateVolume", u"RWKAPI_CreateVolume return=%ld\n", result);
  return result;
}

int32_t RWKAPI_CloseVolume(int32_t handle) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_CloseVolume", u"RWKAPI_CloseVolume(%ld)\n", handle);
  const int32_t result = closeVolume(handle);
  TRACE(u"RWKAPI_CloseVolume", u"RWKAPI_CloseVolume return=%ld\n", result);
  return result;
}

int32_t RWKAPI_GetVolumeInformation(int32_t handle, uint32_t* status, uint32_t* flags) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_GetVolumeInformation", u"RWKAPI_GetVolumeInformation(%ld, %p, %p)\n", handle, status, flags);
  VolumeHandle& v = volume();
  int32_t result = 0;
  if (v.open && handle != 0) {
    storeLastError(-4);
  } else if (!status || !flags) {
    storeLastError(-5);
  } else {
    *status = static_cast<uint32_t>(v.volumeStatus);
    *flags = v.recordingFlags;
    result = -1;
  }
  if (status && flags)
    TRACE(u"RWKAPI_GetVolumeInformation", u"RWKAPI_GetVolumeInformation return=%ld (0x%lX, 0x%08X)\n", result, *status,
          *flags);
  else if (status)
    TRACE(u"RWKAPI_GetVolumeInformation", u"RWKAPI_GetVolumeInformation return=%ld (0x%lX, NULL)\n", result, *status);
  else if (flags)
    TRACE(u"RWKAPI_GetVolumeInformation", u"RWKAPI_GetVolumeInformation return=%ld (NULL, 0x%08X)\n", result, *flags);
  else
    TRACE(u"RWKAPI_GetVolumeInformation", u"RWKAPI_GetVolumeInformation return=%ld (NULL, NULL)\n", result);
  return result;
}


int32_t RWKAPI_FlushVolumeBuffers(int32_t handle, int32_t unused) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_FlushVolumeBuffers", u"RWKAPI_FlushVolumeBuffers(%ld, %d)\n", handle, unused);
  static const int dummy = 0;
  const int32_t result = volumeQuery(handle, &dummy, u"WriterVolume::FlushVolumeBuffers", u"DRULWriter::FlushVolumeBuffers(\"%ls\")",
                                     [](const std::u16string& root) { DRULWriter::FlushVolumeBuffers(root); });
  TRACE(u"RWKAPI_FlushVolumeBuffers", u"RWKAPI_FlushVolumeBuffers return=%ld\n", result);
  return result;
}

int32_t RWKAPI_GetVolumeSizeInformation(int32_t handle, JOV_GetVolumeSizeInformation* info) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_GetVolumeSizeInformation", u"RWKAPI_GetVolumeSizeInformation(%ld)\n", handle);
  const int32_t result = volumeQuery(handle, info, u"WriterVolume::GetVolumeSizeInformation",
                                     u"DRULWriter::GetVolumeSizeInformation(\"%ls\")",
                                     [&](const std::u16string& root) { DRULWriter::GetVolumeSizeInformation(root, *info); });
  TRACE(u"RWKAPI_GetVolumeSizeInformation", u"RWKAPI_GetVolumeSizeInformation return=%ld\n", result);
  return result;
}

int32_t RWKAPI_GetWritePolicyInformation(int32_t handle, JOV_GetWritePolicyInformation* info) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_GetWritePolicyInformation", u"RWKAPI_GetWritePolicyInformation(%ld)\n", handle);
  const int32_t result = volumeQuery(handle, info, u"WriterVolume::GetWritePolicyInformation",
                                     u"DRULWriter::GetWritePolicyInformation(\"%ls\", %p)",
                                     [&](const std::u16string& root) { DRULWriter::GetWritePolicyInformation(root, *info); });
  if (info)
    TRACE(u"RWKAPI_GetWritePolicyInformation",
          u"RWKAPI_GetWritePolicyInformation return=%ld (ModeFlags=%u, WriteClusterBlocks=%u, ParityInClusterBlocks=%u, DiscFullMarginBlocks=%u)\n",
          result, info->ModeFlags, info->WriteClusterBlocks, info->ParityInClusterBlocks, info->DiscFullMarginBlocks);
  return result;
}

int32_t RWKAPI_GetLastError() {
  TRACE(u"RWKAPI_GetLastError", u"RWKAPI_GetLastError(void)\n");
  const int32_t code = lastErrorCode();
  TRACE(u"RWKAPI_GetLastError", u"RWKAPI_GetLastError return=%ld\n", code);
  return code;
}

int32_t RWKAPI_GetLastErrorWithMessage(WCHAR* buffer, uint32_t length, uint32_t* needed) {
  TRACE(u"RWKAPI_GetLastErrorWithMessage", u"RWKAPI_GetLastErrorWithMessage(%p %u %p)\n",
        static_cast<const void*>(buffer), length, static_cast<const void*>(needed));
  const std::u16string& text = lastErrorText();
  if (buffer && length != 0) {
    const size_t n = std::min<size_t>(text.size(), length - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = u'\0';
  }
  if (needed) *needed = static_cast<uint32_t>(text.size() + 1);
  const int32_t code = lastErrorCode();
  // No more of the buffer than its length: a length of 0 leaves it untouched and unread.
  const int shown = static_cast<int>(std::min<uint32_t>(length, INT32_MAX));
  if (buffer && needed)
    TRACE(u"RWKAPI_GetLastErrorWithMessage", u"RWKAPI_GetLastErrorWithMessage return=%ld (\"%.*s\", %u)\n", code, shown,
          buffer, *needed);
  else if (buffer)
    TRACE(u"RWKAPI_GetLastErrorWithMessage", u"RWKAPI_GetLastErrorWithMessage return=%ld (\"%.*s\", NULL)\n", code,
          shown, buffer);
  else if (needed)
    TRACE(u"RWKAPI_GetLastErrorWithMessage", u"RWKAPI_GetLastErrorWithMessage return=%ld (NULL, %u)\n", code, *needed);
  else
    TRACE(u"RWKAPI_GetLastErrorWithMessage", u"RWKAPI_GetLastErrorWithMessage return=%ld (NULL, NULL)\n", code);
  return code;
}

void RWKAPI_SetLastError(int32_t code) {
  TRACE(u"RWKAPI_SetLastError", u"RWKAPI_SetLastError(%ld)\n", code);
  storeLastError(code);
}

int32_t RWKAPI_CreateFile(int32_t handle, const WCHAR* path, uint32_t desiredAccess, uint32_t shareMode,
                          void* security, uint32_t disposition, uint32_t flags, void* templateFile) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_CreateFile", u"RWKAPI_CreateFile(%ld, \"%ls\", 0x%08X, 0x%08X, %p, 0x%08X, 0x%08X, %p)\n", handle,
        path ? path : u"", desiredAccess, shareMode, security, disposition, flags, templateFile);
  const uint32_t kind = openKindOf(desiredAccess, disposition);
  OpenResult opened;
  const int32_t result = path ? openFile(handle, path, desiredAccess, shareMode, security, disposition, flags,
                                         templateFile, kind, opened)
                              : (storeLastError(-9), -1);
  TRACE(u"RWKAPI_CreateFile", u"RWKAPI_CreateFile return=%ld\n", result);
  if (kind == 1 || kind == 2) {
    VolumeHandle& v = volume();
    const std::u16string p = path ? path : u"";
    if (result != -1)
      DRULLogger::writeLog(0, DRULLogger::LogOperation, 0, nullptr, nullptr, 0, u"%ls %ls the file started. %ls %ls %ls",
                           v.drive(), kindWord(kind), fileField(v.rootPath + p), idField(opened.uniqueId),
                           handleField(result));
    else
      createFailureLines(kind, p, opened.writerResult);
  }
  return result;
}

int32_t RWKAPI_CloseHandle(int32_t handle) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_CloseHandle", u"RWKAPI_CloseHandle(%ld)\n", handle);
  VolumeHandle& v = volume();
  const std::u16string path = v.pathOf(handle);
  CloseResult closed;
  const int32_t result = closeFile(handle, closed);
  TRACE(u"RWKAPI_CloseHandle", u"RWKAPI_CloseHandle return=%ld\n", result);
  if (closed.openKind == 1 || closed.openKind == 2) {
    if (result == -1) {
      DRULLogger::writeLog(0, DRULLogger::LogOperation, 0, nullptr, nullptr, 0,
                           u"%ls Closing the file finished. %ls Size: %lld FsSync: %hs", v.drive(), handleField(handle),
                           static_cast<long long>(closed.sizeAtClose), closed.fsSync ? "Yes" : "No");
    } else {
      const WCHAR* reason = lastErrorCode() == -3003 ? u"failed because the volume does not have enough space."
                            : closed.writeError      ? u"failed because the write command error occurred."
                                                     : u"failed.";
      operationLine(DRULLogger::LogOperationError, u"%ls Closing the file %ls %ls %ls",
                    u"%ls Closing the file %ls %ls %ls:%ls", v.drive(), reason, handleField(handle), errorField());
      failureCompanion(u"RWKAPI_CloseHandle", u"%ls Closing the file %ls %ls %ls %ls %ls", v.drive(), reason,
                       fileField(path), handleField(handle), errorField());
    }
  }
  return result;
}

int32_t RWKAPI_ReadFile(int32_t handle, void* buffer, uint32_t size, uint32_t* read) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_ReadFile", u"RWKAPI_ReadFile(%ld, %p, %u, %p)\n", handle, buffer, size, read);
  std::u16string path;
  uint64_t id = 0;
  const int32_t result = readFile(handle, buffer, size, read, path, id);
  if (read)
    TRACE(u"RWKAPI_ReadFile", u"RWKAPI_ReadFile return=%ld (%u)\n", result, *read);
  else
    TRACE(u"RWKAPI_ReadFile", u"RWKAPI_ReadFile return=%ld (NULL)\n", result);
  if (result != -1) {
    VolumeHandle& v = volume();
    const std::u16string file = fileField(v.rootPath + path);
    operationLine(DRULLogger::LogOperationError, u"%ls Reading the file failed. %ls %ls %ls %ls",
                  u"%ls Reading the file failed. %ls %ls %ls %ls:%ls", v.drive(), file, idField(id), handleField(handle),
                  errorField());
    failureCompanion(u"RWKAPI_ReadFile", u"%ls Reading the file failed. %ls %ls %ls %ls %ls", v.drive(), file,
                     idField(id), handleField(handle), errorField());
  }
  return result;
}

int32_t RWKAPI_WriteFile(int32_t handle, const void* buffer, uint32_t size, uint32_t* written) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_WriteFile", u"RWKAPI_WriteFile(%ld, %p, %u, %p)\n", handle, buffer, size, written);
  WriteResult w;
  const int32_t result = writeFile(handle, buffer, size, written, w);
  if (written)
    TRACE(u"RWKAPI_WriteFile", u"RWKAPI_WriteFile return=%ld (%u)\n", result, *written);
  else
    TRACE(u"RWKAPI_WriteFile", u"RWKAPI_WriteFile return=%ld (NULL)\n", result);
  if (result != -1) {
    VolumeHandle& v = volume();
    const WCHAR* reason = lastErrorCode() == -3003      ? u"failed because the volume does not have enough space."
                          : w.writerResult == 0x82000033 ? u"failed because non-sequential writing is not supported."
                          : w.writeError                 ? u"failed because the write command error occurred."
                                                         : u"failed.";
    operationLine(DRULLogger::LogOperationError, u"%ls Writing the file %ls %ls %ls %ls",
                  u"%ls Writing the file %ls %ls %ls %ls:%ls", v.drive(), reason, handleField(handle), idField(w.uniqueId),
                  errorField());
    failureCompanion(u"RWKAPI_WriteFile", u"%ls Writing the file %ls %ls %ls %ls %ls %ls", v.drive(), reason,
                     fileField(v.pathOf(handle)), handleField(handle), idField(w.uniqueId), errorField());
  }
  return result;
}

int32_t RWKAPI_SetFilePointer(int32_t handle, int64_t distance, int64_t* newPosition, _DRUL_WHENCE whence) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_SetFilePointer", u"RWKAPI_SetFilePointer(%ld, %lld, %p, 0x%08X)\n", handle,
        static_cast<long long>(distance), newPosition, static_cast<uint32_t>(whence));
  const int32_t result = seekFile(handle, distance, newPosition, whence);
  if (newPosition)
    TRACE(u"RWKAPI_SetFilePointer", u"RWKAPI_SetFilePointer return=%ld (%lld)\n", result,
          static_cast<long long>(*newPosition));
  else
    TRACE(u"RWKAPI_SetFilePointer", u"RWKAPI_SetFilePointer return=%ld (NULL)\n", result);
  return result;
}

int32_t RWKAPI_SetEndOfFile(int32_t handle) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_SetEndOfFile", u"RWKAPI_SetEndOfFile(%ld)\n", handle);
  const int32_t result = setEndOfFile(handle);
  TRACE(u"RWKAPI_SetEndOfFile", u"RWKAPI_SetEndOfFile return=%ld\n", result);
  return result;
}

int32_t RWKAPI_SetFileTime(int32_t handle, int64_t creation, int64_t lastAccess, int64_t lastWrite) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_SetFileTime", u"RWKAPI_SetFileTime(%ld, %lld, %lld, %lld)\n", handle, static_cast<long long>(creation),
        static_cast<long long>(lastAccess), static_cast<long long>(lastWrite));
  const int32_t result = setFileTime(handle, creation, lastAccess, lastWrite);
  TRACE(u"RWKAPI_SetFileTime", u"RWKAPI_SetFileTime return=%ld\n", result);
  return result;
}

int32_t RWKAPI_SetFileAttributes(int32_t handle, const WCHAR* path, uint32_t attributes) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_SetFileAttributes", u"RWKAPI_SetFileAttributes(%ld, \"%ls\", 0x%08X)\n", handle, path ? path : u"",
        attributes);
  const int32_t result = setFileAttributes(handle, path, attributes);
  TRACE(u"RWKAPI_SetFileAttributes", u"RWKAPI_SetFileAttributes return=%ld\n", result);
  return result;
}

int32_t RWKAPI_DeleteFileWithHandle(int32_t handle) {
  std::lock_guard lock(apiLock());
  TRACE(u"RWKAPI_DeleteFileWithHandle", u"RWKAPI_DeleteFileWithHandle(%ld)\n", handle);
  std::u16string path;
  uint64_t id = 0;
  const int32_t result = deleteFile(handle, path, id);
  TRACE(u"RWKAPI_DeleteFileWithHandle", u"RWKAPI_DeleteFileWithHandle return=%ld\n", result);
  VolumeHandle& v = volume();
  const std::u16string file = fileField(path.empty() ? path : v.rootPath + path);
  if (result == -1)
    DRULLogger::writeLog(0, DRULLogger::LogOperation, 0, nullptr, nullptr, 0, u"%ls Deleting the file finished. %ls %ls",
                         v.drive(), file, idField(id));
  else
    operationLine(DRULLogger::LogOperationError, u"%ls Deleting the file failed. %ls %ls %ls",
                  u"%ls Deleting the file failed. %ls %ls %ls:%ls", v.drive(), file, idField(id), errorField());
  return result;
}

int32_t RWKAPI_GetFileInformationWithHandle(int32_t handle, _DRUL_FILE_INFORMATION* info) {
  std::lock_guard lock(apiLock());
  if (info)
    TRACE(u"RWKAPI_GetFileInformationWithHandle", u"RWKAPI_GetFileInformationWithHandle(%ld, %p)\n", handle,
          static_cast<const void*>(info));
  else
    TRACE(u"RWKAPI_GetFileInformationWithHandle", u"RWKAPI_GetFileInformationWithHandle(%ld, NULL)\n", handle);
  const int32_t result = getFileInformation(handle, info);
  if (info)
    TRACE(u"RWKAPI_GetFileInformationWithHandle",
          u"RWKAPI_GetFileInformationWithHandle return=%ld (0x%08X, %llu, %llu, %llu, %llu, %llu, \"%ls\")\n", result,
          info->FileAttributes, info->CreationTime, info->LastAccessTime, info->LastWriteTime, info->FileSize,
          info->FileIndex, info->FileName);
  else
    TRACE(u"RWKAPI_GetFileInformationWithHandle", u"RWKAPI_GetFileInformationWithHandle return=%ld (NULL)\n", result);
  return result;
}

int32_t RWKAPI_SetFileInformationWithHandle(int32_t handle, const _DRUL_FILE_INFORMATION_FOR_SET* info) {
  std::lock_guard lock(apiLock());
  if (info)
    TRACE(u"RWKAPI_SetFileInformationWithHandle",
          u"RWKAPI_SetFileInformationWithHandle(%ld, (0x%08X, 0x%08X, %llu, %llu, %llu))\n", handle, info->ValidFields,
          info->FileAttributes, static_cast<unsigned long long>(info->CreationTime),
          static_cast<unsigned long long>(info->LastAccessTime), static_cast<unsigned long long>(info->LastWriteTime));
  else
    TRACE(u"RWKAPI_SetFileInformationWithHandle", u"RWKAPI_SetFileInformationWithHandle(%ld, NULL)\n", handle);
  std::u16string path;
  uint64_t id = 0;
  const int32_t result = setFileInformation(handle, info, path, id);
  TRACE(u"RWKAPI_SetFileInformationWithHandle", u"RWKAPI_SetFileInformationWithHandle return=%ld\n", result);
  VolumeHandle& v = volume();
  const std::u16string file = fileField(path.empty() ? path : v.rootPath + path);
  if (result == -1)
    DRULLogger::writeLog(0, DRULLogger::LogOperation, 0, nullptr, nullptr, 0,
                         u"%ls Changing the attribute of the file finished. %ls %ls", v.drive(), file, idField(id));
  else
    operationLine(DRULLogger::LogOperationError, u"%ls Changing the attribute of the file failed. %ls %ls %ls",
                  u"%ls Changing the attribute of the file failed. %ls %ls %ls:%ls", v.drive(), file, idField(id),
                  errorField());
  return result;
}

}  // extern "C"
