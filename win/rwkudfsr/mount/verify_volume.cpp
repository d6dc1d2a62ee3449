// YmfsVerifyVolume: after the storage stack flagged a possible medium change, is the cartridge in the
// drive still the one the mounted volume describes?
//
// A cartridge drive reports a change also when it changes discs within the cartridge, so the change
// count alone does not decide: the drive is re-identified, a busy drive is waited out, the count is
// compared, the disc's unique ID is compared with the one the mount read, and the anchor's tag serial
// number is read back. A volume the mount left raw passes a changed count only when the cartridge
// memory and medium type still match what the mount saw; anything else is the wrong volume, and the
// I/O manager mounts afresh. A volume that went raw after its mount (a failed write) is judged by the
// count as a volume with its file system is, and a volume taken out of writing when its writer handler
// went is the wrong volume too: what their discs hold is mounted anew.
#include "mount/mount_sequence.h"

#include <algorithm>
#include <cstring>

#include "drive/drive_command.h"
#include "fs_cache/fs_cache.h"
#include "storage/control_codes.h"
#include "structures/fcb_lifecycle.h"

namespace {

constexpr int kMaxDeviceBusyPolls = 30;

struct Model {
  const char* Name;
  size_t Length;
};
constexpr Model kModels[] = {{"VMT-K11U", 8},  {"YQE-T2", 6},    {"VMT-K12U", 8},  {"VMT-K12F", 8},  {"VMT-K210U", 9},
                             {"VMT-K210F", 9}, {"VMT-K310U", 9}, {"VMT-K310F", 9}, {"VLT-K410F", 9}};

bool DriveIsServed(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  ULONG query[3] = {0 /* StorageDeviceProperty */, 0};
  UCHAR descriptor[132] = {};
  IO_STATUS_BLOCK iosb{};
  if (!NT_SUCCESS(YmfsPerformDevIoCtrl(IrpContext, IOCTL_STORAGE_QUERY_PROPERTY, Vcb->TargetDeviceObject, query,
                                       sizeof(query), descriptor, sizeof(descriptor), FALSE, TRUE, &iosb, FALSE))) {
    return false;
  }
  const UCHAR deviceType = descriptor[8];
  const UCHAR removable = descriptor[10];
  if (!removable || deviceType != 7) {
    YmfsLog(1, 'E', Vcb, u"DeviceType Error. PropertyData.RemovableMedia:0x%08X, PropertyData.DeviceType:0x%08X",
            removable, deviceType);
    return false;
  }
  ULONG vendor = 0, product = 0;
  std::memcpy(&vendor, descriptor + 12, 4);
  std::memcpy(&product, descriptor + 16, 4);
  auto within = [](ULONG offset, size_t length) { return offset != 0 && offset + length <= 132; };
  const bool vendorOk = (within(vendor, 4) && std::memcmp(descriptor + vendor, "ZARV", 4) == 0) ||
                        (within(vendor, 6) && std::memcmp(descriptor + vendor, "QORVEN", 6) == 0);
  if (!vendorOk) {
    YmfsLog(1, 'E', Vcb, u"VendorId invalid, VID=%S.", within(vendor, 1) ? reinterpret_cast<char*>(descriptor + vendor) : "");
    return false;
  }
  for (const Model& model : kModels) {
    if (within(product, model.Length) && std::memcmp(descriptor + product, model.Name, model.Length) == 0) return true;
  }
  YmfsLog(1, 'E', Vcb, u"Not Support Drive, PID=%S.", within(product, 1) ? reinterpret_cast<char*>(descriptor + product) : "");
  return false;
}

// Waits while the drive reports itself busy; false when it stays busy or the question fails.
bool WaitWhileBusy(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  for (int poll = 0; poll < kMaxDeviceBusyPolls; ++poll) {
    UCHAR reply[8] = {};
    const UCHAR cdb[12] = {0x4A, 0x01, 0, 0, 0x52, 0, 0, 0, sizeof(reply)};
    UCHAR scsiStatus = 0;
    const NTSTATUS status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, 12, SCSI_IOCTL_DATA_IN, reply,
                                               sizeof(reply), 60, nullptr, &scsiStatus);
    LARGE_INTEGER second;
    second.QuadPart = -10000000;
    if (!NT_SUCCESS(status)) {
      if (status == STATUS_UNSUCCESSFUL && scsiStatus == 0) {
        KeDelayExecutionThread(KernelMode, FALSE, &second);
        continue;
      }
      YmfsLog(1, 'E', Vcb, u"SCSIOP_GET_EVENT_STATUS_NOTIFICATION failed. Status=%08X", status);
      return false;
    }
    const UCHAR eventClass = reply[2] & 0xF;
    if (eventClass == 6) {
      KeDelayExecutionThread(KernelMode, FALSE, &second);
      continue;
    }
    if (eventClass == 1 && (reply[4] & 3) == 2) continue;
    return true;
  }
  YmfsLog(1, 'E', Vcb, u"MAX_DEVICE_BUSY_LOOP.");
  return false;
}

