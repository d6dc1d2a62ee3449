// The driver's file-system control requests: the entry of IRP_MJ_FILE_SYSTEM_CONTROL, its split by
// minor function and the table that routes a user request by its exact control code to one handler,
// with the access each code needs; and the handlers of the standard volume codes and of the volume
// information, power, filter and path-through codes.
//
//   fsctl_dispatch.cpp      the user request's dispatch: the code table and its access rule, the
//                           copy-in and probe helpers of method-neither buffers, the 12-byte input check
//   volume_information.cpp mount, device and version information, volume set identifier, track
//                           information, defect counter, structure dumps
//   volume_lock.cpp         lock, unlock, dismount, is-mounted, the flush-and-clean of a volume
//   power.cpp               the system power notification and the emergency flush before a suspend
//   filter_mount.cpp        the minifilter's mount verdicts and the path-through of the Utility
//   oplock_dasd.cpp         oplock requests, extended DASD access, the path-name check
//
// Every handler takes (IrpContext, Irp), completes the request exactly once (or hands it to a system
// routine that does) and returns the status it completed with; a handler that raises leaves the
// completion to the entry's exception processing. A method-neither buffer stays in the caller's
// memory: a handler copies its input once into its own memory (after the probe for a user-mode
// caller) and reads only that copy; the output is probed before it is written.
#pragma once

#include "rwkfsctl.h"
#include "dispatch/dispatch.h"
#include "drive/drive_medium.h"

// VcbState bit: the minifilter's first mount notification of this mount has arrived.
constexpr ULONG VCB_STATE_FLAG_FILTER_MOUNT_NOTIFIED = 0x00020000;
// WriteProtectReasonFlags bits named here.
constexpr ULONG RWKFS_WRITE_PROTECT_RECORD_INHIBIT = 0x00040000;
// The reasons that still let the metadata be written (worn out, restricted by the driver software).
constexpr ULONG RWKFS_WRITE_PROTECT_METADATA_ALLOWED = 0x00080800;

// ---- Dispatch (fsctl_dispatch.cpp) ------------------------------------------------------------------------

NTSTATUS YmfsUserFsCtrl(PIRP_CONTEXT IrpContext, PIRP Irp);

// What a code asks of its caller beyond the checks of its handler.
enum class YmfsFsctlAccess : UCHAR {
  Any,             // the handler's own checks only
  WriteData,       // a handle opened with write data access
  MachineOwner,    // a kernel-mode caller or a process of the machine's owner
  OwnerToSuspend,  // the power notification: suspend and standby only from the machine's owner (the
                   // handler decides, from its copy of the input)
  LockingHandle,   // while the volume is locked, only the handle that locked it
  WriteDataOrKernel,  // a kernel-mode caller (the minifilter acts for its programs) or a handle opened
                      // with write data access
};

// A handler of the table; Code is the request's control code, for the handlers that serve two.
using PYMFS_FSCTL_HANDLER = NTSTATUS (*)(PIRP_CONTEXT IrpContext, PIRP Irp, ULONG Code);
struct YMFS_FSCTL_ENTRY {
  ULONG Code;
  YmfsFsctlAccess Access;
  PYMFS_FSCTL_HANDLER Handler;  // null: not served yet (STATUS_INVALID_DEVICE_REQUEST)
};
// The table entry of a code, or null for a code outside the table.
const YMFS_FSCTL_ENTRY* YmfsFindFsctlEntry(ULONG Code);
// Whether the request's caller passes the access rule of the entry (the dismount's own check aside).
BOOLEAN YmfsFsctlAccessAllowed(PIRP Irp, const YMFS_FSCTL_ENTRY* Entry);
// A kernel-mode requestor, or a process of the machine's owner.
BOOLEAN YmfsCallerIsMachineOwner(PIRP Irp);

// The input of a method-neither request copied into Copy (Length bytes, at most InputBufferLength):
// probed first for a user-mode requestor, a failed probe or copy raised as the probe's status
// (STATUS_INVALID_USER_BUFFER when the status is not one a file system expects). FALSE, nothing copied,
// when the input pointer is null.
BOOLEAN YmfsCopyInput(PIRP_CONTEXT IrpContext, PIRP Irp, PVOID Copy, ULONG Length);
// The output of a method-neither request, probed for writing for a user-mode requestor (raising as
// above); null when there is none.
PVOID YmfsProbeOutput(PIRP_CONTEXT IrpContext, PIRP Irp);
// Writes an updated input record back in place (a request whose input is also its answer, as the
// reserve of a write range is): probed for writing for a user-mode requestor, raising as above; FALSE
// when the input pointer is null. At most InputBufferLength bytes are written.
BOOLEAN YmfsWriteBackInput(PIRP_CONTEXT IrpContext, PIRP Irp, const void* Source, ULONG Length);
// Writes Length bytes to the request's output (probed) under the same exception rule.
void YmfsCopyOutput(PIRP_CONTEXT IrpContext, PIRP Irp, PVOID Output, const void* Source, ULONG Length);

