// Device control on a volume handle. Programs send drive commands (SCSI pass-through), eject and
// media-removal requests, storage queries and the snapshot freeze through the volume; the driver sees
// them first.
//
// Pass-through vetting: the record must hold its whole header. The privileged process in privileged
// mode may send every command; write-type commands first get the drive ready for writing, and its
// WRITE(10) data are written by the driver itself, verified, on the volume's current disc. Every other
// caller may send only the commands the cartridge programs send outside privileged mode (reads, status,
// attributes, logs, the drive-control request that clears an alarm); the rest is refused, as it could
// erase, close or reprogram what the mounted volume stands on. A LOAD/UNLOAD MEDIUM is carried out by
// the driver for any caller, so that the volume's idea of the loaded disc stays right: the disc
// change waits for the non-cached reads in flight (DriveIoResource) and only a load moves SlotNumber.
//
// Ejection: refused in privileged mode, while the driver holds eject preventions, and on a dirty volume
// unless the locking handle asks and the metadata could be written; a volume mounted raw lets it pass.
// Everything that goes down carries a completion routine that follows loads and patches descriptors.
//
// The snapshot freeze writes the volume out and protects it; the protection it set ends with the
// release of the writes or with the freezing handle's cleanup, so that a freeze never leaves the
// volume read-only for good.
#include "control/fsctl.h"
#include "dispatch/dispatch.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "drive/low_level_io.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"

namespace {

constexpr ULONG IOCTL_VOLSNAP_FLUSH_AND_HOLD_WRITES = 0x0053C000;
constexpr ULONG IOCTL_VOLSNAP_RELEASE_WRITES = 0x0053C004;
constexpr ULONG kLoadTimeoutSeconds = 360;
constexpr ULONG kSectorBytes = 2048;
constexpr ULONG kVerifyWriteUnit = 32;

// Commands that write the medium, the cartridge memory or the drive's settings.
bool IsWriteType(UCHAR opcode) {
  switch (opcode) {
    case 0x04: case 0x07: case 0x0A: case 0x15: case 0x1E: case 0x35: case 0x3F: case 0x41: case 0x50:
    case 0x53: case 0x55: case 0x8A: case 0x8D: case 0x8E: case 0x93: case 0xAA: case 0xAE: case 0xC7:
    case 0xC8: case 0xDB:
      return true;
    default:
      return false;
  }
}

// What the cartridge programs send through a volume outside privileged mode: unit and medium status,
// capacities, reads, disc and track information, mode pages, attributes, the maintenance reads and
// logs, and the drive-control request (alarm clearing).
bool IsOpenToEveryCaller(UCHAR opcode) {
  switch (opcode) {
    case 0x00:  // TEST UNIT READY
    case 0x03:  // REQUEST SENSE
    case 0x12:  // INQUIRY
    case 0x1A:  // MODE SENSE(6)
    case 0x23:  // READ FORMAT CAPACITIES
    case 0x25:  // READ CAPACITY
    case 0x28:  // READ(10)
    case 0x46:  // GET CONFIGURATION
    case 0x4A:  // GET EVENT STATUS NOTIFICATION
    case 0x51:  // READ DISC INFORMATION
    case 0x52:  // READ TRACK INFORMATION
    case 0x5A:  // MODE SENSE(10)
    case 0x8C:  // READ ATTRIBUTE
    case 0xA0:  // REPORT LUNS
    case 0xAD:  // READ DISC STRUCTURE
    case 0xBD:  // MECHANISM STATUS
    case 0xC3:  // maintenance: error information
    case 0xC4:  // maintenance: hours meter
    case 0xD5:  // OPC resources
    case 0xDA:  // vendor attribute read
    case 0xDC:  // drive control
    case 0xDD:  // log size
    case 0xDE:  // log data
    case 0xE0:  // log size (earlier generations)
    case 0xE6:  // drive control (earlier generations)
      return true;
    default:
      return false;
  }
}

bool IsPrivilegedCaller(PVCB Vcb) {
  return (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && YmfsIsPrivilegedProcess(Vcb);
}

// The pass-through record's header in either form.
struct PassThrough {
  bool is32;
  ULONG headerLength;
  const UCHAR* cdb;
  UCHAR cdbLength;
  UCHAR dataIn;
  ULONG dataTransferLength;
  PVOID dataBuffer;  // the direct form's data address
};

// The direct form's data address: a pointer, or a 32-bit caller's 32-bit address.
PVOID AddressOf(PVOID address) { return address; }
PVOID AddressOf(ULONG address) { return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address)); }

