// KGlobalBufferUseFile: scratch files, the digest table and the write window.
#include "support/global_buffer_use_file.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "support/top_level_guard.h"
#include "support/ymfs_data.h"

namespace {

constexpr ULONG kPathTag = jov::PoolTag("PqAK");
constexpr ULONG kLogTag = jov::PoolTag("CxLv");
constexpr ULONG kMaxOpenAttempts = 11;
constexpr WCHAR kDriverKey[] = u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovudfsr";

void InitAttributes(OBJECT_ATTRIBUTES* attributes, PUNICODE_STRING name) {
  InitializeObjectAttributes(attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
}

void FreePath(UNICODE_STRING* path) {
  if (path->Buffer) MyFreePoolWithTag(path->Buffer, kPathTag);
  *path = UNICODE_STRING{};
}

// Catches the raise of a KPooledBuffer allocation.
template <typename F>
NTSTATUS Catching(F&& f) {
  return jov::SehTry(
      [&] {
        f();
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
}

// Calls f(unitOffset, from, to) for every unit-aligned piece of [offset, offset + length): the unit's
// offset and the part of the range inside it. Stops at the first failure.
template <typename F>
NTSTATUS ForEachUnit(LONGLONG offset, ULONG length, ULONG unit, F&& f) {
  NTSTATUS status = STATUS_SUCCESS;
  LONGLONG end = offset + length;
  for (LONGLONG unitOffset = offset & ~static_cast<LONGLONG>(unit - 1); unitOffset < end; unitOffset += unit) {
    status = f(unitOffset, std::max(offset, unitOffset), std::min(end, unitOffset + static_cast<LONGLONG>(unit)));
    if (!NT_SUCCESS(status)) break;
  }
  return status;
}

}  // namespace

// ---- Scratch file ----

NTSTATUS KGlobalBufferUseFile::MetaFileOpen() {
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG attempt = 1; attempt <= kMaxOpenAttempts; ++attempt) {
    KeWaitForSingleObject(&YmfsData.CacheFileNameMutex, Executive, KernelMode, FALSE, nullptr);
    bool retry = false;
    {
      jov::TerminationHandler release([] { KeReleaseMutex(&YmfsData.CacheFileNameMutex, FALSE); });
      WCHAR name[26];
      status = RtlStringCbPrintfW(name, sizeof(name), u"%s_%0x", u"\\LocalCacheFile", YmfsData.CacheFileNameCounter);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', nullptr, u"RtlStringCbPrintfW err %08X", status);
        return status;
      }
      UNICODE_STRING folder, file;
      RtlInitUnicodeString(&folder, YmfsData.LocalCacheFolder);
      RtlInitUnicodeString(&file, name);
      FreePath(&FilePath);
      USHORT bytes = static_cast<USHORT>(folder.Length + file.Length);
      FilePath.Buffer = static_cast<PWCH>(MyAllocatePool(YMFS_POOL_PAGED, bytes, kPathTag));
      if (!FilePath.Buffer) {
        YmfsLog(1, 'E', nullptr, u"MyAllocatePool err");
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      FilePath.MaximumLength = bytes;
      RtlCopyUnicodeString(&FilePath, &folder);
      status = RtlAppendUnicodeStringToString(&FilePath, &file);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', nullptr, u"RtlAppendUnicodeStringToString err %08X", status);
        FreePath(&FilePath);
        return status;
      }

      OBJECT_ATTRIBUTES attributes;
      InitAttributes(&attributes, &FilePath);
      IO_STATUS_BLOCK ioStatus{};
      constexpr ULONG kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      HANDLE writeHandle = nullptr, readHandle = nullptr;
      auto openWrite = [&] {
        return ZwCreateFile(&writeHandle, GENERIC_WRITE, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_SYSTEM, kShare,
                            FILE_OPEN_IF,
                            FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING,
                            nullptr, 0);
      };
      status = openWrite();
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', nullptr, u"ZwCreateFile(Write) err %08X (%wZ)", status, &FilePath);
        if (status == STATUS_FILE_LOCK_CONFLICT) {
          retry = true;
        } else if (status == STATUS_OBJECT_PATH_NOT_FOUND) {
          UNICODE_STRING folderName = folder;
          OBJECT_ATTRIBUTES folderAttributes;
          InitAttributes(&folderAttributes, &folderName);
          HANDLE folderHandle = nullptr;
          NTSTATUS made = ZwCreateFile(&folderHandle, FILE_LIST_DIRECTORY, &folderAttributes, &ioStatus, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, FILE_SHARE_VALID_FLAGS, FILE_OPEN_IF,
                                       FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
          if (NT_SUCCESS(made)) ZwClose(folderHandle);
          YmfsLog(1, 'I', nullptr, u"MakeDirectory (%wZ) Status=%08X", &folder, made);
          if (NT_SUCCESS(made)) status = openWrite();
        }
      }
      if (NT_SUCCESS(status)) {
        status = ZwCreateFile(&readHandle, GENERIC_READ | DELETE, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_SYSTEM,
                              kShare, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', nullptr, u"ZwCreateFile(Read) err %08X", status);
          ZwClose(writeHandle);
        }
      }
      if (NT_SUCCESS(status)) {
        WriteHandle = writeHandle;
        ReadHandle = readHandle;
        YmfsData.CacheFileNameCounter++;
        USHORT format = COMPRESSION_FORMAT_NONE;
        status = ZwFsControlFile(WriteHandle, nullptr, nullptr, nullptr, &ioStatus, FSCTL_SET_COMPRESSION, &format,
                                 sizeof(format), nullptr, 0);
        if (status == STATUS_INVALID_DEVICE_REQUEST) status = STATUS_SUCCESS;
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', nullptr, u"FSCTL_SET_COMPRESSION err %08X", status);
          ZwClose(WriteHandle);
          ZwClose(ReadHandle);
          WriteHandle = ReadHandle = nullptr;
        }
      }
    }
    if (!retry) break;
    LARGE_INTEGER pause;
    pause.QuadPart = -100 * 10000;  // 100 ms
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    YmfsLog(1, 'I', nullptr, u"ZwCreateFile(Write) err (%wZ) retry=%d", &FilePath, attempt);
  }
  if (!NT_SUCCESS(status)) FreePath(&FilePath);
  return status;
}

