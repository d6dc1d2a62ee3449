// The driver's sector transfers on the real road: 1 GiB written with YmfsPerformDiskVerifyWrite in
// 32-sector requests (each with its disc-change step under the drive-command mutex) to a storage device
// over an emulated unit, and read back with YmfsPerformDiskRead in the same requests; against plain
// pwrite/pread of the same bytes in 64 KiB pieces to a file on the same file system; both write passes
// end synchronised (SYNCHRONIZE CACHE, fsync). Compare the two
// times of one run. Everything lives under TMPDIR and is removed after each run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "drive/drive_medium.h"
#include "emu/cartridge.h"
#include "emu/write_enable.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "testing/stand_ins_dispatch.h"
#include "testsupport/temp_machine.h"

namespace {

constexpr ULONG kRequestSectors = 32;
constexpr size_t kRequestBytes = kRequestSectors * 2048;
constexpr size_t kTotal = size_t(1) << 30;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A volume over a unit with a formatted, write-enabled rewritable disc in slot 0.
class Volume {
 public:
  Volume() {
    jov::emu::Cartridge::Create(jov::emu::CartridgePath("bench"), *jov::emu::FindMedium(0xE2), "BENCH");
    jov::emu::UnitConfig config;
    config.name = "bench";
    config.driveType = 9;
    config.cartridge = "bench";
    config.slot = 0;
    auto unit = std::make_unique<jov::storage::EmulatedUnit>(config);
    jov::emu::EmulatedDrive& drive = unit->drive();
    Check(NT_SUCCESS(jov::storage::CreateStorageDevice(std::move(unit), 0, &device_)));
    uint8_t ready[12] = {}, challenge[8] = {};
    drive.Execute({ready});
    uint8_t ask[12] = {0xC7};
    Check(drive.Execute({ask, jov::emu::DataDirection::kIn, challenge}).Good());
    auto a = jov::emu::WriteEnableAnswer(&challenge[4]);
    uint8_t enable[12] = {0xC8, 2, 0, 6, 0, 0, a[0], a[1], a[2], a[3]};
    Check(drive.Execute({enable}).Good());
    uint8_t format[12] = {0x04, 0x17}, list[12] = {0, 0xA0, 0, 8};
    Check(drive.Execute({format, jov::emu::DataDirection::kOut, list, 180}).Good());

    vcb_ = std::make_unique<VCB>();
    for (PKMUTEX m : {&vcb_->DriveCommandMutex, &vcb_->CMCacheMutex, &vcb_->EjectPreventionMutex,
                      &vcb_->WriteEnableMutex, &vcb_->WriteErrorMutex}) {
      KeInitializeMutex(m, 0);
    }
    ExInitializeResourceLite(&vcb_->DriveIoResource);
    vcb_->VcbCondition = VcbGood;
    vcb_->TargetDeviceObject = device_;
    vcb_->DriveType = 9;
    vcb_->MountInfo.MediumType = 0xE2;
    vcb_->IsREMedium = TRUE;
    vcb_->VerifyOnWrite = TRUE;  // the drive verifies every write itself
    vcb_->TotalNumberOfDiscs = 1;
    vcb_->VolumeSizeRecognized = TRUE;
    irpContext_.Vcb = vcb_.get();
  }
  ~Volume() {
    ExDeleteResourceLite(&vcb_->DriveIoResource);
    jov::storage::DeleteStorageDevice(device_);
  }

  void WriteAll(std::vector<uint8_t>& data) {
    for (size_t offset = 0; offset < kTotal; offset += kRequestBytes) {
      Check(NT_SUCCESS(YmfsPerformDiskVerifyWrite(&irpContext_, vcb_.get(), 0, data.data(),
                                                  static_cast<ULONG>(offset / 2048), kRequestSectors,
                                                  kRequestSectors, TRUE, FALSE)));
    }
    // The writes end with the drive's cache synchronised, as the plain writes end with fsync.
    Check(NT_SUCCESS(YmfsSyncDriveCache(&irpContext_, vcb_.get(), 0)));
  }
  void ReadAll(std::vector<uint8_t>& data) {
    for (size_t offset = 0; offset < kTotal; offset += kRequestBytes) {
      Check(NT_SUCCESS(YmfsPerformDiskRead(&irpContext_, vcb_.get(), 0, data.data(), static_cast<ULONG>(offset / 2048),
                                           kRequestSectors, TRUE, 0, FALSE)));
    }
  }

 private:
  jov::testing::TempMachine root_;
  PDEVICE_OBJECT device_ = nullptr;
  std::unique_ptr<VCB> vcb_;
  IRP_CONTEXT irpContext_{};
};

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> data(kRequestBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  return data;
}

void BM_DriverVerifiedWriteThenRead1GiB(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern();
  for (auto _ : state) {
    state.PauseTiming();
    auto volume = std::make_unique<Volume>();
    state.ResumeTiming();
    volume->WriteAll(data);
    volume->ReadAll(data);
    state.PauseTiming();
    volume.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kTotal));
}
BENCHMARK(BM_DriverVerifiedWriteThenRead1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlainPwriteThenPread1GiB(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern();
  for (auto _ : state) {
    state.PauseTiming();
    jov::testing::TempMachine root;
    const std::string path = (root.root() / "plain").string();
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    Check(fd >= 0);
    state.ResumeTiming();
    for (size_t offset = 0; offset < kTotal; offset += kRequestBytes) {
      Check(pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(data.size()));
    }
    Check(fsync(fd) == 0);
    for (size_t offset = 0; offset < kTotal; offset += kRequestBytes) {
      Check(pread(fd, data.data(), data.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(data.size()));
    }
    state.PauseTiming();
    close(fd);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kTotal));
}
BENCHMARK(BM_PlainPwriteThenPread1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
