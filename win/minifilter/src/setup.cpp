// Instance set-up: the attach rules, the volume's checks (product id, file-system driver and name,
// mount mode), the instance context, the volume's server port and the events for the service.
#include <cstring>

#include "jovmf.h"
#include "kernel/zw.h"
#include "rwkfsctl.h"
#include "storage/control_codes.h"
#include "structures/ymfs_struc.h"

namespace jov::jovmf {
namespace {

struct ProductRow {
  size_t length;
  const char* ids[5];
};
const ProductRow kProducts[] = {
    {9, {"VMT-K210U", "VMT-K210F", "VMT-K310U", "VMT-K310F", "VLT-K410F"}},
    {8, {"VMT-K11U", "VMT-K12U", "VMT-K12F", nullptr, nullptr}},
    {6, {"YQE-T2", nullptr, nullptr, nullptr, nullptr}},
};

class Held {
 public:
  explicit Held(KMUTEX* mutex) : mutex_(mutex) { KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr); }
  ~Held() { KeReleaseMutex(mutex_, FALSE); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  KMUTEX* mutex_;
};

bool EqualBytes(PCUNICODE_STRING a, std::u16string_view b) {
  return a->Length == b.size() * sizeof(WCHAR) && std::memcmp(a->Buffer, b.data(), a->Length) == 0;
}

NTSTATUS CopyToString(std::u16string_view text, PUNICODE_STRING out) {
  out->MaximumLength = static_cast<USHORT>((text.size() + 1) * sizeof(WCHAR));
  NTSTATUS status = DrulmfAllocateUnicodeString(out);
  if (!NT_SUCCESS(status)) return status;
  std::memcpy(out->Buffer, text.data(), text.size() * sizeof(WCHAR));
  out->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  return STATUS_SUCCESS;
}

void InitializeContext(PDRULMF_INSTANCE_CONTEXT c) {
  for (KMUTEX* mutex : {&c->Mutex, &c->TeardownMutex, &c->OpenFileCountMutex, &c->CleanupCloseMutex,
                        &c->ShareAccessMutex, &c->ArrayPairCcbMutex, &c->ServerPortMutex, &c->ClientPortMutex,
                        &c->SendMutex, &c->ReadCacheMutex, &c->LockVolumeMutex, &c->BootVolumeMutex, &c->FcbFreeMutex,
                        &c->FcbMutex, &c->CcbListMutex, &c->VirtualLockMutex, &c->CurrentWriteMutex,
                        &c->WriteQueueMutex}) {
    KeInitializeMutex(mutex, 0);
  }
  KeInitializeEvent(&c->VolumeHandleEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&c->OpenFilesDrainedEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&c->SessionStartEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&c->SessionEndEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&c->CloseSessionIdleEvent, NotificationEvent, TRUE);
  KeInitializeEvent(&c->WriterCloseEvent, NotificationEvent, FALSE);
  InitializeListHead(&c->CcbList);
  InitializeListHead(&c->DirNotifyList);
  FsRtlNotifyInitializeSync(&c->NotifySync);
  InitializeListHead(&c->WriteQueue);
  DrulmfCreateWriteEntryLookaside(c);
  c->FcbIdCounter = 0x10000;
}

// Frees what a failed set-up made; the context itself goes with its last reference.
NTSTATUS SetupCleanup(PDRULMF_INSTANCE_CONTEXT c, NTSTATUS status) {
  if (NT_SUCCESS(status)) return status;
  DrulmfFreeUnicodeString(&c->VolumeName);
  DrulmfFreeUnicodeString(&c->ProductId);
  DrulmfFreeUnicodeString(&c->PortName);
  if (c->ServerPort) FltCloseCommunicationPort(c->ServerPort);
  c->ServerPort = nullptr;
  CloseBootVolume(c);
  if (c->ArrayPairCcb) ExFreePoolWithTag(c->ArrayPairCcb, kTagPairs);
  c->ArrayPairCcb = nullptr;
  if (c->LookasideReady) {
    DrulmfDeleteWriteEntryLookaside(c);
    LOG(2, 'I', c, u"DrulmfInstanceSetup2SetupCleanup ExDeleteNPagedLookasideList");
  }
  if (c->NotifySync) FsRtlNotifyUninitializeSync(&c->NotifySync);
  return status;
}

// The volume's device and file-system types by their names, at log level 2.
void DebugVolumeType(DEVICE_TYPE deviceType, FLT_FILESYSTEM_TYPE fsType) {
  static constexpr const char16_t* kFileSystems[] = {
      u"FLT_FSTYPE_UNKNOWN", u"FLT_FSTYPE_RAW",   u"FLT_FSTYPE_NTFS",    u"FLT_FSTYPE_FAT",      u"FLT_FSTYPE_CDFS",
      u"FLT_FSTYPE_UDFS",    u"FLT_FSTYPE_LANMAN", u"FLT_FSTYPE_WEBDAV", u"FLT_FSTYPE_RDPDR",    u"FLT_FSTYPE_NFS",
      u"FLT_FSTYPE_MS_NETWARE", u"FLT_FSTYPE_NETWARE", u"FLT_FSTYPE_BSUDF", u"FLT_FSTYPE_MUP",   u"FLT_FSTYPE_RSFX",
      u"FLT_FSTYPE_ROXIO_UDF1", u"FLT_FSTYPE_ROXIO_UDF2", u"FLT_FSTYPE_ROXIO_UDF3"};
  const char16_t* device = deviceType == FILE_DEVICE_CD_ROM_FILE_SYSTEM   ? u"FILE_DEVICE_CD_ROM_FILE_SYSTEM"
                           : deviceType == FILE_DEVICE_DISK_FILE_SYSTEM    ? u"FILE_DEVICE_DISK_FILE_SYSTEM"
                           : deviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM ? u"FILE_DEVICE_NETWORK_FILE_SYSTEM"
                                                                           : u"VolumeDeviceType not defined";
  const auto index = static_cast<size_t>(fsType);
  const char16_t* fs = index < std::size(kFileSystems) ? kFileSystems[index] : u"VolumeFilesystemType not defined";
  LOG(2, 'I', nullptr, u"%ws", device);
  LOG(2, 'I', nullptr, u"%ws", fs);
}

NTSTATUS CheckFileSystemName(PCFLT_RELATED_OBJECTS objects, PDRULMF_INSTANCE_CONTEXT c) {
  UCHAR buffer[sizeof(FILE_FS_ATTRIBUTE_INFORMATION) + 64 * sizeof(WCHAR)] = {};
  ULONG returned = 0;
  NTSTATUS status = FltQueryVolumeInformationFile(objects->Instance, c->BootVolumeObject, buffer, sizeof(buffer),
                                                  FileFsAttributeInformation, &returned);
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return status;
  auto* info = reinterpret_cast<PFILE_FS_ATTRIBUTE_INFORMATION>(buffer);
  std::u16string_view name(reinterpret_cast<const char16_t*>(info->FileSystemName),
                           info->FileSystemNameLength / sizeof(WCHAR));
  if (!FileSystemNameAccepted(name)) {
    LOG(2, 'I', c, u"Un Known FileSystemName");
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS QueryDiskDescriptor(PFLT_VOLUME volume, STORAGE_PROPERTY_QUERY* query, PUCHAR descriptor, ULONG size,
                             PULONG returned) {
  PDEVICE_OBJECT disk = nullptr;
  NTSTATUS status = FltGetDiskDeviceObject(volume, &disk);
  if (!NT_SUCCESS(status)) return status;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_STORAGE_QUERY_PROPERTY, disk, query, sizeof(*query), descriptor, size,
                                           FALSE, &done, &iosb);
  if (!irp) {
    ObDereferenceObject(disk);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = IoCallDriver(disk, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  ObDereferenceObject(disk);
  *returned = NT_SUCCESS(status) ? static_cast<ULONG>(iosb.Information) : 0;
  return status;
}

// Opens the volume below this instance, checks the drive and the mount, and creates the port.
NTSTATUS InitVolume(PCFLT_RELATED_OBJECTS objects, FLT_FILESYSTEM_TYPE fsType, PDRULMF_INSTANCE_CONTEXT c) {
  ULONG needed = 0;
  UNICODE_STRING probe{};
  NTSTATUS status = FltGetVolumeName(objects->Volume, &probe, &needed);
  if (status == STATUS_BUFFER_TOO_SMALL || NT_SUCCESS(status)) {
    c->VolumeName.MaximumLength = static_cast<USHORT>(needed);
    status = DrulmfAllocateUnicodeString(&c->VolumeName);
    if (!NT_SUCCESS(status)) {
      LOG(1, 'E', c, u"[Drulmf]: Failed to allocate volume name string. (Volume = %p, Instance = %p, Status = 0x%x)",
          static_cast<PVOID>(objects->Volume), static_cast<PVOID>(objects->Instance), status);
      return status;
    }
    status = FltGetVolumeName(objects->Volume, &c->VolumeName, &needed);
  }
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"[Drulmf]: Unexpected failure in FltGetVolumeName. (Volume = %p, Instance = %p, Status = 0x%x)",
        static_cast<PVOID>(objects->Volume), static_cast<PVOID>(objects->Instance), status);
    return status;
  }
  CheckClientPortByDrive(&c->VolumeName);

  status = OpenVolumeHandle(objects->Instance, c, &c->BootVolumeHandle, &c->BootVolumeObject);
  if (!NT_SUCCESS(status)) {
    c->BootVolumeHandle = nullptr;
    c->BootVolumeObject = nullptr;
    LOG(1, 'E', c, u"InstanceSetup:FltCreateFile Error");
    return status;
  }
  c->Vpb = c->BootVolumeObject->Vpb;

  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  UCHAR descriptor[132] = {};
  ULONG descriptorLength = 0;
  NTSTATUS storageStatus = FltDeviceIoControlFile(objects->Instance, c->BootVolumeObject, IOCTL_STORAGE_QUERY_PROPERTY,
                                                  &query, sizeof(query), descriptor, sizeof(descriptor),
                                                  &descriptorLength);
  if (storageStatus == STATUS_INVALID_DEVICE_REQUEST) {
    // A file system that does not pass device requests on: ask the volume's disk device itself.
    storageStatus = QueryDiskDescriptor(objects->Volume, &query, descriptor, sizeof(descriptor), &descriptorLength);
  }
  RWKFS_MOUNT_INFORMATION mount{};
  ULONG returned = 0;
  NTSTATUS mountStatus = FltFsControlFile(objects->Instance, c->BootVolumeObject, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION,
                                          nullptr, 0, &mount, sizeof(mount), &returned);
  NTSTATUS stepStatus = STATUS_SUCCESS;
  if (NT_SUCCESS(mountStatus)) {
    UCHAR setId[102] = {};
    stepStatus = FltFsControlFile(objects->Instance, c->BootVolumeObject, RWKFSCTL_GET_VOLUME_SET_IDENTIFIER, nullptr, 0,
                                  setId, sizeof(setId), &returned);
    if (NT_SUCCESS(stepStatus)) {
      ULONG length = 0;
      std::memcpy(&length, setId, 4);
      c->VolumeSetIdentifierLength = length < 98 ? length : 98;
      std::memcpy(c->VolumeSetIdentifier, setId + 4, c->VolumeSetIdentifierLength);
    } else {
      LOG(2, 'E', c, u"Failed to RWKFSCTL_GET_VOLUME_SET_IDENTIFIER");
    }
  }
  if (fsType == FLT_FSTYPE_UNKNOWN) {
    if (!NT_SUCCESS(mountStatus) && mountStatus != STATUS_INVALID_DEVICE_REQUEST) {
      LOG(1, 'E', c, u"RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION Err %x)", mountStatus);
      return mountStatus;
    }
    if (NT_SUCCESS(mountStatus) && mount.AccessMode != 0) {
      LOG(1, 'E', c, u"InstanceSetup:RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION AccessMode is RAW_MODE");
      SignalNamedEvent(kRawMountEventName);
      LOG(2, 'I', c, u"InstanceSetup:RawMount Event signaled to Drulsvc!!!");
      SignalNamedEvent(kMountNotifyEventName);
      LOG(2, 'I', c, u"DrulMountNotifyEvent signaled to T1Utility");
      return STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(mountStatus)) stepStatus = storageStatus;
  } else {
    stepStatus = STATUS_SUCCESS;
  }
  if (!NT_SUCCESS(stepStatus)) {
    LOG(1, 'E', c, u"[Drulmf]: Unexpected failure in FltDeviceIoControlFile. (Volume = %p, Instance = %p, Status = 0x%x)\n",
        static_cast<PVOID>(objects->Volume), static_cast<PVOID>(objects->Instance), stepStatus);
    return stepStatus;
  }

  // The drive's product id.
  std::string product = NT_SUCCESS(storageStatus) ? MatchProductId(descriptor, descriptorLength) : std::string();
  if (product.empty()) {
    LOG(2, 'I', c, u"Storage descriptor status=%08X length=%u", storageStatus, descriptorLength);
    LOG(1, 'E', c, u"InstanceSetup:Error status=%08X", STATUS_FLT_DO_NOT_ATTACH);
    LOG(1, 'E', c, u"Failed DrulmfInstanceSetup2CheckYmudfs Function");
    return STATUS_FLT_DO_NOT_ATTACH;
  }
  status = CopyToString(Utf8ToUtf16(product), &c->ProductId);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"InstanceSetup:Error DrulmfAllocateUnicodeString Failed status=%08X", status);
    LOG(1, 'E', c, u"Failed DrulmfInstanceSetup2CheckYmudfs Function");
    return status;
  }

