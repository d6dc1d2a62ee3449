// A window of every maintenance operation: it records each notification a body gives it, in order;
// and the fixture of the operation tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "OperationListeners.h"
#include "utility_machine.h"

namespace utility_test {

class OperationRecorder : public FormatListener,
                          public FinalizeListener,
                          public FirmUpdateListener,
                          public ClearAlarmListener,
                          public CMWriteListener,
                          public MediaCheckListener,
                          public RollbackListener,
                          public SalvageListener,
                          public DuplicateMediaListener,
                          public DuplicateMediaCloseListener,
                          public RecoveryFileListener {
 public:
  // "format 0", "progress format 25", "rebootwait", "cmwrite 0 E", "mediacheck 0 2", ...
  void notifyProgressFormat(uint8_t p) override { add("progress format " + std::to_string(p), false); }
  void notifyEndFormat(uint32_t r) override { add("format " + hex(r)); }
  void notifyProgressFinalize(uint8_t p) override { add("progress finalize " + std::to_string(p), false); }
  void notifyEndFinalize(uint32_t r) override { add("finalize " + hex(r)); }
  void notifyProgressFirmUpdate(uint8_t p) override { add("progress firmware " + std::to_string(p), false); }
  void notifyRebootWait() override { add("rebootwait", false); }
  void notifyEndFirmUpdate(uint32_t r) override { add("firmware " + hex(r)); }
  void notifyEndClearAlarm(uint32_t r) override { add("clearalarm " + hex(r)); }
  void notifyEndCMWrite(uint32_t r, WCHAR letter) override { add("cmwrite " + hex(r) + " " + char(letter)); }
  void notifyEndMediaCheck(uint32_t r, uint32_t verdict) override {
    add("mediacheck " + hex(r) + " " + std::to_string(verdict));
  }
  void notifyProgressRollback(uint8_t p) override { add("progress rollback " + std::to_string(p), false); }
  void notifyEndRollback(uint32_t r) override { add("rollback " + hex(r)); }
  void notifyProgressSalvage(uint8_t p) override { add("progress salvage " + std::to_string(p), false); }
  void notifyEndSalvage(uint32_t r) override { add("salvage " + hex(r)); }
  void notifyEndDuplicateMedia(uint32_t r) override {
    add("duplicate " + hex(r) + (watched_ ? " stored " + hex(*watched_) : ""));
  }
  void notifyEndCloseDuplicateMedia(uint32_t r) override { add("close " + hex(r)); }
  void notifyProgressRecoveryFile(uint8_t p) override { add("progress recovery " + std::to_string(p), false); }
  void notifyEndRecoveryFile(uint32_t r, const std::u16string& name) override {
    add("recovery " + hex(r) + " [" + jov::Utf16ToUtf8(name) + "]");
  }

  // The word the duplication stores its result in, read when its end comes.
  void watch(const uint32_t* word) { watched_ = word; }

  // The notifications other than progress, once `count` of them came (within two minutes).
  std::vector<std::string> ends(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::minutes(2), [&] { return ends_.size() >= count; });
    return ends_;
  }
  bool saw(const std::string& note) {
    std::lock_guard lock(mutex_);
    for (const auto& n : all_) {
      if (n == note) return true;
    }
    return false;
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  static std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
  }
  void add(const std::string& note, bool end = true) {
    std::lock_guard lock(mutex_);
    all_.push_back(note);
    if (end) ends_.push_back(note);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> all_;
  std::vector<std::string> ends_;
  const uint32_t* watched_ = nullptr;
};

// The machine of the operation tests: its windows' recorder and start event.
class OperationMachine : public UtilityMachine {
 protected:
  // The window's start event (auto-reset: each start takes the signal), ready at once.
  CEvent* Ready() {
    start_.SetEvent();
    return &start_;
  }

  // The operation-log lines of the log since `log` was made, once there are `count` of them (a body
  // writes its closing lines after its end notification).
  static std::vector<std::string> Lines(const utillib_test::LogTail& log, size_t count) {
    eventually([&] { return OperationLines(log.text()).size() >= count; });
    return OperationLines(log.text());
  }

  CEvent start_{FALSE, FALSE};
  OperationRecorder recorder_;
};

}  // namespace utility_test
