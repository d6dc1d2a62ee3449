// Stand-ins of the engine and of a drive object's receiver for the drive-object tests: the engine
// counts what it is told; the receiver records every event as a line and answers the hand-shakes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IDriveObjectEvent.h"
#include "JOVDriveObject.h"
#include "JOVUtil.h"

namespace divar_testing {

class FakeEngine : public JOVDriveEngineIf {
 public:
  void driveIconStatusChange(const std::u16string&) override { ++iconChanges; }
  void postDriveError(const std::u16string&) override { ++driveErrors; }
  void watchStop(const std::u16string&, JOVUtil::WatchStop* wait) override {
    ++watchStops;
    wait->stopped = watcherRuns;
    wait->unlock();
  }
  bool closePendrix() override { return pendrixRuns; }
  void driveOK(const std::u16string&) override { ++driveOKs; }
  void mountInformationChanged(const std::u16string&) override { ++mountChanges; }
  void volumeLabelRead(const std::u16string&) override { ++labelReads; }
  std::atomic<int> iconChanges{0}, driveErrors{0}, watchStops{0}, driveOKs{0}, mountChanges{0}, labelReads{0};
  bool watcherRuns = false;
  bool pendrixRuns = false;
};

class RecordingReceiver : public IDriveObjectEvent {
 public:
  void doev_getJovAttribute(const JOVPath&, const JOVFileAttribute&) override { Add("attribute"); }
  void doev_directoryChanged(const DirectoryChangedInfomation&) override { Add("changed"); }
  void doev_directoryUpdated(const DirectoryInformation&) override { Add("updated"); }
  void doev_directoryUpdatedList(const std::shared_ptr<DirectoryInformation>&, const JOVFilerFileListModel*) override {
    Add("updated list");
  }
  void doev_directoryUpdatedTree(const std::shared_ptr<DirectoryInformation>&, const JOVTreeView*) override {
    Add("updated tree");
  }
  void doev_fileWatchRestart(const std::u16string&, JOVUtil::Lock* lock) override {
    Add("restart");
    lock->unlock();
  }
  void doev_formatStart(bool recover, uint8_t minutes) override {
    Add("start " + std::to_string(recover) + " " + std::to_string(minutes));
  }
  void doev_formatProgress(uint8_t progress) override { Add("progress " + std::to_string(progress)); }
  void doev_formatEnd(uint32_t result) override {
    Add("end " + std::to_string(result));
    std::this_thread::sleep_for(endPause);
  }
  void doev_formatNotify(uint8_t minutes) override {
    Add("notify " + std::to_string(minutes));
    if (drive) drive->answerReconfirmFormat(confirm);
  }
  void doev_formatElapsedTime(uint32_t seconds) override { Add("elapsed " + std::to_string(seconds)); }
  void doev_reconfirmFormat() override { Add("reconfirm"); }
  void doev_finalizeStart(JOVUtil::Lock* lock) override {
    Add("finalize start");
    lock->unlock();
  }
  void doev_finalizeProgress(uint8_t progress) override { Add("finalize progress " + std::to_string(progress)); }
  void doev_finalizeEnd(uint32_t result) override { Add("finalize end " + std::to_string(result)); }

  // Waits (up to two minutes) until an event starting with `prefix` came; whether it did.
  bool WaitFor(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] {
      for (const auto& line : lines_) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines without the progress and elapsed-time ones.
  std::vector<std::string> Steps() {
    std::vector<std::string> steps;
    for (const auto& line : Lines()) {
      if (line.find("progress") == std::string::npos && line.rfind("elapsed", 0) != 0) steps.push_back(line);
    }
    return steps;
  }
  JOVDriveObject* drive = nullptr;
  bool confirm = true;
  // How long the format's end event holds its thread after it is recorded.
  std::chrono::milliseconds endPause{0};

 private:
  void Add(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace divar_testing
