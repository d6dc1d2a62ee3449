// The driver's private control requests (the RWKFSCTL_ codes of rwkfsctl.h) that cartridge programs
// send on a volume handle to query and steer a mounted cartridge.
//
//   handler_frame.cpp         what every handler shares: the decoded target, the caller's buffers
//                             reached once and within their lengths, refusals, completion; the
//                             caller's process name for the log lines
//   volume_queries.cpp        file counts, last file index, media event, disc usage, volume identity,
//                             track write resources, write policy
//   cartridge_memory_requests.cpp  READ ATTRIBUTE and the attribute list of the cartridge memory
//   exclusive_modes.cpp       the exclusive access, I/O and mount modes, the volume's I/O gate
//   node_lists.cpp            path resolution, the file node list, a directory's child list, hash lists
//   drive_requests.cpp        the drive's verify-on-write held through a handle, its alarm, the defect
//                             status of a block
//   recovery_list_requests.cpp  the recovery-required list of the cartridge memory
//   volume_identity_requests.cpp  the volume's label and file-system version
//   salvage_requests.cpp      a rollback mount's salvage list, the cartridge's SVG status
//   write_statistics.cpp      the measured reserve, write and sync cycle of a privileged period
//
// A handler owns its request from the moment the dispatcher calls it: it completes it exactly once,
// after giving back its locks, and returns the status it completed with. The caller's buffers are its own addresses
// ("neither" transfer): a handler copies its input record once before using it, never reads past InputBufferLength,
// never writes past OutputBufferLength and reports the bytes it wrote in Information. A fault on a user-mode caller's
// buffer is raised and completed by the file-system control entry's exception handling; the locks a handler took are
// given back on the way out.
#pragma once

#include "dispatch/dispatch.h"
#include "rwkfsctl.h"

// ---- The frame (handler_frame.cpp) ----------------------------------------------------------------------

// One private control request as its handler sees it.
class RwkfsControlRequest {
 public:
  RwkfsControlRequest(PIRP_CONTEXT IrpContext, PIRP Irp);
  // Completes the request with the status Complete recorded, once the handler's locks (taken after
  // the request object) are given back; not when an exception leaves the handler, whose completion
  // is the file-system control entry's.
  ~RwkfsControlRequest();
  RwkfsControlRequest(const RwkfsControlRequest&) = delete;
  RwkfsControlRequest& operator=(const RwkfsControlRequest&) = delete;

  PIRP_CONTEXT IrpContext;
  PIRP Irp;
  TYPE_OF_OPEN TypeOfOpen;
  PVCB Vcb = nullptr;
  PFCB Fcb = nullptr;
  PCCB Ccb = nullptr;
  ULONG InputLength;
  ULONG OutputLength;
  PVOID Input;  // the caller's pointer, unchecked
  KPROCESSOR_MODE RequestorMode;

  BOOLEAN FromUserMode() const { return RequestorMode == UserMode; }

  // The request's outcome: the status and the bytes returned, with which it is completed (once) when
  // the handler ends; the status.
  NTSTATUS Complete(NTSTATUS Status, ULONG_PTR Information = 0);
  // Copies min(InputLength, Size) bytes of the caller's input into Record, zeroing the rest of it; a
  // user-mode input is probed first over its whole length. The caller has checked the length and
  // that Input is not null.
  void CopyInput(void* Record, ULONG Size);
  // The caller's input record, at least Minimum bytes, copied once into Record (Size bytes) as CopyInput
  // does: STATUS_SUCCESS, or the refusal (completed) of a shorter input (STATUS_BUFFER_TOO_SMALL) or a
  // missing one (STATUS_INVALID_PARAMETER, logged with NullLine).
  NTSTATUS TakeInput(void* Record, ULONG Size, ULONG Minimum, const WCHAR* NullLine = u"InputBuffer is NULL");
  // A user-mode output is probed for writing over its whole length, before anything is written.
  void ProbeOutput();
  // Writes Size bytes at Offset of the caller's output, cut at OutputLength; the bytes written.
  ULONG WriteOutput(ULONG Offset, const void* Data, ULONG Size);
  // Clears the caller's whole output.
  void ZeroOutput();

  // The caller is the privileged process of the volume (privileged mode on, its process id).
  BOOLEAN CallerIsPrivileged() const;

  // A volume handle with its Vcb, else the refusal (STATUS_INVALID_PARAMETER, completed) after the
  // handler's line; each line may print the open type.
  NTSTATUS RequireVolumeOpen(const WCHAR* NotVolumeLine, const WCHAR* NoVcbLine);
  // The refusal of a request whose Vcb resource was not granted (STATUS_UNSUCCESSFUL, completed).
  NTSTATUS CannotAcquireVcb();

 private:
  // Runs Body inside the guard of a user's buffer: a fault of a user-mode request is logged and
  // raised again as the request's failure.
  template <typename Body>
  void Guarded(Body&& body);
  PVOID Output();
  bool completed_ = false;
  NTSTATUS status_ = STATUS_SUCCESS;
  int exceptions_;
};

// The volume check of a request on a held Vcb: a volume whose real device must be verified first (or,
// with RequireRealDevice, that has none) raises STATUS_VERIFY_REQUIRED, the device named for the
// verify; a volume that is not good raises its status.
void RwkfsrCheckVolumeForRequest(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, BOOLEAN RequireRealDevice = FALSE);