void ClearVerify(PVCB Vcb) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  Vcb->Vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  IoReleaseVpbSpinLock(irql);
  YmfsLog(2, 'D', Vcb, u"ClearVerify");
}

// The checks of a volume that is not raw: the same disc (unique ID) and the same volume (the anchor's
// tag serial number). A raw volume has no anchor to compare; its cartridge memory and medium type are.
NTSTATUS CheckMedium(PIRP_CONTEXT IrpContext, PVCB Vcb, bool Raw) {
  UCHAR page[18] = {};
  const UCHAR inquiry[12] = {0x12, 0x01, 0xC1, 0, sizeof(page)};
  KeWaitForSingleObject(&Vcb->DriveCommandMutex, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = RwkfsrDiscChangeforVarious(IrpContext, Vcb, SLOT_NO_CHANGE, const_cast<PWSTR>(u"VerifyVolume"));
  if (!NT_SUCCESS(status)) {
    KeReleaseMutex(&Vcb->DriveCommandMutex, FALSE);
    YmfsLog(1, 'E', Vcb, u"disc change error. error Status=%08X", status);
    return STATUS_WRONG_VOLUME;
  }
  status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, inquiry, 12, SCSI_IOCTL_DATA_IN, page, sizeof(page),
                              60, nullptr, nullptr);
  KeReleaseMutex(&Vcb->DriveCommandMutex, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"SCSIOP_INQUIRY failed. Status=%08X", status);
    return STATUS_WRONG_VOLUME;
  }
  // The disc in the drive must be the disc the mount read (another cartridge may carry the same tag
  // serial number, in manual change mode with the same change count too).
  if (Vcb->DiscUniqueIdValid && Vcb->SlotNumber == Vcb->LastWrittenSlot &&
      std::memcmp(page, Vcb->DiscUniqueId, sizeof(page)) != 0) {
    YmfsLog(1, 'E', Vcb, u"Disc unique ID is different.");
    return STATUS_WRONG_VOLUME;
  }
  if (Raw) {
    UCHAR type = 0, rewritable = 0, unrecordable = 0, failed = 0;
    ULONG window = 0;
    status = RwkfsrCheckMediumTypeToModeSense(IrpContext, Vcb->TargetDeviceObject, Vcb, &type, &rewritable, nullptr,
                                              FALSE, &unrecordable, &window, &failed);
    if (!NT_SUCCESS(status) || type != Vcb->MountInfo.MediumType) {
      YmfsLog(1, 'E', Vcb, u"Medium type is different[0x%X/0x%X]", type, Vcb->MountInfo.MediumType);
      return STATUS_WRONG_VOLUME;
    }
    // The cartridge memory's copy belongs to the old cartridge: read afresh.
    RwkfsrClearCMCache(IrpContext, Vcb);
    return STATUS_SUCCESS;
  }
  KPooledBuffer buffer;
  buffer.Allocate(KPOOL_NONPAGED, 0x10000, jov::PoolTag("MqVA"));
  if (!buffer.Buffer) return STATUS_WRONG_VOLUME;
  status = YmfsPerformDiskRead(IrpContext, Vcb, Vcb->SlotNumber, buffer.Buffer, 256, 32, TRUE, 0, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Read AVDP failed. slot=%u, Status=%08X", Vcb->SlotNumber, status);
    return STATUS_WRONG_VOLUME;
  }
  const auto* tag = static_cast<const UCHAR*>(buffer.Buffer);
  const USHORT identifier = static_cast<USHORT>(tag[0] | tag[1] << 8);
  const USHORT serial = static_cast<USHORT>(tag[6] | tag[7] << 8);
  if (identifier != 2) {
    YmfsLog(1, 'E', Vcb, u"Illigal AVDP TAG=0x%X", identifier);
    return STATUS_WRONG_VOLUME;
  }
  if (serial != Vcb->TagSerialNumber) {
    YmfsLog(1, 'E', Vcb, u"Tag serial number is different[0x%X/0x%X]", serial, Vcb->TagSerialNumber);
    return STATUS_WRONG_VOLUME;
  }
  return STATUS_SUCCESS;
}

