// The FS-management cache file as a container: its folder and name, the limits of the folder and the
// removal of old cache files, and the open, close, flush, truncate and delete of a medium's file.
//
// The folder is configuration of the machine: the cache creates, opens and deletes only plain files
// whose names have the cache's own form (RwkfsrCacheFileIsCacheName), never through a link, and keeps
// the folder private to its owner (the administrators the driver runs as). Everything else in the
// folder counts toward its limits and stays.
//
// Every routine here runs in a system worker thread while its caller waits (fs_cache_work.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "base/text.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"

namespace {

constexpr ULONG kWorkTag = jov::PoolTag("FMqM");
constexpr ULONG kCandidateTag = jov::PoolTag("MqFT");
constexpr ULONG kNameTag = jov::PoolTag("MqCB");
constexpr ULONG kCandidateBytes = 256;
constexpr ULONG kRegistryBytes = 512;
constexpr ULONG kEntryBytes = 512;
constexpr LONG kDefaultFileNumber = 1000;
constexpr ULONG kExtentBlocks = 0x100000;
constexpr ULONG kExtentBlocksF1 = 0x1FFE00;
constexpr ULONG kExtentBlocksF2 = 0x3FFE00;
constexpr WCHAR kDefaultFolder[] = u"\\DosDevices\\C:\\Program Files (x86)\\Zarv\\Velarion Software\\jovudfsr\\FsCacheFile";

void InitAttributes(OBJECT_ATTRIBUTES* attributes, PUNICODE_STRING name) {
  InitializeObjectAttributes(attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
}

NTSTATUS OpenDriverKey(PVCB Vcb, PHANDLE key) {
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, FSCACHE_DRIVER_KEY);
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, &keyName);
  NTSTATUS status = ZwOpenKey(key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"ZwOpenKey err %08X", status);
  return status;
}

// A 32-bit registry value, or the fallback when it cannot be read.
ULONG ReadLimit(PVCB Vcb, HANDLE key, PCWSTR name, PVOID buffer, ULONG fallback) {
  ULONG length = 0;
  NTSTATUS status = YmfsRegRead(key, FSCACHE_DRIVER_KEY, name, kRegistryBytes, buffer, &length);
  if (NT_SUCCESS(status) && length >= sizeof(ULONG)) return *static_cast<const ULONG*>(buffer);
  YmfsLog(1, 'E', Vcb, u"RegRead(%ws) err %08X", name, status);
  return fallback;
}

// The host side of a path of the cache: lstat of the Linux file behind it.
bool HostStat(PCUNICODE_STRING path, struct stat* st) {
  std::filesystem::path host;
  if (jov::DosPathToHost(jov::View(*path), &host) != jov::DosPathResult::Ok) return false;
  return lstat(host.c_str(), st) == 0;
}

// A missing file, or a plain file that is not a link: the only things the cache opens or deletes.
bool MissingOrPlainFile(PCUNICODE_STRING path) {
  struct stat st {};
  if (!HostStat(path, &st)) return true;
  return S_ISREG(st.st_mode);
}