template <typename Record>
PassThrough ReadForm(const UCHAR* buffer, bool direct) {
  auto record = reinterpret_cast<const Record*>(buffer);
  PassThrough p{};
  p.headerLength = sizeof(Record);
  p.cdb = record->Cdb;
  p.cdbLength = record->CdbLength;
  p.dataIn = record->DataIn;
  p.dataTransferLength = record->DataTransferLength;
  if (direct) p.dataBuffer = AddressOf(record->DataBuffer);
  return p;
}

PassThrough ReadPassThrough(PIRP Irp, bool direct) {
  auto buffer = static_cast<const UCHAR*>(Irp->AssociatedIrp.SystemBuffer);
  const bool is32 = IoIs32bitProcess(Irp);
  PassThrough p = is32 ? ReadForm<SCSI_PASS_THROUGH_DIRECT32>(buffer, direct) : ReadForm<SCSI_PASS_THROUGH_DIRECT>(buffer, direct);
  p.is32 = is32;
  return p;
}

NTSTATUS Complete(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS Status) {
  YmfsCompleteRequest(IrpContext, Irp, Status);
  return Status;
}

// Passes the request to the drive with the completion routine; the request context goes.
NTSTATUS PassDown(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, PIO_COMPLETION_ROUTINE Routine = DeviceControlCompletionRoutine,
                  PVOID Context = nullptr) {
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, Routine, Context ? Context : Vcb, TRUE, TRUE, TRUE);
  const NTSTATUS status = IoCallDriver(Vcb->TargetDeviceObject, Irp);
  YmfsDeleteIrpContext(IrpContext);
  return status;
}