// The storage stack's view of the medium, asked before the change count is read; each answer only
// tells the log when it fails.
void AskTheMedium(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  struct Question {
    ULONG Code;
    const char* Name;
    ULONG Bytes;
  };
  static constexpr Question kQuestions[] = {
      {IOCTL_DISK_CHECK_VERIFY, "IOCTL_DISK_CHECK_VERIFY", 4},
      {IOCTL_STORAGE_GET_MEDIA_TYPES_EX, "IOCTL_STORAGE_GET_MEDIA_TYPES_EX", sizeof(GET_MEDIA_TYPES)},
      {IOCTL_DISK_GET_DRIVE_GEOMETRY, "IOCTL_DISK_GET_DRIVE_GEOMETRY", sizeof(DISK_GEOMETRY)},
      {IOCTL_DISK_GET_PARTITION_INFO, "IOCTL_DISK_GET_PARTITION_INFO", sizeof(PARTITION_INFORMATION)},
  };
  for (const Question& question : kQuestions) {
    UCHAR answer[sizeof(GET_MEDIA_TYPES)] = {};
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = YmfsPerformDevIoCtrl(IrpContext, question.Code, Vcb->TargetDeviceObject, nullptr, 0,
                                                 answer, question.Bytes, FALSE, TRUE, &iosb, FALSE);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'W', Vcb, u"%hs Status=%08X", question.Name, status);
  }
}

NTSTATUS VerifyChecks(PIRP_CONTEXT IrpContext, PVCB Vcb, bool* AlreadyDone) {
  if (!(Vcb->Vpb->RealDevice->Flags & DO_VERIFY_VOLUME)) {
    YmfsLog(2, 'D', Vcb, u"RealDevice has already been verified");
    *AlreadyDone = true;
    return STATUS_SUCCESS;
  }
  if (Vcb->VcbCondition != VcbGood) {
    YmfsLog(1, 'E', Vcb, u"this volume has not mounted normally. Vcb->VcbCondition:0x%08X", Vcb->VcbCondition);
    return STATUS_WRONG_VOLUME;
  }
  if (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED) {
    YmfsLog(1, 'E', Vcb, u"this volume is already dismounted. Vcb->VcbCondition:0x%08X", Vcb->VcbCondition);
    return STATUS_WRONG_VOLUME;
  }
  if (Vcb->VcbState & VCB_STATE_FLAG_WRITER_LOST) {
    // Its writer handler went: what the disc holds is mounted afresh, whatever the medium says.
    YmfsLog(1, 'I', Vcb, u"the volume lost its writer handler: WRONG_VOLUME, mounted afresh");
    return STATUS_WRONG_VOLUME;
  }
  if (!DriveIsServed(IrpContext, Vcb)) return STATUS_WRONG_VOLUME;
  if (Vcb->DriveType >= 5 && Vcb->DriveType <= 13 && !WaitWhileBusy(IrpContext, Vcb)) return STATUS_WRONG_VOLUME;
  IO_STATUS_BLOCK iosb{};
  ULONG count = 0;
  AskTheMedium(IrpContext, Vcb);
  NTSTATUS status = YmfsPerformDevIoCtrl(IrpContext, IOCTL_DISK_CHECK_VERIFY, Vcb->TargetDeviceObject, nullptr, 0,
                                         &count, 4, FALSE, TRUE, &iosb, FALSE);
  if (!NT_SUCCESS(status) || iosb.Information != 4) {
    YmfsLog(1, 'E', Vcb, u"IOCTL_DISK_CHECK_VERIFY Status=%08X, Iosb.Information=%llu", status,
            static_cast<ULONG64>(iosb.Information));
    return STATUS_WRONG_VOLUME;
  }
  if (Vcb->VcbState & VCB_STATE_FLAG_RAW_REQUESTED) {
    Vcb->ChangeCount = count;
    YmfsLog(2, 'D', Vcb, u"case ForceRawMount.");
    return STATUS_SUCCESS;
  }
  status = YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, TRUE, 0, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"prevent media removal failed. Status=%08X", status);
    return STATUS_WRONG_VOLUME;
  }
  const bool raw = Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW;
  const bool maintained = Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE;
  const ULONG newCount = Vcb->IsManualChangeMode ? 0 : count;
  const ULONG oldCount = Vcb->IsManualChangeMode ? 0 : Vcb->ChangeCount;
  // A volume that had its file system and went raw afterwards (a failed write) is not kept over a
  // changed count: the cartridge was out, and its disc may well be sound; it is mounted afresh.
  const bool countDecides = !raw || (Vcb->FileSystemMounted && !maintained);
  if (countDecides && newCount != oldCount) {
    YmfsLog(1, 'E', Vcb, u"ChangeCount not equal WRONG_VOLUME ChangeCount: %08x Vcb->ChangeCount: %08x", newCount,
            oldCount);
    status = STATUS_WRONG_VOLUME;
  } else {
    status = CheckMedium(IrpContext, Vcb, raw);
    if (NT_SUCCESS(status)) Vcb->ChangeCount = newCount;
  }
  // The drive's write enabling is renewed only for a volume that may be written.
  if (NT_SUCCESS(status) && !raw) {
    const NTSTATUS renew = YmfsControlWriteProtection(IrpContext, Vcb, TRUE, TRUE, 0);
    if (!NT_SUCCESS(renew)) {
      YmfsLog(1, 'E', Vcb, u"YmfsControlWriteProtection failed. Status=%08X", renew);
      status = STATUS_WRONG_VOLUME;
    }
  }
  // A raw volume lets its medium go, as its raw marking did, unless a program locked the medium or the
  // volume is under maintenance: nothing else would ever let a press of the eject button through.
  const bool letGo = raw && !maintained && static_cast<LONG>(Vcb->ExternalPreventEjectionCount) <= 0;
  if (!NT_SUCCESS(status) || letGo || static_cast<LONG>(Vcb->PreventEjectionCount) <= 0) {
    const NTSTATUS allow =
        YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, FALSE, 0, FALSE);
    YmfsLog(2, 'D', Vcb, u"Allow media removal Status:0x%08X, PreventEjectionCount:%d", allow, Vcb->PreventEjectionCount);
    if (!NT_SUCCESS(allow) && NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"YmfsPerformMediaRemoval failed. Status=%08X]", allow);
      status = STATUS_WRONG_VOLUME;
    }
  }
  return status;
}

}  // namespace