  // The file-system driver.
  alignas(8) UCHAR propertiesBuffer[256] = {};
  auto* properties = reinterpret_cast<PFLT_VOLUME_PROPERTIES>(propertiesBuffer);
  status = FltGetVolumeProperties(objects->Volume, properties, sizeof(propertiesBuffer), &returned);
  if (NT_ERROR(status)) {
    LOG(1, 'E', c, u"InstanceSetup:Error FltGetVolumeProperties status=%08X", status);
    LOG(1, 'E', c, u"Failed DrulmfInstanceSetup2CheckYmudfs Function");
    return STATUS_FLT_DO_NOT_ATTACH;
  }
  int kind = DriverKindOf(&properties->FileSystemDriverName);
  if (kind < 0) {
    LOG(1, 'E', c, u"InstanceSetup:Error driverNameCheck status=%08X", STATUS_FLT_DO_NOT_ATTACH);
    LOG(1, 'E', c, u"Failed DrulmfInstanceSetup2CheckYmudfs Function");
    return STATUS_FLT_DO_NOT_ATTACH;
  }
  if (kind == 3) {
    Globals.UdfsMountCount = 0;
  } else {
    std::u16string_view special = u"\\FileSystem\\Filters\\RWKPORT_UDFS0";
    if (++Globals.UdfsMountCount > 9) {
      LOG(1, 'E', c, u"InstanceSetup:udfs mount Set Special DrulPortName!! [udfs dismount retry count over!!!]");
      Globals.UdfsMountCount = 0;
      special = u"\\FileSystem\\Filters\\RWKPORT_UDFSZ";
    } else {
      LOG(2, 'I', c, u"InstanceSetup:udfs mount Set Special DrulPortName!!");
    }
    // The special name replaces the start of the generated one; the rest of it follows.
    size_t units = c->PortName.Length / sizeof(WCHAR);
    size_t count = special.size() < units ? special.size() : units;
    std::memcpy(c->PortName.Buffer, special.data(), count * sizeof(WCHAR));
    c->SpecialUdfsPort = 1;
  }
  status = CheckFileSystemName(objects, c);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"InstanceSetup:Error CheckFileSystemName status=%08X", status);
    LOG(1, 'E', c, u"Failed DrulmfInstanceSetup2CheckYmudfs Function");
    return status;
  }
  LOG(2, 'I', c, u"InstanceSetup:Success DriverName ProductID");
  if (fsType == FLT_FSTYPE_UNKNOWN && !NT_SUCCESS(mountStatus)) {
    LOG(1, 'E', c, u"DrulmfInstanceSetup2CheckYmudfs  %x)", mountStatus);
  }
  c->MediumType = kind == 3 && NT_SUCCESS(mountStatus) ? mount.MediumType : 0;

  PSECURITY_DESCRIPTOR descriptorSd = nullptr;
  status = FltBuildDefaultSecurityDescriptor(&descriptorSd, FLT_PORT_ALL_ACCESS);
  if (!NT_SUCCESS(status)) return status;
  InitializeObjectAttributes(&c->PortAttributes, &c->PortName, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr,
                             descriptorSd);
  status = FltCreateCommunicationPort(Globals.FilterHandle, &c->ServerPort, &c->PortAttributes, objects->Instance,
                                      DrulmfPortConnect, DrulmfPortDisconnect, nullptr, 1);
  FltFreeSecurityDescriptor(descriptorSd);
  c->PortAttributes.SecurityDescriptor = nullptr;
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"[Drulmf]: Failed to create communication port %wZ (Volume = %p, Instance = %p, Status = 0x%08X)",
        &c->VolumeName, static_cast<PVOID>(objects->Volume), static_cast<PVOID>(objects->Instance), status);
    c->ServerPort = nullptr;
    return status;
  }
  c->VolumeProperties = {properties->DeviceType,          properties->DeviceCharacteristics,
                         properties->DeviceObjectFlags,   properties->AlignmentRequirement,
                         2048,                            properties->Flags};
  return STATUS_SUCCESS;
}