// The folder must be a real folder of the driver's own, not a link; its access is cut down to the
// owner, as the folder's access list keeps it to the machine's administrators.
NTSTATUS SecureFolder(PVCB Vcb, PCUNICODE_STRING folder) {
  struct stat st {};
  std::filesystem::path host;
  if (jov::DosPathToHost(jov::View(*folder), &host) != jov::DosPathResult::Ok || lstat(host.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    YmfsLog(1, 'E', Vcb, u"FS cache folder is not a private folder [%wZ]", folder);
    return STATUS_ACCESS_DENIED;
  }
  if ((st.st_mode & 077) != 0 && chmod(host.c_str(), 0700) != 0) {
    YmfsLog(1, 'E', Vcb, u"FS cache folder access cannot be restricted [%wZ]", folder);
    return STATUS_ACCESS_DENIED;
  }
  return STATUS_SUCCESS;
}

// The medium's own file name: the serial number without trailing blanks and NULs. The caller frees it
// with RtlFreeUnicodeString.
NTSTATUS BuildOwnName(PVCB Vcb, PUNICODE_STRING name) {
  USHORT length = sizeof(Vcb->MediumSerialNumber);
  while (length > 0 && (Vcb->MediumSerialNumber[length - 1] == ' ' || Vcb->MediumSerialNumber[length - 1] == 0)) {
    --length;
  }
  ANSI_STRING serial;
  serial.Buffer = reinterpret_cast<PCHAR>(Vcb->MediumSerialNumber);
  serial.Length = serial.MaximumLength = length;
  NTSTATUS status = RtlAnsiStringToUnicodeString(name, &serial, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RtlAnsiStringToUnicodeString err %08X", status);
    return status;
  }
  if (!RwkfsrCacheFileIsCacheName(name)) {
    // The serial number comes from the cartridge: a name that could leave the folder or match
    // anything but one file is refused.
    YmfsLog(1, 'E', Vcb, u"FS cache file name is not valid [%wZ]", name);
    RtlFreeUnicodeString(name);
    return STATUS_OBJECT_NAME_INVALID;
  }
  return STATUS_SUCCESS;
}

// folder + "\" + name in paged pool (tag "FMqM"); the caller frees it.
NTSTATUS BuildFilePath(PVCB Vcb, PCUNICODE_STRING folder, PCUNICODE_STRING name, PUNICODE_STRING path) {
  ULONG bytes = folder->Length + name->Length + sizeof(WCHAR);
  if (bytes > 0xFFFFu) return STATUS_NAME_TOO_LONG;
  path->Buffer = static_cast<PWCH>(MyAllocatePool(YMFS_POOL_PAGED, bytes, kWorkTag));
  if (!path->Buffer) {
    YmfsLog(1, 'E', Vcb, u"MyAllocatePool err");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  path->Length = 0;
  path->MaximumLength = static_cast<USHORT>(bytes);
  NTSTATUS status = RtlAppendUnicodeStringToString(path, folder);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RtlAppendUnicodeStringToString for directory err %08X", status);
  } else if (!NT_SUCCESS(status = RtlAppendUnicodeToString(path, u"\\"))) {
    YmfsLog(1, 'E', Vcb, u"RtlAppendUnicodeToString err %08X", status);
  } else if (!NT_SUCCESS(status = RtlAppendUnicodeStringToString(path, name))) {
    YmfsLog(1, 'E', Vcb, u"RtlAppendUnicodeStringToString for file err %08X", status);
  }
  if (!NT_SUCCESS(status)) {
    MyFreePoolWithTag(path->Buffer, kWorkTag);
    *path = UNICODE_STRING{};
  }
  return status;
}

// Deletes one plain cache file of the folder with a kernel handle.
NTSTATUS DeleteCacheFile(PVCB Vcb, PUNICODE_STRING path, CHAR failureLevel, PCWSTR failureFormat) {
  NTSTATUS status = STATUS_ACCESS_DENIED;
  if (MissingOrPlainFile(path)) {
    OBJECT_ATTRIBUTES attributes;
    InitAttributes(&attributes, path);
    status = ZwDeleteFile(&attributes);
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, failureLevel, Vcb, failureFormat, status);
  return status;
}

NTSTATUS OpenFolder(PVCB Vcb, PUNICODE_STRING folder, PHANDLE handle) {
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, folder);
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status = ZwCreateFile(handle, FILE_LIST_DIRECTORY, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_NORMAL,
                                 FILE_SHARE_VALID_FLAGS, FILE_OPEN_IF, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                                 nullptr, 0);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"ZwCreateFile err %08X", status);
  return status;
}

// One entry of a folder scan; STATUS_NO_MORE_FILES at its end. A name too long for the entry buffer
// still gives the entry (cut), which counts but can never be a cache file.
NTSTATUS NextEntry(HANDLE folder, PVOID buffer, BOOLEAN restart, PFILE_BOTH_DIR_INFORMATION* entry) {
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status = ZwQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &ioStatus, buffer, kEntryBytes,
                                         FileBothDirectoryInformation, TRUE, nullptr, restart);
  if (status == STATUS_NO_SUCH_FILE) status = STATUS_NO_MORE_FILES;
  if (status == STATUS_BUFFER_OVERFLOW) status = STATUS_SUCCESS;
  *entry = static_cast<PFILE_BOTH_DIR_INFORMATION>(buffer);
  return status;
}