// WRITE(10) of the privileged process, written and verified by the driver on the current disc.
NTSTATUS WriteForCaller(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, const PassThrough& p, bool direct, ULONG inputLength) {
  if (!IsPrivilegedCaller(Vcb) || !direct || inputLength < p.headerLength || p.cdbLength < 10 || p.dataIn != 0 ||
      p.dataTransferLength % kSectorBytes != 0) {
    YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_ACCESS_DENIED);
    return Complete(IrpContext, Irp, STATUS_ACCESS_DENIED);
  }
  if (Irp->RequestorMode != KernelMode) {
    const NTSTATUS probe = jov::SehTry(
        [&] {
          ProbeForRead(p.dataBuffer, p.dataTransferLength, 1);
          return STATUS_SUCCESS;
        },
        [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
    if (!NT_SUCCESS(probe)) {
      YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", probe);
      return Complete(IrpContext, Irp, probe);
    }
  }
  if (p.dataTransferLength != 0 && !p.dataBuffer) return Complete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  const ULONG lba = (ULONG{p.cdb[2]} << 24) | (ULONG{p.cdb[3]} << 16) | (ULONG{p.cdb[4]} << 8) | p.cdb[5];
  const NTSTATUS status = YmfsPerformDiskVerifyWrite(IrpContext, Vcb, Vcb->SlotNumber, p.dataBuffer, lba,
                                                     p.dataTransferLength / kSectorBytes, kVerifyWriteUnit, TRUE, TRUE);
  return Complete(IrpContext, Irp, status);
}

// LOAD/UNLOAD MEDIUM, carried out by the driver.
NTSTATUS LoadOrUnload(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, const PassThrough& p) {
  const ULONG slot = p.cdb[8];
  const bool load = YmfsIsLoadCdb(p.cdb);
  if (load && slot == Vcb->SlotNumber && !(Vcb->VcbState & VCB_STATE_FLAG_RAW_REQUESTED)) {
    return Complete(IrpContext, Irp, STATUS_SUCCESS);
  }
  UCHAR cdb[16] = {};
  RtlCopyMemory(cdb, p.cdb, sizeof(cdb));
  UCHAR sense[YMFS_SPTI_SENSE_LENGTH] = {};
  const bool passive = KeGetCurrentIrql() < DISPATCH_LEVEL;
  // The metadata, then the non-cached reads: none of them runs while the disc changes.
  if (passive) {
    ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
    ExAcquireResourceExclusiveLite(&Vcb->DriveIoResource, TRUE);
  }
  NTSTATUS status;
  {
    jov::TerminationHandler release([&] {
      if (!passive) return;
      ExReleaseResourceLite(&Vcb->DriveIoResource);
      ExReleaseResourceLite(YmfsMetadataResource(Vcb));
    });
    YMFS_SPTI_BLOCK block{};
    status = RwkfsPerformScsiCmdWithSptiBlock(IrpContext, Vcb->TargetDeviceObject, cdb, sizeof(cdb),
                                              SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, kLoadTimeoutSeconds, &block,
                                              nullptr, nullptr);
    RtlCopyMemory(sense, block.SenseBuffer, sizeof(sense));
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Slot:%d disc load failed. Status = %08X", slot, status);
      return Complete(IrpContext, Irp, status);
    }
    if (load) {
      Vcb->SlotNumber = slot;
      YmfsLog(1, 'I', Vcb, u"Changed SlotNumber[0x%x]", slot);
    }
  }
  if (!load) return Complete(IrpContext, Irp, STATUS_SUCCESS);
  RwkfsrOutputLogDiscUniqueID(IrpContext, Vcb->TargetDeviceObject, Vcb, sense, slot, u"CommonDeviceControl");
  if (slot == Vcb->LastWrittenSlot && Vcb->IsUseMediaInfo) {
    Vcb->IsUseMediaInfo = FALSE;
    RwkfsrFsManagementCacheClearInfo(IrpContext, Vcb);
    YmfsLog(1, 'I', Vcb, u"MediaInfo: Use -> NotUse");
  }
  IO_STATUS_BLOCK iosb{};
  status = RwkfsrNonReplaceAreaSet(IrpContext, Vcb, Vcb->TargetDeviceObject, SLOT_NO_CHANGE, &iosb);
  if (!NT_SUCCESS(status)) {
    Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
    YmfsLog(1, 'E', Vcb, u"Failed to NonReplaceAreaSet. Do Read Only Mount. Status %08X", status);
  }
  status = YmfsEnableWriteCmds(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"YmfsEnableWriteCmds err=%08X", status);
  return Complete(IrpContext, Irp, STATUS_SUCCESS);
}

