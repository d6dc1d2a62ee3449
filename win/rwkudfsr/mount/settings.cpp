// The per-mount registry settings.
//
// Every mount reads its settings afresh from the product's keys: "Settings" (volume and drive options,
// written by the Utility) and "jovudfsr" (this driver's own values); nothing is read at driver start.
// The Settings parse is a chain: a missing link ends it and the rows behind keep their defaults, while
// a few optional rows never end it. Numeric values are taken only with a data length of exactly 4
// bytes, whatever their registry type.
//
// The driver-wide local-cache folder (YmfsData.LocalCacheFolder) is read by other volumes while a mount
// rewrites it, so it is written whole under CacheFileNameMutex, the mutex its readers hold.
#include <algorithm>
#include <cstring>

#include "mount/mount_checks.h"

namespace {

constexpr ULONG kLocalCachePathBytes = 512;
constexpr ULONG kDefaultMaxFsMetaFlg = 1000;
constexpr ULONG kDefaultMaxWriteMetaRetry = 9;
constexpr ULONG kDefaultMaxCMRWRetry = 3;

void InitAttributes(OBJECT_ATTRIBUTES* attributes, PUNICODE_STRING name) {
  InitializeObjectAttributes(attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
}

NTSTATUS OpenKey(PCWSTR path, ACCESS_MASK access, PHANDLE key) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, &name);
  return ZwOpenKey(key, access, &attributes);
}

// An open key, closed with the object.
class OpenedKey {
 public:
  NTSTATUS Open(PCWSTR path, ACCESS_MASK access = KEY_READ) { return OpenKey(path, access, &key_); }
  ~OpenedKey() {
    if (key_) ZwClose(key_);
  }
  HANDLE get() const { return key_; }

 private:
  HANDLE key_ = nullptr;
};

// A 32-bit value: success only for exactly 4 bytes of data; STATUS_BUFFER_OVERFLOW for any other
// length; the query's failure for a missing value. A value read with no data counts as missing.
NTSTATUS ReadDword(HANDLE key, PCWSTR keyName, PCWSTR name, PULONG value, PULONG length = nullptr) {
  UCHAR data[8] = {};
  ULONG got = 0;
  NTSTATUS status = YmfsRegRead(key, keyName, name, sizeof(data), data, &got);
  if (length) *length = got;
  if (!NT_SUCCESS(status)) return status;
  if (got == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (got != sizeof(ULONG)) return STATUS_BUFFER_OVERFLOW;
  std::memcpy(value, data, sizeof(ULONG));
  return STATUS_SUCCESS;
}

// The bit of a drive letter in RawMountFlags and RawMountFlagsSet: A is bit 0; no letter ('?') bit 30.
ULONG DriveBit(WCHAR letter) { return 1u << ((static_cast<ULONG>(letter) - u'A') % 32); }

}  // namespace

