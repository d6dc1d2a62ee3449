// Allocation-type change before a write: places for sparse runs, recorded parts, zero fills of partial
// sectors, rollback, the track limit and the damaged track.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "structures/alloc_type.h"
#include "testing/extent_test_support.h"
#include "testing/fcb_tree_fixture.h"

// The zero fills made through the cache manager's copy.
namespace {
std::vector<std::pair<LONGLONG, ULONG>> g_zeroFills;  // offset, length
}  // namespace

// Records the zero fills. Stands in for CcCopyWrite until the driver's paging I/O (the dispatch) exists:
// the cache fills partial pages through it.
BOOLEAN CcCopyWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, PVOID Buffer) {
  const auto* bytes = static_cast<const UCHAR*>(Buffer);
  for (ULONG i = 0; i < Length; ++i) EXPECT_EQ(bytes[i], 0);
  g_zeroFills.push_back({FileOffset->QuadPart, Length});
  return TRUE;
}

namespace jov::rwkudfsr::testing {
namespace {

constexpr ULONG REC = YMD_AD_INTERPRET_ALLOC_REC;
constexpr ULONG NOREC = YMD_AD_INTERPRET_ALLOC_NOREC;
constexpr ULONG SPARSE = YMD_AD_INTERPRET_NOALLOC_NOREC;

std::vector<MapRun> Runs(PLARGE_MCB mcb) { return MapRuns(mcb); }

ULONG RoundUpToRub(ULONG sectors) { return (sectors + YMFS_SECTORS_PER_RUB - 1) & ~(YMFS_SECTORS_PER_RUB - 1); }

// The volume on a formatted write-once disc (one open track) whose next writable address has been moved
// by a first write of 1000 sectors.
class AllocTypeTest : public FcbTreeOnDrive {
 protected:
  AllocTypeTest() { tree_.Vcb()->UniqueID = ++volumeSerial_; }
  void SetUp() override {
    FcbTreeOnDrive::SetUp();
    FormatWriteOnce();
    Attach(tree_);
    WriteSectors(0, 1000);
    base_ = RoundUpToRub(Track().nwa);
    ASSERT_GT(base_, 0u);
    g_zeroFills.clear();
    drive_->ClearJournal();
  }
  ~AllocTypeTest() override {
    for (auto& file : files_) YmfsMcbUninitialize(&file.fcb->ExtMcb);
  }

  struct TrackInfo {
    ULONG nwa = 0;
    ULONG size = 0;
  };
  // What READ TRACK INFORMATION reports of track 1, asked as the allocation-type change asks.
  TrackInfo Track() {
    TrackInfo info;
    ULONG freeBlocks = 0;
    UCHAR damage = 0;
    IRP_CONTEXT context{};
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(YmfsrReadTrackInfomation(&context, target_, 1, tree_.Vcb(), LAST_WRITTEN_SLOT, &info.nwa, &freeBlocks,
                                       &info.size, &damage, &iosb, FALSE, nullptr, FALSE),
              STATUS_SUCCESS);
    ForgetTrackCopies();
    return info;
  }
  // The volume keeps a copy of the last answer about track 1; the test's own reads and writes drop it,
  // so that each change asks the drive.
  void ForgetTrackCopies() { tree_.Vcb()->IsStoredLwTrackInfo = tree_.Vcb()->IsStoredMiTrackInfo = 0; }
  NTSTATUS Send(const UCHAR* cdb, ULONG cdbLength, UCHAR direction = SCSI_IOCTL_DATA_UNSPECIFIED,
                std::vector<UCHAR>* data = nullptr) {
    return YmfsPerformScsiCmd(&irpContext_, target_, cdb, cdbLength, direction, data ? data->data() : nullptr,
                              data ? static_cast<ULONG>(data->size()) : 0, 60, nullptr, nullptr);
  }
  // Records count sectors from lsn, which moves the next writable address to the end of the last cluster.
  void WriteSectors(ULONG lsn, ULONG count) {
    std::vector<UCHAR> data(static_cast<size_t>(count) * YMFS_SECTOR_SIZE, 0x5A);
    const UCHAR write[10] = {0x2A, 0, UCHAR(lsn >> 24), UCHAR(lsn >> 16), UCHAR(lsn >> 8), UCHAR(lsn),
                             0, UCHAR(count >> 8), UCHAR(count)};
    ASSERT_EQ(Send(write, sizeof(write), SCSI_IOCTL_DATA_OUT, &data), STATUS_SUCCESS);
    ForgetTrackCopies();
  }
  // Ends track 1 at the sector: a second track is reserved from there.
  void EndTrackAt(ULONG lsn) {
    const UCHAR reserve[10] = {0x53, 0x01, UCHAR(lsn >> 24), UCHAR(lsn >> 16), UCHAR(lsn >> 8), UCHAR(lsn)};
    ASSERT_EQ(Send(reserve, sizeof(reserve)), STATUS_SUCCESS);
    ForgetTrackCopies();
    ASSERT_EQ(Track().size, lsn);
    drive_->ClearJournal();
  }
  void AddDamagedTrack(int32_t times) {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kDamagedTrack;
    fault.times = times;
    drive_->AddFault(fault);
  }