NTSTATUS YmfsVerifyVolume(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT volumeDevice = stack->Parameters.VerifyVolume.DeviceObject;
  PVCB vcb = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(volumeDevice->DeviceExtension)->Vcb;
  IrpContext->Vcb = vcb;
  NTSTATUS status = STATUS_WRONG_VOLUME;
  ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
  ExAcquireResourceExclusiveLite(&vcb->VcbResource, TRUE);
  vcb->VerifyThread = KeGetCurrentThread();
  {
    jov::TerminationHandler release([&] {
      vcb->VerifyThread = nullptr;
      ExReleaseResourceLite(&vcb->VcbResource);
      ExReleaseResourceLite(&YmfsData.GlobalResource);
    });
    bool alreadyDone = false;
    status = VerifyChecks(IrpContext, vcb, &alreadyDone);
    if (vcb->VcbCondition != VcbGood) {
      status = STATUS_WRONG_VOLUME;
    } else if (status == STATUS_WRONG_VOLUME) {
      // Another medium may be in the drive: the old volume's cached data go, unwritten.
      if (vcb->RootDcb) YmfsPurgeReferencedFileObjects(IrpContext, vcb->RootDcb, FALSE);
      if (vcb->VirtualVolumeFile && vcb->VirtualVolumeFile->SectionObjectPointer) {
        LARGE_INTEGER zero{};
        CcUninitializeCacheMap(vcb->VirtualVolumeFile, &zero, nullptr);
      }
      vcb->VcbCondition = VcbMediumChanged;
      // The volume on the medium is mounted afresh, and opens its management cache file at once: the
      // old volume, gone only when its last reference goes, lets go of the file now.
      if (vcb->FsCacheFileHandle) {
        YmfsLog(1, 'I', vcb, u"FS Cache Close on Verify. Func=%hs", "YmfsVerifyVolume");
        RwkfsrFsManagementCacheClose(vcb);
      }
      ClearVerify(vcb);
      if (static_cast<LONG>(vcb->PreventEjectionCount) > 0 && !(vcb->VcbState & VCB_STATE_EJECT_LOCK_RELEASED)) {
        YmfsPerformMediaRemoval(IrpContext, vcb->TargetDeviceObject, vcb->DriveType, 0, FALSE, 0, FALSE);
        vcb->PreventEjectionCount = 0;
        vcb->VcbState |= VCB_STATE_EJECT_LOCK_RELEASED;
      }
      YmfsLog(1, 'I', vcb, u"case STATUS_WRONG_VOLUME.");
    } else if (!alreadyDone) {
      // The same medium: the cached data are written before everything is read afresh.
      if (vcb->RootDcb) YmfsPurgeReferencedFileObjects(IrpContext, vcb->RootDcb, TRUE);
      if (vcb->VirtualVolumeFile && vcb->VirtualVolumeFile->SectionObjectPointer) {
        CcPurgeCacheSection(vcb->VirtualVolumeFile->SectionObjectPointer, nullptr, 0, FALSE);
      }
      ClearVerify(vcb);
      YmfsLog(2, 'D', vcb, u"case !VerifyAlreadyDone.");
    }
  }
  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}
