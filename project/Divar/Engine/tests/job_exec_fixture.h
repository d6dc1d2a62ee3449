// What the execution's tests put around a JobExec: a job manager that records the notifications, a
// drive interface with hooks (faults and random delays) over the direct implementation, and a
// cartridge drive object whose answers the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "JobExec.h"
#include "LibDriveImpl.h"

namespace jobexec_testing {

class RecordingManager : public JobExecNotify {
 public:
  void notifyJobGroupStatusChange(JobExec&, const JobGroupPtr&) override { ++groupStatus; }
  void notifyJobStatusChange(JobExec&, const JobGroupPtr&, const JobPtr&) override { ++jobStatus; }
  void notifyJobProgress(JobExec&, const JobGroupPtr&, const JobPtr&) override { ++progress; }
  void notifyJobsExecStatusChange(JobExec&, const JobGroupPtr&, const JobList& jobs) override {
    std::lock_guard<std::mutex> guard(mutex);
    lists.push_back(jobs.size());
  }
  void addCreatedFile(const std::u16string& path) override {
    std::lock_guard<std::mutex> guard(mutex);
    created.push_back(path);
  }
  void notifyJobExecVerify(JobExec&, const JobGroupPtr&, const JobList& matched, const JobList& checked) override {
    std::lock_guard<std::mutex> guard(mutex);
    verifyBatches.push_back(matched.size() + checked.size());
  }
  void notifyJobGroupCompleted(JobExec& exec) override {
    elapsedAtCompletion = exec.group()->getElapsed();
    ++completed;
  }
  void notifyJGCartridgeSpanning(JobExec&, const JobGroupPtr&) override { ++spanning; }
  // Answers as the user would: confirmAnswer, after onConfirm (which may swap the cartridge).
  void requestCartridgeConfirm(CartridgeConfirm& request) override {
    ++confirms;
    if (onConfirm) onConfirm(request);
    request.cancelled = !confirmAnswer;
    request.wait.unlock();
  }
  void requestLockErrorDialog() override { ++lockErrors; }

  std::atomic<int> groupStatus{0}, jobStatus{0}, progress{0};
  std::atomic<int> completed{0}, spanning{0}, confirms{0}, lockErrors{0};
  std::atomic<uint64_t> elapsedAtCompletion{0};  // the group's elapsed time when its completion came
  bool confirmAnswer = false;
  std::function<void(CartridgeConfirm&)> onConfirm;
  std::mutex mutex;
  std::vector<size_t> lists;
  std::vector<size_t> verifyBatches;
  std::vector<std::u16string> created;
};

// The direct implementation with a hook before reads, writes and opens; a hook that returns a value
// answers in place of the real call.
class HookedDrive : public LibDriveImpl {
 public:
  std::function<std::optional<OpenStatus>(const std::u16string&, OpenType)> onOpen;
  std::function<std::optional<bool>(uint32_t call)> onRead;
  std::function<std::optional<WriteStatus>(uint32_t call)> onWrite;
  bool randomDelays = false;

  OpenStatus openFile(const std::u16string& path, OpenType type, std::optional<FileControlOption> option,
                      HANDLE* file) override {
    if (onOpen) {
      if (auto answer = onOpen(path, type)) return *answer;
    }
    return LibDriveImpl::openFile(path, type, option, file);
  }
  bool readFile(HANDLE* file, uint32_t count, uint32_t& read, void* buffer) override {
    delay();
    const uint32_t call = ++reads;
    if (onRead) {
      if (auto answer = onRead(call)) return *answer;
    }
    return LibDriveImpl::readFile(file, count, read, buffer);
  }
  WriteStatus writeFile(HANDLE* file, uint32_t count, const void* buffer) override {
    delay();
    const uint32_t call = ++writes;
    if (onWrite) {
      if (auto answer = onWrite(call)) return *answer;
    }
    return LibDriveImpl::writeFile(file, count, buffer);
  }

  std::atomic<uint32_t> reads{0}, writes{0};

 private:
  void delay() {
    if (!randomDelays) return;
    thread_local std::mt19937 random(std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
  }
};

class StandInDrive : public JobDriveObject {
 public:
  std::u16string getDriveName() const override { return u"E:"; }
  bool getMountInformation(MountInformation& information) override {
    information.mounted = mounted;
    information.mediaType = mediaType;
    information.maxFiles = maxFiles;
    return mountQuery;
  }
  bool getFileCount(uint32_t& count) override {
    count = files;
    return fileCountQuery;
  }
  bool getCapacityBytes(uint64_t& total, uint64_t& freeBytes) override {
    total = capacity;
    freeBytes = free;
    return capacityQuery;
  }
  bool commitNewTrackIfRequired(uint64_t) override {
    ++commits;
    return true;
  }
  bool getPolicy(WritePolicy& result) override {
    result = policy;
    return true;
  }
  CartridgeGeometry getGeometry() const override { return {2048, 2048}; }
  bool lockDrive() override {
    if (!lockFree) return false;
    ++locks;
    return true;
  }
  bool unlockDrive() override {
    --locks;
    return true;
  }
  bool checkCartridge(const QString& expected, bool& same) override {
    same = expected == medium;
    return true;
  }
  bool prepareExclusiveAccess(bool& exclusiveFailed) override {
    exclusiveFailed = false;
    ++exclusive;
    return true;
  }
  bool releaseExclusiveAccess() override {
    --exclusive;
    return true;
  }
  void flushVolumeBuffers() override { ++flushes; }
  bool getDiscUsageInformation(LibDriveIf::RWKFS_DISC_USAGE_INFORMATION& usage) override {
    usage = discUsage;
    return true;
  }

  std::atomic<bool> mounted{true};
  uint32_t mediaType = 1;
  LibDriveIf::RWKFS_DISC_USAGE_INFORMATION discUsage{};
  bool lockFree = true;
  QString medium = QStringLiteral("SN-1");
  WritePolicy policy;
  std::atomic<int> locks{0}, exclusive{0}, flushes{0};
  bool mountQuery = true, fileCountQuery = true, capacityQuery = true;
  uint32_t files = 0, maxFiles = 100000;
  uint64_t capacity = 1ull << 40, free = 1ull << 40;
  int commits = 0;
};

// Bytes of a file of `size` bytes, different for each seed.
inline std::vector<char> pattern(size_t size, uint32_t seed) {
  std::vector<char> data(size);
  std::mt19937 random(seed);
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<char>& data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The digest `md5sum` prints for a file.
inline std::string md5sum(const std::filesystem::path& path) {
  const std::string command = "md5sum '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<md5sum failed>";
  char line[512] = {};
  const bool got = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return got ? std::string(line).substr(0, 32) : "<no output>";
}

}  // namespace jobexec_testing
