// The integrity sequence writer, the unique-ID update and the reading of an LVID's implementation
// use, over a formatted write-once disc in an emulated unit.
#include "testing/volume_writer_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class LvidWriterTest : public VolumeWriterTest {
 protected:
  NTSTATUS Write(UCHAR open, UCHAR updateInfo = FALSE, ULONG length = YMFS_LVIDS_SIZE) {
    KPooledBuffer buffer;
    const NTSTATUS status = YmfsUpdateLVIDS(&irpContext_, vcb_.get(), vcb_->PhysicalPartition.LvidsLsn, length,
                                            &buffer, &open, updateInfo);
    buffer.Free();
    return status;
  }
};

TEST_F(LvidWriterTest, UniqueIdIsRaisedToTheCartridgeAndTheFileCounts) {
  struct Case {
    ULONG64 unique;
    ULONG cartridge;
    ULONG files, dirs, streamFiles;
    ULONG64 expected;
    const char* line;
  } cases[] = {
      {5, 0, 0, 0, 0, 0x1C, "I Vcb->FileUniqueID 5 < 0x1C"},
      {0x20, 0, 0x20, 0x10, 0, 0x30, "I Vcb->FileUniqueID 20 < FileDirNum 30"},
      {0x20, 0x40, 0, 0, 0, 0x40, nullptr},
      // More streams than files: the count wraps, the ID stays.
      {0x20, 0, 1, 0, 3, 0x20,
       "E Illegal FileDirNum = 0xFFFFFFFE, FC = 0x1, SFC = 0x3, DC = 0x0, SDC = 0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Lines();
    vcb_->FileUniqueID = c.unique;
    SetCartridgeUniqueId(c.cartridge);
    vcb_->FileCounts = c.files;
    vcb_->DirCounts = c.dirs;
    vcb_->StreamFileCounts = c.streamFiles;
    EXPECT_EQ(YmfsrUpdateUniqueId(&irpContext_, vcb_.get()), c.expected);
    EXPECT_EQ(vcb_->FileUniqueID, c.expected);
    const auto lines = Lines();
    if (c.line) {
      EXPECT_THAT(lines, Contains(c.line));
    }
  }
}

TEST_F(LvidWriterTest, OpenThenCloseOnF2) {
  MakeWriteOnce(0xF2);
  vcb_->MaxVolumeInfoWriteSize = 0x80000;
  vcb_->LastWrittenSlot = 0;
  vcb_->FileCounts = 3;
  vcb_->DirCounts = 2;
  vcb_->FileUniqueID = 0x40;
  vcb_->Metadata.ExtSize = 0x20000;  // 64 sectors

  ASSERT_EQ(Write(TRUE, TRUE), STATUS_SUCCESS);
  auto lvid = Sectors(640, 2);
  ASSERT_TRUE(Intact(lvid.data(), UDF_TAG_LVID, 640));
  ASSERT_TRUE(Intact(lvid.data() + 2048, UDF_TAG_TD, 641));
  EXPECT_EQ(At<ULONG>(lvid, 28), UDF_LVID_INTEGRITY_OPEN);
  EXPECT_EQ(At<ULONG64>(lvid, 40), 0x40u);
  EXPECT_EQ(At<ULONG>(lvid, 72), 2u);                               // N
  EXPECT_EQ(At<ULONG>(lvid, 80), 0xFFFFFFFFu);                      // free space: not kept on F2
  EXPECT_EQ(At<ULONG>(lvid, 88), 64u);                              // size of the metadata partition
  EXPECT_EQ(At<ULONG>(lvid, 92), vcb_->PhysicalPartition.LenSects);
  EXPECT_EQ(At<ULONG>(lvid, 96 + 32), 3u);                          // files
  EXPECT_EQ(At<ULONG>(lvid, 96 + 36), 2u);                          // directories
  EXPECT_EQ(At<USHORT>(lvid, 96 + 40), 0x0250);
  EXPECT_EQ(At<USHORT>(lvid, 96 + 42), 0x0260);
  EXPECT_EQ(std::memcmp(vcb_->LvidRecordingTime, lvid.data() + 16, 12), 0);
  EXPECT_EQ(std::memcmp(vcb_->FsCacheLvidsBlock.Buffer, lvid.data(), 4096), 0);
  EXPECT_TRUE(vcb_->MountInfo.VolumeStatus & 0x10);
  EXPECT_EQ(vcb_->LvidInfo.Integrity, 0);
  // F2: a reserve of 128 sectors, the 256 KiB written in one unit of 128 sectors, a verify pass.
  EXPECT_TRUE(Sent(0xD2));
  EXPECT_THAT(Writes(), ElementsAre(std::pair{640u, 128u}));
  EXPECT_TRUE(Sent(0x35));
  EXPECT_TRUE(Sent(0x2F));

  ASSERT_EQ(Write(FALSE, TRUE), STATUS_SUCCESS);
  lvid = Sectors(640);
  EXPECT_EQ(At<ULONG>(lvid, 28), UDF_LVID_INTEGRITY_CLOSE);
  EXPECT_FALSE(vcb_->MountInfo.VolumeStatus & 0x10);
  EXPECT_EQ(vcb_->LvidInfo.Integrity, 1);
}

TEST_F(LvidWriterTest, RollbackTakesTheCartridgeUniqueId) {
  MakeWriteOnce(0xF2);
  vcb_->RollbackMode = TRUE;
  vcb_->FileUniqueID = 0x80;
  SetCartridgeUniqueId(0x100);
  ASSERT_EQ(Write(TRUE), STATUS_SUCCESS);
  EXPECT_EQ(At<ULONG64>(Sectors(640), 40), 0x101u);
}

TEST_F(LvidWriterTest, RewritableWritesThirtyTwoSectorsWithoutVerify) {
  MakeRewritable();
  vcb_->PhysicalPartition.LvidsLsn = 320;
  vcb_->PhysicalPartition.LenSects = 0x1000;
  vcb_->FreeSpaceTable[0] = 0x11;
  vcb_->FreeSpaceTable[1] = 0x22;
  ASSERT_EQ(Write(TRUE, FALSE, 0x20000), STATUS_SUCCESS);
  EXPECT_THAT(Writes(), ElementsAre(std::pair{320u, 32u}));
  EXPECT_FALSE(Sent(0x2F));
  const auto lvid = Sectors(320);
  EXPECT_EQ(At<ULONG>(lvid, 80), 0x11u);  // E2 keeps the free-space table
  EXPECT_EQ(At<ULONG>(lvid, 84), 0x22u);
  EXPECT_EQ(At<USHORT>(lvid, 96 + 42), 0x0250);
}

TEST_F(LvidWriterTest, FailedWriteReturnsItsStatusAndKeepsTheOpenMark) {
  MakeWriteOnce(0xF1);
  vcb_->MountInfo.VolumeStatus = 1;
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kWriteError;
  fault.lba = 320;
  fault.count = 32;
  drive_->AddFault(fault);
  Lines();
  EXPECT_FALSE(NT_SUCCESS(Write(TRUE)));
  EXPECT_FALSE(vcb_->MountInfo.VolumeStatus & 0x10);
  EXPECT_TRUE(Sent(0x35));  // the cache is synchronised after the failure
  EXPECT_THAT(Lines(), Contains(HasSubstr("E Function returns error.  Value is ")));
}

TEST_F(LvidWriterTest, CacheImageThatCannotBeAllocatedGivesTheCacheUp) {
  MakeWriteOnce(0xF1);
  Lines();
  jov::PoolFailAllocation(jov::PoolTag("MqVD"), 1);
  ASSERT_EQ(Write(TRUE), STATUS_SUCCESS);
  EXPECT_THAT(Lines(), Contains("I FS Management Cache Close"));
  EXPECT_EQ(vcb_->FsCacheLvidsBlock.Buffer, nullptr);
  EXPECT_TRUE(Intact(Sectors(320).data(), UDF_TAG_LVID, 320));
}

// LVIDs of the mount, built in memory and read back through the implementation-use rules.
TEST_F(LvidWriterTest, ImplementationUseRules) {
  struct Case {
    const char* name;
    bool foreign;
    UCHAR osClass;
    bool open;
    USHORT minRead, minWrite, maxWrite;
    UCHAR repairVersion;
    NTSTATUS status;
    ULONG finalizer;
    UCHAR writable;
    bool readOnly;
    const char* line;
  } cases[] = {
      {"ours", false, 6, true, 0x250, 0x260, 0x260, 2, STATUS_SUCCESS, 2, 1, false, nullptr},
      {"foreign", true, 6, false, 0x250, 0x260, 0x260, 2, STATUS_SUCCESS, 0, 1, true,
       "W fsctrl(0)::Check Finalizer Do Read Only Mount"},
      {"os class 5 open", false, 5, true, 0x250, 0x260, 0x260, 2, STATUS_UNRECOGNIZED_VOLUME, 0, 0, true,
       "E Illegal OS class or OsId.do Raw Mount. (OSClass = 5), (OSId = 0)"},
      {"os class 5 closed", false, 5, false, 0x250, 0x260, 0x260, 2, STATUS_SUCCESS, 2, 1, false, nullptr},
      {"repair version 3", false, 6, false, 0x250, 0x260, 0x260, 3, STATUS_SUCCESS, 1, 1, false, nullptr},
      {"min read 0x251", false, 6, false, 0x251, 0x260, 0x260, 2, STATUS_UNRECOGNIZED_VOLUME, 2, 0, true,
       "E Min Read Version is higher than 0x0260.  Value is 0x0251. do Raw Mount"},
      {"max write 0x250", false, 6, false, 0x250, 0x260, 0x250, 2, STATUS_SUCCESS, 2, 0, true,
       "W Max Write Version is lower than 0x0260.  Value is 0x0250. do Read Only Mount"},
  };
  MakeDrive(12, 0xF2, 0);  // the raw marking asks the drive for its alarm code
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->MountInfo = {};
    vcb_->LvidInfo = {};
    UCHAR id[32];
    YmfsMakeEntityId(vcb_.get(), id, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVID);
    id[24] = c.osClass;
    id[27] = c.repairVersion;
    if (c.foreign) std::memcpy(id + 1, "*Other FS", 10);
    UCHAR lvid[4096];
    YMFS_LVID_VALUES values{320, c.open, 0x1C, 2, 32, id, c.minWrite, c.maxWrite};
    YmfsBuildLvidSequence(vcb_.get(), lvid, values);
    std::memcpy(lvid + 80 + 16 + 40, &c.minRead, 2);
    Lines();
    EXPECT_EQ(YmfsUpdateLvidInfo(&irpContext_, vcb_.get(), lvid, FALSE, TRUE), c.status);
    const auto lines = Lines();
    EXPECT_EQ(vcb_->LvidInfo.Finalizer, c.finalizer);
    EXPECT_EQ(vcb_->LvidInfo.Writable, c.writable);
    EXPECT_EQ((vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FILE_STRUCTURE) != 0, c.readOnly);
    if (c.line) {
      EXPECT_THAT(lines, Contains(c.line));
    }
    const bool raw = c.status == STATUS_UNRECOGNIZED_VOLUME;
    EXPECT_EQ(vcb_->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW, raw);
    EXPECT_EQ(Alarms(lines), raw ? 1u : 0u);
  }
}

