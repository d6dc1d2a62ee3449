// Non-cached reads and writes of file ranges over the real road: the file's extent map, the run lists,
// the gate in front of the drive, the real disc change, the storage device and an emulated unit whose
// cartridge holds the file's data on several discs. Also the non-aligned and embedded-data reads.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "base/time.h"
#include "drive/non_cached_io.h"
#include "kernel/seh.h"
#include "structures/extent_map.h"
#include "structures/ymfs_procs.h"
#include "support/driver_pool.h"
#include "testing/stand_ins.h"
#include "testing/drive_fixture.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kRub = 32 * kSector;  // a run of the map: one recording unit block
constexpr uint8_t kRead12 = 0xA8;
constexpr uint8_t kWrite12 = 0xAA;
constexpr uint8_t kLoad = 0xA6;
constexpr ULONG kIoContextTag = jov::PoolTag("MqIo");

// The byte at a disc position: differs between slots and sectors, so that a byte out of place shows.
UCHAR Pattern(ULONG slot, ULONG64 diskByte) { return static_cast<UCHAR>(slot * 37 + diskByte / 7 + diskByte % 251); }

// A piece of the file: file sector, disc sector, sectors, slot, AD type.
struct Piece {
  ULONG vsn, lsn, sectors, slot;
  ULONG adType = YMD_AD_INTERPRET_ALLOC_REC;
};

struct Completion {
  KEVENT done;
};

