// Media duplication cartridge to cartridge (mode 0, from the file list to the flush, verification and
// close) of 1 GiB of mixed files, against `cp -a` of the same tree from the source cartridge's FUSE
// mount to the destination's, in the same run. One machine with two drive units: the source cartridge
// in F:, written first through the writer handler (400 small files in nested folders with non-ASCII
// names, an empty file, seven large files); a blank destination in E:, formatted when it mounts and
// served by the writer handler. The counter "ratio" of the duplication is cp's time over its own (aim
// >= 0.8). JOV_BENCH_MIB sets the size of each large file (144 MiB by default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "Duplicate.h"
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

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
    Check(utility.doDuplicateMedia(1, 0, Duplicate::JOV_DRIVE, destination, counters, results, false, nullptr, nullptr) == 0,
          "doDuplicateMedia failed");
    Check(utility.closeDuplicateMedia(true, nullptr) == 0, "closeDuplicateMedia failed");
    seconds += Since(start);
    Check(counters[1] == summary.files && counters[1] > 0, "files were not copied");
  }
  duplicateSeconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * machine->bytes());
}
BENCHMARK(BM_DuplicateCartridgeToCartridge)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_CpBetweenTheMounts(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    const fs::path copy = machine->mount("unit0") / ("c" + std::to_string(++runs));
    const std::string command = "cp -a '" + machine->mount("unit1").string() + "' '" + copy.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    Check(std::system(command.c_str()) == 0, "cp -a failed");
    seconds += Since(start);
  }
  const double mine = seconds / static_cast<double>(state.iterations());
  if (duplicateSeconds > 0) state.counters["ratio"] = mine / duplicateSeconds;
  state.SetBytesProcessed(int64_t(state.iterations()) * machine->bytes());
}
BENCHMARK(BM_CpBetweenTheMounts)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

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