UNICODE_STRING EntryName(PFILE_BOTH_DIR_INFORMATION entry) {
  UNICODE_STRING name;
  name.Buffer = entry->FileName;
  ULONG room = kEntryBytes - offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
  name.Length = name.MaximumLength = static_cast<USHORT>(std::min(entry->FileNameLength, room));
  return name;
}

bool IsDotEntry(PCUNICODE_STRING name) {
  std::u16string_view view = jov::View(*name);
  return view == u"." || view == u"..";
}

bool SameName(PCUNICODE_STRING a, PCUNICODE_STRING b) {
  return a->Length == b->Length && RtlCompareMemory(a->Buffer, b->Buffer, a->Length) == a->Length;
}

}  // namespace

ULONG RwkfsrCacheFileExtentBlocks(PVCB Vcb) {
  switch (Vcb->MountInfo.MediumType) {
    case 0xF1:
      return kExtentBlocksF1;
    case 0xF2:
      return kExtentBlocksF2;
    default:
      return kExtentBlocks;
  }
}

BOOLEAN RwkfsrCacheFileIsCacheName(PCUNICODE_STRING Name) {
  std::u16string_view name = jov::View(*Name);
  if (name.empty() || name.size() > FSCACHE_NAME_MAX || name[0] == u' ') return FALSE;
  for (WCHAR c : name) {
    if (c < 0x20 || c > 0x7E || std::u16string_view(u"\\/:*?\"<>|.").find(c) != std::u16string_view::npos) return FALSE;
  }
  return TRUE;
}

BOOLEAN RwkfsrCacheFileReadSerialNumber(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  LARGE_INTEGER now, local;
  KeQuerySystemTime(&now);
  ExSystemTimeToLocalTime(&now, &local);
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&local, &fields);
  return RwkfsrSetMediumSerialNum(IrpContext, Vcb, fields.Year, fields.Month, fields.Day, fields.Hour, fields.Minute,
                                  fields.Second, nullptr);
}

NTSTATUS RwkfsrCacheFileGetCacheDir(PVCB Vcb, PWSTR Output, ULONG OutputSize) {
  // The output must hold at least the terminator.
  if (!Output || OutputSize < sizeof(WCHAR)) return STATUS_BUFFER_TOO_SMALL;
  HANDLE key = nullptr;
  NTSTATUS status = OpenDriverKey(Vcb, &key);
  if (!NT_SUCCESS(status)) return status;
  KPooledBuffer data, folder;
  jov::TerminationHandler release([&] {
    ZwClose(key);
    data.Free();
    folder.Free();
  });
  return FsCacheCatchAll(
      [&] {
        data.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kRegistryBytes, kWorkTag);
        folder.Allocate(KPOOL_PAGED_CACHE_ALIGNED, FSCACHE_DIR_BYTES, kWorkTag);
        auto* value = static_cast<PWSTR>(data.Buffer);
        auto* path = static_cast<PWSTR>(folder.Buffer);
        ULONG length = 0;
        NTSTATUS read = YmfsRegRead(key, FSCACHE_DRIVER_KEY, u"FsCacheFilePath", kRegistryBytes - sizeof(WCHAR),
                                    value, &length);
        NTSTATUS result;
        if (NT_SUCCESS(read) && length >= sizeof(WCHAR) && value[0] != 0) {
          result = RtlStringCbPrintfW(path, FSCACHE_DIR_BYTES, u"%s%s", u"\\DosDevices\\", value);
        } else {
          YmfsLog(1, 'E', Vcb, u"RegRead(FsCacheFilePath) err %08X", NT_SUCCESS(read) ? 0 : read);
          result = RtlStringCbPrintfW(path, FSCACHE_DIR_BYTES, u"%s", kDefaultFolder);
        }
        if (NT_SUCCESS(result)) {
          // Whole characters only; the last one that fits becomes the terminator.
          const ULONG bytes = std::min(FSCACHE_DIR_BYTES, OutputSize) & ~ULONG{sizeof(WCHAR) - 1};
          RtlCopyMemory(Output, path, bytes);
          Output[bytes / sizeof(WCHAR) - 1] = 0;
        }
        return result;
      },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileGetCacheDir EXCEPTION %x", code);
        return code;
      });
}