// Marks the end of an asynchronous request; the test frees the IRP.
NTSTATUS TestRequestDone(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(&static_cast<Completion*>(Context)->done, IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

namespace {

class NonCachedIoTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(3);
    ResetStandIns();
    jov::kernel::TakeHardErrors();
    KeInitializeMutex(&vcb_->HistogramMutex, 0);
    vcb_->LastReadOffset = -1;
    statistics_.assign(std::max(1u, std::thread::hardware_concurrency()), YMFS_STATISTICS{});
    vcb_->Statistics = statistics_.data();
    vcb_->StarvingTimeHistogram.Allocate(KPOOL_NONPAGED, 4 * 400, jov::PoolTag("MqTT"));
    vcb_->CompletionTimeHistogram.Allocate(KPOOL_NONPAGED, 4 * 400, jov::PoolTag("MqTT"));
    vcb_->TransferSizeHistogram.Allocate(KPOOL_NONPAGED, 4 * 128, jov::PoolTag("MqTT"));
    fcb_.Header.NodeTypeCode = YMFS_NTC_FCB;
    fcb_.Vcb = vcb_.get();
    // The file "file.dat" in the directory "\\dir": its path is made from their names.
    dir_.Header.NodeTypeCode = YMFS_NTC_DCB;
    dir_.Vcb = vcb_.get();
    dir_.FullFileName = {static_cast<USHORT>(dirName_.size() * 2), static_cast<USHORT>(dirName_.size() * 2),
                         dirName_.data()};
    fcb_.ParentDcb = &dir_;
    fcb_.ExactCaseLongName = {static_cast<USHORT>(leafName_.size() * 2), static_cast<USHORT>(leafName_.size() * 2),
                              leafName_.data()};
    YmfsMcbInitialize(&fcb_.ExtMcb, PagedPool);
    FsRtlInitializeLargeMcb(&vcb_->Metadata.MetadataMCB, PagedPool);
  }
  void TearDown() override {
    YmfsMcbUninitialize(&fcb_.ExtMcb);
    FsRtlUninitializeLargeMcb(&vcb_->Metadata.MetadataMCB);
    for (KPooledBuffer* buffer :
         {&vcb_->StarvingTimeHistogram, &vcb_->CompletionTimeHistogram, &vcb_->TransferSizeHistogram}) {
      buffer->Free();
    }
    DriveFixture::TearDown();
  }

  // A cartridge of formatted rewritable discs whose slots 0-4 carry the pattern on their first `sectors` sectors,
  // in a unit with slot 0 in the drive; the last written disc is `lastWritten`.
  void MakeCartridge(ULONG lastWritten = 2, uint32_t sectors = 1024) {
    const std::string name = "c" + std::to_string(made_);
    const auto path = jov::emu::CartridgePath(name);
    jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(0xE2), "SN-" + name);
    {
      jov::emu::Cartridge cartridge(path);
      for (uint32_t slot = 0; slot < 5; ++slot) {
        auto disc = cartridge.OpenDisc(slot);
        std::vector<uint8_t> bytes(static_cast<size_t>(sectors) * kSector);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Pattern(slot, i);
        disc->state().formatted = true;
        ASSERT_TRUE(disc->WriteSectors(0, bytes));
        ASSERT_TRUE(disc->Synchronize());
      }
    }
    // A unit that records this cartridge's rewritable discs.
    MakeUnitForCartridge(made_++, name, 10, 0, &drive_, &target_);
    vcb_->TargetDeviceObject = target_;
    vcb_->DriveType = 10;
    vcb_->MountInfo.MediumType = 0xE2;
    vcb_->TotalNumberOfDiscs = 12;
    vcb_->SlotNumber = 0;
    vcb_->LastWrittenSlot = lastWritten;
    vcb_->InternalEjectPrevented = TRUE;  // the volume's first-write eject lock is not under test here
    ticks_.assign(6, 0);
    vcb_->DscChngWtchTick = ticks_.data();
    vcb_->DscChngWtchSmpls = 10;
    vcb_->DscChngWtchSteps = 6;
    drive_->ClearJournal();
  }


  // Loads the disc of the slot and formats it again, so that it takes writes.
  void FormatOnSlot(ULONG slot) {
    const UCHAR load[12] = {kLoad, 0, 0, 0, 0x03, 0, 0, 0, static_cast<UCHAR>(slot)};
    ASSERT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, load, sizeof(load), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0,
                                 360, nullptr, nullptr),
              STATUS_SUCCESS);
    vcb_->SlotNumber = slot;
    FormatRewritable();
  }

  void MapFile(const std::vector<Piece>& runs) {
    for (const Piece& r : runs) {
      ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb_.ExtMcb, r.vsn, r.lsn, r.sectors, r.adType, r.slot, 0));
    }
  }
  // The file's bytes as the discs hold them (zeros for runs that are not recorded).
  std::vector<UCHAR> Expected(const std::vector<Piece>& runs, ULONG64 from, ULONG length) {
    std::vector<UCHAR> bytes(length);
    for (ULONG i = 0; i < length; ++i) {
      const ULONG64 fileByte = from + i;
      for (const Piece& r : runs) {
        const ULONG64 start = static_cast<ULONG64>(r.vsn) * kSector;
        if (fileByte < start || fileByte >= start + static_cast<ULONG64>(r.sectors) * kSector) continue;
        bytes[i] = r.adType == YMD_AD_INTERPRET_ALLOC_REC
                       ? Pattern(r.slot, static_cast<ULONG64>(r.lsn) * kSector + (fileByte - start))
                       : 0;
      }
    }
    return bytes;
  }

  // A request as the read or write dispatch hands it over: the file system's own stack location is
  // current, above it a location whose completion routine tells the test the request ended.
  struct Request {
    PIRP irp;
    IRP_CONTEXT irpContext{};
    IO_CONTEXT stackContext{};
    Completion completion;
  };
  std::unique_ptr<Request> NewRequest(UCHAR major, std::vector<UCHAR>& buffer, bool synchronous) {
    auto request = std::make_unique<Request>();
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(target_->StackSize + 2), FALSE);
    irp->Flags |= IRP_NOCACHE;
    irp->RequestorMode = KernelMode;
    irp->UserBuffer = buffer.data();
    KeInitializeEvent(&request->completion.done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, TestRequestDone, &request->completion, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->MajorFunction = major;
    request->irp = irp;
    request->irpContext.MajorFunction = major;
    request->irpContext.Vcb = vcb_.get();
    request->irpContext.OriginatingIrp = irp;
    if (synchronous) {
      request->irpContext.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
      KeInitializeEvent(&request->stackContext.CompletionEvent, NotificationEvent, FALSE);
      request->irpContext.IoContext = &request->stackContext;
    } else {
      auto context = static_cast<PIO_CONTEXT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_CONTEXT), kIoContextTag));
      RtlZeroMemory(context, sizeof(*context));
      context->Async.RequestLength = static_cast<ULONG>(buffer.size());
      request->irpContext.IoContext = context;
    }
    return request;
  }
  void FreeRequest(Request& request) {
    if (request.irp->MdlAddress) IoFreeMdl(request.irp->MdlAddress);
    IoFreeIrp(request.irp);
  }

  struct Outcome {
    NTSTATUS returned = STATUS_SUCCESS;  // or the status raised
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
  };
  Outcome Io(UCHAR major, std::vector<UCHAR>& buffer, LONGLONG offset, bool synchronous = true) {
    auto request = NewRequest(major, buffer, synchronous);
    Outcome outcome;
    try {
      outcome.returned = YmfsNonCachedIo(&request->irpContext, request->irp, &fcb_, offset,
                                         static_cast<ULONG>(buffer.size()));
    } catch (const jov::NtException& e) {
      outcome.returned = e.Code();
      if (!synchronous) ExFreePoolWithTag(request->irpContext.IoContext, kIoContextTag);
      FreeRequest(*request);
      return outcome;
    }
    if (outcome.returned == STATUS_PENDING) {
      KeWaitForSingleObject(&request->completion.done, Executive, KernelMode, FALSE, nullptr);
    }
    outcome.status = request->irp->IoStatus.Status;
    outcome.information = request->irp->IoStatus.Information;
    FreeRequest(*request);
    return outcome;
  }
  // A read through one of the routines of non-aligned and embedded data (synchronous requests only).
  Outcome SyncRead(void (*routine)(PIRP_CONTEXT, PIRP, PFCB, LONGLONG, ULONG), std::vector<UCHAR>& buffer,
                   LONGLONG offset) {
    auto request = NewRequest(IRP_MJ_READ, buffer, true);
    Outcome outcome;
    try {
      routine(&request->irpContext, request->irp, &fcb_, offset, static_cast<ULONG>(buffer.size()));
    } catch (const jov::NtException& e) {
      outcome.returned = e.Code();
    }
    outcome.status = request->irp->IoStatus.Status;
    outcome.information = request->irp->IoStatus.Information;
    FreeRequest(*request);
    return outcome;
  }

  std::vector<std::pair<uint8_t, int>> CommandsWithSlot() const {
    std::vector<std::pair<uint8_t, int>> commands;
    for (const auto& entry : Journal()) {
      if (entry.opcode() == kRead12 || entry.opcode() == kWrite12 || entry.opcode() == kLoad) {
        commands.emplace_back(entry.opcode(), entry.slot);
      }
    }
    return commands;
  }
  // The sector reads the unit received, in order: (first sector, sectors).
  std::vector<std::pair<ULONG, ULONG>> ReadSectors() const {
    std::vector<std::pair<ULONG, ULONG>> reads;
    for (const auto& entry : Journal()) {
      if (entry.opcode() == kRead12) reads.emplace_back(YmfsGetBe32(&entry.cdb[2]), YmfsGetBe32(&entry.cdb[6]));
    }
    return reads;
  }
  size_t Count(uint8_t opcode) const {
    size_t n = 0;
    for (const auto& entry : Journal()) n += entry.opcode() == opcode;
    return n;
  }
  ULONG StatisticsSum(ULONG FAT_STATISTICS::* field) const {
    ULONG sum = 0;
    for (const auto& s : statistics_) sum += s.Fat.*field;
    return sum;
  }

  std::u16string name_ = u"\\dir\\file.dat";
  std::u16string dirName_ = u"\\dir";
  std::u16string leafName_ = u"file.dat";
  FCB dir_{};
  FCB fcb_{};
  std::vector<YMFS_STATISTICS> statistics_;
  std::vector<ULONG64> ticks_;
};

