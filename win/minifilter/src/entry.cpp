// The minifilter's entry: registration with the Filter Manager, the loads of the UDF file-system
// drivers it works above, the start of filtering; its unload and query-teardown rules.
#include <cstring>

#include "jovmf.h"
#include "served_callbacks.h"
#include "kernel/zw.h"

using namespace jov::jovmf;

namespace jov::jovmf {

const PCWSTR kUdfServices[6] = {u"udfs", u"meiudf", u"ymudfs", u"ymudfsr", u"ZQVUDFS", u"jovudfsr"};

namespace {

// A volume-level request that the filter answers itself goes through its own callback; sent on a
// served file and not completed there, it is refused (the file system never sees a served file).
template <FLT_PREOP_CALLBACK_STATUS (*Pre)(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID*)>
FLT_PREOP_CALLBACK_STATUS ServedGuard(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* completion) {
  const FLT_PREOP_CALLBACK_STATUS result = Pre(data, objects, completion);
  if (result == FLT_PREOP_COMPLETE || !IsServedFileObject(data, objects)) return result;
  *completion = nullptr;
  data->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  data->IoStatus.Information = 0;
  return FLT_PREOP_COMPLETE;
}

// Fast I/O is never possible on a served file: its requests come as IRPs, which the filter answers.
FLT_PREOP_CALLBACK_STATUS DrulmfPreFastIoCheckIfPossible(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                         PVOID* completion) {
  *completion = nullptr;
  if (!IsServedFileObject(data, objects)) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  data->IoStatus.Information = 0;
  return FLT_PREOP_DISALLOW_FASTIO;
}

// The create decision and the close ask for no post-operation call: these do no work.
FLT_POSTOP_CALLBACK_STATUS DrulmfPostCreate(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID, ULONG) {
  return FLT_POSTOP_FINISHED_PROCESSING;
}
FLT_POSTOP_CALLBACK_STATUS DrulmfPostClose(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID, ULONG) {
  return FLT_POSTOP_FINISHED_PROCESSING;
}

NTSTATUS DrulmfGenerateFileName(PFLT_INSTANCE, PFILE_OBJECT, PFLT_CALLBACK_DATA, ULONG, PBOOLEAN, PVOID) {
  return STATUS_OBJECT_PATH_NOT_FOUND;
}
NTSTATUS DrulmfNormalizeNameComponent(PFLT_INSTANCE, PCUNICODE_STRING, USHORT, PCUNICODE_STRING, PVOID, ULONG, ULONG,
                                      PVOID*) {
  return STATUS_NOT_SUPPORTED;
}
void DrulmfNormalizeContextCleanup(PVOID*) {}

const FLT_CONTEXT_REGISTRATION kContexts[] = {
    {FLT_INSTANCE_CONTEXT, 0, nullptr, sizeof(DRULMF_INSTANCE_CONTEXT), kTagContext, nullptr, nullptr, nullptr},
    {FLT_CONTEXT_END, 0, nullptr, 0, 0, nullptr, nullptr, nullptr}};

// Every operation the filter registers, in its order; an entry with neither callback is registered all
// the same.
const FLT_OPERATION_REGISTRATION kOperations[] = {
    {IRP_MJ_CLEANUP, 0, DrulmfPreCleanup, DrulmfPostCleanup, nullptr},
    {IRP_MJ_CREATE, 0, DrulmfPreCreate, DrulmfPostCreate, nullptr},
    {IRP_MJ_DIRECTORY_CONTROL, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_WRITE, 0, DrulmfPreWrite, nullptr, nullptr},
    {IRP_MJ_CLOSE, 0, DrulmfPreClose, DrulmfPostClose, nullptr},
    {IRP_MJ_CREATE_MAILSLOT, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_CREATE_NAMED_PIPE, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_DEVICE_CONTROL, 0, DrulmfPreDeviceControl, nullptr, nullptr},
    {IRP_MJ_FILE_SYSTEM_CONTROL, 0, ServedGuard<DrulmfPreFileSystemControl>, DrulmfPostFileSystemControl, nullptr},
    {IRP_MJ_FLUSH_BUFFERS, 0, DrulmfPreFlushBuffers, nullptr, nullptr},
    {IRP_MJ_INTERNAL_DEVICE_CONTROL, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_LOCK_CONTROL, 0, DrulmfPreLockControl, nullptr, nullptr},
    {IRP_MJ_PNP, 0, DrulmfPrePnp, DrulmfPostPnp, nullptr},
    {IRP_MJ_QUERY_EA, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_QUERY_INFORMATION, 0, DrulmfPreQueryInformation, nullptr, nullptr},
    {IRP_MJ_QUERY_QUOTA, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_QUERY_SECURITY, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_QUERY_VOLUME_INFORMATION, 0, DrulmfPreQueryVolumeInformation, DrulmfPostQueryVolumeInformation, nullptr},
    {IRP_MJ_SET_VOLUME_INFORMATION, 0, ServedGuard<RwkmfPreSetVolumeInformation>, nullptr, nullptr},
    {IRP_MJ_READ, 0, DrulmfPreRead, nullptr, nullptr},
    {IRP_MJ_SET_EA, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_SET_INFORMATION, 0, DrulmfPreSetInformation, nullptr, nullptr},
    {IRP_MJ_SET_QUOTA, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_SET_SECURITY, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_SHUTDOWN, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_SYSTEM_CONTROL, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_ACQUIRE_FOR_CC_FLUSH, 0, nullptr, nullptr, nullptr},
    {IRP_MJ_ACQUIRE_FOR_MOD_WRITE, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_ACQUIRE_FOR_SECTION_SYNCHRONIZATION, 0, nullptr, nullptr, nullptr},
    {IRP_MJ_FAST_IO_CHECK_IF_POSSIBLE, 0, DrulmfPreFastIoCheckIfPossible, nullptr, nullptr},
    {IRP_MJ_MDL_READ, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_MDL_READ_COMPLETE, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_MDL_WRITE_COMPLETE, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_NETWORK_QUERY_OPEN, 0, DrulmfPreNetworkQueryOpen, nullptr, nullptr},
    {IRP_MJ_PREPARE_MDL_WRITE, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_RELEASE_FOR_CC_FLUSH, 0, nullptr, nullptr, nullptr},
    {IRP_MJ_RELEASE_FOR_MOD_WRITE, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_RELEASE_FOR_SECTION_SYNCHRONIZATION, 0, nullptr, nullptr, nullptr},
    {IRP_MJ_VOLUME_DISMOUNT, 0, nullptr, DrulmfPostVolumeDismount, nullptr},
    {IRP_MJ_VOLUME_MOUNT, 0, DrulmfPreGate, nullptr, nullptr},
    {IRP_MJ_OPERATION_END, 0, nullptr, nullptr, nullptr}};
static_assert(std::size(kOperations) == 41);

// The teardown-start slot carries the routine that frees nothing callbacks still use; the
// instance's memory goes in the teardown-complete slot, once every callback has returned.
const FLT_REGISTRATION kRegistration = {sizeof(FLT_REGISTRATION),
                                        FLT_REGISTRATION_VERSION,
                                        0,
                                        kContexts,
                                        kOperations,
                                        DrulmfUnload,
                                        DrulmfInstanceSetup,
                                        DrulmfQueryTeardown,
                                        DrulmfInstanceTeardownStart,
                                        DrulmfInstanceTeardownComplete,
                                        DrulmfGenerateFileName,
                                        DrulmfNormalizeNameComponent,
                                        DrulmfNormalizeContextCleanup,
                                        nullptr,
                                        nullptr,
                                        nullptr};

void LoadUdfDrivers() {
  for (PCWSTR service : kUdfServices) {
    std::u16string key = std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\") + service;
    UNICODE_STRING name = MakeUnicodeString(key);
    NTSTATUS status = ZwLoadDriver(&name);
    if (std::u16string_view(service) == u"meiudf") continue;
    if (!NT_SUCCESS(status) && status != STATUS_IMAGE_ALREADY_LOADED) {
      const std::u16string shown = std::u16string_view(service) == u"ZQVUDFS" ? u"zqv" : service;
      MfLog(1, 'E', nullptr, "DriverEntry", __LINE__, Fmt(u" fail Load %ws status = %08X\n", shown.c_str(), status));
    }
  }
}

}  // namespace
}  // namespace jov::jovmf