NTSTATUS RwkfsrCacheFilePreCheck(PVCB Vcb, ULONG OutputSize, PWSTR Output) {
  HANDLE key = nullptr, folderHandle = nullptr;
  NTSTATUS status = OpenDriverKey(Vcb, &key);
  if (!NT_SUCCESS(status)) return status;
  KPooledBuffer buffer;
  jov::TerminationHandler release([&] {
    if (folderHandle) ZwClose(folderHandle);
    ZwClose(key);
    buffer.Free();
  });
  return FsCacheCatchAll(
      [&] {
        buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kRegistryBytes, kWorkTag);
        NTSTATUS status = RwkfsrCacheFileGetCacheDir(Vcb, Output, OutputSize);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileGetCacheDir failed err=%08X", status);
          return status;
        }
        ULONG64 sizeLimit = static_cast<ULONG64>(ReadLimit(Vcb, key, u"LmtFsCchTtlBlks", buffer.Buffer, 0)) * 0x10000;
        LONG countLimit = static_cast<LONG>(ReadLimit(Vcb, key, u"LmtFsCchFileNum", buffer.Buffer, kDefaultFileNumber));
        YmfsLog(1, 'I', Vcb, u"Max Cache Size:%lld(byte)", sizeLimit);
        YmfsLog(1, 'I', Vcb, u"Max Cache File Number:%ld", countLimit);

        UNICODE_STRING folder;
        RtlInitUnicodeString(&folder, Output);
        status = OpenFolder(Vcb, &folder, &folderHandle);
        if (!NT_SUCCESS(status)) return status;
        status = SecureFolder(Vcb, &folder);
        if (!NT_SUCCESS(status)) return status;

        IO_STATUS_BLOCK ioStatus{};
        status = ZwQueryVolumeInformationFile(folderHandle, &ioStatus, buffer.Buffer, kRegistryBytes,
                                              FileFsAttributeInformation);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"ZwQueryVolumeInformationFile err %08X", status);
          return status;
        }
        auto* attributes = static_cast<PFILE_FS_ATTRIBUTE_INFORMATION>(buffer.Buffer);
        if (std::u16string_view(attributes->FileSystemName, attributes->FileSystemNameLength / sizeof(WCHAR)) !=
            u"NTFS") {
          YmfsLog(1, 'E', Vcb, u"FS Management Cache file is not NTFS ");
          return STATUS_UNSUCCESSFUL;
        }

        // Limits of zero leave no room for any cache: the folder is left as it is (removing every other
        // medium's file would gain nothing) and the test below refuses the cache.
        if (sizeLimit > 0 && countLimit > 0) {
          status = RwkfsrCacheFileAjustCache(Vcb, folderHandle, sizeLimit, countLimit, TRUE, &folder);
          if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileAjustCache err %08X", status);
        }
        status = RwkfsrCacheFileAjustCache(Vcb, folderHandle, sizeLimit, countLimit, FALSE, &folder);
        if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"FS cache not available err %08X", status);
        return status;
      },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFilePreCheck EXCEPTION %x", code);
        return code;
      });
}