TEST_F(NonCachedIoTest, ReadAcrossSlotsIsAStrideSentOneRunAtATime) {
  MakeCartridge();
  const std::vector<Piece> runs = {{0, 64, 32, 2}, {32, 256, 32, 2}, {64, 128, 32, 3}};
  MapFile(runs);
  for (const bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
    // The previous read left slot 0 at sector 96: that block is read again before the drive leaves it.
    vcb_->LastReadOffset = 96 * kSector;
    vcb_->LastReadLength = kRub;
    drive_->ClearJournal();
    std::vector<UCHAR> buffer(3 * kRub, 0xEE);
    const Outcome outcome = Io(IRP_MJ_READ, buffer, 0, synchronous);
    EXPECT_EQ(outcome.returned, synchronous ? STATUS_SUCCESS : STATUS_PENDING);
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(outcome.information, buffer.size());
    EXPECT_EQ(buffer, Expected(runs, 0, static_cast<ULONG>(buffer.size())));
    // The read-stride read of the block the previous read ended in, then the file's runs.
    EXPECT_EQ(ReadSectors(), (std::vector<std::pair<ULONG, ULONG>>{{96, 32}, {64, 32}, {256, 32}, {128, 32}}));
    const std::vector<std::pair<uint8_t, int>> expected = {
        {kRead12, 0}, {kLoad, 2}, {kRead12, 2}, {kRead12, 2}, {kLoad, 3}, {kRead12, 3}};
    EXPECT_EQ(CommandsWithSlot(), expected);
    EXPECT_EQ(vcb_->LastReadOffset, 128 * kSector);
    EXPECT_EQ(vcb_->LastReadLength, kRub);
    // Back on slot 0 for the next round.
    vcb_->SlotNumber = 0;
    const UCHAR load[12] = {kLoad, 0, 0, 0, 0x03};
    ASSERT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, load, sizeof(load), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0,
                                 360, nullptr, nullptr),
              STATUS_SUCCESS);
  }
  EXPECT_EQ(StatisticsSum(&FAT_STATISTICS::NonCachedReads), 2u);
  EXPECT_EQ(StatisticsSum(&FAT_STATISTICS::NonCachedReadBytes), 2 * 3 * kRub);
}

