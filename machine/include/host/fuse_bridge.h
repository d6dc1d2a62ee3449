// The cartridge volumes in the Linux file tree: each unit with a drive letter has one FUSE mount at its
// mount point ("mount=<path>" in its unit.conf, relative to the machine root unless absolute; by
// default <machine root>/mnt/<letter>), made when the bridge first sees the unit and kept until the
// bridge stops. The mount serves the volume the file-system driver has mounted on the unit now; what it
// allows changes in place, never by mounting again: a program that reads or lists through it while a
// writer handler session starts or ends, or while the cartridge is changed, never sees it vanish, and
// the mount point is never an ordinary local folder while the bridge runs.
//   - A volume served by a writer handler session takes writes; without one a write is refused with
//     EROFS. (The kernel reports the mount's own flags to statfs: read-write throughout; `jovhost
//     status` says whether the volume takes writes now.)
//   - Without a volume (no cartridge, the cartridge taken out, a volume the driver refused, the unit
//     taken off the machine) every request answers ENODEV, and a file opened on the volume before
//     fails with ENODEV (EIO for a request already under way, and for fsync and close) until the
//     next load mounts a volume, which the mount then serves.
//
// The kernel keeps the pages of a file read or written through the mount between opens while its
// size and last write time stay; a change the volume reports (a Windows program's write on E:\, a
// writer handler's close, a time set back) drops them, and the file's attributes, at once.
//
// Every operation is a request through the filter stack and the driver, as a user-mode call of the
// calling Linux process makes it: a program's writing open is served by the minifilter through the
// writer handler, which takes one file at a time; a file made while another is being written waits in
// the mount's spool under the machine root instead of its program (machine/src/fuse_spool.h). fsync returns 0 only when the writer handler and the file system confirm the
// volume's flush; a write, flush or close that fails is logged and reported as EIO. The files belong
// to the machine's owner and group, both with the same rights; other users have none. The group gets
// in where the host may mount for other users (as root, or with "user_allow_other" in
// /etc/fuse.conf) unless the unit's unit.conf says "allow_other=no".
#pragma once

#include <condition_variable>
#include <cstdint>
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
  // Watches the machine's units and mounts what is there now; with `serveInBackground`, the
  // watcher mounts them and the constructor returns at once (a volume's first open can wait for a
  // writer handler that only the caller's own serving lets start).
  explicit FuseBridge(Machine& machine, bool serveInBackground = false);
  // Stop().
  ~FuseBridge() override;
  FuseBridge(const FuseBridge&) = delete;
  FuseBridge& operator=(const FuseBridge&) = delete;

  // Unmounts every unit's mount; before the machine shuts down. Each volume's changes are flushed
  // first, and the spool's files handed to the writer; `tell` hears, in lines, what the stop waits
  // for and what it could not keep (a flush that failed, files left in the spool).
  void Stop(const std::function<void(const std::string&)>& tell = {});
  // Mounts the units that came, serves the volumes that came and lets go of those that went; returns
  // once done.
  void Refresh();
  // Where a unit's mount is; empty when it has none.
  std::filesystem::path MountPoint(const std::string& unit);
  // Whether the unit's mount serves a volume now.
  bool Serving(const std::string& unit);
  // Whether files closed on the unit's mount still wait for the flush of the volume that covers them.
  bool RunOwed(const std::string& unit);
  // Returns once the kernel has dropped what it kept of every file whose change the volumes reported
  // so far.
  void WaitForChangesApplied();
  // For the tests: while held, the release of an open file (what follows a program's last close of
  // its descriptor) waits, as it does when the kernel sends it late.
  void HoldReleases(bool hold);

  void MediumChanged() override;
  std::string LabelText(const HostUnit& unit) override;
  std::string MountText(const HostUnit& unit, bool mounted, bool session) override;
  bool Refused(const HostUnit& unit) override;

 private:
  struct Mount;
  void Watch();
  bool Present(const HostUnit& unit, const Mount& mount);
  // The unit's FUSE mount, made now; null (logged) when it cannot be made.
  std::unique_ptr<Mount> MakeMount(const HostUnit& unit);
  // Mounts the volume on the unit's medium and serves it; false when the driver refuses it (why is
  // kept for the status and logged).
  bool ServeVolume(const HostUnit& unit, Mount& mount);
  // The mount no longer serves its volume (why: for the status and the log).
  void LetGo(Mount& mount, const std::string& why);
  void Unmount(std::unique_ptr<Mount> mount, const std::function<void(const std::string&)>& tell);
  // Joins the loop of a volume gone whose connection ended, and frees its session.
  static void Finish(Mount& mount);
  // A change a file system reported: noted for ApplyChanges.
  static void ChangeReported(std::u16string_view name, ULONG filter, ULONG action, PVOID context);
  // Drops the kernel's pages and attributes of the files whose change was reported, on a thread of
  // its own (a report comes with the file system's locks held, which a read the kernel waits for may
  // want).
  void ApplyChanges();

  Machine& machine_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable ended_;  // the loop of a volume gone ended
  bool pending_ = false;
  bool stopping_ = false;
  std::map<std::string, int> refused_;  // failed mounts of a unit's volume since its last cartridge change
  uint64_t volumes_ = 0;                // the number of the last volume served
  std::vector<std::unique_ptr<Mount>> mounts_;
  std::vector<std::unique_ptr<Mount>> draining_;  // unmounted while a file is still open
  std::thread watcher_;
  PVOID reports_ = nullptr;  // the registration of ChangeReported
  std::mutex changesMutex_;
  std::condition_variable changesCame_;
  std::condition_variable changesApplied_;
  std::set<std::u16string> changes_;  // volume paths in capitals, not yet applied
  bool applying_ = false;
  bool changesEnd_ = false;
  std::thread applier_;
  std::mutex releasesMutex_;
  std::condition_variable releasesChanged_;
  bool releasesHeld_ = false;
};

}  // namespace jov::host