NTSTATUS DrulmfDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
  // Globals hold kernel objects that are re-initialised here; a reload starts from zero.
  std::memset(static_cast<void*>(&Globals), 0, sizeof(Globals));
  DrulmfResolvePoolRoutines();
  NTSTATUS status = FltRegisterFilter(driverObject, &kRegistration, &Globals.FilterHandle);
  if (!NT_SUCCESS(status)) {
    MfLog(1, 'E', nullptr, __func__, __LINE__, Fmt(u"FltRegisterFilter Failed status=%08X", status));
    return status;
  }
  KeInitializeMutex(&Globals.InstanceSetupMutex, 0);
  KeInitializeMutex(&Globals.ClientPortTableMutex, 0);
  KeInitializeMutex(&Globals.LogMutex, 0);
  Globals.DriverObject = driverObject;
  Globals.PortNameRollingChar = u'0';
  Globals.LockControlEnabled = 1;
  ResetPortTables();
  DrulmfCreateLookasides();
  LoadUdfDrivers();
  // Drive arrivals are followed only with a usable icon folder.
  if (DrulmfLoadIconFolder()) DrulmfRegisterDriveArrivals();
  status = FltStartFiltering(Globals.FilterHandle);
  if (!NT_SUCCESS(status)) {
    DrulmfUnregisterDriveArrivals();
    FltUnregisterFilter(Globals.FilterHandle);
    Globals.FilterHandle = nullptr;
    MfLog(3, 'D', nullptr, __func__, __LINE__, Fmt(u"Function End Status=%08X", status));
    return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS DrulmfUnload(ULONG flags) {
  if (!(flags & FLTFL_FILTER_UNLOAD_MANDATORY) && InterlockedCompareExchange(&Globals.InstanceCount, 0, 0) != 0) {
    MfLog(1, 'E', nullptr, __func__, __LINE__,
          Fmt(u"return STATUS_FLT_DO_NOT_DETACH InstanceCount=%d", static_cast<int>(Globals.InstanceCount)));
    return STATUS_FLT_DO_NOT_DETACH;
  }
  if (Globals.FilterHandle) FltUnregisterFilter(Globals.FilterHandle);
  Globals.FilterHandle = nullptr;
  DrulmfDeleteLookasides();
  MfCloseLog();
  DrulmfUnregisterDriveArrivals();
  CloseNamedEvents();
  if (Globals.LogDevice) IoDeleteDevice(Globals.LogDevice);
  Globals.LogDevice = nullptr;
  return STATUS_SUCCESS;
}