TEST_F(NonCachedIoTest, NoStrideReadWhenTheSlotStaysOrNothingWasReadBefore) {
  MakeCartridge();
  const std::vector<Piece> runs = {{0, 0, 32, 0}, {32, 512, 32, 0}};
  MapFile(runs);
  struct Case {
    const char* name;
    LONGLONG lastRead;
  };
  for (const Case& c : {Case{"same slot", 96 * kSector}, Case{"nothing read before", -1}}) {
    SCOPED_TRACE(c.name);
    vcb_->LastReadOffset = c.lastRead;
    vcb_->LastReadLength = kRub;
    drive_->ClearJournal();
    std::vector<UCHAR> buffer(2 * kRub);
    const Outcome outcome = Io(IRP_MJ_READ, buffer, 0);
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(buffer, Expected(runs, 0, static_cast<ULONG>(buffer.size())));
    EXPECT_EQ(Count(kLoad), 0u);
    // The file's runs only: no read-stride read.
    EXPECT_EQ(ReadSectors(), (std::vector<std::pair<ULONG, ULONG>>{{0, 32}, {512, 32}}));
  }
}

TEST_F(NonCachedIoTest, SevenRunsComeFromBothLookupsAndSparsePartsReadAsZeros) {
  MakeCartridge();
  std::vector<Piece> runs;
  for (ULONG i = 0; i < 7; ++i) runs.push_back({i * 32, 640 - i * 64, 32, 1});
  runs[5].adType = YMD_AD_INTERPRET_ALLOC_NOREC;  // placed but never written
  MapFile(runs);
  std::vector<UCHAR> buffer(7 * kRub - kSector, 0xEE);
  const Outcome outcome = Io(IRP_MJ_READ, buffer, 0);
  EXPECT_EQ(outcome.status, STATUS_SUCCESS);
  EXPECT_EQ(buffer, Expected(runs, 0, static_cast<ULONG>(buffer.size())));
  EXPECT_EQ(Count(kRead12), 6u);  // the unrecorded sixth run sends nothing
  EXPECT_EQ(Count(kLoad), 1u);
}