  struct File {
    PFCB fcb;
    std::unique_ptr<FILE_OBJECT> object;
  };

  // A file mapped as the given runs, and a file object open on it.
  PFILE_OBJECT NewFile(std::initializer_list<MapRun> runs) {
    PFCB fcb = tree_.File(tree_.Root(), 100 + files_.size());
    YmfsMcbInitialize(&fcb->ExtMcb, PagedPool);
    for (const MapRun& r : runs) {
      EXPECT_TRUE(YmfsMcbAddEntryWithSector(&fcb->ExtMcb, r.vsn, r.lsn, r.count, r.adType, r.slot, 0));
    }
    auto object = std::make_unique<FILE_OBJECT>();
    object->FsContext = fcb;
    files_.push_back({fcb, std::move(object)});
    return files_.back().object.get();
  }
  static PLARGE_MCB MapOf(PFILE_OBJECT object) { return &static_cast<PFCB>(object->FsContext)->ExtMcb; }

  static NTSTATUS Change(PFILE_OBJECT object, LONGLONG offset, ULONG length, UCHAR kind) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    try {
      return YmfsCheckADtypeAndChange(object, &at, length, kind);
    } catch (const jov::NtException& e) {
      return e.Code() | 0x10000000;  // told apart from a returned status
    }
  }
  static NTSTATUS RaisedStatus(NTSTATUS s) { return s | 0x10000000; }

