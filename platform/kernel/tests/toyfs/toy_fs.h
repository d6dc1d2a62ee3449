// A toy disk file system for tests of the I/O manager's file-system half: a few files in memory on
// every volume, mounted on any removable disk device. The volume remembers the device's media change
// count at mount as its medium; a request that finds DO_VERIFY_VOLUME on the device raises
// STATUS_VERIFY_REQUIRED, which the toy answers as a file system does: it lets the I/O manager verify
// the device (IoVerifyVolume), answers a verify with STATUS_WRONG_VOLUME when the count moved, and
// completes a create on a volume that lost its medium with STATUS_REPARSE and IO_REMOUNT. It keeps a
// stream file object per volume, fast-I/O reads and standard queries, and counts every request.
//
// ToyDisk is a removable disk device of the tests that answers IOCTL_DISK_CHECK_VERIFY with its media
// change count; Exchange() puts another medium in (the count goes up and DO_VERIFY_VOLUME is set
// while a volume is mounted), as a storage device does after a cartridge exchange.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "kernel/kernel.h"

namespace jov::kernel::testing {

constexpr ULONG kToyCheckVerify = 0x00074800;  // IOCTL_DISK_CHECK_VERIFY
// A private FSCTL of the toy that asks for write access.
constexpr ULONG kToyWriteFsctl = CTL_CODE(FILE_DEVICE_DISK_FILE_SYSTEM, 0x900, METHOD_BUFFERED, FILE_WRITE_ACCESS);

struct ToyStats {
  std::atomic<int> mounts{0}, mountRequests{0}, verifies{0}, creates{0}, cleanups{0}, closes{0};
  std::atomic<int> irpReads{0}, fastReads{0}, fsctls{0}, ioctls{0}, queries{0}, directories{0}, flushes{0};
  std::atomic<int> locks{0}, dismounts{0}, reparses{0}, queryOpens{0};
  std::atomic<PFILE_OBJECT> reparsed{nullptr};  // the file object of the latest create sent elsewhere
  std::mutex mutex;
  std::map<ULONG, int> closesByMedium;  // closes of user files per medium

  int ClosesOn(ULONG medium) {
    std::lock_guard lock(mutex);
    return closesByMedium[medium];
  }
};

class ToyFileSystem {
 public:
  // Creates the driver "\FileSystem\<name>" and registers its control device.
  explicit ToyFileSystem(const std::u16string& name = u"Toy");
  // Dismounts what the toy still has mounted and unloads the driver.
  ~ToyFileSystem();
  ToyFileSystem(const ToyFileSystem&) = delete;
  ToyFileSystem& operator=(const ToyFileSystem&) = delete;

  ToyStats& stats() { return stats_; }
  PDRIVER_OBJECT driver() const { return driver_; }
  PDEVICE_OBJECT controlDevice() const { return control_; }
  // Every mount answered STATUS_UNRECOGNIZED_VOLUME.
  void SetRefuseMounts(bool refuse) { refuse_ = refuse; }
  bool refuseMounts() const { return refuse_; }
  // Fast-I/O entries offered (read, standard information) or not.
  void SetFastIo(bool on);
  // A pause inside the mount, so that racing opens meet a mount in progress.
  void SetMountDelayMs(int ms) { mountDelayMs_ = ms; }
  int mountDelayMs() const { return mountDelayMs_; }

  // The files of every volume; "medium" holds the volume's medium (the change count at mount).
  static const std::map<std::u16string, std::string>& Files();

 private:
  ToyStats stats_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT control_ = nullptr;
  std::atomic<bool> refuse_{false};
  std::atomic<int> mountDelayMs_{0};
};

class ToyDisk {
 public:
  // Creates "\Device\<name>", a removable disk, and the link "\??\<letter>:" to it (letter 0: none).
  explicit ToyDisk(const std::u16string& name, char16_t letter = 0);
  ~ToyDisk();
  ToyDisk(const ToyDisk&) = delete;
  ToyDisk& operator=(const ToyDisk&) = delete;

  PDEVICE_OBJECT device() const { return device_; }
  ULONG changeCount() const;
  // Another medium: the count goes up; a mounted volume's device gets DO_VERIFY_VOLUME.
  void Exchange();

 private:
  PDEVICE_OBJECT device_ = nullptr;
  std::u16string link_;
};

}  // namespace jov::kernel::testing