TEST_F(NonCachedIoTest, SingleRunReadsAndTheirStatistics) {
  MakeCartridge();
  const std::vector<Piece> runs = {{0, 64, 32, 0}, {32, 0, 32, 0, YMD_AD_INTERPRET_ALLOC_NOREC}};
  MapFile(runs);
  vcb_->PerformanceCheck.Enabled = TRUE;
  for (const bool synchronous : {true, false}) {
    std::vector<UCHAR> buffer(kRub);
    EXPECT_EQ(Io(IRP_MJ_READ, buffer, 0, synchronous).status, STATUS_SUCCESS);
    EXPECT_EQ(buffer, Expected(runs, 0, kRub));
    std::vector<UCHAR> sparse(kRub, 0xEE);
    EXPECT_EQ(Io(IRP_MJ_READ, sparse, kRub, synchronous).status, STATUS_SUCCESS);
    EXPECT_EQ(sparse, std::vector<UCHAR>(kRub, 0));
  }
  EXPECT_EQ(Count(kRead12), 2u);
  EXPECT_EQ(StatisticsSum(&FAT_STATISTICS::NonCachedDiskReads), 4u);
  EXPECT_EQ(vcb_->PerformanceCheck.TotalIssues, 4u);
  EXPECT_EQ(vcb_->PerformanceCheck.TotalBytes, 4ull * kRub);
  EXPECT_EQ(static_cast<PULONG>(vcb_->TransferSizeHistogram.Buffer)[16], 4u);
  EXPECT_EQ(vcb_->PerformanceCheck.OutstandingCount, 0);
}