NTSTATUS VetPassThrough(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, ULONG Code) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const bool direct = Code == IOCTL_SCSI_PASS_THROUGH_DIRECT;
  const ULONG header = IoIs32bitProcess(Irp) ? sizeof(SCSI_PASS_THROUGH32) : sizeof(SCSI_PASS_THROUGH);
  // A record shorter than its header cannot be vetted: it does not go down.
  if (!Irp->AssociatedIrp.SystemBuffer || inputLength < header) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return Complete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  }
  const PassThrough p = ReadPassThrough(Irp, direct);
  const UCHAR opcode = p.cdb[0];
  if (opcode == 0x2A || opcode == 0x2E) return WriteForCaller(IrpContext, Irp, Vcb, p, direct, inputLength);
  if (opcode == 0xA6) return LoadOrUnload(IrpContext, Irp, Vcb, p);

  const bool privileged = IsPrivilegedCaller(Vcb);
  if (!privileged && !IsOpenToEveryCaller(opcode)) {
    if (IsWriteType(opcode) && p.is32) {
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_ACCESS_DENIED);
    } else {
      YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_ACCESS_DENIED);
    }
    return Complete(IrpContext, Irp, STATUS_ACCESS_DENIED);
  }
  if (IsWriteType(opcode)) {
    const NTSTATUS status = YmfsEnableWriteCmds(IrpContext, Vcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", status);
      return Complete(IrpContext, Irp, status);
    }
  }
  if (opcode == 0x51 || opcode == 0x53) {
    YmfsLog(2, 'D', Vcb, u"SPT->Cdb[0] is %02X WriteAttrib Set SL_FORCE_DIRECT_WRITE Flag On.", opcode);
    stack->Flags |= SL_FORCE_DIRECT_WRITE;
  }
  return PassDown(IrpContext, Irp, Vcb);
}

// Eject and media-removal requests.
NTSTATUS ControlEjection(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, PFILE_OBJECT FileObject, ULONG Code) {
  if (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) {
    YmfsLog(1, 'I', Vcb, u"Media ejection control(0x%X) is rejected (privileged mode).", Code);
    return Complete(IrpContext, Irp, STATUS_ACCESS_DENIED);
  }
  // A request that may not wait for the volume goes to the worker, which may.
  if (!YmfsAcquireExclusiveVcb(IrpContext, Vcb)) return YmfsFsdPostRequest(IrpContext, Irp);
  bool flushFailed = false;
  ExAcquireResourceExclusiveLite(YmfsMetadataResource(Vcb), TRUE);
  jov::SehTry(
      [&] {
        flushFailed = !NT_SUCCESS(RwkfsrFlushVolumeMetadata(IrpContext, Vcb, FALSE));
        return STATUS_SUCCESS;
      },
      [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
      [&](NTSTATUS code) {
        YmfsLog(1, 'I', Vcb, u"Media ejection control(0x%X) is rejected (exception).", Code);
        flushFailed = true;
        return code;
      });
  ExReleaseResourceLite(YmfsMetadataResource(Vcb));

  const bool dirty = (Vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY) != 0;
  bool pass;
  if (Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    pass = true;
  } else if (Vcb->PreventEjectionCount > 0) {
    pass = false;
  } else if (!dirty) {
    pass = true;
  } else {
    // A dirty volume whose metadata could not be written keeps its medium.
    pass = !flushFailed && (Vcb->VcbState & VCB_STATE_FLAG_LOCKED) && Vcb->LockFileObject == FileObject;
  }
  ExReleaseResourceLite(&Vcb->VcbResource);
  if (!pass) {
    YmfsLog(1, 'I', Vcb, u"Media ejection control(0x%X) is rejected (PEC=%d, State=0x%08X, AM=0x%X).", Code,
            Vcb->PreventEjectionCount, Vcb->VcbState, Vcb->MountInfo.AccessMode);
    return Complete(IrpContext, Irp, STATUS_ACCESS_DENIED);
  }
  YmfsLog(1, 'I', Vcb, u"Media ejection control(0x%X) is passed through.", Code);
  return PassDown(IrpContext, Irp, Vcb);
}

NTSTATUS QueryProperty(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  ULONG property = StorageAdapterProperty;
  auto query = static_cast<const STORAGE_PROPERTY_QUERY*>(Irp->AssociatedIrp.SystemBuffer);
  if (query && stack->Parameters.DeviceIoControl.InputBufferLength >= offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) &&
      query->QueryType == PropertyStandardQuery) {
    property = query->PropertyId;
  }
  PYMFS_STORAGE_QUERY_CONTEXT context = YmfsAllocateStorageQueryContext(Vcb, property);
  if (!context) return Complete(IrpContext, Irp, STATUS_INSUFFICIENT_RESOURCES);
  return PassDown(IrpContext, Irp, Vcb, StorageQueryCompletionRoutine, context);
}

