// The host's own devices as the Win32 calls see them, read from the Linux kernel's device tree
// (sysfs): the disk behind a local drive letter (GetDriveTypeW, and "\\.\C:" answering the storage
// device query with the disk's identity).
//
// The tree's root is JOV_SYSFS_ROOT when set, else "/sys"; tests point it at a fixture tree. A fact the
// tree does not hold reads as on a host without that device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/types.h"
#include "win32/handle.h"

namespace jov::win32 {

std::filesystem::path SysfsRoot();
// Sets JOV_SYSFS_ROOT for this process and its children; an empty path returns to "/sys".
void SetSysfsRoot(const std::filesystem::path& root);
// The first line of a small text file of the tree (at most 255 bytes), without its line end; nothing
// when the file cannot be read.
std::optional<std::string> ReadSysfsLine(const std::filesystem::path& file);

// The disk that holds a local folder: the whole disk of the block device its file system lives on.
struct LocalDisk {
  bool found = false;      // false: no block device (an overlay or memory file system): a fixed disk
  bool removable = false;  // the kernel's "removable" flag of the disk
  std::string vendor;      // device/vendor, device/model, device/rev, without surrounding blanks
  std::string model;
  std::string revision;
};
LocalDisk LocalDiskOf(const std::filesystem::path& folder);

// "\\.\X:" of a local drive letter: a handle that answers IOCTL_STORAGE_QUERY_PROPERTY (the device
// descriptor) from the disk's identity, accepts FSCTL_LOCK_VOLUME, and ejects the drive on
// IOCTL_STORAGE_EJECT_MEDIA and IOCTL_DISK_EJECT_MEDIA by unmounting the file system mounted on its
// folder (umount; ERROR_INVALID_FUNCTION when the folder is no mount point or is the root). Null when `device` ("X:") is not a local drive letter.
HANDLE OpenLocalDriveDevice(std::u16string_view device);
// DeviceIoControl on such a handle; nothing when the handle is not one.
std::optional<BOOL> LocalDriveDeviceControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out,
                                            DWORD outSize, DWORD* returned);

}  // namespace jov::win32