TEST_F(NonCachedIoTest, WritesReachTheLastWrittenDiscAndAFailedWriteStopsTheNext) {
  MakeCartridge(2);
  FormatOnSlot(2);
  const std::vector<Piece> runs = {{0, 64, 32, 2}, {32, 128, 32, 2}};
  MapFile(runs);
  std::vector<UCHAR> data(2 * kRub);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UCHAR>(i * 13);
  std::vector<UCHAR> copy = data;
  ASSERT_EQ(Io(IRP_MJ_WRITE, copy, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(Count(kWrite12), 2u);
  std::vector<UCHAR> back(2 * kRub);
  ASSERT_EQ(Io(IRP_MJ_READ, back, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(back, data);

  // An earlier write failed: writes fail with its status, without reaching the drive, until the drive
  // cache is synchronised; reads go on.
  vcb_->WriteErrorStatus = STATUS_IO_DEVICE_ERROR;
  drive_->ClearJournal();
  for (const size_t length : {size_t{kRub}, size_t{2 * kRub}}) {
    std::vector<UCHAR> again(length);
    EXPECT_EQ(Io(IRP_MJ_WRITE, again, 0).returned, STATUS_IO_DEVICE_ERROR);
  }
  EXPECT_EQ(Count(kWrite12), 0u);
  EXPECT_EQ(Io(IRP_MJ_READ, back, 0).status, STATUS_SUCCESS);
  vcb_->WriteErrorStatus = STATUS_SUCCESS;
  copy = data;
  EXPECT_EQ(Io(IRP_MJ_WRITE, copy, 0).status, STATUS_SUCCESS);
}

TEST_F(NonCachedIoTest, WritesOffTheLastWrittenDiscOrToUnrecordedPlacesAreRefused) {
  MakeCartridge(2);
  FormatOnSlot(2);
  struct Case {
    const char* name;
    std::vector<Piece> runs;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"another disc", {{0, 64, 32, 3}}, STATUS_MEDIA_WRITE_PROTECTED},
      {"another disc in a later run", {{0, 64, 32, 2}, {32, 128, 32, 3}}, STATUS_MEDIA_WRITE_PROTECTED},
      {"unrecordable place", {{0, 0x40000000, 32, 2}}, STATUS_FILE_CORRUPT_ERROR},
      {"unrecordable place in a later run", {{0, 64, 32, 2}, {32, 0x40000000, 32, 2}}, STATUS_FILE_CORRUPT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YmfsMcbTruncate(&fcb_.ExtMcb, 0, 0);
    MapFile(c.runs);
    drive_->ClearJournal();
    std::vector<UCHAR> data(c.runs.size() * kRub, 0x77);
    EXPECT_EQ(Io(IRP_MJ_WRITE, data, 0).returned, c.status);
    EXPECT_EQ(Count(kWrite12), 0u);
  }
}

TEST_F(NonCachedIoTest, AFailureForALaterRunLeavesNoIrpInFlight) {
  MakeCartridge(2);
  FormatOnSlot(2);
  std::vector<Piece> runs;
  for (ULONG i = 0; i < 5; ++i) runs.push_back({i * 32, 64 + i * 64, 32, 2});
  MapFile(runs);
  // Time runs backwards, so that every run's write enabling is due; the third run's is refused by the
  // drive, both times it is tried (the first enabling of the volume takes three commands).
  int64_t now = jov::Clock::SystemTime();
  jov::Clock::SetSystemTimeSource([&now] { return now -= 10; });
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kSense;
  fault.opcode = 0xC8;
  fault.skip = 3;
  fault.times = 2;
  fault.sense = {0x05, 0x24, 0x00};
  drive_->AddFault(fault);
  for (const bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
    std::vector<UCHAR> data(5 * kRub, 0x42);
    const Outcome outcome = Io(IRP_MJ_WRITE, data, 0, synchronous);
    EXPECT_FALSE(NT_SUCCESS(outcome.returned));
    EXPECT_EQ(Count(kWrite12), 2u);
    drive_->ClearJournal();
    // Writes are enabled now: each run's enabling takes one command.
    fault.skip = 2;
    drive_->AddFault(fault);
  }
  jov::Clock::SetSystemTimeSource(nullptr);
}

TEST_F(NonCachedIoTest, ARangeTheMapDoesNotCoverPopsUpTheCorruptFile) {
  MakeCartridge();
  MapFile({{0, 64, 32, 0}});
  std::vector<UCHAR> buffer(2 * kRub);
  EXPECT_EQ(Io(IRP_MJ_READ, buffer, 0).returned, STATUS_FILE_CORRUPT_ERROR);
  std::vector<UCHAR> past(kRub);
  EXPECT_EQ(Io(IRP_MJ_READ, past, 4 * kRub).returned, STATUS_FILE_CORRUPT_ERROR);
  std::vector<std::pair<NTSTATUS, std::u16string>> raised;
  for (const auto& error : jov::kernel::TakeHardErrors()) raised.emplace_back(error.status, error.text);
  EXPECT_EQ(raised, (std::vector<std::pair<NTSTATUS, std::u16string>>{{STATUS_FILE_CORRUPT_ERROR, name_},
                                                                       {STATUS_FILE_CORRUPT_ERROR, name_}}));
  EXPECT_TRUE(Journal().empty());
}

TEST_F(NonCachedIoTest, NonAlignedReadsCopyFromWholeSectors) {
  MakeCartridge();
  const std::vector<Piece> runs = {{0, 64, 32, 0}, {32, 256, 32, 0}};
  MapFile(runs);
  struct Case {
    LONGLONG offset;
    ULONG length;
    size_t reads;  // whole-sector transfers sent to the drive
  };
  const Case cases[] = {
      {10, 100, 1},                   // one sector through the bounce buffer
      {1000, 4000, 3},                // head, tail, and the middle sector through the non-cached I/O
      {2048, 100, 1},                 // a sector start off a 64 KiB boundary still goes through the bounce buffer
      {0, 5000, 2},                   // aligned head: the tail sector, then the middle
      {kRub - 1000, 3000, 2},         // across the two runs: head and tail only
      {kRub - 2048, 2048 + 10, 2},    // an aligned end of the first run, the tail in the second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    drive_->ClearJournal();
    std::vector<UCHAR> buffer(c.length, 0xEE);
    const Outcome outcome = SyncRead(YmfsNonCachedNonAlignedRead, buffer, c.offset);
    EXPECT_EQ(outcome.returned, STATUS_SUCCESS);
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_EQ(outcome.information, c.length);
    EXPECT_EQ(buffer, Expected(runs, c.offset, c.length));
    EXPECT_EQ(Count(kRead12), c.reads);
  }
}

TEST_F(NonCachedIoTest, AFailedHeadReadEndsTheNonAlignedRead) {
  MakeCartridge();
  MapFile({{0, 64, 32, 0}});
  // The sector that holds the start of the range cannot be read.
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kReadError;
  fault.lba = 64;
  fault.count = 1;
  fault.times = -1;
  drive_->AddFault(fault);
  std::vector<UCHAR> buffer(5000);
  const Outcome outcome = SyncRead(YmfsNonCachedNonAlignedRead, buffer, 1000);
  EXPECT_EQ(outcome.returned, STATUS_SUCCESS);
  EXPECT_FALSE(NT_SUCCESS(outcome.status));
  EXPECT_EQ(outcome.information, 0u);
  EXPECT_EQ(Count(kRead12), 1u);
}

TEST_F(NonCachedIoTest, EmbeddedDataComeFromTheEntryOnTheLastWrittenDisc) {
  MakeCartridge(2);
  // The metadata partition's sector 5 lies at sector 300 of the disc.
  ASSERT_TRUE(FsRtlAddLargeMcbEntry(&vcb_->Metadata.MetadataMCB, 0, 295, 64));
  fcb_.FeRsn = 5;
  fcb_.FeSize = 2048;
  fcb_.AdsOffset = 216;
  MapFile({{0, 64, 32, 3}});
  // A read of slot 3 leaves that disc in the drive.
  std::vector<UCHAR> before(kRub);
  ASSERT_EQ(Io(IRP_MJ_READ, before, 0).status, STATUS_SUCCESS);
  ASSERT_EQ(vcb_->SlotNumber, 3u);
  vcb_->LastReadOffset = -1;

  std::vector<UCHAR> buffer(100, 0xEE);
  const Outcome outcome = SyncRead(YmfsNonCachedInlineExtRead, buffer, 10);
  EXPECT_EQ(outcome.status, STATUS_SUCCESS);
  EXPECT_EQ(outcome.information, 100u);
  std::vector<UCHAR> expected(100);
  for (ULONG i = 0; i < 100; ++i) expected[i] = Pattern(2, 300ull * kSector + 216 + 10 + i);
  EXPECT_EQ(buffer, expected);
  EXPECT_EQ(vcb_->SlotNumber, 2u);

  // Sizes from the medium that would copy from outside the entry are refused.
  struct Case {
    const char* name;
    ULONG feSize;
    USHORT adsOffset;
    LONGLONG offset;
    ULONG length;
  };
  const Case cases[] = {
      {"past the entry", 2048, 216, 1800, 100},
      {"offset beyond the entry", 2048, 2100, 0, 10},
      {"no entry", 0, 0, 0, 10},
      {"entry size past any block", 0x7FFFFFFF, 216, 0, 10},
      {"negative offset", 2048, 216, -300, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fcb_.FeSize = c.feSize;
    fcb_.AdsOffset = c.adsOffset;
    drive_->ClearJournal();
    std::vector<UCHAR> out(c.length);
    EXPECT_EQ(SyncRead(YmfsNonCachedInlineExtRead, out, c.offset).returned, STATUS_FILE_CORRUPT_ERROR);
    EXPECT_TRUE(Journal().empty());
  }
}

TEST_F(NonCachedIoTest, WriterRequestsAreTheWritersUserControlCodes) {
  struct Case {
    UCHAR major, minor;
    ULONG code;
    BOOLEAN writer;
  };
  const Case cases[] = {
      {IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST, 0x9345F, TRUE},
      {IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST, 0x9B64F, TRUE},
      {IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST, 0x93427, TRUE},
      {IRP_MJ_FILE_SYSTEM_CONTROL, 0x04, 0x9345F, FALSE},  // the same code as an internal request
      {IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST, 0x90018, FALSE},
      {IRP_MJ_DEVICE_CONTROL, 0, 0x9345F, FALSE},
  };
  for (const Case& c : cases) {
    IO_STACK_LOCATION stack{};
    stack.MajorFunction = c.major;
    stack.MinorFunction = c.minor;
    stack.Parameters.FileSystemControl.FsControlCode = c.code;
    EXPECT_EQ(YmfsIsWriterFsControlRequest(&irpContext_, &stack, vcb_.get()), c.writer) << std::hex << c.code;
  }
}

}  // namespace