NTSTATUS KGlobalBufferUseFile::GetLogPath(PUNICODE_STRING path) {
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, kDriverKey);
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, &keyName);
  HANDLE key = nullptr;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"ZwOpenKey err Status=%#08X", status);
    return status;
  }
  jov::TerminationHandler closeKey([&] { ZwClose(key); });
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, u"LogFolder");
  alignas(8) UCHAR small[256];
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(small);
  PVOID large = nullptr;
  jov::TerminationHandler freeLarge([&] {
    if (large) MyFreePoolWithTag(large, kLogTag);
  });
  ULONG needed = 0;
  status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, sizeof(small), &needed);
  if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
    large = MyAllocatePool(YMFS_POOL_PAGED, needed, kLogTag);
    if (!large) {
      YmfsLog(1, 'E', nullptr, u"MyAllocatePool err Status=%#08X", STATUS_INSUFFICIENT_RESOURCES);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(large);
    status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, needed, &needed);
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"ZwQueryValueKey err Status=%#08X", status);
    return status;
  }
  std::u16string value(reinterpret_cast<const WCHAR*>(info->Data), info->DataLength / sizeof(WCHAR));
  value = value.substr(0, value.find(u'\0'));
  ULONG bytes = info->DataLength + 26;
  auto* buffer = static_cast<PWCH>(MyAllocatePool(YMFS_POOL_PAGED, bytes, kLogTag));
  if (!buffer) {
    YmfsLog(1, 'E', nullptr, u"MyAllocatePool err Status=%#08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = RtlStringCbPrintfW(buffer, bytes, u"%s%s", u"\\DosDevices\\", value.c_str());
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"RtlStringCbPrintfW err Status=%#08X", status);
    MyFreePoolWithTag(buffer, kLogTag);
    return status;
  }
  RtlInitUnicodeString(path, buffer);
  path->MaximumLength = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

