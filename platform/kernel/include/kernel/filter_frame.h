// The I/O manager's hook for a volume filter layer (the Filter Manager lives in its own module and
// registers itself here, so the I/O manager does not depend on it).
//
// A volume device whose FilterVolume field is set has filter instances attached: every IRP sent to it
// with IoCallDriver goes to the frame's CallVolume instead of the file system's dispatch routine, and
// every fast-I/O call on it goes to FastIo. The frame calls the file system itself. The I/O manager
// reports each mount it completed (VolumeMounted, under the device's mount lock, before the open that
// caused the mount goes on), each volume device it deletes (VolumeDeviceDeleted) and each volume whose
// device was removed (VolumeRemoved).
#pragma once

#include <functional>
#include <vector>

#include "kernel/io.h"

namespace jov::kernel {

// A fast-I/O call described as the IRP it would become: the major (and minor) function, the file
// object and the parameters in a stack location, the data buffer and the status block of the call.
struct FastIoRequest {
  IO_STACK_LOCATION stack;  // MajorFunction, MinorFunction, Parameters, FileObject
  PVOID buffer;             // read/write data or query record
  PIO_STATUS_BLOCK ioStatus;
  KPROCESSOR_MODE requestorMode;  // the caller's mode (set by CallFastIo)
};

// The major function of a fast query open (FastIoQueryOpen) in a FastIoRequest: the Filter Manager's
// IRP_MJ_NETWORK_QUERY_OPEN. Parameters.Others.Argument1 is the create IRP (built, never sent; its
// current location is the file system's), Argument2 the FILE_NETWORK_OPEN_INFORMATION to fill.
constexpr UCHAR kFastIoQueryOpenMajor = static_cast<UCHAR>(-14);

class VolumeFilterFrame {
 public:
  virtual ~VolumeFilterFrame() = default;
  // An IRP for a filtered volume device, its current location already the volume's.
  virtual NTSTATUS CallVolume(PDEVICE_OBJECT volumeDevice, PIRP irp) = 0;
  // A fast-I/O call on a filtered volume; `fileSystem` runs the file system's entry. FALSE sends the
  // request down the IRP path.
  virtual BOOLEAN FastIo(PDEVICE_OBJECT volumeDevice, FastIoRequest& request,
                         const std::function<BOOLEAN()>& fileSystem) = 0;
  virtual void VolumeMounted(PVPB vpb) = 0;
  virtual void VolumeDeviceDeleted(PDEVICE_OBJECT volumeDevice) = 0;
  // The device under the volume was removed (after the removal request passed the volume): the
  // volume's filters let go of it, though the volume device may stay while files are open on it. The
  // volume device may also have been deleted during the request (the caller holds a reference).
  virtual void VolumeRemoved(PDEVICE_OBJECT /*volumeDevice*/) {}
  // A file object is gone (after its close, whichever way the close went): what the frame kept of
  // it goes too, so that a new file object at the same address starts afresh.
  virtual void FileObjectDeleted(PFILE_OBJECT /*fileObject*/) {}
};

// Installs (or, with nullptr, removes) the frame; one at a time.
void SetVolumeFilterFrame(VolumeFilterFrame* frame);
VolumeFilterFrame* GetVolumeFilterFrame();

// The VPBs of the volumes mounted now, each referenced; ReleaseMountedVolume drops the reference.
std::vector<PVPB> ReferenceMountedVolumes();
void ReleaseMountedVolume(PVPB vpb);

// Runs a fast-I/O entry through the frame when the volume is filtered, else directly, in kernel mode.
BOOLEAN CallFastIo(PDEVICE_OBJECT volumeDevice, FastIoRequest& request, const std::function<BOOLEAN()>& fileSystem);

}  // namespace jov::kernel
