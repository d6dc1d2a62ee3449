// Helpers shared by the I/O manager's source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel/io.h"

namespace jov::kernel {

// IRP AllocationFlags of this runtime: the IRP came from the pool (IoFreeIrp returns it), and it is a
// "thread IRP" that IoCompleteRequest finishes for its issuer (status block, event, buffers) and frees.
constexpr UCHAR IRP_ALLOCATED_FROM_POOL = 0x01;
constexpr UCHAR IRP_THREAD_REQUEST = 0x02;

// Pool tags of the I/O manager's own blocks. VPBs are freed with ExFreePool: a file system may swap in
// a VPB of its own allocation.
constexpr ULONG kVpbTag = PoolTag("Vpb ");
constexpr ULONG kFileObjectTag = PoolTag("File");
constexpr ULONG kFileNameTag = PoolTag("IoFn");
constexpr ULONG kIoBufferTag = PoolTag("IrpB");

// Sends an IRP with the given major function for the file object to its device (or to `device`) and
// waits for it.
NTSTATUS SendFileObjectRequest(PFILE_OBJECT fileObject, UCHAR majorFunction, PDEVICE_OBJECT device = nullptr);

// Takes a cancel routine a driver left armed off an IRP that is freed.
void ForgetCancelRoutine(PIRP irp);

// Unlocks and frees the MDLs of an IRP.
void FreeMdlChain(PIRP irp);

// Requests of the I/O manager itself: an IRP for the target device with its next location set (the
// caller's thread), sent and waited for by SendRequest, which copies a buffered answer
// back into `output` (at most outputLength bytes) and frees the IRP with its system buffer and MDLs.
// The IRP's RequestorMode is the calling thread's previous mode: user mode for a client's own call.
PIRP NewRequest(PDEVICE_OBJECT target, UCHAR majorFunction, UCHAR minorFunction, PFILE_OBJECT fileObject);
NTSTATUS SendRequest(PDEVICE_OBJECT target, PIRP irp, PIO_STATUS_BLOCK ioStatus, PVOID output = nullptr,
                     ULONG outputLength = 0);
// What tells the issuer of an asynchronous request that it ended: its status block, an event and an
// APC routine with its context; any may be absent.
struct RequestEnd {
  PIO_STATUS_BLOCK ioStatus = nullptr;
  PKEVENT event = nullptr;
  PIO_APC_ROUTINE apc = nullptr;
  PVOID apcContext = nullptr;
};
// Sends a request without waiting for it: STATUS_PENDING while it runs on, else its final status. The
// event is cleared first and referenced until the end. At its end the IRP is freed with its system
// buffer and MDLs, the status block is written, then the event is set, then the APC routine is called
// (on the thread that completes the request).
NTSTATUS SendRequestLater(PDEVICE_OBJECT target, PIRP irp, const RequestEnd& end);
// Frees a request that is not sent, with its system buffer and MDLs.
void DiscardRequest(PIRP irp);
// A system buffer of `length` bytes (at least one) holding a copy of `input`; an MDL over a buffer.
bool AttachRequestBuffer(PIRP irp, ULONG length, const void* input, ULONG inputLength);
bool AttachRequestMdl(PIRP irp, PVOID buffer, ULONG length, LOCK_OPERATION operation);
// The parameters and buffers of a control request, laid out by the code's transfer method.
bool AttachControlBuffers(PIRP irp, ULONG code, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength);

// A copy with A-Z lowered: service key names and file extensions compare in any letter case.
inline std::u16string AsciiLowercase(std::u16string_view text) {
  std::u16string lowered(text);
  for (auto& c : lowered) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lowered;
}

// The device that serves the host files opened with the Zw calls.
PDEVICE_OBJECT HostFileSystemDevice();

// A pool copy of a counted string, "" when the source is empty; false when the pool refuses.
bool CopyUnicodeString(PCUNICODE_STRING source, PUNICODE_STRING copy, ULONG tag);

// The named device whose name is the longest leading part of `name` ending at a backslash or at the
// end, referenced; *rest gets what follows its name. nullptr when no device matches.
PDEVICE_OBJECT ReferenceDeviceByPath(std::u16string_view name, std::u16string_view* rest);

// A new, zeroed VPB of the device (non-paged pool); nullptr when the pool refuses.
PVPB AllocateVpb(PDEVICE_OBJECT device);

// Called by IoDeleteDevice before a device goes: a registered file system is unregistered and the
// device's mount lock forgotten.
void ForgetDevice(PDEVICE_OBJECT device);
// The registered file systems' control devices (disk ones first), each referenced for the caller.
std::vector<PDEVICE_OBJECT> ReferencedFileSystems();
// The target-device registrations of a device, asked in turn whether it may go: the first refusal
// is returned, after the registrations that agreed were told GUID_TARGET_DEVICE_REMOVE_CANCELLED.
NTSTATUS QueryRemoveTargetRegistrations(PDEVICE_OBJECT device);
// Tells every target-device registration of the device the event.
void NotifyTargetRegistrations(PDEVICE_OBJECT device, const GUID& event);
// Drops what a removal remembers of a deleted device or volume.
void ForgetRemovalOf(PDEVICE_OBJECT device);
// Turns the device's interfaces off (they stay known until the device is deleted).
void DisableDeviceInterfaces(PDEVICE_OBJECT device);
// Drops a deleted device from the shutdown notifications.
void ForgetShutdownDevice(PDEVICE_OBJECT device);

// References the device's mounted VPB for a file object about to be opened on it, mounting the volume
// first when the VPB is not mounted and mayMount is set (else *vpb stays nullptr: the open goes to the
// device itself). STATUS_ACCESS_DENIED while the volume is locked, STATUS_NO_SUCH_DEVICE while its
// removal is pending, the mount's failure when no file system takes the volume.
NTSTATUS ReferenceMountedVpb(PDEVICE_OBJECT device, bool mayMount, PVPB* vpb);
// Waits until no mount or verification runs on the device (one that runs now has swapped its VPB by then).
void WaitForMountsOf(PDEVICE_OBJECT device);

// VPB references of file objects: taken under the VPB lock, released by the file object's deletion.
// A release below zero stops the system. A VPB whose last reference goes after its volume left it
// (not mounted, no volume device, no longer the device's VPB, not persistent) is freed here; a file
// system frees a VPB it swapped out that nobody references at its dismount.
void ReleaseVpbReference(PVPB vpb);

// Resolves a kernel object name that names a device: "\Device\Name\rest", or a drive letter
// ("\??\E:\rest", "\DosDevices\E:\rest", "\GLOBAL??\E:\rest", "E:\rest") that is a symbolic link to a
// device. False when the name is for the host tree. When true, *status says whether *device (then
// referenced) and *rest were found.
bool LookUpDevicePath(std::u16string_view name, NTSTATUS* status, PDEVICE_OBJECT* device, std::u16string* rest);

// The open of a device path (or of a name relative to a file object on a device): mounts the volume
// when needed, sends IRP_MJ_CREATE and makes the handle. The device reference stays with the caller.
struct DeviceOpen {
  ACCESS_MASK access;  // generic rights mapped
  ULONG attributes;    // object attributes (OBJ_CASE_INSENSITIVE)
  ULONG fileAttributes;
  ULONG shareAccess;
  ULONG disposition;
  ULONG options;
  PVOID eaBuffer;
  ULONG eaLength;
  PLARGE_INTEGER allocationSize;
};
NTSTATUS OpenDeviceFile(const DeviceOpen& open, PDEVICE_OBJECT device, std::u16string_view rest,
                        PFILE_OBJECT related, PHANDLE handle, PIO_STATUS_BLOCK ioStatus);
// A query open of a file below a mounted volume (the first half of ZwQueryFullAttributesFile): the
// create is built but never sent; the volume's file system, through its filters, may answer it as a
// fast query open (FastIoQueryOpen) into `information`. FALSE when nobody answered that way (a filter
// disallowed it, the file system has no such entry or declined, or the volume is not mounted): the
// caller then opens the file and queries it.
BOOLEAN QueryOpenDeviceFile(const DeviceOpen& open, PDEVICE_OBJECT device, std::u16string_view rest,
                            FILE_NETWORK_OPEN_INFORMATION* information, PIO_STATUS_BLOCK ioStatus);

// The directory a rename names by its full path ("\??\E:\dir\new"), opened as the I/O manager does
// before it sends the rename: IRP_MJ_CREATE with SL_OPEN_TARGET_DIRECTORY on the volume of `file`, after
// which the file system has left the new name's last component in the target's FileName.
// STATUS_NOT_SAME_DEVICE for a path on another device. CloseRenameTarget ends that open.
// With `root` (the open directory a FILE_RENAME_INFORMATION's RootDirectory names) the path is
// relative to it and the open goes to its volume.
NTSTATUS OpenRenameTarget(PFILE_OBJECT file, std::u16string_view path, PFILE_OBJECT* target,
                          PFILE_OBJECT root = nullptr);
void CloseRenameTarget(PFILE_OBJECT target);

// The Zw calls on a file object of a device (not a host file), the handle's granted access given. A
// read or write of a file object without synchronous I/O whose caller gives an event or an APC routine
// (`end`) is sent without waiting (SendRequestLater): STATUS_PENDING while it runs on.
NTSTATUS DeviceReadWrite(PFILE_OBJECT fileObject, ACCESS_MASK granted, bool write, PIO_STATUS_BLOCK ioStatus,
                         PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key,
                         const RequestEnd* end = nullptr);
// A rename or link whose record names a RootDirectory takes that handle's file object as renameRoot.
NTSTATUS DeviceFileInformation(PFILE_OBJECT fileObject, bool set, PIO_STATUS_BLOCK ioStatus, PVOID buffer,
                               ULONG length, FILE_INFORMATION_CLASS informationClass,
                               PFILE_OBJECT renameRoot = nullptr);
NTSTATUS DeviceVolumeInformation(PFILE_OBJECT fileObject, bool set, PIO_STATUS_BLOCK ioStatus, PVOID buffer,
                                 ULONG length, FS_INFORMATION_CLASS informationClass);
// A change notification of a directory on a file system's volume: waits until the file system
// completes it.
NTSTATUS DeviceNotifyChangeDirectory(PFILE_OBJECT fileObject, ACCESS_MASK granted, PIO_STATUS_BLOCK ioStatus,
                                     PVOID buffer, ULONG length, ULONG completionFilter, BOOLEAN watchTree);
NTSTATUS DeviceQueryDirectory(PFILE_OBJECT fileObject, ACCESS_MASK granted, PIO_STATUS_BLOCK ioStatus, PVOID buffer,
                              ULONG length, FILE_INFORMATION_CLASS informationClass, BOOLEAN returnSingleEntry,
                              PUNICODE_STRING fileName, BOOLEAN restartScan);
NTSTATUS DeviceControlFile(PFILE_OBJECT fileObject, ACCESS_MASK granted, bool fileSystemControl,
                           PIO_STATUS_BLOCK ioStatus, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                           ULONG outputLength);
NTSTATUS DeviceFlush(PFILE_OBJECT fileObject, PIO_STATUS_BLOCK ioStatus);
NTSTATUS DeviceLockControl(PFILE_OBJECT fileObject, ACCESS_MASK granted, UCHAR minorFunction,
                           PIO_STATUS_BLOCK ioStatus, PLARGE_INTEGER byteOffset, PLARGE_INTEGER length, ULONG key,
                           BOOLEAN failImmediately, BOOLEAN exclusive);
// The cleanup of a device file object's last handle: its byte-range locks go, then IRP_MJ_CLEANUP.
NTSTATUS CleanUpDeviceFile(PFILE_OBJECT fileObject);

}  // namespace jov::kernel
