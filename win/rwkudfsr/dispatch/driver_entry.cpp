// DriverEntry of jovudfsr: the global record, the control device "\JOVUDFSR", the request entries
// whose services exist, the fast-I/O table, the cache-manager callbacks and the lookaside lists; then
// the file system is registered and mounts may arrive. The unload takes all of it back, the file
// system's registration first, so that no mount reaches a driver whose lists are gone.
#include <vector>

#include "dispatch/dispatch.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

PDEVICE_OBJECT YmfsDiskFileSystemDeviceObject = nullptr;
FAST_IO_DISPATCH YmfsFastIoDispatch;

namespace {

constexpr WCHAR kDriverVersion[] = u"1,0,0,0";
constexpr WCHAR kControlDeviceName[] = u"\\JOVUDFSR";
constexpr WCHAR kSettingsKey[] = u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings";

// Volumes still there when the driver goes: one that lost its medium or its VPB and that no later
// request or mount came to dismount. Each that nothing references any more is dismounted now, as its
// last close would have done, before the I/O manager deletes its device: its locks and pool go with
// it. One still referenced is left as it is (a request may still reach it) and logged.
void DismountVolumesLeft(PDRIVER_OBJECT Driver, PDEVICE_OBJECT Control) {
  std::vector<PDEVICE_OBJECT> devices;
  for (PDEVICE_OBJECT device = Driver->DeviceObject; device; device = device->NextDevice) {
    if (device != Control) devices.push_back(device);
  }
  for (PDEVICE_OBJECT device : devices) {
    PVCB vcb = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(device->DeviceExtension)->Vcb;
    if (vcb->VolumeFileHeader.NodeTypeCode != YMFS_NTC_VCB || !vcb->Vpb) continue;
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    context.Vcb = vcb;
    const ULONG id = vcb->UniqueID;
    PVPB vpb = vcb->Vpb;
    ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
    ExAcquireResourceExclusiveLite(&vcb->VcbResource, TRUE);
    const bool dismounted = YmfsCheckForDismount(&context, vcb, FALSE);
    if (!dismounted && ExIsResourceAcquiredExclusiveLite(&vcb->VcbResource)) ExReleaseResourceLite(&vcb->VcbResource);
    ExReleaseResourceLite(&YmfsData.GlobalResource);
    YmfsLog(1, dismounted ? 'I' : 'E', nullptr, u"[%08X] a volume still there at unload: %hs", id,
            dismounted ? "dismounted" : "still referenced, left");
    if (dismounted && vpb->RealDevice && vpb->RealDevice->Vpb != vpb && !(vpb->Flags & VPB_PERSISTENT) &&
        vpb->ReferenceCount == 0) {
      ExFreePool(vpb);
    }
  }
}

}  // namespace

BOOLEAN YmfsNoOpAcquire(PVOID, BOOLEAN) {
  IoSetTopLevelIrp(FSRTL_CACHE_TOP_LEVEL_IRP);
  return TRUE;
}

void YmfsNoOpRelease(PVOID) { IoSetTopLevelIrp(nullptr); }

BOOLEAN YmfsSetSettingsDword(PCWSTR ValueName, ULONG Value) {
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, kSettingsKey);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_SET_VALUE, &attributes))) return FALSE;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, ValueName);
  NTSTATUS status = ZwSetValueKey(key, &name, 0, REG_DWORD, &Value, sizeof(Value));
  ZwClose(key);
  return NT_SUCCESS(status);
}

// Fast reads come from the cache only: a file object without a cache map (a volume handle, a file not
// read yet) goes the IRP road.
BOOLEAN YmfsFastIoRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, ULONG LockKey,
                       PVOID Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject) {
  if (!FileObject->PrivateCacheMap) return FALSE;
  return FsRtlCopyRead(FileObject, FileOffset, Length, Wait, LockKey, Buffer, IoStatus, DeviceObject);
}