NTSTATUS KGlobalBufferUseFile::MeataFilePostProc(BOOLEAN digestError) {
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status;
  if (digestError) {
    UNICODE_STRING logPath{};
    if (!NT_SUCCESS(GetLogPath(&logPath))) return STATUS_UNSUCCESSFUL;
    constexpr WCHAR kTarget[] = u"\\ERROR_LCF";
    ULONG nameBytes = logPath.Length + sizeof(kTarget) - sizeof(WCHAR);
    ULONG bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes + 44;
    auto* rename = static_cast<PFILE_RENAME_INFORMATION>(MyAllocatePool(YMFS_POOL_PAGED, bytes, kPathTag));
    if (!rename) {
      YmfsLog(1, 'E', nullptr, u"MyAllocatePool err");
      MyFreePoolWithTag(logPath.Buffer, kLogTag);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(rename, bytes);
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    status = RtlStringCbPrintfW(rename->FileName, nameBytes + 44, u"%s%s", logPath.Buffer, kTarget);
    MyFreePoolWithTag(logPath.Buffer, kLogTag);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', nullptr, u"RtlStringCbPrintfW err %#08X", status);
      MyFreePoolWithTag(rename, kPathTag);
      return status;
    }
    rename->FileNameLength = nameBytes;
    TopLevelGuard topLevel;
    status = ZwSetInformationFile(ReadHandle, &ioStatus, rename, bytes, FileRenameInformation);
    MyFreePoolWithTag(rename, kPathTag);
  } else {
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    TopLevelGuard topLevel;
    status = ZwSetInformationFile(ReadHandle, &ioStatus, &disposition, sizeof(disposition), FileDispositionInformation);
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', nullptr, u"ZwSetInformationFile err=%#08X, DigestError(%d)", status, digestError);
  return status;
}

NTSTATUS KGlobalBufferUseFile::MetaFileClose(PHANDLE writeHandle, PHANDLE readHandle) {
  YmfsLog(3, 'D', nullptr, u"Function Start");
  NTSTATUS status = STATUS_SUCCESS;
  if (*writeHandle) {
    status = ZwClose(*writeHandle);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', nullptr, u"MetaFile(Write) close err %08X", status);
    *writeHandle = nullptr;
  }
  if (*readHandle) {
    MeataFilePostProc(DigestError);
    status = ZwClose(*readHandle);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', nullptr, u"MetaFile(Read) close err %08X", status);
    *readHandle = nullptr;
    DigestError = FALSE;
  }
  FreePath(&FilePath);
  YmfsLog(3, 'D', nullptr, u"Function End");
  return status;
}

// ---- Digest table ----

NTSTATUS KGlobalBufferUseFile::MetaDigestAllocate(ULONGLONG size) {
  ULONG blocks = static_cast<ULONG>((size + KFILEBUF_BLOCK - 1) / KFILEBUF_BLOCK);
  ULONG bytes = 3 * 2 * blocks;
  if (bytes < 3) bytes = 3;
  bytes = (bytes + KFILEBUF_BLOCK - 1) & ~(KFILEBUF_BLOCK - 1);
  NTSTATUS status = Catching([&] { Digest.Allocate(KPOOL_NONPAGED, bytes, jov::PoolTag("MqMD")); });
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"Failed to allocate Meta Digest buffer, err %08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  DigestError = FALSE;
  return STATUS_SUCCESS;
}

void KGlobalBufferUseFile::MetaDigestSet(ULONG length, const UCHAR* data, LONGLONG offset) {
  auto* table = static_cast<UCHAR*>(Digest.Buffer);
  for (ULONG done = 0; done + KFILEBUF_SECTOR <= length; done += KFILEBUF_SECTOR) {
    ULONGLONG position = 3 * (static_cast<ULONGLONG>(offset + done) / KFILEBUF_SECTOR);
    if (!table || position + 3 > Digest.Capacity) {
      YmfsLog(1, 'I', nullptr, u"set DigestLocation = 0x%llX over 0x%X < 0x%llX", position, Digest.Capacity,
              position + 3);
      return;
    }
    table[position] = 0xFF;
    table[position + 1] = data[done];
    table[position + 2] = data[done + 1];
  }
}

BOOLEAN KGlobalBufferUseFile::MetaDigestCheck(ULONG length, const UCHAR* data, LONGLONG offset) {
  auto* table = static_cast<UCHAR*>(Digest.Buffer);
  for (ULONG done = 0; done + KFILEBUF_SECTOR <= length; done += KFILEBUF_SECTOR) {
    LONGLONG sectorOffset = offset + done;
    ULONGLONG position = 3 * (static_cast<ULONGLONG>(sectorOffset) / KFILEBUF_SECTOR);
    if (!table || position + 3 > Digest.Capacity) {
      YmfsLog(1, 'I', nullptr, u"check DigestLocation = 0x%llX over 0x%X < 0x%llX", position, Digest.Capacity,
              position + 3);
      return TRUE;
    }
    if (table[position] == 0xFF && (table[position + 1] != data[done] || table[position + 2] != data[done + 1])) {
      YmfsLog(1, 'E', nullptr, u"Compare Failed. Offset[0x%I64X]:DigestData=0x%X 0x%X, ReadData=0x%X 0x%X", sectorOffset,
              table[position + 1], table[position + 2], data[done], data[done + 1]);
      DigestError = TRUE;
      return FALSE;
    }
  }
  return TRUE;
}

// ---- Buffer interface ----

// A range of the memory kind lies inside the memory that was allocated.
bool KGlobalBufferUseFile::WithinMemory(ULONG length, LONGLONG offset) const {
  return Memory.Buffer && offset >= 0 && static_cast<ULONGLONG>(offset) + length <= Memory.Capacity;
}

NTSTATUS KGlobalBufferUseFile::Allocate(ULONG kind, ULONGLONG size, ULONG tag, BOOLEAN useWindow) {
  if (kind == KFILEBUF_RELEASED) return STATUS_INVALID_PARAMETER;
  ULONG previousKind = Kind;
  UseWindow = FALSE;
  NTSTATUS status = MetaFileOpen();
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"MetaFileOpen err %08X", status);
    return status;
  }
  Kind = KFILEBUF_FILE;
  Size = size;
  UseWindow = useWindow;
  if (UseWindow) {
    status = Catching([&] { Window.Allocate(KPOOL_NONPAGED, KFILEBUF_WINDOW, jov::PoolTag("MqWD")); });
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', nullptr, u"Failed to allocate window buffer, err %08X", STATUS_INSUFFICIENT_RESOURCES);
      status = STATUS_INSUFFICIENT_RESOURCES;
    }
    WindowSector = 0;
    WindowDirtyMask = 0;
  }
  if (NT_SUCCESS(status)) status = MetaDigestAllocate(size);
  if (!NT_SUCCESS(status)) {
    // A failed allocation leaves no scratch file behind and the holder as it was.
    MetaFileClose(&WriteHandle, &ReadHandle);
    Window.Free();
    UseWindow = FALSE;
    Kind = previousKind;
  }
  return status;
}