NTSTATUS InitInstanceContext(PCFLT_RELATED_OBJECTS objects, PDRULMF_INSTANCE_CONTEXT c) {
  ULONG seconds = 0;
  if (!NT_SUCCESS(GetRegistryValue(kPathSettings, u"RwkportTOSec", &seconds))) seconds = kDefaultPortTimeoutSeconds;
  c->PortTimeout = -static_cast<LONGLONG>(seconds) * 10'000'000;
  if (!NT_SUCCESS(GetRegistryValue(kPathSettings, u"WriterTurnSec", &seconds))) seconds = kDefaultWriterTurnSeconds;
  c->WriterTurnTimeout = -static_cast<LONGLONG>(seconds) * 10'000'000;
  c->Instance = objects->Instance;
  c->Volume = objects->Volume;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  c->SetupTime = now.QuadPart;
  c->LogDevice = Globals.LogDevice;
  c->ArrayPairCcb = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kArrayPairCcbBytes, kTagPairs));
  if (!c->ArrayPairCcb) {
    LOG(1, 'E', c, u"Insufficient resource for ArrayPairCcb Buffer");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(c->ArrayPairCcb, 0, kArrayPairCcbBytes);
  NTSTATUS status = FltSetInstanceContext(objects->Instance, FLT_SET_CONTEXT_KEEP_IF_EXISTS, c, nullptr);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"[Drulmf]: Failed to set instance context for volume %wZ (Volume = %p, Instance = %p, Status = 0x%08X)",
        &c->VolumeName, static_cast<PVOID>(objects->Volume), static_cast<PVOID>(objects->Instance), status);
    return status;
  }
  // The port exists and the context is set: tell the service, then the Utility.
  LOG(2, 'I', c, u"InstanceSetup:Event signaled to Drulsvc!!!");
  SignalNamedEvent(kPortEventName, &Globals.SharedPortEvent);
  LOG(2, 'D', c, u"DrulMountNotifyEvent signaled to T1Utility");
  SignalNamedEvent(kMountNotifyEventName);
  return STATUS_SUCCESS;
}

