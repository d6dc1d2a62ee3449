// The transfer list of a local tree of 100,000 files in 5,000 folders built by the job manager for a
// cartridge destination (walk, naming rule and sizes on the cartridge) against
// `find <tree> -printf '%s\n' > /dev/null` over the same tree, in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "JOVDriveObject.h"
#include "JOVExplorerEngineImpl.h"
#include "JobManager.h"
#include "LibDriveImpl.h"
#include "base/dos_path.h"
#include "bench_machine.h"

namespace {

constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

class Drives : public LibCallback {
 public:
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& root) override { return root == u"E:" ? drive : nullptr; }
  std::shared_ptr<JOVDriveObject> drive;
};

class EndWait : public IJobManagerEvent {
 public:
  void jmev_getTransferInfoEnd(const TransferInfo& info, const TransferStatus& status) override {
    std::lock_guard lock(mutex_);
    files = info.files_.size();
    ok = status.status_ == TransferStatus::T_OK;
    done = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done; });
    done = false;
  }
  size_t files = 0;
  bool ok = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done = false;
};

class TreeMachine {
 public:
  TreeMachine()
      : machine_([] {
          MakeFilesCartridge("c0");
          MakeUnit("unit0", "ZV000040", "c0");
        }) {
    // 50 top folders of 100 folders, 20 small files in each.
    for (int i = 0; i < kFolders; ++i) {
      const auto folder = tree_.path() / "tree" / ("d" + std::to_string(i / 100)) / ("e" + std::to_string(i));
      std::filesystem::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(folder / ("file" + std::to_string(f) + ".dat")) << f;
    }
    jov::SetDriveRoot(u'L', tree_.path());
    drives_.drive = std::make_shared<JOVDriveObject>(u"E:", nullptr, std::make_unique<LibDriveImpl>());
    manager_ = std::make_shared<JobManager>(&drives_, JOVExplorerMasterSetting{}, nullptr);
    manager_->setEventHandler(&end_);
  }
  ~TreeMachine() { jov::SetDriveRoot(u'L', {}); }
  static TreeMachine& Shared() {
    static TreeMachine machine;
    return machine;
  }
  void build() {
    TransferInfo info;
    manager_->getTransferInfo(std::make_shared<std::vector<std::u16string>>(1, u"L:\\tree"), u"E:\\", info);
    end_.wait();
    manager_->waitTransferInfoThread();
    Check(end_.ok && end_.files == static_cast<size_t>(kFolders) * kFilesPerFolder);
  }
  std::string tree() const { return (tree_.path() / "tree").string(); }

 private:
  BenchMachine machine_;
  jov::testing::TempDir tree_;
  Drives drives_;
  EndWait end_;
  std::shared_ptr<JobManager> manager_;
};

void BM_TransferListOfALocalTree(benchmark::State& state) {
  auto& machine = TreeMachine::Shared();
  for (auto _ : state) machine.build();
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_TransferListOfALocalTree)->Unit(benchmark::kMillisecond);

void BM_FindOfTheSameTree(benchmark::State& state) {
  auto& machine = TreeMachine::Shared();
  const std::string command = "find '" + machine.tree() + "' -printf '%s\\n' > /dev/null";
  for (auto _ : state) Check(std::system(command.c_str()) == 0);
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_FindOfTheSameTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