void KGlobalBufferUseFile::Free() {
  if (Kind == KFILEBUF_FILE) {
    Sync();
    MetaFileClose(&WriteHandle, &ReadHandle);
    Window.Free();
    Digest.Free();
  } else if (Kind == KFILEBUF_MEMORY) {
    Memory.Free();
  }
  Kind = KFILEBUF_RELEASED;
}

ULONGLONG KGlobalBufferUseFile::GetSize() {
  if (Kind == KFILEBUF_FILE) return Size;
  if (Kind == KFILEBUF_MEMORY) return Memory.Length;
  YmfsLog(1, 'E', nullptr, u"Not Open");
  return 0;
}

NTSTATUS KGlobalBufferUseFile::WriteFileAt(const void* data, ULONG length, LONGLONG offset) {
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  TopLevelGuard topLevel;
  return ZwWriteFile(WriteHandle, nullptr, nullptr, nullptr, &ioStatus, const_cast<void*>(data), length, &at, nullptr);
}

// Reads through the read handle; the end of the file is not a failure (*done tells how much came).
NTSTATUS KGlobalBufferUseFile::ReadFileAt(PVOID data, ULONG length, LONGLONG offset, PULONG done) {
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  TopLevelGuard topLevel;
  NTSTATUS status = ZwReadFile(ReadHandle, nullptr, nullptr, nullptr, &ioStatus, data, length, &at, nullptr);
  *done = NT_SUCCESS(status) ? static_cast<ULONG>(ioStatus.Information) : 0;
  return status;
}

// Reads a unit of the file into a zeroed buffer (the end of the file is not a failure) and checks it
// against the digest. The read status, or STATUS_UNSUCCESSFUL for a sector that is not as written.
NTSTATUS KGlobalBufferUseFile::ReadVerified(UCHAR* buffer, ULONG length, LONGLONG offset) {
  RtlZeroMemory(buffer, length);
  ULONG read = 0;
  NTSTATUS status = ReadFileAt(buffer, length, offset, &read);
  if (!NT_SUCCESS(status) && status != STATUS_END_OF_FILE) {
    YmfsLog(1, 'E', nullptr, u"ZwReadFile %08X", status);
    return status;
  }
  if (!MetaDigestCheck(read, buffer, offset)) {
    YmfsLog(1, 'E', nullptr, u"MetaDigestCheck err, Offset=0x%I64X, Length=0x%X", offset, read);
    return STATUS_UNSUCCESSFUL;
  }
  return status;
}