  FcbTree tree_;
  std::vector<File> files_;
  ULONG base_ = 0;  // the first place a run gets: the disc's next writable address, on a RUB
  static inline ULONG volumeSerial_ = 0;
};

TEST_F(AllocTypeTest, ANonCachedWriteIntoASparseFilePlacesTheWholeRunAndRecordsItsPart) {
  PFILE_OBJECT file = NewFile({{0, 0, 320, SPARSE, 3}});
  ASSERT_EQ(Change(file, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_SUCCESS);
  EXPECT_EQ(Runs(MapOf(file)), (std::vector<MapRun>{{0, base_, 32, REC, 3}, {32, base_ + 32, 288, NOREC, 3}}));
  EXPECT_EQ(Sent(0x52), 1u);
  EXPECT_TRUE(g_zeroFills.empty());
}

// Medium types 0xF1 and 0xF2 keep 0xCC00 sectors of the track free, the others 0xC800.
TEST_F(AllocTypeTest, APlaceBeyondTheUsableTrackIsDiskFullAndChangesNothing) {
  EndTrackAt(base_ + 320 + 0xCC00 - 1);
  tree_.Vcb()->MountInfo.MediumType = 0;
  PFILE_OBJECT oneTooMany = NewFile({{0, 0, 320 + 1024, SPARSE, 0}});
  EXPECT_EQ(Change(oneTooMany, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_DISK_FULL);
  EXPECT_EQ(Runs(MapOf(oneTooMany)), (std::vector<MapRun>{{0, 0, 320 + 1024, SPARSE, 0}}));
  PFILE_OBJECT file = NewFile({{0, 0, 320, SPARSE, 0}});
  tree_.Vcb()->MountInfo.MediumType = 0xF2;
  EXPECT_EQ(Change(file, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_DISK_FULL);
  EXPECT_EQ(Runs(MapOf(file)), (std::vector<MapRun>{{0, 0, 320, SPARSE, 0}}));
  tree_.Vcb()->MountInfo.MediumType = 0;
  EXPECT_EQ(Change(file, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_SUCCESS);
  EXPECT_EQ(Runs(MapOf(file)), (std::vector<MapRun>{{0, base_, 32, REC, 0}, {32, base_ + 32, 288, NOREC, 0}}));
}

struct CachedCase {
  const char* name;
  LONGLONG offset;
  ULONG length;
  NTSTATUS status;
  std::vector<std::pair<LONGLONG, ULONG>> zeroFills;
  std::vector<MapRun> runs;
};

TEST_F(AllocTypeTest, CachedAndNonCachedWritesIntoOneAllocatedRub) {
  const CachedCase cases[] = {
      {"cached write leaving the head of its first sector", 10, 65526, STATUS_SUCCESS, {{0, 10}}, {{0, 640, 32, REC, 1}}},
      {"cached write inside one sector", 10, 100, STATUS_FILE_INVALID, {}, {{0, 640, 32, NOREC, 1}}},
      {"cached write of the whole RUB", 0, 65536, STATUS_SUCCESS, {}, {{0, 640, 32, REC, 1}}},
      {"write off a RUB boundary", 2048, 2048, RaisedStatus(STATUS_FILE_INVALID), {}, {{0, 640, 32, NOREC, 1}}},
      {"write off a RUB boundary", 4096, 65536, RaisedStatus(STATUS_FILE_INVALID), {}, {{0, 640, 32, NOREC, 1}}},
  };
  for (const CachedCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_zeroFills.clear();
    PFILE_OBJECT file = NewFile({{0, 640, 32, NOREC, 1}});
    EXPECT_EQ(Change(file, c.offset, c.length, YMFS_WRITE_CACHED), c.status);
    EXPECT_EQ(g_zeroFills, c.zeroFills);
    EXPECT_EQ(Runs(MapOf(file)), c.runs);
  }
}

TEST_F(AllocTypeTest, ACachedWriteFillsTheTailOfItsLastSector) {
  PFILE_OBJECT file = NewFile({{0, 640, 64, NOREC, 1}});
  ASSERT_EQ(Change(file, 65536, 63588, YMFS_WRITE_CACHED), STATUS_SUCCESS);
  EXPECT_EQ(g_zeroFills, (std::vector<std::pair<LONGLONG, ULONG>>{{129124, 1948}}));
  EXPECT_EQ(Runs(MapOf(file)), (std::vector<MapRun>{{0, 640, 32, NOREC, 1}, {32, 672, 32, REC, 1}}));
}

TEST_F(AllocTypeTest, RecordedRunsOtherHandlesAndBadArgumentsChangeNothing) {
  PFILE_OBJECT file = NewFile({{0, 640, 64, REC, 0}});
  EXPECT_EQ(Change(file, 65536, 65536, YMFS_WRITE_NON_CACHED), STATUS_SUCCESS);
  EXPECT_EQ(Runs(MapOf(file)), (std::vector<MapRun>{{0, 640, 64, REC, 0}}));
  FILE_OBJECT volume{};
  EXPECT_EQ(Change(&volume, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_SUCCESS);
  EXPECT_EQ(Change(file, 0, 65536, 3), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Change(file, -1, 65536, YMFS_WRITE_NON_CACHED), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Change(file, 0x7FFFFFFFFFFFF000, 0xFFFFFFFF, YMFS_WRITE_NON_CACHED), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Change(file, (2048LL << 32) - 65536, 65536, YMFS_WRITE_NON_CACHED), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Change(file, (2048LL << 32) - 131072, 65536, YMFS_WRITE_NON_CACHED), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(Change(nullptr, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Sent(0x52), 0u);
}

TEST_F(AllocTypeTest, ADamagedTrackMarksTheVolumeRawAndRestoresTheMap) {
  PFILE_OBJECT file = NewFile({{0, 0, 64, SPARSE, 0}});
  AddDamagedTrack(1);
  EXPECT_EQ(Change(file, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Runs(MapOf(file)), (std::vector<MapRun>{{0, 0, 64, SPARSE, 0}}));
  const RWKFS_MOUNT_INFORMATION& info = tree_.Vcb()->MountInfo;
  EXPECT_EQ(info.MountStatus, RWKFS_MOUNT_STATUS_DAMAGED_TRACK);
  EXPECT_EQ(info.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_TRUE(info.WriteProtectReasonFlags & 0x00000100);

  ForgetTrackCopies();  // the copy of the damaged answer
  FailCommand(0x52, 3, 0x11, 0, -1);  // an unreadable track, for good
  EXPECT_EQ(Change(file, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_IO_DEVICE_ERROR);
}

TEST_F(AllocTypeTest, ARewritableMediumPlacesAtTheVolumesNextWritableAddressWithoutAskingTheDrive) {
  tree_.Vcb()->IsREMedium = 1;
  tree_.Vcb()->PhysicalPartition.LenSects = 0x100000;
  tree_.Vcb()->NWA = 5000;
  PFILE_OBJECT file = NewFile({{0, 0, 32, SPARSE, 2}});
  ASSERT_EQ(Change(file, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_SUCCESS);
  EXPECT_EQ(Runs(MapOf(file)), (std::vector<MapRun>{{0, 5024, 32, REC, 2}}));
  EXPECT_EQ(Sent(0x52), 0u);
}

// A rewritable medium's partition bounds the places as it bounds the writer's: its usable end lies
// MinUDF sectors before the partition's end (4096 + the partition's length).
TEST_F(AllocTypeTest, ARewritableMediumsPlacesEndWithinItsPartition) {
  PVCB vcb = tree_.Vcb();
  vcb->IsREMedium = 1;
  vcb->MountInfo.MediumType = 0;
  vcb->PhysicalPartition.LenSects = 0x100000;
  const ULONG usableEnd = 4096 + 0x100000 - 51200;
  vcb->NWA = usableEnd - 31;  // rounded up to a RUB: the place would end 32 sectors past the usable end
  PFILE_OBJECT past = NewFile({{0, 0, 32, SPARSE, 2}});
  EXPECT_EQ(Change(past, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_DISK_FULL);
  EXPECT_EQ(Runs(MapOf(past)), (std::vector<MapRun>{{0, 0, 32, SPARSE, 2}}));
  vcb->NWA = usableEnd - 32;
  PFILE_OBJECT last = NewFile({{0, 0, 32, SPARSE, 2}});
  ASSERT_EQ(Change(last, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_SUCCESS);
  EXPECT_EQ(Runs(MapOf(last)), (std::vector<MapRun>{{0, usableEnd - 32, 32, REC, 2}}));
}

// Sparse runs placed before any of them is written never share a place: not two in one write, and not
// two in different files while the drive's next writable address has not moved past them.
TEST_F(AllocTypeTest, EveryPlacedRunGetsItsOwnPlace) {
  PFILE_OBJECT twoRuns = NewFile({{0, 0, 32, SPARSE, 0}, {32, 640, 32, REC, 0}, {64, 0, 64, SPARSE, 0}});
  ASSERT_EQ(Change(twoRuns, 0, 3 * 65536, YMFS_WRITE_NON_CACHED), STATUS_SUCCESS);
  EXPECT_EQ(Runs(MapOf(twoRuns)), (std::vector<MapRun>{{0, base_, 32, REC, 0},
                                                       {32, 640, 32, REC, 0},
                                                       {64, base_ + 32, 32, REC, 0},
                                                       {96, base_ + 64, 32, NOREC, 0}}));
  PFILE_OBJECT other = NewFile({{0, 0, 32, SPARSE, 0}});
  ASSERT_EQ(Change(other, 0, 65536, YMFS_WRITE_NON_CACHED), STATUS_SUCCESS);
  EXPECT_EQ(Runs(MapOf(other)), (std::vector<MapRun>{{0, base_ + 96, 32, REC, 0}}));
}

// The writer's pattern: many two-RUB sparse files, the first RUB of each written, the drive's next
// writable address moving by what was written, until the track is full. Places never overlap, and the
// refusal comes exactly at the usable end of the track.
TEST_F(AllocTypeTest, AWriterSequenceFillsTheTrackWithoutOverlapUntilDiskFull) {
  tree_.Vcb()->MountInfo.MediumType = 0;
  EndTrackAt(base_ + 0xC800 + 64 * 20 + 10);
  ULONG64 nextFree = 0;
  int written = 0;
  for (;; ++written) {
    PFILE_OBJECT file = NewFile({{0, 0, 64, SPARSE, 0}});
    const NTSTATUS status = Change(file, 0, 65536, YMFS_WRITE_NON_CACHED);
    if (status == STATUS_DISK_FULL) {
      EXPECT_EQ(Runs(MapOf(file)), (std::vector<MapRun>{{0, 0, 64, SPARSE, 0}}));
      break;
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
    const std::vector<MapRun> runs = Runs(MapOf(file));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_GE(runs[0].lsn, nextFree);
    nextFree = runs[0].lsn + 64;
    // The write records the first RUB; what lies between the next writable address and it stays blank.
    const ULONG nwa = Track().nwa;
    ASSERT_LE(nwa, runs[0].lsn);
    WriteSectors(nwa, static_cast<ULONG>(runs[0].lsn) + 32 - nwa);
    ASSERT_EQ(Track().nwa, runs[0].lsn + 32);
  }
  EXPECT_EQ(written, 20);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