void YmfsInstallRequestEntries(PDRIVER_OBJECT DriverObject) {
  DriverObject->MajorFunction[IRP_MJ_CREATE] = YmfsFsdCreate;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = YmfsFsdClose;
  DriverObject->MajorFunction[IRP_MJ_READ] = YmfsFsdRead;
  DriverObject->MajorFunction[IRP_MJ_DIRECTORY_CONTROL] = YmfsFsdDirectoryControl;
  DriverObject->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL] = YmfsFsdFileSystemControl;
  DriverObject->MajorFunction[IRP_MJ_CLEANUP] = YmfsFsdCleanup;
  DriverObject->MajorFunction[IRP_MJ_QUERY_INFORMATION] = YmfsFsdQueryInformation;
  DriverObject->MajorFunction[IRP_MJ_QUERY_VOLUME_INFORMATION] = YmfsFsdQueryVolumeInformation;
  DriverObject->MajorFunction[IRP_MJ_SET_VOLUME_INFORMATION] = YmfsFsdSetVolumeInformation;
  DriverObject->MajorFunction[IRP_MJ_LOCK_CONTROL] = YmfsFsdLockControl;
  DriverObject->MajorFunction[IRP_MJ_PNP] = YmfsFsdPnp;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = YmfsFsdDeviceControl;
  DriverObject->MajorFunction[IRP_MJ_SHUTDOWN] = YmfsFsdShutdown;
  if (YmfsData.AccessPolicy) {
    DriverObject->MajorFunction[IRP_MJ_WRITE] = YmfsFsdWrite;
    DriverObject->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = YmfsFsdFlushBuffers;
    DriverObject->MajorFunction[IRP_MJ_SET_INFORMATION] = YmfsFsdSetInformation;
    YmfsCommonDispatch[IRP_MJ_WRITE] = YmfsCommonWrite;
    YmfsCommonDispatch[IRP_MJ_FLUSH_BUFFERS] = YmfsCommonFlushBuffers;
    YmfsCommonDispatch[IRP_MJ_SET_INFORMATION] = YmfsCommonSetInformation;
  }

  YmfsCommonDispatch[IRP_MJ_CREATE] = YmfsCommonCreate;
  YmfsCommonDispatch[IRP_MJ_READ] = YmfsCommonRead;
  YmfsCommonDispatch[IRP_MJ_DIRECTORY_CONTROL] = YmfsCommonDirectoryControl;
  YmfsCommonDispatch[IRP_MJ_FILE_SYSTEM_CONTROL] = YmfsCommonFileSystemControl;
  YmfsCommonDispatch[IRP_MJ_CLEANUP] = YmfsCommonCleanup;
  YmfsCommonDispatch[IRP_MJ_PNP] = YmfsCommonPnp;
  YmfsCommonDispatch[IRP_MJ_DEVICE_CONTROL] = YmfsCommonDeviceControl;
  YmfsCommonDispatch[IRP_MJ_SHUTDOWN] = YmfsCommonShutdown;
  YmfsCommonDispatch[IRP_MJ_QUERY_INFORMATION] = YmfsCommonQueryInformation;
  YmfsCommonDispatch[IRP_MJ_QUERY_VOLUME_INFORMATION] = YmfsCommonQueryVolumeInfo;
  YmfsCommonDispatch[IRP_MJ_SET_VOLUME_INFORMATION] = YmfsCommonSetVolumeInfo;
  YmfsCommonDispatch[IRP_MJ_LOCK_CONTROL] = YmfsCommonLockControl;
  YmfsPostedClose = YmfsPostedCloseRequest;

  RtlZeroMemory(&YmfsFastIoDispatch, sizeof(YmfsFastIoDispatch));
  YmfsFastIoDispatch.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
  YmfsFastIoDispatch.FastIoRead = YmfsFastIoRead;
  if (YmfsData.AccessPolicy) YmfsFastIoDispatch.FastIoWrite = YmfsFastIoWrite;
  YmfsFastIoDispatch.FastIoCheckIfPossible = YmfsFastIoCheckIfPossible;
  YmfsFastIoDispatch.FastIoQueryBasicInfo = YmfsFastQueryBasicInfo;
  YmfsFastIoDispatch.FastIoQueryStandardInfo = YmfsFastQueryStdInfo;
  YmfsFastIoDispatch.FastIoQueryNetworkOpenInfo = YmfsFastQueryNetworkOpenInfo;
  YmfsFastIoDispatch.FastIoLock = YmfsFastLock;
  YmfsFastIoDispatch.FastIoUnlockSingle = YmfsFastUnlockSingle;
  YmfsFastIoDispatch.FastIoUnlockAll = YmfsFastUnlockAll;
  YmfsFastIoDispatch.FastIoUnlockAllByKey = YmfsFastUnlockAllByKey;
  YmfsFastIoDispatch.AcquireForCcFlush = YmfsAcquireForCcFlush;
  YmfsFastIoDispatch.ReleaseForCcFlush = YmfsReleaseForCcFlush;
  DriverObject->FastIoDispatch = &YmfsFastIoDispatch;

  YmfsData.CacheManagerCallbacks.AcquireForLazyWrite = YmfsAcquireFcbForLazyWrite;
  YmfsData.CacheManagerCallbacks.ReleaseFromLazyWrite = YmfsReleaseFcbFromLazyWrite;
  YmfsData.CacheManagerCallbacks.AcquireForReadAhead = YmfsAcquireFcbForReadAhead;
  YmfsData.CacheManagerCallbacks.ReleaseFromReadAhead = YmfsReleaseFcbFromReadAhead;
  YmfsData.CacheManagerNoOpCallbacks.AcquireForLazyWrite = YmfsNoOpAcquire;
  YmfsData.CacheManagerNoOpCallbacks.ReleaseFromLazyWrite = YmfsNoOpRelease;
  YmfsData.CacheManagerNoOpCallbacks.AcquireForReadAhead = YmfsNoOpAcquire;
  YmfsData.CacheManagerNoOpCallbacks.ReleaseFromReadAhead = YmfsNoOpRelease;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  YmfsResolvePoolRoutines();
  YmfsInitializeSupportData(kDriverVersion);
  YmfsData.AccessPolicy = 1;

  UNICODE_STRING deviceName;
  RtlInitUnicodeString(&deviceName, kControlDeviceName);
  PDEVICE_OBJECT control = nullptr;
  NTSTATUS status = IoCreateDevice(DriverObject, 0, &deviceName, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &control);
  if (!NT_SUCCESS(status)) return status;

  DriverObject->DriverUnload = YmfsUnload;
  YmfsInstallRequestEntries(DriverObject);

  InitializeListHead(&YmfsData.VcbQueue);
  InitializeListHead(&YmfsData.AsyncCloseList);
  InitializeListHead(&YmfsData.DelayedCloseList);
  YmfsData.VcbQueueCount = 0;
  YmfsData.DriverObject = DriverObject;
  YmfsData.DiskFileSystemDeviceObject = control;
  YmfsDiskFileSystemDeviceObject = control;

  YmfsData.DelayedCloseWorkItem = IoAllocateWorkItem(control);
  if (!YmfsData.DelayedCloseWorkItem) {
    IoDeleteDevice(control);
    YmfsDiskFileSystemDeviceObject = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  KeInitializeSpinLock(&YmfsData.DelayedCloseSpinLock);

  YmfsData.OurProcess = PsGetCurrentProcess();
  YmfsData.YmfsDataFlags = 0;

  ExInitializeResourceLite(&YmfsData.GlobalResource);
  ExInitializeResourceLite(&YmfsData.MountResource);
  YmfsInitializeLookasideLists();
  KeInitializeEvent(&YmfsData.VerifyEvent, NotificationEvent, FALSE);

  control->Flags &= ~DO_DEVICE_INITIALIZING;
  IoRegisterFileSystem(control);
  ObReferenceObject(control);

  // A raw-mount request of an earlier run does not survive a restart of the driver.
  YmfsSetSettingsDword(u"RawMountFlags", 0);
  YmfsSetSettingsDword(u"RawMountFlagsSet", 0);
  return STATUS_SUCCESS;
}

