// Directory listing end to end: a directory of kEntries files on a formatted cartridge in an emulated
// unit, listed by the real driver through ZwQueryDirectoryFile (class 37, 64 KiB buffers); against
// readdir of a local folder of as many files. The first run mounts the volume, opens the directory
// and lists it; the warm runs open and list it again. Everything lives under TMPDIR.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/road_machine.h"

namespace {

using formatted::Bytes;

// Each file's entry takes a sector of the metadata file, which lies twice on the emulated disc and
// again in the FS-management cache.
constexpr uint32_t kEntries = 100000;
constexpr ULONG kBuffer = 64 * 1024;
// Metadata sectors: the directory's entry, its identifiers, then one entry per file.
constexpr uint32_t kDirRsn = 6, kFidsRsn = 8;

std::u16string NameOf(uint32_t i) {
  char text[16];
  std::snprintf(text, sizeof(text), "f%06u.dat", i);
  return jov::Utf8ToUtf16(text);
}

double MaxRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void LayCartridge(jov::emu::Cartridge& cartridge) {
  // The identifiers first, to know where the files' entries start.
  size_t fidBytes = formatted::ParentFid(formatted::kRootRsn, kFidsRsn).size();
  for (uint32_t i = 0; i < kEntries; ++i) fidBytes += formatted::NamedFid(NameOf(i), 0, 0).size();
  const uint32_t fidSectors = static_cast<uint32_t>((fidBytes + 2047) / 2048);
  const uint32_t firstEntry = kFidsRsn + fidSectors;
  Bytes fids = formatted::ParentFid(formatted::kRootRsn, kFidsRsn);
  fids.reserve(fidBytes);
  for (uint32_t i = 0; i < kEntries; ++i) {
    const Bytes fid = formatted::NamedFid(NameOf(i), firstEntry + i, 100 + i, 0, kFidsRsn);
    fids.insert(fids.end(), fid.begin(), fid.end());
  }

  formatted::Volume volume;
  volume.metaSectors = (firstEntry + kEntries + 31) / 32 * 32;
  volume.mirrorRun = volume.mainRun + volume.metaSectors;
  auto sectors = volume.Sectors();
  const Bytes rootFids = formatted::Concat({formatted::ParentFid(formatted::kRootRsn, formatted::kRootFidsRsn),
                                            formatted::NamedFid(u"many", kDirRsn, 20, formatted::kCharDirectory,
                                                                formatted::kRootFidsRsn)});
  tree::PutMeta(sectors, volume, formatted::kRootRsn,
                tree::DirectoryEntry(rootFids, formatted::kRootFidsRsn, 0).Build(formatted::kRootRsn));
  tree::PutMeta(sectors, volume, formatted::kRootFidsRsn, rootFids);
  tree::PutMeta(sectors, volume, kDirRsn, tree::DirectoryEntry(fids, kFidsRsn, 20).Build(kDirRsn));
  for (uint32_t s = 0; s < fidSectors; ++s) {
    Bytes sector(fids.begin() + s * 2048, fids.begin() + std::min<size_t>(fids.size(), (s + 1) * 2048));
    tree::PutMeta(sectors, volume, kFidsRsn + s, sector);
  }
  for (uint32_t i = 0; i < kEntries; ++i) {
    tree::PutMeta(sectors, volume, firstEntry + i, tree::DataEntry(0, 100 + i, {}).Build(firstEntry + i));
  }
  formatted::LayCartridge(cartridge, volume,
                          formatted::FormatRecord(formatted::kPartitionStart + formatted::kMetaFeRsn, 0), sectors);
}

// Lists the directory handle to its end; the number of names.
size_t ListAll(HANDLE handle, std::vector<uint8_t>& buffer) {
  size_t names = 0;
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = ZwQueryDirectoryFile(handle, nullptr, nullptr, nullptr, &iosb, buffer.data(), kBuffer,
                                                 FileIdBothDirectoryInformation, FALSE, nullptr, first);
    if (status == STATUS_NO_MORE_FILES) return names;
    BenchCheck(status == STATUS_SUCCESS);
    for (ULONG at = 0;;) {
      ++names;
      ULONG next;
      std::memcpy(&next, buffer.data() + at, sizeof(next));
      if (!next) break;
      at += next;
    }
  }
}

std::unique_ptr<RoadMachine> g_machine;

// The first run: the mount of the volume, the first open of the directory and its listing.
void BM_DriverFirstOpenAndListing(benchmark::State& state) {
  std::vector<uint8_t> buffer(kBuffer);
  for (auto _ : state) {
    // One driver per process: the first run is the first mount.
    state.PauseTiming();
    BenchCheck(!g_machine);
    g_machine = std::make_unique<RoadMachine>(LayCartridge);
    state.ResumeTiming();
    HANDLE handle = g_machine->Open(u"\\??\\E:\\many", FILE_DIRECTORY_FILE);
    BenchCheck(ListAll(handle, buffer) == kEntries + 2);
    ZwClose(handle);
  }
  state.counters["maxrss_MiB"] = MaxRssMiB();
}
BENCHMARK(BM_DriverFirstOpenAndListing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DriverWarmListing(benchmark::State& state) {
  if (!g_machine) g_machine = std::make_unique<RoadMachine>(LayCartridge);
  std::vector<uint8_t> buffer(kBuffer);
  for (auto _ : state) {
    HANDLE handle = g_machine->Open(u"\\??\\E:\\many", FILE_DIRECTORY_FILE);
    BenchCheck(ListAll(handle, buffer) == kEntries + 2);
    ZwClose(handle);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntries));
  state.counters["maxrss_MiB"] = MaxRssMiB();
}
BENCHMARK(BM_DriverWarmListing)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ReaddirLocalFolder(benchmark::State& state) {
  jov::testing::TempDir dir;
  for (uint32_t i = 0; i < kEntries; ++i) {
    const std::string path = (dir.path() / jov::Utf16ToUtf8(NameOf(i))).string();
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    BenchCheck(fd >= 0);
    close(fd);
  }
  for (auto _ : state) {
    DIR* folder = opendir(dir.path().c_str());
    BenchCheck(folder != nullptr);
    size_t names = 0;
    while (readdir(folder)) ++names;
    closedir(folder);
    BenchCheck(names == kEntries + 2);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_ReaddirLocalFolder)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RoadMachine::Main(argc, argv, [] { return g_machine.get(); });
}