NTSTATUS RwkfsrCacheFileAjustCache(PVCB Vcb, HANDLE Folder, ULONG64 SizeLimit, LONG CountLimit, BOOLEAN Remove,
                                   PCUNICODE_STRING FolderPath) {
  UNICODE_STRING ownName{};
  NTSTATUS status = BuildOwnName(Vcb, &ownName);
  if (!NT_SUCCESS(status)) return status;
  KPooledBuffer entryBuffer;
  auto* candidateBuffer = static_cast<PWSTR>(MyAllocatePool(YMFS_POOL_NONPAGED, kCandidateBytes, kCandidateTag));
  jov::TerminationHandler release([&] {
    RtlFreeUnicodeString(&ownName);
    entryBuffer.Free();
    if (candidateBuffer) MyFreePoolWithTag(candidateBuffer, kCandidateTag);
  });
  if (!candidateBuffer) {
    YmfsLog(1, 'E', Vcb, u"No Memory for tmpfilePath buffer");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return FsCacheCatchAll(
      [&] {
        entryBuffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kEntryBytes, kWorkTag);
        // Files whose deletion failed (another mounted medium's open cache, for one) are passed over,
        // so every pass removes a file or ends pruning.
        std::vector<std::u16string> undeletable;
        for (;;) {
          ULONG count = 0;
          ULONG64 total = 0;
          UNICODE_STRING candidate{0, static_cast<USHORT>(kCandidateBytes), candidateBuffer};
          LONGLONG candidateTime = 0;
          NTSTATUS status;
          PFILE_BOTH_DIR_INFORMATION entry;
          for (BOOLEAN restart = TRUE; NT_SUCCESS(status = NextEntry(Folder, entryBuffer.Buffer, restart, &entry));
               restart = FALSE) {
            UNICODE_STRING name = EntryName(entry);
            if (IsDotEntry(&name)) continue;
            ++count;
            total += entry->AllocationSize.QuadPart;
            if (!Remove || (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !RwkfsrCacheFileIsCacheName(&name) ||
                SameName(&name, &ownName)) {
              continue;
            }
            std::u16string text(jov::View(name));
            if (std::find(undeletable.begin(), undeletable.end(), text) != undeletable.end()) continue;
            if (candidate.Length == 0 || entry->ChangeTime.QuadPart < candidateTime) {
              RtlCopyUnicodeString(&candidate, &name);
              candidateTime = entry->ChangeTime.QuadPart;
            }
          }
          if (status != STATUS_NO_MORE_FILES) {
            YmfsLog(1, 'I', Vcb, u"ZwQueryDirectoryFile is failed Status=0x%x", status);
            return status;
          }
          bool within = total < SizeLimit && static_cast<LONG>(count) < CountLimit;
          if (!Remove) {
            if (within) return STATUS_SUCCESS;
            YmfsLog(1, 'E', Vcb, u"Cache Directory is max size Over.");
            return STATUS_UNSUCCESSFUL;
          }
          if (within) return STATUS_SUCCESS;
          if (candidate.Length == 0) {
            YmfsLog(1, 'W', Vcb, u"Max file size over but not delete.");
            return STATUS_SUCCESS;
          }
          UNICODE_STRING path{};
          status = BuildFilePath(Vcb, FolderPath, &candidate, &path);
          if (!NT_SUCCESS(status)) return status;
          status = DeleteCacheFile(Vcb, &path, 'W', u"ZwDeleteFile is failed. %08X");
          MyFreePoolWithTag(path.Buffer, kWorkTag);
          if (!NT_SUCCESS(status)) undeletable.emplace_back(jov::View(candidate));
        }
      },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileAjustCache EXCEPTION %x", code);
        return code;
      });
}

NTSTATUS RwkfsrCacheFileOpen(PVCB Vcb, BOOLEAN Create, PCWSTR FolderPath) {
  if (Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'E', Vcb, u"MetaFileHandle already open");
    return STATUS_SUCCESS;
  }
  UNICODE_STRING ownName{}, path{};
  jov::TerminationHandler release([&] {
    RtlFreeUnicodeString(&ownName);
    if (path.Buffer) MyFreePoolWithTag(path.Buffer, kWorkTag);
  });
  return FsCacheCatchAll(
      [&] {
        NTSTATUS status = BuildOwnName(Vcb, &ownName);
        if (!NT_SUCCESS(status)) return status;
        UNICODE_STRING folder;
        RtlInitUnicodeString(&folder, FolderPath);
        status = BuildFilePath(Vcb, &folder, &ownName, &path);
        if (!NT_SUCCESS(status)) return status;
        if (!MissingOrPlainFile(&path)) {
          YmfsLog(1, 'E', Vcb, u"FS cache file is not a plain file [%wZ]", &path);
          return STATUS_ACCESS_DENIED;
        }

        OBJECT_ATTRIBUTES attributes;
        InitAttributes(&attributes, &path);
        IO_STATUS_BLOCK ioStatus{};
        status = ZwCreateFile(&Vcb->FsCacheFileHandle, GENERIC_READ | GENERIC_WRITE | DELETE, &attributes, &ioStatus,
                              nullptr, FILE_ATTRIBUTE_SYSTEM, FILE_SHARE_READ, Create ? FILE_OPEN_IF : FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING,
                              nullptr, 0);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'I', Vcb, u"ZwCreateFile fail %08X", status);
          return status;
        }
        status = ZwCreateFile(&Vcb->FsCacheReadHandle, GENERIC_READ, &attributes, &ioStatus, nullptr,
                              FILE_ATTRIBUTE_SYSTEM, FILE_SHARE_VALID_FLAGS, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'I', Vcb, u"ZwCreateFile fail %08X", status);
          return status;
        }
        USHORT format = COMPRESSION_FORMAT_NONE;
        status = ZwFsControlFile(Vcb->FsCacheFileHandle, nullptr, nullptr, nullptr, &ioStatus, FSCTL_SET_COMPRESSION,
                                 &format, sizeof(format), nullptr, 0);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"FSCTL_SET_COMPRESSION err %08X", status);
          return status;
        }
        status = RwkfsrCacheFileMetaDigestAllocate(Vcb);
        if (!NT_SUCCESS(status)) return status;

        if (Vcb->FsCacheFileName.Buffer) MyFreePoolWithTag(Vcb->FsCacheFileName.Buffer, kNameTag);
        Vcb->FsCacheFileName = UNICODE_STRING{};
        Vcb->FsCacheFileName.Buffer = static_cast<PWCH>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, path.Length, kNameTag));
        Vcb->FsCacheFileName.MaximumLength = path.Length;
        RtlCopyUnicodeString(&Vcb->FsCacheFileName, &path);
        return STATUS_SUCCESS;
      },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileOpen EXCEPTION %x", code);
        return code;
      });
}

