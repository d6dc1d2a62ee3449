// Several programs copy onto the cartridge at once through its one writer handler: four into folders
// of their own and two into the same folder. Every file is whole after a restart, and nothing
// deadlocks: a watchdog ends the programs after a generous while and fails the test.
#include <condition_variable>
#include <mutex>

#include "road_fixture.h"
#include "road_programs.h"

namespace {

using namespace writer_testing;

constexpr int kFilesEach = 4;

// Kills the given processes unless Done() comes within the time.
class Watchdog {
 public:
  Watchdog(std::vector<pid_t> pids, std::chrono::seconds limit)
      : thread_([this, pids, limit] {
          std::unique_lock lock(mutex_);
          if (done_.wait_for(lock, limit, [this] { return finished_; })) return;
          fired_ = true;
          for (pid_t pid : pids) kill(pid, SIGKILL);
        }) {}
  ~Watchdog() { Done(); }
  // The test is through; whether the watchdog had to end the programs.
  bool Done() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool fired_ = false;
  std::thread thread_;
};

class SeveralWriters : public RoadFixture {};

TEST_F(SeveralWriters, FourFoldersAndTwoCopiesIntoOneFolderAtOnce) {
  StartHandler();
  struct File {
    std::string path;  // on the volume, below its root
    size_t size;
    uint32_t seed;
  };
  std::vector<File> files;
  std::vector<Child> copies;
  std::vector<pid_t> pids{handler_};
  // Jobs 1-4 into d1..d4, jobs 5 and 6 into "shared"; sizes from a few KiB to a few hundred.
  for (uint32_t job = 1; job <= 6; ++job) {
    const std::string folder = job <= 4 ? "d" + std::to_string(job) : "shared";
    std::vector<std::string> args{"E:\\" + folder, "65536"};
    for (int i = 0; i < kFilesEach; ++i) {
      const std::string name = "j" + std::to_string(job) + "_" + std::to_string(i) + ".bin";
      const File file{folder + "\\" + name, 5000 + 90001 * static_cast<size_t>(i) + 777 * job, job * 100 + i};
      args.push_back(name + ":" + std::to_string(file.size) + ":" + std::to_string(file.seed));
      files.push_back(file);
    }
    copies.push_back(Child::Spawn(Bin("road_copy"), args));
    ASSERT_GT(copies.back().pid, 0);
    pids.push_back(copies.back().pid);
  }
  // A hang guard only: far beyond what the copies take on a loaded machine, inside the test's timeout.
  Watchdog watchdog(pids, std::chrono::seconds(600));
  for (Child& copy : copies) {
    std::string said;
    EXPECT_EQ(copy.Wait(&said), 0) << said;
    EXPECT_EQ(said.find("error"), std::string::npos) << said;
  }
  UnloadFilter();
  EXPECT_EQ(WaitHandler(), 0);
  EXPECT_FALSE(watchdog.Done()) << "the copies did not end within 600 s";
  HaltRoad();
  Boot();
  for (const File& file : files) {
    const auto bytes = Disc(jov::Utf8ToUtf16(file.path));
    EXPECT_TRUE(bytes == Pattern(file.size, file.seed)) << file.path << ": " << bytes.size() << " bytes";
  }
}

}  // namespace