NTSTATUS KGlobalBufferUseFile::WriteBlocks(ULONG length, const UCHAR* source, LONGLONG offset) {
  KPooledBuffer block;
  jov::TerminationHandler freeBlock([&] { block.Free(); });
  NTSTATUS status = Catching([&] { block.Allocate(KPOOL_NONPAGED, KFILEBUF_BLOCK, jov::PoolTag("Mq42")); });
  if (!NT_SUCCESS(status)) return status;
  auto* buffer = static_cast<UCHAR*>(block.Buffer);
  return ForEachUnit(offset, length, KFILEBUF_BLOCK, [&](LONGLONG blockOffset, LONGLONG from, LONGLONG to) {
    if (from != blockOffset || to != blockOffset + KFILEBUF_BLOCK) {
      NTSTATUS read = ReadVerified(buffer, KFILEBUF_BLOCK, blockOffset);
      YmfsLog(2, 'D', nullptr, u"ZwReadFile %08X", read);
      if (!NT_SUCCESS(read) && read != STATUS_END_OF_FILE) return read;
    } else {
      RtlZeroMemory(buffer, KFILEBUF_BLOCK);
    }
    RtlCopyMemory(buffer + (from - blockOffset), source + (from - offset), static_cast<SIZE_T>(to - from));
    NTSTATUS written = WriteFileAt(buffer, KFILEBUF_BLOCK, blockOffset);
    if (!NT_SUCCESS(written)) {
      YmfsLog(1, 'E', nullptr, u"ZwWriteFile %08X", written);
      return written;
    }
    MetaDigestSet(KFILEBUF_BLOCK, buffer, blockOffset);
    return written;
  });
}

NTSTATUS KGlobalBufferUseFile::WriteWindow(ULONG length, const UCHAR* source, LONGLONG offset) {
  if (!Window.Buffer) {
    YmfsLog(1, 'E', nullptr, u"Memory Allocate err");
    return STATUS_UNSUCCESSFUL;
  }
  auto* window = static_cast<UCHAR*>(Window.Buffer);
  LONGLONG end = offset + length;
  for (LONGLONG at = offset; at < end;) {
    LONGLONG pieceEnd = std::min(end, (at & ~static_cast<LONGLONG>(KFILEBUF_WINDOW - 1)) + KFILEBUF_WINDOW);
    ULONG sector = static_cast<ULONG>(at / KFILEBUF_SECTOR);
    if (sector < WindowSector || sector >= WindowSector + KFILEBUF_WINDOW_SECTORS) {
      if (!NT_SUCCESS(Sync())) {
        YmfsLog(1, 'E', nullptr, u"Failed to Sync Window");
        return STATUS_UNSUCCESSFUL;
      }
    }
    WindowSector = sector & ~(KFILEBUF_WINDOW_SECTORS - 1);
    if (WindowDirtyMask == 0) {
      ULONG read = 0;
      NTSTATUS status = ReadFileAt(window, KFILEBUF_WINDOW, static_cast<LONGLONG>(WindowSector) * KFILEBUF_SECTOR, &read);
      if (!NT_SUCCESS(status) && status != STATUS_END_OF_FILE) {
        YmfsLog(1, 'E', nullptr, u"ZwReadFile %08X", status);
        return status;
      }
      RtlZeroMemory(window + read, KFILEBUF_WINDOW - read);
    }
    ULONG windowOffset = static_cast<ULONG>(at % KFILEBUF_WINDOW);
    ULONG pieceLength = static_cast<ULONG>(pieceEnd - at);
    RtlCopyMemory(window + windowOffset, source + (at - offset), pieceLength);
    for (ULONG s = windowOffset / KFILEBUF_SECTOR; s <= (windowOffset + pieceLength - 1) / KFILEBUF_SECTOR; ++s) {
      WindowDirtyMask |= 1u << s;
    }
    at = pieceEnd;
  }
  return STATUS_SUCCESS;
}