// The VCB of the request's volume handle (and its CCB), or null for any other kind of open.
PVCB YmfsVolumeOfRequest(PIRP Irp, PCCB* Ccb = nullptr);
// Completes the request with the status and returns it; the second logs the handler's end line first,
// the third its refusal line.
NTSTATUS YmfsFsctlComplete(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS Status);
NTSTATUS YmfsFsctlEnd(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, NTSTATUS Status);
NTSTATUS YmfsFsctlRefuse(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, NTSTATUS Status);

// The common check of a volume request with a 12-byte input record; hands back the volume and the
// request's input pointer (null for a kernel-mode requestor that sent none). Completes nothing.
NTSTATUS YmfsInputParameterCheck(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB* Vcb, PVOID* InputBuffer);

// ---- Volume information (volume_information.cpp) --------------------------------------------------------

NTSTATUS YmfsCtrlGetVolumeMountInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlGetDeviceInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlGetVolumeFsVersion(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlGetVolumeSetIdentifier(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlGetVolumeTrackInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlGetDefectReportCounter(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlDumpLocalData(PIRP_CONTEXT IrpContext, PIRP Irp);

// ---- Volume lock (volume_lock.cpp) ----------------------------------------------------------------------

NTSTATUS YmfsLockVolume(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsUnlockVolume(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsDismountVolume(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsIsVolumeMounted(PIRP_CONTEXT IrpContext, PIRP Irp);
// FlushType 0 no flush, 1 flush, 2 flush and mark the flushed files bad.
NTSTATUS YmfsFlushAndCleanVolume(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, ULONG FlushType);

// ---- Power (power.cpp) ----------------------------------------------------------------------------------

NTSTATUS YmfsCtrlNotifySystemPowerInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
// With RefuseSuspend only decides the vote; without it closes a written volume's metadata and takes a
// volume that was being written out of service.
void YmfsFlushAndCleanVolumeEmergency(PIRP_CONTEXT IrpContext, PVCB Vcb, PBOOLEAN RefuseSuspend);

// ---- Filter mount information and path-through (filter_mount.cpp) -----------------------------------------

NTSTATUS YmfsCtrlNotifyFilterMountInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkportCtrlSetPathThrough(PIRP_CONTEXT IrpContext, PIRP Irp);
// Blanks the identification record of the volume's FS-management cache file (a buffer of pool tag
// Tag), then closes and deletes the file. STATUS_INSUFFICIENT_RESOURCES, the file left alone, when the
// buffer cannot be had; a failed blanking is returned after the file is dropped.
NTSTATUS RwkfsrDropFsManagementCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Tag);
// The privileged-mode requests.
NTSTATUS YmfsCtrlRegisterPrivilegedProcess(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlEnterPrivilegedMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlMarkVolumeDirty(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsCtrlExitPrivilegedMode(PIRP_CONTEXT IrpContext, PIRP Irp);
// The cleanup of the handle through which privileged mode was entered and never left: privileged mode
// ends with a full flush and close of the volume metadata; nothing is erased or rolled back. FALSE when
// the handle did not enter it.
BOOLEAN YmfsEndPrivilegedModeOfHandle(PIRP_CONTEXT IrpContext, PVCB Vcb, PCCB Ccb);

// ---- Oplocks, extended DASD, path names (oplock_dasd.cpp) -------------------------------------------------

NTSTATUS YmfsOplockRequest(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsAllowExtendedDasdIo(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS YmfsIsPathnameValid(PIRP_CONTEXT IrpContext, PIRP Irp);

// ---- Services of other parts of the driver -----------------------------------------------------------------

// The volume lock of a file object (null: the driver's own): the caller holds the Vcb exclusively.
NTSTATUS YmfsLockVolumeInternal(PIRP_CONTEXT IrpContext, PVCB Vcb, PFILE_OBJECT FileObject);
NTSTATUS YmfsUnlockVolumeInternal(PIRP_CONTEXT IrpContext, PVCB Vcb, PFILE_OBJECT FileObject);
// FSCTL_INVALIDATE_VOLUMES on the driver's file-system device; completes the IRP itself.
NTSTATUS YmfsInvalidateVolumes(PIRP Irp);
// Flushes every file and then the volume's metadata (unless raw, write-protected or clean).
NTSTATUS YmfsFlushVolume(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Mode);
// Sends the request's own IRP down as a flush of the lower device and waits for it.
NTSTATUS YmfsHijackIrpAndFlushDevice(PIRP_CONTEXT IrpContext, PIRP Irp, PDEVICE_OBJECT TargetDevice);
// The structure dumps to the debugger output: a control block by its node type, the performance
// measurement of a volume (level 0 start, 1 stop, 2 print).
void YmfsDump(PIRP_CONTEXT IrpContext, PVOID Record, ULONG Level);
void YmfsDumpPerformance(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Level);