NTSTATUS RwkfsrCacheFileClose(PVCB Vcb) {
  NTSTATUS status = STATUS_SUCCESS;
  if (Vcb->FsCacheReadHandle) {
    status = ZwClose(Vcb->FsCacheReadHandle);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"File close err %08X", status);
    Vcb->FsCacheReadHandle = nullptr;
  }
  if (Vcb->FsCacheFileHandle) {
    NTSTATUS written = RwkfsrCacheFileWrite(Vcb, 0, nullptr, 0, TRUE);
    if (!NT_SUCCESS(written)) YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileWrite FLUSH error %08X", written);
    status = ZwClose(Vcb->FsCacheFileHandle);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"File close err %08X", status);
    Vcb->FsCacheFileHandle = nullptr;
  }
  RwkfsrCacheFileMetaDigestFree(Vcb);
  return status;
}

NTSTATUS RwkfsrCacheFileFlush(PVCB Vcb) {
  if (!Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'E', Vcb, u"FS Manegement Cache Handle is NULL.");
    return STATUS_UNSUCCESSFUL;
  }
  PVOID object = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle(Vcb->FsCacheFileHandle, FILE_WRITE_DATA, IoFileObjectType, KernelMode,
                                              &object, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ObReferenceObjectByHandle error %08X", status);
    return status;
  }
  auto* fileObject = static_cast<PFILE_OBJECT>(object);
  jov::TerminationHandler release([&] { ObDereferenceObject(fileObject); });
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(fileObject);
  if (!device) {
    YmfsLog(1, 'E', Vcb, u"IoGetRelatedDeviceObject failed because of DEVICE_OBJECT is NULL.");
    return STATUS_UNSUCCESSFUL;
  }
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_FLUSH_BUFFERS, device, nullptr, 0, nullptr, &event, &ioStatus);
  if (!irp) {
    YmfsLog(1, 'E', Vcb, u"IoBuildSynchronousFsdRequest failed because of IRP is NULL.");
    return STATUS_UNSUCCESSFUL;
  }
  IoGetNextIrpStackLocation(irp)->FileObject = fileObject;
  status = IoCallDriver(device, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"IRP_MJ_FLUSH_BUFFERS error %08X", status);
  return status;
}