TEST_F(LvidWriterTest, IsolationMarkAndGhostFiles) {
  FCB ghosts[3] = {};
  ghosts[1].FcbState = FCB_STATE_STREAM;
  for (FCB& fcb : ghosts) InsertTailList(&vcb_->GhostList, &fcb.GhostLinks);
  EXPECT_EQ(RwkfsCountGhostFiles(vcb_.get()), 2u);
  vcb_->FileCounts = 5;
  EXPECT_EQ(YmfsLvidFileCount(vcb_.get()), 3u);

  UCHAR id[32];
  YmfsMakeEntityId(vcb_.get(), id, YMFS_ENTITY_IMPLEMENTATION, UDF_TAG_LVID);
  id[28] = 3;
  UCHAR lvid[4096];
  YMFS_LVID_VALUES values{320, TRUE, 0x1C, 2, 32, id, 0x260, 0x260};
  YmfsBuildLvidSequence(vcb_.get(), lvid, values);
  ASSERT_EQ(YmfsUpdateLvidInfo(&irpContext_, vcb_.get(), lvid, FALSE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->LvidInfo.IsolationMark, 2u);
  EXPECT_EQ(YmfsUpdateLvidInfo(nullptr, nullptr, lvid, FALSE, FALSE), STATUS_INVALID_PARAMETER);
}

}  // namespace
