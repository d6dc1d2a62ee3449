// The file-list export of a cartridge of 100,000 files in 2,000 folders (`JOVDriveObject::fileList`:
// the whole tree listed with the driver's hashes, then the file written) against
// `find <mount> -printf '%p,%s,%TY\n' > file` through the cartridge's FUSE mount, in the same run.
// Counters: the rows written, and the peak resident memory while the export or `find` ran (the
// export's is the whole benchmark process's, the machine and its FUSE side included, beside its
// resident memory before the export; `find`'s its own, by /usr/bin/time). The cartridge is laid once and kept under the build folder (bench-cache); later runs copy it.
// The mount's attributes live a second in the kernel: each round through the mount waits that out,
// untimed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "JOVDriveObject.h"
#include "bench_machine.h"
#include "host/fuse_bridge.h"
#include "testsupport/build_paths.h"
#include "base/text.h"
#include "laid_tree_cartridge.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kFolders = 2000;
constexpr uint32_t kFilesPerFolder = 50;
constexpr uint64_t kRows = 1 + kFolders + uint64_t{kFolders} * kFilesPerFolder;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "file_list_bench: %s\n", what);
  std::abort();
}

// The cartridge "wide" in the machine's store: copied from the cache, or laid and then cached.
void LayOutWideCartridge() {
  const fs::path cached = fs::path(jov::testing::BuildPath("bench-cache")) / "wide-2000x50-v1";
  const fs::path store = jov::emu::CartridgePath("wide");
  auto copy = [](const fs::path& from, const fs::path& to) {
    const std::string command = "cp -r --sparse=always '" + from.string() + "' '" + to.string() + "'";
    Check(std::system(command.c_str()) == 0, "cannot copy the cartridge");
  };
  if (fs::exists(cached)) {
    fs::create_directories(store.parent_path());
    copy(cached, store);
    return;
  }
  std::fprintf(stderr, "file_list_bench: laying the cartridge (once, cached in %s)\n", cached.c_str());
  // Folders "d0000"... of files "file00.dat"..., each file of its own size, day and MD5.
  LaidFolder root;
  char name[32];
  uint64_t n = 0;
  for (uint32_t d = 0; d < kFolders; ++d) {
    LaidFolder folder;
    std::snprintf(name, sizeof name, "d%04u", d);
    folder.name = jov::Utf8ToUtf16(name);
    for (uint32_t f = 0; f < kFilesPerFolder; ++f, ++n) {
      LaidFile file;
      std::snprintf(name, sizeof name, "file%02u.dat", f);
      file.name = jov::Utf8ToUtf16(name);
      file.size = 1 + n * 7919 % laid_tree::kLargestFile;
      file.md5.resize(16);
      for (size_t i = 0; i < file.md5.size(); ++i) file.md5[i] = static_cast<uint8_t>(n * 131 + i * 17);
      file.modified.month = static_cast<uint8_t>(1 + d % 12);
      file.modified.day = file.created.day = static_cast<uint8_t>(1 + n % 28);
      folder.files.push_back(std::move(file));
    }
    root.folders.push_back(std::move(folder));
  }
  MakeLaidTreeCartridge("wide", root, "WIDETREE");
  const fs::path laying = cached.string() + ".laying";
  fs::remove_all(laying);
  fs::create_directories(cached.parent_path());
  copy(store, laying);
  fs::rename(laying, cached);
}

