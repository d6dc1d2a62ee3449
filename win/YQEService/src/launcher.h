// The writer-handler launcher: one writer handler for every cartridge drive that carries the
// minifilter's instance, never two for one port.
//
// The writer handler is started with an argument vector ("<folder>/JOVWriterHandler", "E,", "0"),
// never through a command line, and reaped by the service, which logs how it ended. A port name
// stays listed while its writer handler serves it: port names change with every mount, and a writer
// handler that ends by a signal or with a failure gives its port up, so that the next port event
// starts a new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drive_access.h"

namespace YQEServiceGlobal {

enum LaunchMode : uint32_t { LaunchNormal = 0, LaunchRawMount = 1 };

class EnumerateFilters {
 public:
  explicit EnumerateFilters(DriveAccess& drives) : drives_(drives) {}
  uint32_t EnumerateAllPossibleDrives();
  bool IsFilterLoadedForDrive(WCHAR letter);
  uint32_t drives() const { return drives_mask_; }

 private:
  DriveAccess& drives_;
  uint32_t drives_mask_ = 0;
};

class WriterHandlerLauncher {
 public:
  // `diskListing` collects the disk listing logged after each pass (may be empty).
  WriterHandlerLauncher(DriveAccess& drives, std::function<std::vector<std::string>()> diskListing)
      : drives_(drives), filters_(drives), diskListing_(std::move(diskListing)) {}

  void LaunchDRULVolumeHandlerProcess(LaunchMode mode);
  bool CreateDRULVolumeHandlerProcess(LaunchMode mode, WCHAR letter);
  bool DoesPortNameExistInList(const std::u16string& name) const;
  // The drive mask of the last normal-mode enumeration (read without the lock by the power handler).
  uint32_t drives() const { return m_nDrives.load(); }
  // Empties the port-name list (the service's clean-up).
  void Clear();

 private:
  bool StartProcess(LaunchMode mode, WCHAR letter, const std::u16string& port);

  DriveAccess& drives_;
  EnumerateFilters filters_;
  std::function<std::vector<std::string>()> diskListing_;
  std::recursive_mutex lock_;
  // The listed port names; shared with the reapers of the writer handlers.
  struct PortList {
    std::mutex mutex;
    std::vector<std::u16string> names;
  };
  std::shared_ptr<PortList> ports_ = std::make_shared<PortList>();
  static void RemovePort(PortList& ports, const std::u16string& port);
  std::atomic<uint32_t> m_nDrives{0};
};

}  // namespace YQEServiceGlobal