NTSTATUS Freeze(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb) {
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  const NTSTATUS status = YmfsFlushAndCleanVolume(IrpContext, Irp, Vcb, 1);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
    ExReleaseResourceLite(&Vcb->VcbResource);
    return Complete(IrpContext, Irp, status);
  }
  // The protection is the freeze's own only when the driver had not set it already.
  if (!(Vcb->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_BY_DRIVER)) {
    Vcb->FreezeFileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  }
  Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
  YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', u"Changing the state of the volume finished. ");
  YmfsLog(1, 'W', Vcb, u"devctrl(%d)::VOLSNAP_FLUSH_AND_HOLD_WRITES Do Read Only Mount", __LINE__);
  ExReleaseResourceLite(&Vcb->VcbResource);
  return PassDown(IrpContext, Irp, Vcb);
}

// The end of a freeze (the snapshot's writes released): the volume takes writes again, then the request
// goes down.
NTSTATUS Thaw(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb) {
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  YmfsAcquireExclusiveVcb(IrpContext, Vcb);
  YmfsEndFreeze(Vcb);
  ExReleaseResourceLite(&Vcb->VcbResource);
  return PassDown(IrpContext, Irp, Vcb);
}

}  // namespace

void YmfsEndFreeze(PVCB Vcb) {
  if (!Vcb->FreezeFileObject) return;
  Vcb->FreezeFileObject = nullptr;
  Vcb->MountInfo.WriteProtectReasonFlags &= ~RWKFS_WRITE_PROTECT_BY_DRIVER;
  YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', u"Changing the state of the volume finished. ");
  YmfsLog(1, 'I', Vcb, u"devctrl::VOLSNAP_RELEASE_WRITES the freeze ends");
}

NTSTATUS YmfsCommonDeviceControl(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PVCB vcb = nullptr;
  PFCB fcb = nullptr;
  PCCB ccb = nullptr;
  if (YmfsDecodeFileObject(stack->FileObject, &vcb, &fcb, &ccb) != UserVolumeOpen) {
    return Complete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  }
  if (!vcb) {
    YmfsLog(1, 'E', nullptr, u"Vcb is NULL.");
    return Complete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  }
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  switch (code) {
    case IOCTL_SCSI_PASS_THROUGH:
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
      return VetPassThrough(IrpContext, Irp, vcb, code);
    case IOCTL_DISK_COPY_DATA:
      YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_ACCESS_DENIED);
      return Complete(IrpContext, Irp, STATUS_ACCESS_DENIED);
    case IOCTL_DISK_MEDIA_REMOVAL:
    case IOCTL_DISK_EJECT_MEDIA:
    case IOCTL_STORAGE_EJECTION_CONTROL:
    case IOCTL_STORAGE_MEDIA_REMOVAL:
    case IOCTL_STORAGE_EJECT_MEDIA:
      return ControlEjection(IrpContext, Irp, vcb, stack->FileObject, code);
    case IOCTL_STORAGE_QUERY_PROPERTY:
      return QueryProperty(IrpContext, Irp, vcb);
    case IOCTL_VOLSNAP_FLUSH_AND_HOLD_WRITES:
      return Freeze(IrpContext, Irp, vcb);
    case IOCTL_VOLSNAP_RELEASE_WRITES:
      return Thaw(IrpContext, Irp, vcb);
    default:
      return PassDown(IrpContext, Irp, vcb);
  }
}

NTSTATUS YmfsFsdDeviceControl(PDEVICE_OBJECT, PIRP Irp) {
  return YmfsRunRequest(Irp, IoIsOperationSynchronous(Irp),
                        [&](PIRP_CONTEXT irpContext) { return YmfsCommonDeviceControl(irpContext, Irp); });
}