class WideMachine {
 public:
  WideMachine()
      : machine_([] {
          LayOutWideCartridge();
          MakeUnit("unit0", "ZV000042", "wide");
        }),
        bridge_(machine_.kernel()) {
    Check(!bridge_.MountPoint("unit0").empty(), "no FUSE mount");
    drive_ = std::make_shared<JOVDriveObject>(u"E:", nullptr);
  }
  static WideMachine& Shared() {
    static WideMachine machine;
    return machine;
  }
  JOVDriveObject& drive() { return *drive_; }
  fs::path mounted() { return bridge_.MountPoint("unit0"); }
  // Ejects the cartridge and loads it again: the next request mounts the volume afresh, from the
  // FS-management cache the first mount filled.
  void Reload() {
    Check(machine_.kernel().EjectCartridge("unit0") == STATUS_SUCCESS, "the eject failed");
    bridge_.Refresh();
    std::string error;
    Check(machine_.kernel().LoadCartridge("unit0", "wide", &error) == STATUS_SUCCESS, "the load failed");
  }
  // The FS-management cache's files (the next mount reads the disc alone and fills it again), and
  // their bytes on the disk.
  void DropCache() {
    for (const auto& entry : fs::directory_iterator(machine_.root() / "c" / "fscache")) fs::remove_all(entry.path());
  }
  double CacheMiB() {
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(machine_.root() / "c" / "fscache")) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return static_cast<double>(bytes) / 1048576.0;
  }
  // Waits for the mount to serve the volume and lists its root.
  size_t MountAndListRoot() {
    bridge_.Refresh();
    Check(bridge_.Serving("unit0"), "the volume is not served");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mounted())) ++entries;
    return entries;
  }
  fs::path target(const char* name) const { return out_.path() / name; }

 private:
  BenchMachine machine_;
  jov::host::FuseBridge bridge_;
  std::shared_ptr<JOVDriveObject> drive_;
  jov::testing::TempDir out_;
};

// Lines of a UTF-16 LE file.
uint64_t Utf16Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  uint64_t lines = 0;
  char pair[2];
  while (in.read(pair, 2)) lines += pair[0] == '\n' && pair[1] == 0;
  return lines;
}

uint64_t Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  uint64_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// A size line of the process's status ("VmHWM:", the peak resident set since the last reset, or
// "VmRSS:"), in MiB; a reset starts a new peak.
double StatusMiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_FileListExport(benchmark::State& state) {
  auto& machine = WideMachine::Shared();
  const fs::path target = machine.target("list.csv");
  double peak = 0, before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    ResetPeak();
    before = StatusMiB("VmRSS:");
    state.ResumeTiming();
    Check(machine.drive().fileList(QString::fromStdString(target.string())), "the export failed");
    state.PauseTiming();
    peak = std::max(peak, StatusMiB("VmHWM:"));
    Check(Utf16Lines(target) == 1 + kRows, "the list misses rows");
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(kRows);
  state.counters["peak_MiB"] = peak;
  state.counters["before_MiB"] = before;
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(target)) / 1048576.0;
}
BENCHMARK(BM_FileListExport)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FindThroughTheMount(benchmark::State& state) {
  auto& machine = WideMachine::Shared();
  const fs::path target = machine.target("find.txt");
  const fs::path peak = machine.target("find.peak");
  const std::string command = "/usr/bin/time -f %M -o '" + peak.string() + "' find '" + machine.mounted().string() +
                              "' -printf '%p,%s,%TY\\n' > '" + target.string() + "'";
  for (auto _ : state) {
    Check(std::system(command.c_str()) == 0, "find failed");
    state.PauseTiming();
    Check(Lines(target) >= kRows, "find missed entries");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    state.ResumeTiming();
  }
  double kib = 0;
  std::ifstream(peak) >> kib;
  state.counters["rows"] = static_cast<double>(Lines(target));
  state.counters["peak_MiB"] = kib / 1024.0;
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(target)) / 1048576.0;
}
BENCHMARK(BM_FindThroughTheMount)->Unit(benchmark::kMillisecond)->Iterations(2);

// The mount of the 100,000-file volume after a reload (the cartridge out and in again), up to its
// root listed through the FUSE mount: with the FS-management cache an earlier mount filled (arg 1),
// and with the cache's files deleted before the load (arg 0).
void BM_MountAfterReload(benchmark::State& state) {
  auto& machine = WideMachine::Shared();
  for (auto _ : state) {
    state.PauseTiming();
    machine.Reload();
    if (state.range(0) == 0) machine.DropCache();
    state.ResumeTiming();
    Check(machine.MountAndListRoot() == kFolders, "the root misses folders");
  }
  state.counters["cache_MiB"] = machine.CacheMiB();
}
BENCHMARK(BM_MountAfterReload)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