NTSTATUS YmfsParseRegistrySettings(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  const bool firstGeneration = Vcb->DriveType >= 5 && Vcb->DriveType <= 8;
  Vcb->DscChngWtchSmpls = 10;
  Vcb->DscChngWtchSteps = firstGeneration ? 10 : 6;
  Vcb->MaxFsMetaFlg = kDefaultMaxFsMetaFlg;

  OpenedKey key;
  NTSTATUS status = key.Open(RWKFS_SETTINGS_KEY);
  if (!NT_SUCCESS(status)) return status;
  PCWSTR keyName = RWKFS_SETTINGS_KEY;
  ULONG value = 0;

  // The chain: RecInhibit, ClnVolIvalSec, CMFileAccessMode; ManualChangeMode optional; VerifyOnWrite.
  if (!NT_SUCCESS(status = ReadDword(key.get(), keyName, u"RecInhibit", &value))) return status;
  if (value) {
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_REC_INHIBIT;
    YmfsLog(1, 'W', Vcb, u"fsctrl(%d)::Setting is RecInhibit. Do Read Only Mount", __LINE__);
  }
  if (!NT_SUCCESS(status = ReadDword(key.get(), keyName, u"ClnVolIvalSec", &value))) return status;
  if (value) Vcb->ClnVolIvalSec = value;
  if (!NT_SUCCESS(status = ReadDword(key.get(), keyName, u"CMFileAccessMode", &value))) return status;
  if (value) {
    Vcb->DebugFlags = value;
    YmfsLog(1, 'I', Vcb, u"Detect DebugFlags=0x%08X", Vcb->DebugFlags);
  }
  YmfsLog(1, 'I', Vcb, u"CM Access Mode : IsCMFileAccessModeCM[%d]", Vcb->IsCMFileAccessModeCM);
  Vcb->IsManualChangeMode = NT_SUCCESS(ReadDword(key.get(), keyName, u"ManualChangeMode", &value)) && value ? 1 : 0;
  YmfsLog(1, 'I', Vcb, u"Manual Change Mode : IsManualChangeMode[%d]", Vcb->IsManualChangeMode);
  if (!NT_SUCCESS(status = ReadDword(key.get(), keyName, u"VerifyOnWrite", &value))) return status;
  if (value == 1) Vcb->VerifyOnWrite = 1;

  // DefaultVolType: a volume whose type cannot be known is not mounted.
  ULONG length = 0;
  status = ReadDword(key.get(), keyName, u"DefaultVolType", &value, &length);
  if (!NT_SUCCESS(status)) {
    if (status == STATUS_BUFFER_OVERFLOW) {
      YmfsLog(1, 'E', Vcb, u"Registry DefaultVolType size error %d", length);
      status = STATUS_UNSUCCESSFUL;
    } else {
      YmfsLog(1, 'E', Vcb, u"Registry DefaultVolType read error %08x", status);
    }
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
    return status;
  }
  Vcb->DefaultVolumeType = static_cast<UCHAR>(value);
  YmfsLog(1, 'I', Vcb, u"Registry VolumeType : %d", Vcb->DefaultVolumeType);

  // Optional rows.
  NTSTATUS optional = ReadDword(key.get(), keyName, u"MaxFsMetaFlg", &value);
  if (NT_SUCCESS(optional)) {
    Vcb->MaxFsMetaFlg = value;
  } else if (optional == STATUS_BUFFER_OVERFLOW) {
    YmfsLog(2, 'D', Vcb, u"REGISTRY size error MaxFsMetaFlg");
  } else {
    YmfsLog(2, 'D', Vcb, u"REGISTRY read error MaxFsMetaFlg : %08x", optional);
  }
  Vcb->MaxFileNumForADMedia =
      NT_SUCCESS(ReadDword(key.get(), keyName, u"MaxFileNumForADMedia", &value)) ? value : 0;

  // The disc-change watch.
  if (!NT_SUCCESS(status = ReadDword(key.get(), keyName,
                                     firstGeneration ? u"DscChngWtchSmpls" : u"DscChngWtchSmplsG2Later", &value))) {
    return status;
  }
  YmfsLog(2, 'D', Vcb, u"DscChngWtchSmpls %d", value);
  if (value) Vcb->DscChngWtchSmpls = value;
  if (!NT_SUCCESS(status = ReadDword(key.get(), keyName,
                                     firstGeneration ? u"DscChngWtchSteps" : u"DscChngWtchStepsG2Later", &value))) {
    return status;
  }
  YmfsLog(2, 'D', Vcb, u"DscChngWtchSteps %d", value);
  if (value) Vcb->DscChngWtchSteps = value;
  if (!NT_SUCCESS(status = ReadDword(key.get(), keyName, u"DscChngWtchIvalSec", &value))) return status;
  YmfsLog(2, 'D', Vcb, u"DscChngWtchIvalSec %d", value);
  Vcb->DscChngWtchIvalSec = value;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsParseRegistrySettingsForYmudfsr(PIRP_CONTEXT, PVCB Vcb) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsParseRegistrySettingsForYmudfsr Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  OpenedKey key;
  NTSTATUS status = key.Open(RWKFS_DRIVER_KEY);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ZwOpenKey err %08X", status);
    return status;
  }
  PCWSTR keyName = RWKFS_DRIVER_KEY;

  // The folder is built aside and then copied whole under the readers' mutex.
  WCHAR value[kLocalCachePathBytes / sizeof(WCHAR) + 1] = {};
  WCHAR folder[sizeof(YmfsData.LocalCacheFolder) / sizeof(WCHAR)] = {};
  ULONG length = 0;
  NTSTATUS read = YmfsRegRead(key.get(), keyName, u"LocalCacheFilePath", kLocalCachePathBytes, value, &length);
  NTSTATUS formatted = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(read) && length >= sizeof(WCHAR) && value[0] != 0) {
    formatted = RtlStringCbPrintfW(folder, sizeof(folder), u"%ws%ws", u"\\DosDevices\\", value);
  }
  if (!NT_SUCCESS(formatted)) {
    RtlStringCbPrintfW(folder, sizeof(folder), u"%ws", RWKFS_DEFAULT_LOCAL_CACHE_FOLDER);
    YmfsLog(1, 'E', Vcb, u"RegRead(LocalCacheFilePath) err %08X", NT_SUCCESS(read) ? formatted : read);
  }
  KeWaitForSingleObject(&YmfsData.CacheFileNameMutex, Executive, KernelMode, FALSE, nullptr);
  RtlCopyMemory(YmfsData.LocalCacheFolder, folder, sizeof(folder));
  KeReleaseMutex(&YmfsData.CacheFileNameMutex, FALSE);

  // A stored 0 would allow no write attempt at all: one attempt is always made.
  ULONG number = 0;
  Vcb->MaxWriteMetaRetry = NT_SUCCESS(ReadDword(key.get(), keyName, u"MaxWriteMetaRetry", &number))
                               ? std::max<ULONG>(number, 1)
                               : kDefaultMaxWriteMetaRetry;
  status = ReadDword(key.get(), keyName, u"MaxCMRWRetry", &number);
  Vcb->MaxCMRWRetry = NT_SUCCESS(status) && number ? number : kDefaultMaxCMRWRetry;
  return status;
}

