// The storage device: one device object per drive unit under the kernel runtime, the lowest device
// of a drive's stack. It answers
//   - IOCTL_SCSI_PASS_THROUGH and IOCTL_SCSI_PASS_THROUGH_DIRECT in the 64-bit and the 32-bit layout
//     (IoIs32bitProcess), with the unit's SCSI status, data length and sense data;
//   - the disk and storage requests of the drive's upper drivers (check verify with the media change
//     count, geometry, length, partition information, writability, device number, media types,
//     property queries for the device and the adapter, eject, removal lock, clear verify);
//   - reads and writes of whole 2048-byte sectors of the disc in the drive (byte offset = LSN x 2048)
//     and flushes (SYNCHRONIZE CACHE).
// When the unit's media change count goes up while a volume is mounted on the device, the device
// gets DO_VERIFY_VOLUME: reads, writes and check-verify requests without SL_OVERRIDE_VERIFY_VOLUME then
// fail with STATUS_VERIFY_REQUIRED until the file system's verify or IOCTL_DISK_INTERNAL_CLEAR_VERIFY
// (from kernel mode only) clears the flag.
//
// Requests are served in the caller's thread and completed before the dispatch routine returns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/io.h"
#include "storage/unit.h"

namespace jov::storage {

// Creates "\Device\CdRom<number>" (driver "\Driver\jovstor") over the unit, which the device owns.
NTSTATUS CreateStorageDevice(std::unique_ptr<Unit> unit, ULONG number, PDEVICE_OBJECT* device);
// Deletes a storage device and closes its unit; no request may be in progress on it.
void DeleteStorageDevice(PDEVICE_OBJECT device);
// The unit under a storage device.
Unit& UnitOf(PDEVICE_OBJECT device);
// The unit went away under the device (pulled out, its bus gone, or let go of after the device's
// removal): the unit is closed once the requests using it are done (what it holds is synchronised to
// the machine root), and from now on every request but cleanup, close and plug-and-play fails with
// STATUS_NO_SUCH_DEVICE, as it does after IRP_MN_REMOVE_DEVICE. UnitOf may not be called any more.
void DisconnectStorageDevice(PDEVICE_OBJECT device);

struct MachineStorage {
  std::vector<PDEVICE_OBJECT> devices;  // in unit name order
  std::vector<std::string> errors;      // one line per unit that could not be opened
};
// A storage device for every unit configured in the machine root. The n-th unit in name order is
// "\Device\CdRom<n>" with device number n, also when a unit before it could not be opened.
MachineStorage CreateMachineStorageDevices();
// Deletes every storage device.
void RemoveMachineStorageDevices();

}  // namespace jov::storage
