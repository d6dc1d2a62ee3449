// Data-path cost of the emulated unit: 1 GiB written and read back in 64 KiB commands, through
// WRITE(10)/READ(10) CDBs and through the block path (also with a synchronisation per 32 MiB, as
// the writer sends them), against plain pwrite/pread of the same bytes on the same file system. The files live under TMPDIR and are removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "emu/cartridge.h"
#include "emu/drive.h"
#include "emu/write_enable.h"
#include "testsupport/temp_machine.h"

namespace {

using namespace jov::emu;

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kTotal = size_t(1) << 30;
constexpr uint16_t kSectorsPerChunk = kChunk / kSectorSize;

// A unit with a freshly formatted rewritable disc, write-enabled.
class Bench {
 public:
  Bench() {
    Cartridge::Create(CartridgePath("bench"), *FindMedium(0xE2), "BENCH");
    drive_ = std::make_unique<EmulatedDrive>(UnitConfig{"bench", 8, "", "", "bench", -1});
    std::vector<uint8_t> none, ch(8), list = {0, 0xA0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0};
    Send({0x03}, DataDirection::kNone, none);
    Send({0xC7}, DataDirection::kIn, ch);
    auto a = WriteEnableAnswer(&ch[4]);
    Send({0xC8, 2, 0, 6, 0, 0, a[0], a[1], a[2], a[3]}, DataDirection::kNone, none);
    if (!Send({0x04, 0x17}, DataDirection::kOut, list).Good()) std::abort();
  }
  ScsiResult Send(std::vector<uint8_t> cdb, DataDirection dir, std::vector<uint8_t>& data) {
    cdb.resize(12, 0);
    return drive_->Execute(ScsiRequest{cdb, dir, data, 180});
  }
  ScsiResult Transfer(uint8_t op, uint32_t lba, std::vector<uint8_t>& data) {
    return Send({op, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                 uint8_t(kSectorsPerChunk >> 8), uint8_t(kSectorsPerChunk)},
                op == 0x28 ? DataDirection::kIn : DataDirection::kOut, data);
  }
  EmulatedDrive& drive() { return *drive_; }

 private:
  jov::testing::TempMachine machine_;
  std::unique_ptr<EmulatedDrive> drive_;
};

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> data(kChunk);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  return data;
}

// kSyncedBlock: the block path with a SYNCHRONIZE CACHE after every 32 MiB, as the writer confirms.
enum class Path { kCdb, kBlock, kSyncedBlock };
constexpr size_t kSyncEvery = size_t(32) << 20;

// Every 64 KiB of the gigabyte, in order; writes end with SYNCHRONIZE CACHE.
void TransferAll(Bench& b, Path path, bool write, std::vector<uint8_t>& data) {
  std::vector<uint8_t> none;
  for (size_t off = 0; off < kTotal; off += kChunk) {
    uint32_t lba = uint32_t(off / kSectorSize);
    ScsiResult r = path == Path::kCdb ? b.Transfer(write ? 0x2A : 0x28, lba, data)
                   : write            ? b.drive().WriteBlocks(lba, data)
                                      : b.drive().ReadBlocks(lba, data);
    if (!r.Good()) std::abort();
    benchmark::DoNotOptimize(data.data());
    if (write && path == Path::kSyncedBlock && (off + kChunk) % kSyncEvery == 0) {
      if (!b.Send({0x35}, DataDirection::kNone, none).Good()) std::abort();
    }
  }
  if (write) b.Send({0x35}, DataDirection::kNone, none);
}

void UnitWrite(benchmark::State& state, Path path) {
  auto data = Pattern();
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Bench>();
    sync();  // start every run with no dirty pages of the previous ones
    state.ResumeTiming();
    TransferAll(*b, path, true, data);
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void UnitRead(benchmark::State& state, Path path) {
  auto data = Pattern();
  Bench b;
  TransferAll(b, path, true, data);
  for (auto _ : state) TransferAll(b, path, false, data);
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

// The same bytes with pwrite and pread on a sparse file of the disc's size.
void PlainWrite(benchmark::State& state) {
  auto data = Pattern();
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<jov::testing::TempDir>();
    int fd = open((dir->path() / "plain.img").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, off_t(FindMedium(0xE2)->sectorsPerDisc) * kSectorSize) != 0) std::abort();
    sync();
    state.ResumeTiming();
    for (size_t off = 0; off < kTotal; off += kChunk) {
      if (pwrite(fd, data.data(), kChunk, off_t(off)) != ssize_t(kChunk)) std::abort();
    }
    state.PauseTiming();
    close(fd);
    dir.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void PlainRead(benchmark::State& state) {
  auto data = Pattern();
  jov::testing::TempDir dir;
  int fd = open((dir.path() / "plain.img").c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) std::abort();
  for (size_t off = 0; off < kTotal; off += kChunk) {
    if (pwrite(fd, data.data(), kChunk, off_t(off)) != ssize_t(kChunk)) std::abort();
  }
  for (auto _ : state) {
    for (size_t off = 0; off < kTotal; off += kChunk) {
      if (pread(fd, data.data(), kChunk, off_t(off)) != ssize_t(kChunk)) std::abort();
      benchmark::DoNotOptimize(data.data());
    }
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(UnitWrite, cdb, Path::kCdb)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(UnitWrite, block, Path::kBlock)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(UnitWrite, synced_block, Path::kSyncedBlock)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(UnitRead, cdb, Path::kCdb)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(UnitRead, block, Path::kBlock)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
