// Non-cached reads of a file through YmfsNonCachedIo against the same transfers sent straight to the
// storage device: 1 GiB in 64 KiB reads from one disc of an emulated unit. The ratio of the two times
// is what the driver's road (run lookup, gate, statistics, completion) costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "drive/non_cached_io.h"
#include "structures/extent_map.h"
#include "support/driver_pool.h"
#include "testing/stand_ins.h"
#include "testing/drive_fixture.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kTransfer = 64 * 1024;
constexpr ULONG64 kFileBytes = 1ull << 30;
constexpr ULONG kTransfers = static_cast<ULONG>(kFileBytes / kTransfer);

// The drive road of the tests, set up once: a formatted rewritable disc in slot 0 and a 1 GiB file
// recorded on it from sector 0.
class Road : public DriveFixture {
 public:
  void TestBody() override {}
  void Up() {
    SetUp();
    RestartLog(1);
    KeInitializeMutex(&vcb_->HistogramMutex, 0);
    vcb_->LastReadOffset = -1;
    statistics_.assign(std::max(1u, std::thread::hardware_concurrency()), YMFS_STATISTICS{});
    vcb_->Statistics = statistics_.data();
    vcb_->StarvingTimeHistogram.Allocate(KPOOL_NONPAGED, 4 * 400, jov::PoolTag("MqTT"));
    vcb_->CompletionTimeHistogram.Allocate(KPOOL_NONPAGED, 4 * 400, jov::PoolTag("MqTT"));
    vcb_->TransferSizeHistogram.Allocate(KPOOL_NONPAGED, 4 * 128, jov::PoolTag("MqTT"));
    const std::string name = "bench";
    const auto path = jov::emu::CartridgePath(name);
    jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(0xE2), "SN-bench");
    {
      jov::emu::Cartridge cartridge(path);
      auto disc = cartridge.OpenDisc(0);
      disc->state().formatted = true;
      disc->Synchronize();
    }
    MakeUnitForCartridge(0, name, 10, 0, &drive_, &target_);
    vcb_->TargetDeviceObject = target_;
    vcb_->DriveType = 10;
    vcb_->MountInfo.MediumType = 0xE2;
    vcb_->TotalNumberOfDiscs = 12;
    vcb_->SlotNumber = vcb_->LastWrittenSlot = 0;
    vcb_->InternalEjectPrevented = TRUE;
    fcb_.Header.NodeTypeCode = YMFS_NTC_FCB;
    fcb_.Vcb = vcb_.get();
    YmfsMcbInitialize(&fcb_.ExtMcb, PagedPool);
    FsRtlInitializeLargeMcb(&vcb_->Metadata.MetadataMCB, PagedPool);
    YmfsMcbAddEntryWithSector(&fcb_.ExtMcb, 0, 0, static_cast<ULONG>(kFileBytes / kSector), YMD_AD_INTERPRET_ALLOC_REC,
                              0, 0);
    buffer_.resize(kTransfer);
    // The disc image's pages come into memory once, before either road is timed.
    for (ULONG i = 0; i < kTransfers; ++i) DirectRead(static_cast<LONGLONG>(i) * kTransfer);
    ClearJournal();
  }
  void Down() {
    YmfsMcbUninitialize(&fcb_.ExtMcb);
    FsRtlUninitializeLargeMcb(&vcb_->Metadata.MetadataMCB);
    for (KPooledBuffer* b : {&vcb_->StarvingTimeHistogram, &vcb_->CompletionTimeHistogram, &vcb_->TransferSizeHistogram})
      b->Free();
    TearDown();
  }

  // One synchronous 64 KiB read of the file through the driver, as the read dispatch hands it over.
  NTSTATUS DriverRead(LONGLONG offset) {
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(target_->StackSize + 1), FALSE);
    irp->Flags |= IRP_NOCACHE;
    irp->RequestorMode = KernelMode;
    irp->UserBuffer = buffer_.data();
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    IRP_CONTEXT context{};
    IO_CONTEXT io{};
    KeInitializeEvent(&io.CompletionEvent, NotificationEvent, FALSE);
    context.MajorFunction = IRP_MJ_READ;
    context.Vcb = vcb_.get();
    context.OriginatingIrp = irp;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    context.IoContext = &io;
    YmfsNonCachedIo(&context, irp, &fcb_, offset, kTransfer);
    const NTSTATUS status = irp->IoStatus.Status;
    if (irp->MdlAddress) IoFreeMdl(irp->MdlAddress);
    IoFreeIrp(irp);
    return status;
  }
  // The same transfer sent straight to the storage device.
  NTSTATUS DirectRead(LONGLONG offset) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, target_, buffer_.data(), kTransfer, &at, &event, &ioStatus);
    NTSTATUS status = IoCallDriver(target_, irp);
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      status = ioStatus.Status;
    }
    return status;
  }
  void ClearJournal() { drive_->ClearJournal(); }

 private:
  FCB fcb_{};
  std::vector<YMFS_STATISTICS> statistics_;
  std::vector<UCHAR> buffer_;
};

template <bool ThroughDriver>
void BM_Read1GiBIn64KiB(benchmark::State& state) {
  Road road;
  road.Up();
  for (auto _ : state) {
    for (ULONG i = 0; i < kTransfers; ++i) {
      const LONGLONG offset = static_cast<LONGLONG>(i) * kTransfer;
      const NTSTATUS status = ThroughDriver ? road.DriverRead(offset) : road.DirectRead(offset);
      if (!NT_SUCCESS(status)) {
        state.SkipWithError("read failed");
        break;
      }
    }
    state.PauseTiming();
    road.ClearJournal();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
  road.Down();
}
BENCHMARK_TEMPLATE(BM_Read1GiBIn64KiB, true)->Name("NonCachedIo/1GiB_64KiB")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Read1GiBIn64KiB, false)->Name("StorageDevice/1GiB_64KiB")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
