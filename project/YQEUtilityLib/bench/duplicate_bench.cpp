// Media duplication cartridge to cartridge (mode 0, from the file list to the flush, verification and
// close) of 1 GiB of mixed files, against `cp -a` of the same tree from the source cartridge's FUSE
// mount to the destination's, in the same run. One machine with two drive units: the source cartridge
// in F:, written first through the writer handler (400 small files in nested folders with non-ASCII
// names, an empty file, seven large files); a blank destination in E:, formatted when it mounts and
// served by the writer handler. The counter "ratio" of the duplication is cp's time over its own (aim
// >= 0.8). JOV_BENCH_MIB sets the size of each large file (144 MiB by default). The duplication's file
// work goes through a timing file operation: its counters give the seconds spent in each kind of call
// ("*_s") and the time of the copy loop with the flush and of the verification pass. Then one 32 MiB
// write of the file operation against the same bytes written through the mount.
// JOV_BENCH_PLAIN_CREATE=1 (an experiment, not the operation) creates the copies without the cartridge
// control option.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "DriveCtrl.h"
#include "Duplicate.h"
#include "FileOperationCallbackImpl.h"
#include "YQEUtilityLibImpl.h"
#include "host/fuse_bridge.h"
#include "machine/parity_cartridge.h"
#include "road_fixture.h"

namespace {

using YqeUtilityLib::YQEUtility;
namespace fs = std::filesystem;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "duplicate_bench: %s\n", what);
  std::abort();
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The file work of the duplication, timed by kind of call.
class TimedFiles : public YqeUtilityLib::FileOperationCallbackImpl {
 public:
  using Base = YqeUtilityLib::FileOperationCallbackImpl;
  enum Kind { kCreate, kOpen, kRead, kWrite, kClose, kTimes, kAttributes, kSize, kDirectory, kKinds };
  static constexpr const char* kNames[kKinds] = {"create_s",     "open_s", "read_s", "write_s",    "close_s",
                                                 "file_times_s", "attributes_s", "size_s", "directories_s"};

  double seconds[kKinds] = {};

 private:
  template <typename Call>
  auto timed(Kind kind, Call call) {
    const auto start = Clock::now();
    auto result = call();
    seconds[kind] += Since(start);
    return result;
  }
  // An experiment: JOV_BENCH_PLAIN_CREATE=1 creates the copies without the cartridge control option,
  // as ordinary files of the writer handler (as cp's are), not as its packed writes.
  const bool plainCreate_ = std::getenv("JOV_BENCH_PLAIN_CREATE") != nullptr;

 public:
  uint32_t open(const std::u16string& path, uint32_t type, HANDLE& handle) override {
    if (type == kCreateControlled && plainCreate_) type = kCreate;
    return timed(type <= 1 ? kCreate : kOpen, [&] { return Base::open(path, type, handle); });
  }
  bool write(HANDLE handle, uint32_t size, const void* buffer) override {
    return timed(kWrite, [&] { return Base::write(handle, size, buffer); });
  }
  bool read(HANDLE handle, uint32_t size, uint32_t& got, void* buffer) override {
    return timed(kRead, [&] { return Base::read(handle, size, got, buffer); });
  }
  void close(HANDLE handle) override {
    timed(kClose, [&] {
      Base::close(handle);
      return true;
    });
  }
  bool getFileSize(HANDLE handle, uint64_t& size) override {
    return timed(kSize, [&] { return Base::getFileSize(handle, size); });
  }
  bool getFileTime(HANDLE handle, FileTimes& times) override {
    return timed(kTimes, [&] { return Base::getFileTime(handle, times); });
  }
  bool setFileTime(HANDLE handle, const FileTimes& times) override {
    return timed(kTimes, [&] { return Base::setFileTime(handle, times); });
  }
  bool setFileAttribute(const std::u16string& path, uint32_t attributes) override {
    return timed(kAttributes, [&] { return Base::setFileAttribute(path, attributes); });
  }
  uint32_t createDirectory(const std::u16string& path) override {
    return timed(kDirectory, [&] { return Base::createDirectory(path); });
  }

};

// Marks the end of the copy loop and the flush: the first progress of the verification phase.
class Phases : public YQEUtility::DuplicateMediaCallback {
 public:
  void notifyProgress(const YQEUtility::DuplicateMediaProgress* progress) override {
    if ((progress->bytesDone >> 60) == 2 && !verifying) {
      verifying = true;
      verifyStart = Clock::now();
    }
  }
  bool isCancel() override { return false; }
  bool verifying = false;
  Clock::time_point verifyStart;
};

struct Entry {
  std::u16string path;  // below the root
  uint64_t size;
};