NTSTATUS Setup2(PCFLT_RELATED_OBJECTS objects, FLT_FILESYSTEM_TYPE fsType, PDRULMF_INSTANCE_CONTEXT c) {
  InitializeContext(c);
  NTSTATUS status = InitVolume(objects, fsType, c);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"Failed to DrulmfInstanceSetup2InitVolume Function. status=%08X", status);
    return SetupCleanup(c, status);
  }
  status = InitInstanceContext(objects, c);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"Failed to DrulmfInstanceSetup2InitInstanceContext Function. status=%08X", status);
  }
  return SetupCleanup(c, status);
}

}  // namespace

std::string MatchProductId(const UCHAR* descriptor, ULONG length) {
  if (!descriptor || length < offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) + sizeof(ULONG)) return {};
  ULONG offset = 0;
  std::memcpy(&offset, descriptor + offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset), sizeof(offset));
  if (offset == 0 || offset >= length) return {};
  const size_t available = length - offset;
  const UCHAR* id = descriptor + offset;
  for (const ProductRow& row : kProducts) {
    const size_t n = row.length < available ? row.length : available;
    for (const char* candidate : row.ids) {
      if (candidate && std::memcmp(id, candidate, n) == 0) return std::string(reinterpret_cast<const char*>(id), n);
    }
  }
  return {};
}