// The Vcb resource (and, where asked, the global resource after it) held exclusively for the scope;
// the acquisitions wait.
class RwkfsVolumeLock {
 public:
  // Nothing is taken for a request without a Vcb.
  explicit RwkfsVolumeLock(const RwkfsControlRequest& Request, bool Global = false);
  ~RwkfsVolumeLock();
  RwkfsVolumeLock(const RwkfsVolumeLock&) = delete;
  RwkfsVolumeLock& operator=(const RwkfsVolumeLock&) = delete;
  bool Held() const { return vcbHeld_; }

 private:
  PVCB vcb_;
  bool vcbHeld_ = false;
  bool globalHeld_ = false;
};

// The Vcb resource held shared for the scope; the acquisition waits.
class RwkfsSharedVolumeLock {
 public:
  explicit RwkfsSharedVolumeLock(const RwkfsControlRequest& Request);
  ~RwkfsSharedVolumeLock();
  RwkfsSharedVolumeLock(const RwkfsSharedVolumeLock&) = delete;
  RwkfsSharedVolumeLock& operator=(const RwkfsSharedVolumeLock&) = delete;
  bool Held() const { return held_; }

 private:
  PVCB vcb_;
  bool held_ = false;
};

// ---- Volume counts, last file index and media event; disc usage, identity, track resources, policy ----

NTSTATUS RwkfsrGetFileCount(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrGetLastFileIndex(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrGetMediaEvent(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrGetDiscUsageInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrGetVolumeIdentityInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrGetVolumeTrackWriteResourceInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrGetWritePolicyInformation(PIRP_CONTEXT IrpContext, PIRP Irp);

// ---- The writer's track requests (tracks/track_requests.cpp): Create 1 for CREATE, 0 for COMMIT ----

NTSTATUS RwkfsrCreateNewTrack(PIRP_CONTEXT IrpContext, PIRP Irp, BOOLEAN Create);

// ---- File unique IDs (file_unique_id.cpp) ----

NTSTATUS RwkfsrCtrlGetFileUniqueID(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrCtrlGetFileUniqueIDWithFullPathName(PIRP_CONTEXT IrpContext, PIRP Irp);

// ---- Cartridge-memory attributes ----

NTSTATUS RwkfsrReadAttribute(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrEnumAttribute(PIRP_CONTEXT IrpContext, PIRP Irp);

// ---- Exclusive modes ----

NTSTATUS RwkfsrEnterExclusiveAccessMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrExitExclusiveAccessMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrEnterExclusiveIoMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrExitExclusiveIoMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrEnterExclusiveMountMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrExitExclusiveMountMode(PIRP_CONTEXT IrpContext, PIRP Irp);

// Who holds the volume's I/O gate (ExclusiveIoKind).
constexpr ULONG YMFS_IO_GATE_EXCLUSIVE_IO_MODE = 1;
constexpr ULONG YMFS_IO_GATE_VOLUME_READ = 2;
constexpr ULONG YMFS_IO_GATE_FILE_READ = 3;
constexpr ULONG YMFS_IO_GATE_SET_WRITE_VERIFY = 4;
constexpr ULONG YMFS_IO_GATE_RESET_WRITE_VERIFY = 5;
// Takes the volume's I/O gate, waiting without time-out, and records the holder; gives it back.
void YmfsAcquireIoGate(PVCB Vcb, ULONG Kind);
void YmfsReleaseIoGate(PVCB Vcb);

// The cleanup of a volume handle gives up the exclusive modes it holds; the cleanup's completion
// status: RWKFS_STATUS_EXCLUSIVE_ACCESS_ENDED when it held the exclusive access mode, else success.
NTSTATUS YmfsReleaseExclusiveModesOfHandle(PVCB Vcb, PCCB Ccb);

// ---- Node and hash lists ----

NTSTATUS RwkfsrGetFileNodeList(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrGetDirectoryChildNodeList(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrGetHashList(PIRP_CONTEXT IrpContext, PIRP Irp);
// The slots a file's recorded data runs span, bit n for slot n; 0 when none.
USHORT RwkfsrSearchZoneIDofFile(PFCB Fcb);

// ---- The drive's verify-on-write, alarm and defect status (drive_requests.cpp) ----

NTSTATUS RwkfsrSetWriteVerifyMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrResetWriteVerifyMode(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrCtrlSetAlarm(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrCtrlGetPerformance(PIRP_CONTEXT IrpContext, PIRP Irp);

// ---- The recovery-required list (recovery_list_requests.cpp) ----

NTSTATUS RwkfsrRegisterRecoveryRequiredFile(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrClearRecoveryRequiredFile(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrGetRecoveryRequiredFileInformation(PIRP_CONTEXT IrpContext, PIRP Irp);
// The control block with the unique ID, walking the tree top-down from the root; *Found null when none.
NTSTATUS RwkfsrFindFcbByUniqueId(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG64 UniqueId, PFCB* Found);

// ---- A rollback mount's salvage list and the cartridge's SVG status (salvage_requests.cpp) ----

NTSTATUS RwkfsrCtrlGetSalvageFileInfoList(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrCtrlGetSalvageFileName(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrCtrlGetCartridgeSVGStatus(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrCtrlSetCartridgeSVGStatus(PIRP_CONTEXT IrpContext, PIRP Irp);

// ---- The volume's label and file-system version (volume_identity_requests.cpp) ----

NTSTATUS YmfsCtrlSetVolumeFsVersion(PIRP_CONTEXT IrpContext, PIRP Irp);
NTSTATUS RwkfsrSetVolumeLabel(PIRP_CONTEXT IrpContext, PIRP Irp);
