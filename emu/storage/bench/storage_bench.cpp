// Data path of the storage device: 1 GiB written and read back in 64 KiB read and write IRPs (built
// with IoBuildSynchronousFsdRequest and sent with IoCallDriver, as the file system sends them) to a
// device over an emulated unit, against plain pwrite/pread of the same bytes to a file on the same
// file system. Everything lives under TMPDIR and is removed after each run.
// The cost of one command: an INQUIRY sent straight to the unit, as a pass-through IRP to the
// device, and as the file system sends its commands (the IRP sent from a system work item while
// the caller waits).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "emu/cartridge.h"
#include "emu/write_enable.h"
#include "kernel/kernel.h"
#include "storage/control_codes.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "testsupport/temp_machine.h"

namespace {

using namespace jov;

constexpr ULONG kChunk = 64 * 1024;
constexpr size_t kTotal = size_t(1) << 30;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A storage device over a unit with a formatted, write-enabled rewritable disc.
class Machine {
 public:
  Machine() {
    emu::Cartridge::Create(emu::CartridgePath("bench"), *emu::FindMedium(0xE2), "BENCH");
    emu::UnitConfig config;
    config.name = "bench";
    config.driveType = 9;
    config.cartridge = "bench";
    config.slot = 0;
    auto unit = std::make_unique<storage::EmulatedUnit>(config);
    unit_ = unit.get();
    emu::EmulatedDrive& drive = unit->drive();
    Check(NT_SUCCESS(storage::CreateStorageDevice(std::move(unit), 0, &device_)));
    uint8_t ready[12] = {}, challenge[8] = {};
    drive.Execute({ready});
    uint8_t ask[12] = {0xC7};
    Check(drive.Execute({ask, emu::DataDirection::kIn, challenge}).Good());
    auto a = emu::WriteEnableAnswer(&challenge[4]);
    uint8_t enable[12] = {0xC8, 2, 0, 6, 0, 0, a[0], a[1], a[2], a[3]};
    Check(drive.Execute({enable}).Good());
    uint8_t format[12] = {0x04, 0x17}, list[12] = {0, 0xA0, 0, 8};
    Check(drive.Execute({format, emu::DataDirection::kOut, list, 180}).Good());
  }
  ~Machine() { storage::DeleteStorageDevice(device_); }

  emu::EmulatedDrive& drive() { return unit_->drive(); }
  PDEVICE_OBJECT device() { return device_; }

  // One INQUIRY as a pass-through IRP, on the calling thread.
  void Inquire() {
    uint8_t answer[36];
    SCSI_PASS_THROUGH_DIRECT block{};
    block.Length = sizeof block;
    block.CdbLength = 6;
    block.DataIn = 1;  // SCSI_IOCTL_DATA_IN
    block.DataTransferLength = sizeof answer;
    block.TimeOutValue = 10;
    block.DataBuffer = answer;
    block.Cdb[0] = 0x12;
    block.Cdb[4] = sizeof answer;
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_SCSI_PASS_THROUGH_DIRECT, device_, &block, sizeof block,
                                             &block, sizeof block, FALSE, &event, &iosb);
    NTSTATUS status = IoCallDriver(device_, irp);
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      status = iosb.Status;
    }
    Check(NT_SUCCESS(status) && block.ScsiStatus == 0);
  }

  void Send(UCHAR major, LONGLONG offset, std::vector<uint8_t>& data) {
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER start{.QuadPart = offset};
    PIRP irp = IoBuildSynchronousFsdRequest(major, device_, data.data(), ULONG(data.size()), &start, &event, &iosb);
    NTSTATUS status = IoCallDriver(device_, irp);
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      status = iosb.Status;
    }
    Check(NT_SUCCESS(status));
  }
  // Every 64 KiB of the gigabyte in order; writes end with a flush.
  void All(UCHAR major, std::vector<uint8_t>& data) {
    for (size_t offset = 0; offset < kTotal; offset += kChunk) Send(major, LONGLONG(offset), data);
    std::vector<uint8_t> none;
    if (major == IRP_MJ_WRITE) Send(IRP_MJ_FLUSH_BUFFERS, 0, none);
  }

 private:
  testing::TempMachine root_;
  PDEVICE_OBJECT device_ = nullptr;
  storage::EmulatedUnit* unit_ = nullptr;
};

