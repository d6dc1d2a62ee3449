// The cartridge volumes in the Linux file tree: each volume the file-system driver has mounted on a
// unit appears at the unit's mount point ("mount=<path>" in its unit.conf, relative to the machine root
// unless absolute; by default <machine root>/mnt/<letter>). It is mounted when the driver mounts the
// volume (a cartridge put in, the host's start) and unmounted when the medium goes (an eject) or the
// bridge stops. It is mounted read-write while a writer handler has its session open on the volume
// and read-only otherwise (mounted again when that changes and nothing of it is open); a write that
// comes while no session is open is refused with EROFS.
//
// Every operation is a request through the filter stack and the driver, as a user-mode call of the
// calling Linux process makes it: a program's writing open is served by the minifilter through the
// writer handler. fsync returns 0 only when the writer handler and the file system confirm the
// volume's flush; a write, flush or close that fails is logged and reported as EIO. The files belong
// to the machine's owner and group, both with the same rights; other users have none. The group gets
// in where the host may mount for other users (as root, or with "user_allow_other" in
// /etc/fuse.conf) unless the unit's unit.conf says "allow_other=no".
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/machine.h"

namespace jov::host {

class FuseBridge : public MediumObserver {
 public:
  // Watches the machine's units and mounts what is there now.
  explicit FuseBridge(Machine& machine);
  // Stop().
  ~FuseBridge() override;
  FuseBridge(const FuseBridge&) = delete;
  FuseBridge& operator=(const FuseBridge&) = delete;

  // Unmounts every volume; before the machine shuts down.
  void Stop();
  // Mounts the volumes that came and unmounts those that went; returns once done.
  void Refresh();
  // Where a unit's volume is mounted now; empty when it is not.
  std::filesystem::path MountPoint(const std::string& unit);

  void MediumChanged() override;
  std::string MountText(const HostUnit& unit) override;

 private:
  struct Mount;
  void Watch();
  bool Present(const HostUnit& unit, const Mount& mount);
  void Unmount(std::unique_ptr<Mount> mount);
  // Joins the loop of a volume gone whose connection ended, and frees its session.
  static void Finish(Mount& mount);

  Machine& machine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable ended_;  // the loop of a volume gone ended
  bool pending_ = false;
  bool stopping_ = false;
  std::map<std::string, int> refused_;  // failed mounts of a unit's volume since its last cartridge change
  std::vector<std::unique_ptr<Mount>> mounts_;
  std::vector<std::unique_ptr<Mount>> draining_;  // unmounted while a file is still open
  std::thread watcher_;
};

}  // namespace jov::host