std::vector<Entry> SourceTree() {
  std::vector<Entry> tree;
  const std::u16string folders[] = {u"", u"docs", u"docs\\deep\\er", u"Ünïcødé 目录"};
  for (uint32_t i = 0; i < 400; ++i) {
    const std::u16string& folder = folders[i % 4];
    const std::string name = "f" + std::to_string(i) + (i % 7 == 0 ? ".txt" : ".bin");
    tree.push_back({(folder.empty() ? u"" : folder + u"\\") + std::u16string(name.begin(), name.end()),
                    1 + (i * 7919u) % 90000});
  }
  tree.push_back({u"empty.bin", 0});
  const char* mib = std::getenv("JOV_BENCH_MIB");
  const uint64_t large = uint64_t(mib ? std::atoi(mib) : 144) << 20;
  for (uint32_t i = 0; i < 7; ++i) tree.push_back({folders[i % 4] + (i % 4 ? u"\\" : u"") + u"large" + char16_t(u'0' + i) + u".bin", large});
  return tree;
}

class Machine : public writer_testing::RoadFixture {
 public:
  void TestBody() override {}
  void Up() {
    HostFixture::SetUp();
    PrepareRoadSettings();
    for (const char* name : {"src", "dst"})
      jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::FindMedium(0xE1), std::string("SN-") + name);
    // The source is written in E: through its writer handler, then moves to F: beside the destination.
    Units({"src"});
    BootRoad();
    StartHandler();
    WriteTree(u"E:\\");
    UnloadFilter();
    Check(WaitHandler() == 0, "the writer handler failed");
    HaltRoad();
    Units({"dst", "src"});
    BootRoad();
    StartHandler();
    bridge_ = std::make_unique<jov::host::FuseBridge>(*machineKernel_);
    Check(!bridge_->MountPoint("unit0").empty() && !bridge_->MountPoint("unit1").empty(), "no FUSE mounts");
  }
  void Down() {
    bridge_.reset();
    TearDown();
  }
  fs::path mount(const char* unit) { return bridge_->MountPoint(unit); }
  uint64_t bytes() const {
    uint64_t total = 0;
    for (const Entry& e : tree_) total += e.size;
    return total;
  }

 private:
  void Units(const std::vector<std::string>& cartridges) {
    for (size_t i = 0; i < cartridges.size(); ++i) {
      jov::emu::UnitConfig unit;
      unit.name = "unit" + std::to_string(i);
      unit.driveType = 8;
      unit.serial = "ZV00004" + std::to_string(i);
      unit.cartridge = cartridges[i];
      unit.slot = 0;
      jov::emu::WriteUnitConfig(unit);
    }
  }
  void WriteTree(const std::u16string& root) {
    for (const char16_t* folder : {u"docs", u"docs\\deep", u"docs\\deep\\er", u"Ünïcødé 目录"})
      Check(CreateDirectoryW((root + folder).c_str(), nullptr), "no folder");
    tree_ = SourceTree();
    uint32_t seed = 0;
    for (const Entry& e : tree_) {
      HANDLE file = CreateFileW((root + e.path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      Check(file != INVALID_HANDLE_VALUE, "no file");
      for (uint64_t at = 0; at < e.size;) {
        const utillib_test::Bytes chunk = writer_testing::Pattern(std::min<uint64_t>(e.size - at, 1 << 20), ++seed);
        DWORD written = 0;
        Check(::WriteFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) && written == chunk.size(),
              "a write failed");
        at += written;
      }
      CloseHandle(file);
    }
  }

  std::vector<Entry> tree_;
  std::unique_ptr<jov::host::FuseBridge> bridge_;
};

Machine* machine = nullptr;
double duplicateSeconds = 0;
int runs = 0;