std::vector<uint8_t> Chunk() {
  std::vector<uint8_t> data(kChunk);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
  return data;
}

void DeviceWrite(benchmark::State& state) {
  auto data = Chunk();
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = std::make_unique<Machine>();
    sync();
    state.ResumeTiming();
    machine->All(IRP_MJ_WRITE, data);
    state.PauseTiming();
    machine.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void DeviceRead(benchmark::State& state) {
  auto data = Chunk();
  Machine machine;
  machine.All(IRP_MJ_WRITE, data);
  for (auto _ : state) machine.All(IRP_MJ_READ, data);
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

// The plain figures: a sparse file of the disc's size, the same chunks at the same offsets.
int OpenPlain(const testing::TempDir& dir) {
  int fd = open((dir.path() / "plain.img").c_str(), O_RDWR | O_CREAT, 0600);
  Check(fd >= 0 && ftruncate(fd, off_t(emu::FindMedium(0xE2)->sectorsPerDisc) * emu::kSectorSize) == 0);
  return fd;
}

void PlainAll(int fd, bool write, std::vector<uint8_t>& data) {
  for (size_t offset = 0; offset < kTotal; offset += kChunk) {
    ssize_t done = write ? pwrite(fd, data.data(), kChunk, off_t(offset)) : pread(fd, data.data(), kChunk, off_t(offset));
    Check(done == ssize_t(kChunk));
    benchmark::DoNotOptimize(data.data());
  }
}

void PlainWrite(benchmark::State& state) {
  auto data = Chunk();
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testing::TempDir>();
    int fd = OpenPlain(*dir);
    sync();
    state.ResumeTiming();
    PlainAll(fd, true, data);
    state.PauseTiming();
    close(fd);
    dir.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void PlainRead(benchmark::State& state) {
  auto data = Chunk();
  testing::TempDir dir;
  int fd = OpenPlain(dir);
  PlainAll(fd, true, data);
  for (auto _ : state) PlainAll(fd, false, data);
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * kTotal));
}

void CommandDirect(benchmark::State& state) {
  Machine machine;
  uint8_t cdb[12] = {0x12, 0, 0, 0, 36}, answer[36];
  for (auto _ : state) Check(machine.drive().Execute({cdb, emu::DataDirection::kIn, answer}).Good());
}

void CommandThroughDevice(benchmark::State& state) {
  Machine machine;
  for (auto _ : state) machine.Inquire();
}

struct WorkItemCommand {
  Machine* machine;
  KEVENT done;
};

void CommandFromWorkItem(benchmark::State& state) {
  Machine machine;
  for (auto _ : state) {
    WorkItemCommand command{&machine, {}};
    KeInitializeEvent(&command.done, NotificationEvent, FALSE);
    PIO_WORKITEM item = IoAllocateWorkItem(machine.device());
    IoQueueWorkItem(
        item,
        [](PDEVICE_OBJECT, PVOID context) {
          auto* c = static_cast<WorkItemCommand*>(context);
          c->machine->Inquire();
          KeSetEvent(&c->done, IO_NO_INCREMENT, FALSE);
        },
        DelayedWorkQueue, &command);
    KeWaitForSingleObject(&command.done, Executive, KernelMode, FALSE, nullptr);
    IoFreeWorkItem(item);
  }
}

BENCHMARK(CommandDirect)->UseRealTime();
BENCHMARK(CommandThroughDevice)->UseRealTime();
BENCHMARK(CommandFromWorkItem)->UseRealTime();
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DeviceWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DeviceRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