NTSTATUS KGlobalBufferUseFile::Write(ULONG length, const void* source, LONGLONG offset) {
  if (Kind == KFILEBUF_RELEASED) {
    YmfsLog(1, 'E', nullptr, u"Not Open");
    return STATUS_UNSUCCESSFUL;
  }
  if (Kind == KFILEBUF_MEMORY) {
    if (!WithinMemory(length, offset)) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(static_cast<UCHAR*>(Memory.Buffer) + offset, source, length);
    return STATUS_SUCCESS;
  }
  if (!WriteHandle || !ReadHandle) {
    YmfsLog(1, 'E', nullptr, u"FileHandle err");
    return STATUS_UNSUCCESSFUL;
  }
  if (length == 0) return STATUS_SUCCESS;
  auto* bytes = static_cast<const UCHAR*>(source);
  if (UseWindow) return WriteWindow(length, bytes, offset);
  if (length % KFILEBUF_BLOCK == 0 && offset % KFILEBUF_BLOCK == 0) {
    NTSTATUS status = WriteFileAt(bytes, length, offset);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', nullptr, u"ZwWriteFile %08X(Offset=%I64d, Len=%d)", status, offset, length);
      return status;
    }
    MetaDigestSet(length, bytes, offset);
    return status;
  }
  return WriteBlocks(length, bytes, offset);
}

NTSTATUS KGlobalBufferUseFile::Sync() {
  if (!UseWindow) return STATUS_SUCCESS;
  if (!Window.Buffer) {
    YmfsLog(1, 'E', nullptr, u"Memory Allocate err");
    return STATUS_UNSUCCESSFUL;
  }
  if (WindowDirtyMask == 0) return STATUS_SUCCESS;
  LONGLONG offset = static_cast<LONGLONG>(WindowSector) * KFILEBUF_SECTOR;
  NTSTATUS status = WriteFileAt(Window.Buffer, KFILEBUF_WINDOW, offset);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"ZwWriteFile %08X", status);
    return status;
  }
  MetaDigestSet(KFILEBUF_WINDOW, static_cast<UCHAR*>(Window.Buffer), offset);
  WindowDirtyMask = 0;
  return status;
}

NTSTATUS KGlobalBufferUseFile::Read(ULONG length, PVOID destination, LONGLONG offset) {
  if (Kind == KFILEBUF_RELEASED) {
    YmfsLog(1, 'E', nullptr, u"Not Open");
    return STATUS_UNSUCCESSFUL;
  }
  if (Kind == KFILEBUF_MEMORY) {
    if (!WithinMemory(length, offset)) return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(destination, static_cast<UCHAR*>(Memory.Buffer) + offset, length);
    return STATUS_SUCCESS;
  }
  if (!ReadHandle) {
    YmfsLog(1, 'E', nullptr, u"FileHandle err");
    return STATUS_UNSUCCESSFUL;
  }
  // Bytes still in the window must reach the file first; a read that cannot have them fails rather
  // than return the file's older bytes.
  if (UseWindow && WindowDirtyMask) {
    NTSTATUS status = Sync();
    if (!NT_SUCCESS(status)) return status;
  }
  auto* out = static_cast<UCHAR*>(destination);
  if (length % KFILEBUF_SECTOR == 0 && offset % KFILEBUF_SECTOR == 0) {
    ULONG read = 0;
    NTSTATUS status = ReadFileAt(out, length, offset, &read);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', nullptr, u"ZwReadFile %08X", status);
      return status;
    }
    RtlZeroMemory(out + read, length - read);  // past the end of the file
    if (!MetaDigestCheck(read, out, offset)) {
      YmfsLog(1, 'E', nullptr, u"MetaDigestCheck err, Offset=0x%I64X, Length=0x%X", offset, read);
      return STATUS_UNSUCCESSFUL;
    }
    return status;
  }
  KPooledBuffer sector;
  jov::TerminationHandler freeSector([&] { sector.Free(); });
  NTSTATUS status = Catching([&] { sector.Allocate(KPOOL_NONPAGED, KFILEBUF_SECTOR, jov::PoolTag("Mq43")); });
  if (!NT_SUCCESS(status)) return status;
  auto* buffer = static_cast<UCHAR*>(sector.Buffer);
  status = ForEachUnit(offset, length, KFILEBUF_SECTOR, [&](LONGLONG sectorOffset, LONGLONG from, LONGLONG to) {
    NTSTATUS read = ReadVerified(buffer, KFILEBUF_SECTOR, sectorOffset);
    if (NT_SUCCESS(read) || read == STATUS_END_OF_FILE) {
      RtlCopyMemory(out + (from - offset), buffer + (from - sectorOffset), static_cast<SIZE_T>(to - from));
      return STATUS_SUCCESS;  // bytes past the end of the file read as zero
    }
    return read;
  });
  return status;
}