int DriverKindOf(PCUNICODE_STRING driverName) {
  if (EqualBytes(driverName, u"\\FileSystem\\jovudfsr")) return 3;
  if (EqualBytes(driverName, u"\\FileSystem\\udfs") || EqualBytes(driverName, u"\\FileSystem\\meiudf")) return 0;
  return -1;
}

bool FileSystemNameAccepted(std::u16string_view name) {
  for (std::u16string_view accepted : {u"JOVUDFS", u"JOVUDFSR", u"UDF", u"UDFFS25"}) {
    if (accepted.substr(0, name.size()) == name && !name.empty()) return true;
  }
  return false;
}

NTSTATUS DrulmfInstanceSetup(PCFLT_RELATED_OBJECTS objects, ULONG flags, DEVICE_TYPE deviceType,
                             FLT_FILESYSTEM_TYPE fsType) {
  if (deviceType != FILE_DEVICE_CD_ROM_FILE_SYSTEM && deviceType != FILE_DEVICE_DISK_FILE_SYSTEM) {
    LOG(1, 'E', nullptr, u"return STATUS_FLT_DO_NOT_ATTACH VolumeDeviceType=%d", static_cast<int>(deviceType));
    return STATUS_FLT_DO_NOT_ATTACH;
  }
  if (fsType != FLT_FSTYPE_UNKNOWN && fsType != FLT_FSTYPE_UDFS) {
    ULONG value = 0;
    if (fsType == FLT_FSTYPE_FAT) GetRegistryValue(kPathJovmf, u"CrashOnSignalDevice", &value);
    if (fsType != FLT_FSTYPE_FAT || value != 1) {
      LOG(1, 'E', nullptr, u"return STATUS_FLT_DO_NOT_ATTACH Value=%d", static_cast<int>(value));
      return STATUS_FLT_DO_NOT_ATTACH;
    }
  }
  if (deviceType == FILE_DEVICE_CD_ROM_FILE_SYSTEM && fsType != FLT_FSTYPE_UNKNOWN && fsType != FLT_FSTYPE_UDFS) {
    LOG(1, 'E', nullptr, u"return STATUS_FLT_DO_NOT_ATTACH VolumeFilesystemType=%d", static_cast<int>(fsType));
    return STATUS_FLT_DO_NOT_ATTACH;
  }
  if (fsType == FLT_FSTYPE_UNKNOWN &&
      !(flags & (FLTFL_INSTANCE_SETUP_AUTOMATIC_ATTACHMENT | FLTFL_INSTANCE_SETUP_NEWLY_MOUNTED_VOLUME))) {
    LOG(1, 'E', nullptr, u"return STATUS_FLT_DO_NOT_ATTACH VolumeFilesystemType=%d", 0);
    return STATUS_FLT_DO_NOT_ATTACH;
  }

  Held setup(&Globals.InstanceSetupMutex);
  PDRULMF_INSTANCE_CONTEXT c = nullptr;
  NTSTATUS status = FltAllocateContext(Globals.FilterHandle, FLT_INSTANCE_CONTEXT, sizeof(DRULMF_INSTANCE_CONTEXT),
                                       NonPagedPool, reinterpret_cast<PFLT_CONTEXT*>(&c));
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', nullptr, u"return STATUS_FLT_DO_NOT_ATTACH status=%08X", status);
    return STATUS_FLT_DO_NOT_ATTACH;
  }
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  // The port name needs the volume's name: a short query tells its length.
  {
    ULONG needed = 0;
    UNICODE_STRING probe{};
    UNICODE_STRING volume{};
    FltGetVolumeName(objects->Volume, &probe, &needed);
    volume.MaximumLength = static_cast<USHORT>(needed);
    status = DrulmfAllocateUnicodeString(&volume);
    if (NT_SUCCESS(status)) status = FltGetVolumeName(objects->Volume, &volume, &needed);
    if (NT_SUCCESS(status)) status = GeneratePortName(&volume, &c->PortName);
    DrulmfFreeUnicodeString(&volume);
  }
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', nullptr, u"return STATUS_FLT_DO_NOT_ATTACH");
    FltReleaseContext(c);
    return STATUS_FLT_DO_NOT_ATTACH;
  }
  if (!Globals.LogDevice) IoCreateDevice(Globals.DriverObject, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &Globals.LogDevice);
  if (Globals.LogDevice) MfOpenLog();
  DebugVolumeType(deviceType, fsType);
  status = Setup2(objects, fsType, c);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"InstanceSetup Fail %08X", status);
    FltReleaseContext(c);
    return STATUS_FLT_DO_NOT_ATTACH;
  }
  InterlockedIncrement(&Globals.InstanceCount);
  FltReleaseContext(c);
  return STATUS_SUCCESS;
}

}  // namespace jov::jovmf