NTSTATUS RwkfsrCacheFileTruncate(PVCB Vcb, ULONG NewEnd) {
  if (!Vcb->FsCacheFileHandle) {
    YmfsLog(1, 'E', Vcb, u"FsManagement Handle is null");
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = RwkfsrCacheFileWrite(Vcb, 0, nullptr, 0, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileWrite FLUSH error %08X", status);
    return status;
  }
  FILE_END_OF_FILE_INFORMATION end;
  end.EndOfFile.QuadPart = NewEnd;
  IO_STATUS_BLOCK ioStatus{};
  status = ZwSetInformationFile(Vcb->FsCacheFileHandle, &ioStatus, &end, sizeof(end), FileEndOfFileInformation);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'W', Vcb, u"ZwSetInformationFile is failed.  err %08X", status);
  RwkfsrCacheFileMetaDigestTruncate(Vcb, NewEnd);
  return status;
}

NTSTATUS RwkfsrCacheFileDelete(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrCacheFileDelete Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  // Deletes the file of the path. The digests no longer describe any file afterwards, even when the
  // deletion failed: what stays at the path is not the cache this volume wrote.
  auto remove = [&](PUNICODE_STRING path) {
    YmfsLog(1, 'I', Vcb, u"remove old FS Management cache file [%wZ]", path);
    NTSTATUS status = DeleteCacheFile(Vcb, path, 'I', u"ZwDeleteFile is failed.  err %08X");
    RwkfsrCacheFileMetaDigestClear(Vcb);
    return status;
  };
  if (Vcb->FsCacheFileName.Buffer) {
    NTSTATUS status = remove(&Vcb->FsCacheFileName);
    MyFreePoolWithTag(Vcb->FsCacheFileName.Buffer, kNameTag);
    Vcb->FsCacheFileName = UNICODE_STRING{};
    return status;
  }

  UNICODE_STRING ownName{}, path{};
  HANDLE folderHandle = nullptr;
  KPooledBuffer folderBuffer, entryBuffer;
  jov::TerminationHandler release([&] {
    RtlFreeUnicodeString(&ownName);
    if (path.Buffer) MyFreePoolWithTag(path.Buffer, kWorkTag);
    if (folderHandle) ZwClose(folderHandle);
    folderBuffer.Free();
    entryBuffer.Free();
  });
  return FsCacheCatchAll(
      [&] {
        if (!RwkfsrCacheFileReadSerialNumber(IrpContext, Vcb)) {
          YmfsLog(1, 'E', Vcb, u"RwkfsrSetMediumSerialNum is failed.");
          return STATUS_UNSUCCESSFUL;
        }
        NTSTATUS status = BuildOwnName(Vcb, &ownName);
        if (!NT_SUCCESS(status)) return status;
        folderBuffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, FSCACHE_DIR_BYTES, kWorkTag);
        entryBuffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kEntryBytes, kWorkTag);
        status = RwkfsrCacheFileGetCacheDir(Vcb, static_cast<PWSTR>(folderBuffer.Buffer), FSCACHE_DIR_BYTES);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileGetCacheDir failed err=%08X", status);
          return status;
        }
        UNICODE_STRING folder;
        RtlInitUnicodeString(&folder, static_cast<PCWSTR>(folderBuffer.Buffer));
        OBJECT_ATTRIBUTES attributes;
        InitAttributes(&attributes, &folder);
        IO_STATUS_BLOCK ioStatus{};
        status = ZwCreateFile(&folderHandle, FILE_LIST_DIRECTORY, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_NORMAL,
                              FILE_SHARE_VALID_FLAGS, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                              nullptr, 0);
        if (!NT_SUCCESS(status)) {
          YmfsLog(1, 'E', Vcb, u"ZwCreateFile err %08X", status);
          return status;
        }
        PFILE_BOTH_DIR_INFORMATION entry;
        for (BOOLEAN restart = TRUE; NT_SUCCESS(status = NextEntry(folderHandle, entryBuffer.Buffer, restart, &entry));
             restart = FALSE) {
          UNICODE_STRING name = EntryName(entry);
          if (!SameName(&name, &ownName)) continue;
          status = BuildFilePath(Vcb, &folder, &ownName, &path);
          return NT_SUCCESS(status) ? remove(&path) : status;
        }
        if (status == STATUS_NO_MORE_FILES) return STATUS_SUCCESS;
        YmfsLog(1, 'I', Vcb, u"ZwQueryDirectoryFile is failed Status=0x%x", status);
        return status;
      },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', Vcb, u"RwkfsrCacheFileDelete EXCEPTION %x", code);
        return code;
      });
}