void BM_DuplicateCartridgeToCartridge(benchmark::State& state) {
  using YqeUtilityLib::Duplicate;
  double seconds = 0;
  for (auto _ : state) {
    const std::u16string destination = u"E:\\d" + std::u16string(1, char16_t(u'0' + ++runs));
    Check(CreateDirectoryW(destination.c_str(), nullptr), "no destination folder");
    const auto start = std::chrono::steady_clock::now();
    YqeUtilityLib::YQEUtilityImpl utility(u"F:", nullptr);
    YQEUtility::DuplicateFileSummary summary;
    Check(utility.getFilesDuplicateMedia(u"\\", true, summary, true) == 0, "getFilesDuplicateMedia failed");
    bool rewritable = false;
    uint32_t check = 99;
    Check(utility.checkDuplicateMedia(Duplicate::JOV_DRIVE, destination, false, rewritable, check, nullptr) == 0 && check == 0,
          "checkDuplicateMedia refused");
    std::array<uint32_t, 8> counters{};
    std::vector<YQEUtility::DuplicateFileResult> results;
    TimedFiles files;
    Phases phases;
    const auto copyStart = Clock::now();
    Check(utility.doDuplicateMedia(1, 0, Duplicate::JOV_DRIVE, destination, counters, results, false, &phases, &files) == 0,
          "doDuplicateMedia failed");
    const auto copyEnd = Clock::now();
    Check(utility.closeDuplicateMedia(true, nullptr) == 0, "closeDuplicateMedia failed");
    seconds += Since(start);
    Check(counters[1] == summary.files && counters[1] > 0, "files were not copied");
    Check(phases.verifying, "no verification");
    for (int kind = 0; kind < TimedFiles::kKinds; ++kind) state.counters[TimedFiles::kNames[kind]] = files.seconds[kind];
    state.counters["copy_loop_and_flush_s"] = std::chrono::duration<double>(phases.verifyStart - copyStart).count();
    state.counters["verification_s"] = std::chrono::duration<double>(copyEnd - phases.verifyStart).count();
  }
  duplicateSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * machine->bytes());
}
BENCHMARK(BM_DuplicateCartridgeToCartridge)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The ratio is cp's own time over the duplication's; "ratio_with_flush" adds the flush of the
// destination volume that the duplication does after its copy loop (the flush request of drive control).
void BM_CpBetweenTheMounts(benchmark::State& state) {
  double seconds = 0, flush = 0;
  for (auto _ : state) {
    const fs::path copy = machine->mount("unit0") / ("c" + std::to_string(++runs));
    const std::string command = "cp -a '" + machine->mount("unit1").string() + "' '" + copy.string() + "'";
    const auto start = Clock::now();
    Check(std::system(command.c_str()) == 0, "cp -a failed");
    seconds += Since(start);
    const auto flushStart = Clock::now();
    YqeUtilityLib::DriveCtrl drive(u"E:", false);
    Check(drive.open() == 0 && drive.flushVolumeBuffers(), "the flush failed");
    flush += Since(flushStart);
  }
  const double n = static_cast<double>(state.iterations());
  const double mine = seconds / n;
  state.counters["flush_s"] = flush / n;
  if (duplicateSeconds > 0) state.counters["ratio"] = mine / duplicateSeconds;
  if (duplicateSeconds > 0) state.counters["ratio_with_flush"] = (seconds + flush) / n / duplicateSeconds;
  state.SetBytesProcessed(int64_t(state.iterations()) * machine->bytes());
}
BENCHMARK(BM_CpBetweenTheMounts)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// One 32 MiB write, as the duplication writes a piece of a large file: the library's file operation
// (WriteFile on a file created with the cartridge control option) against the same bytes written
// through the destination's mount in 128 KiB writes (as cp writes), each with its file's create and
// close. The ratio is the mount's time over the file operation's.
constexpr uint32_t kOneWrite = 32u << 20;
double oneWriteSeconds = 0;

void BM_OneWriteOf32MiB(benchmark::State& state) {
  const std::vector<uint8_t> data = writer_testing::Pattern(kOneWrite, 77);
  double seconds = 0;
  for (auto _ : state) {
    YqeUtilityLib::FileOperationCallbackImpl files;
    HANDLE file = INVALID_HANDLE_VALUE;
    const auto start = Clock::now();
    Check(files.open(u"E:\\w" + std::u16string(1, char16_t(u'0' + ++runs)), TimedFiles::kCreateControlled, file) == 0,
          "no file");
    Check(files.write(file, kOneWrite, data.data()), "the write failed");
    files.close(file);
    const double one = Since(start);
    state.SetIterationTime(one);
    seconds += one;
  }
  oneWriteSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * kOneWrite);
}
BENCHMARK(BM_OneWriteOf32MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_OneWriteOf32MiBThroughTheMount(benchmark::State& state) {
  constexpr size_t kPiece = 128 << 10;
  const std::vector<uint8_t> data = writer_testing::Pattern(kOneWrite, 77);
  double seconds = 0;
  for (auto _ : state) {
    const fs::path path = machine->mount("unit0") / ("m" + std::to_string(++runs));
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    Check(fd >= 0, "no file through the mount");
    for (size_t at = 0; at < kOneWrite; at += kPiece) {
      Check(::write(fd, data.data() + at, kPiece) == ssize_t{kPiece}, "a write failed");
    }
    Check(::close(fd) == 0, "the close failed");
    const double one = Since(start);
    state.SetIterationTime(one);
    seconds += one;
  }
  if (oneWriteSeconds > 0) state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / oneWriteSeconds;
  state.SetBytesProcessed(int64_t(state.iterations()) * kOneWrite);
}
BENCHMARK(BM_OneWriteOf32MiBThroughTheMount)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

// One machine for both: the source written before the first, the machine halted after the last.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Machine setup;
  machine = &setup;
  setup.Up();
  benchmark::RunSpecifiedBenchmarks();
  setup.Down();
  benchmark::Shutdown();
  machine = nullptr;
  return 0;
}