NTSTATUS YmfsParseRegistrySettingsForRawMount(PIRP_CONTEXT, PVCB Vcb, WCHAR DriveLetter, PUCHAR ForceRaw) {
  *ForceRaw = 0;
  OpenedKey key;
  NTSTATUS status = key.Open(RWKFS_SETTINGS_KEY);
  if (!NT_SUCCESS(status)) return status;
  ULONG force = 0, flagsSet = 0;
  if (!NT_SUCCESS(status = ReadDword(key.get(), RWKFS_SETTINGS_KEY, u"ForceRawMount", &force)) || force == 0) {
    return status;
  }
  if (!NT_SUCCESS(status = ReadDword(key.get(), RWKFS_SETTINGS_KEY, u"RawMountFlagsSet", &flagsSet))) return status;
  if (!(flagsSet & DriveBit(DriveLetter))) {
    YmfsLog(1, 'I', Vcb, u"ForceRawMount is enabled.");
    *ForceRaw = 1;
  }
  return status;
}

NTSTATUS YmfsParseRegistrySettingsForRawMountFlags(PIRP_CONTEXT, PVCB Vcb, WCHAR DriveLetter, PUCHAR RawFlag) {
  *RawFlag = 0;
  OpenedKey key;
  NTSTATUS status = key.Open(RWKFS_SETTINGS_KEY);
  if (!NT_SUCCESS(status)) return status;
  ULONG flagsSet = 0, flags = 0;
  if (!NT_SUCCESS(status = ReadDword(key.get(), RWKFS_SETTINGS_KEY, u"RawMountFlagsSet", &flagsSet))) return status;
  if (!(flagsSet & DriveBit(DriveLetter))) return status;
  if (!NT_SUCCESS(status = ReadDword(key.get(), RWKFS_SETTINGS_KEY, u"RawMountFlags", &flags))) return status;
  if (flags & DriveBit(DriveLetter)) {
    YmfsLog(1, 'I', Vcb, u"RawMountFlag is enabled to Drive:%wc", DriveLetter);
    *RawFlag = 1;
  }
  return status;
}

NTSTATUS RwkfsrGetRegistrySettings(PCWSTR ValueName, PULONG Value) {
  if (!Value) return STATUS_INVALID_PARAMETER;
  OpenedKey key;
  NTSTATUS status = key.Open(RWKFS_SETTINGS_KEY);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"ZwOpenKey returns error.  Status=%08X", status);
    return status;
  }
  return ReadDword(key.get(), RWKFS_SETTINGS_KEY, ValueName, Value);
}

NTSTATUS RwkfsrParseRegistrySettingsForSensitiveAlarmMode(PIRP_CONTEXT, PVCB Vcb, PUCHAR Enabled) {
  *Enabled = 0;
  OpenedKey key;
  NTSTATUS status = key.Open(RWKFS_SETTINGS_KEY);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error. Status: 0x%08X", status);
    return status;
  }
  ULONG value = 0;
  status = ReadDword(key.get(), RWKFS_SETTINGS_KEY, u"SensitiveAlarmMode", &value);
  if (NT_SUCCESS(status) && value) {
    YmfsLog(1, 'I', Vcb, u"SenstiveAlarmMode is Enabled.");
    *Enabled = 1;
  }
  YmfsLog(2, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}