void YmfsUnload(PDRIVER_OBJECT Driver) {
  PDEVICE_OBJECT control = YmfsData.DiskFileSystemDeviceObject;
  // Unregistered first: no mount may reach the driver once its lists are deleted.
  if (control) IoUnregisterFileSystem(control);
  YmfsFspClose(nullptr);
  YmfsWaitForCleanWork();
  DismountVolumesLeft(Driver, control);
  YmfsWaitForCleanWork();
  YmfsDeleteLookasideLists();
  ExDeleteResourceLite(&YmfsData.GlobalResource);
  ExDeleteResourceLite(&YmfsData.MountResource);
  if (YmfsData.DelayedCloseWorkItem) IoFreeWorkItem(YmfsData.DelayedCloseWorkItem);
  YmfsData.DelayedCloseWorkItem = nullptr;
  // A log whose writer works through the control device (opened at a mount) and still open here (no
  // shutdown came, or a mount after it) closes before the device goes, so no later line queues work on
  // a device deleted.
  KeWaitForSingleObject(&YmfsData.LogMutex, Executive, KernelMode, FALSE, nullptr);
  if (YmfsData.LogHandle && control && YmfsData.LogHandle->DeviceObject == control) {
    LogClose(YmfsData.LogHandle);
    YmfsData.LogHandle = nullptr;
  }
  KeReleaseMutex(&YmfsData.LogMutex, FALSE);
  if (control) {
    YmfsData.DiskFileSystemDeviceObject = nullptr;
    YmfsDiskFileSystemDeviceObject = nullptr;
    ObDereferenceObject(control);
    IoDeleteDevice(control);
  }
}
