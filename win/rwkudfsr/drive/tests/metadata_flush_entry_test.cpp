// The volume metadata flush entry (with the delayed disc-change guard and the label change's eject
// lock over a real unit) and the caller's process name.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "metadata_writer/realloc.h"
#include "structures/extent_map.h"
#include "testing/fcb_tree_fixture.h"
#include "testing/vds_images.h"
#include "testing/volume_writer_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;


namespace {

class FlushEntryTest : public VolumeWriterTest {
 protected:
  void SetUp() override {
    VolumeWriterTest::SetUp();
    ExInitializeResourceLite(&vcb_->VcbResource);
    irpContext_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    MakeWriteOnce();
    YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
    YmfsMcbInitialize(&vcb_->Metadata.MirrorMetadataMCB, PagedPool);
    ASSERT_EQ(MakeVdsImages(&irpContext_, vcb_.get(), static_cast<ULONG>(drive_->discSectors()) - 1),
              STATUS_SUCCESS);
    // The partition from sector 512, so that the disc's next writable address lies in it, and the
    // metadata file: one block of 32 sectors in it.
    vcb_->PhysicalPartition.LenSects += vcb_->PhysicalPartition.StartLsn - 512;
    vcb_->PhysicalPartition.StartLsn = 512;
    for (PLARGE_MCB map : {&vcb_->Metadata.MetadataMCB, &vcb_->Metadata.MirrorMetadataMCB}) {
      ASSERT_TRUE(YmfsMcbAddEntryWithSector(map, 0, vcb_->PhysicalPartition.StartLsn + 64, 32,
                                            YMD_AD_INTERPRET_ALLOC_REC, 0, TRUE));
    }
    vcb_->Metadata.ExtSize = vcb_->Metadata.MirrorExtSize = 32 * 2048;
    vcb_->Metadata.BlockBuffers[0].Allocate(KPOOL_PAGED, 0x10000, jov::PoolTag("MqFE"));
    vcb_->Metadata.FeRsn = 288;
    vcb_->Metadata.MirrorFeRsn = 304;
    vcb_->FsdRsn = 320;
    // A root directory without changes: a flush finds nothing to write in the tree.
    vcb_->RootDcb = tree_.Root();
    tree_.Root()->Vcb = vcb_.get();
    InitializeListHead(&vcb_->MetaImageSpaceList);
    YmfsInitializeLookasideLists();
    // The metadata image's scratch files.
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache\\LocalCacheFile");
    std::filesystem::create_directories(Drive() / "cache");
    drive_->ClearJournal();
  }
  void TearDown() override {
    YmfsFreeSpaceEntryList(&irpContext_, vcb_.get(), &vcb_->MetaImageSpaceList);
    YmfsDeleteLookasideLists();
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    YmfsMcbUninitialize(&vcb_->Metadata.MirrorMetadataMCB);
    ExDeleteResourceLite(&vcb_->VcbResource);
    VolumeWriterTest::TearDown();
  }
  void Reset(ULONG state) {
    ResetStandIns();
    vcb_->VcbState = state;
    vcb_->MountInfo = {};
    vcb_->ForcedCleanRequest = TRUE;
    vcb_->CleanerRunCount = 7;
    vcb_->RootDcb = tree_.Root();
    tree_.Root()->FcbState = YMFS_FCB_PENDING;
  }
  // The metadata image was rebuilt from the tree: its search for what changed cleared the root's mark.
  bool Rebuilt() const { return !(tree_.Root()->FcbState & YMFS_FCB_PENDING); }

  jov::rwkudfsr::testing::FcbTree tree_;
};

TEST_F(FlushEntryTest, FlushesAndClosesWhatTheVolumeHasOpen) {
  // The metadata image has nothing to write; the close links the descriptors and closes the LVID.
  struct Case {
    const char* name;
    ULONG state;
    bool flushed;
    bool lvidClosed;
  } cases[] = {
      {"clean", 0, false, false},
      {"dirty", VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN, true, true},
      {"integrity descriptor open", VCB_STATE_FLAG_LVID_OPEN, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.state);
    drive_->ClearJournal();
    RwkfsrFlushVolumeMetadata(&irpContext_, vcb_.get(), FALSE);
    EXPECT_EQ(Rebuilt(), c.flushed);
    EXPECT_EQ(vcb_->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN), 0u);
    EXPECT_EQ(!Writes().empty(), c.lvidClosed);
    if (c.lvidClosed) {
      const auto lvid = Sectors(vcb_->PhysicalPartition.LvidsLsn);
      ASSERT_TRUE(Intact(lvid.data(), UDF_TAG_LVID, vcb_->PhysicalPartition.LvidsLsn));
      EXPECT_EQ(At<ULONG>(lvid, 28), 1u) << "the integrity type is close";
    }
    EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_EQ(vcb_->FsFlushPolicy, 0u);
    EXPECT_FALSE(vcb_->ForcedCleanRequest);
    EXPECT_EQ(vcb_->CleanerRunCount, 0u);
  }
}

TEST_F(FlushEntryTest, ALabelChangeWritesTheDescriptorsAndGivesBackItsEjectLock) {
  // The volume holds its own eject lock already (its first write took it): the open takes the label
  // change's lock, and writes the LVID open when it was closed.
  FormatCartridgeMemory();
  vcb_->InternalEjectPrevented = TRUE;
  struct Case {
    const char* name;
    ULONG state;
  } cases[] = {{"LVID closed", 0}, {"LVID open", VCB_STATE_FLAG_LVID_OPEN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.state);
    vcb_->PreventEjectionCount = 0;
    vcb_->LabelChangePending = TRUE;
    vcb_->LastWriteEnableTime = vcb_->LastWriteEnableTick = 0;
    drive_->ClearJournal();
    RwkfsrFlushVolumeMetadata(&irpContext_, vcb_.get(), TRUE);
    EXPECT_TRUE(Rebuilt());
    EXPECT_FALSE(vcb_->LabelChangePending);
    EXPECT_FALSE(vcb_->LabelChangeEjectLock);
    EXPECT_EQ(vcb_->PreventEjectionCount, 0u);
    EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    // The write enabling, the open's prevent, the LVID when it was closed, the allow at the end.
    const auto codes = Opcodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 0xC8);
    EXPECT_EQ(DriveFixture::Sent(0x1E), 2u);  // the open's prevent and the allow
    const auto journal = Journal();
    const auto prevent = std::find_if(journal.begin(), journal.end(), [](const auto& e) { return e.opcode() == 0x1E; });
    ASSERT_NE(prevent, journal.end());
    EXPECT_EQ(prevent->cdb[4], 1);
    EXPECT_EQ(codes.back(), 0x1E);
    EXPECT_EQ(journal.back().cdb[4], 0);
    const auto writes = Writes();
    // The close leaves the LVID closed on the disc.
    EXPECT_TRUE(std::any_of(writes.begin(), writes.end(),
                            [&](const auto& w) { return w.first == vcb_->PhysicalPartition.LvidsLsn; }));
    const auto lvid = Sectors(vcb_->PhysicalPartition.LvidsLsn);
    ASSERT_TRUE(Intact(lvid.data(), UDF_TAG_LVID, vcb_->PhysicalPartition.LvidsLsn));
    EXPECT_EQ(At<ULONG>(lvid, 28), 1u) << "the integrity type is close";
  }
}

TEST_F(FlushEntryTest, ADelayedGuardFollowsTheFlushAlsoWhenTheWriterRaises) {
  struct Case {
    const char* name;
    ULONG state;
    NTSTATUS raise;
    bool guard;
  } cases[] = {
      {"flushed", VCB_STATE_FLAG_VOLUME_DIRTY, STATUS_SUCCESS, true},
      {"writer raised", VCB_STATE_FLAG_VOLUME_DIRTY, STATUS_FILE_CORRUPT_ERROR, true},
      {"clean volume", 0, STATUS_SUCCESS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.state);
    vcb_->DiscChangeGuardDelayed = TRUE;
    // A volume without its root directory cannot have its metadata image rebuilt.
    if (!NT_SUCCESS(c.raise)) vcb_->RootDcb = nullptr;
    RwkfsrFlushVolumeMetadata(&irpContext_, vcb_.get(), TRUE);
    EXPECT_EQ(Rebuilt(), c.state != 0 && NT_SUCCESS(c.raise));
    EXPECT_EQ(vcb_->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW, c.guard);
    EXPECT_EQ(vcb_->MountInfo.MountStatus, c.guard ? RWKFS_MOUNT_STATUS_DISC_CHANGE_GUARD : 0u);
    EXPECT_EQ(vcb_->FsFlushPolicy, 0u);
    // After an exception the deferred clean's request stays.
    EXPECT_EQ(vcb_->ForcedCleanRequest, NT_SUCCESS(c.raise) ? FALSE : TRUE);
    EXPECT_FALSE(ExIsResourceAcquiredLite(&vcb_->VcbResource));
    EXPECT_FALSE(ExIsResourceAcquiredLite(&vcb_->DriveIoResource));
    EXPECT_TRUE(vcb_->DiscChangeGuardDelayed);
    // A failed image rebuild ends the flush as a corrupt disc.
    if (!NT_SUCCESS(c.raise)) EXPECT_THAT(Lines(), Contains("E EXCEPTION c0000032"));
    Lines();
  }
}

// ---- The process name ----

class ProcessNameTest : public FlushEntryTest {
 protected:
  struct Name {
    NTSTATUS status;
    std::u16string text;
  };
  Name Query(const std::u16string& imagePath, ULONG capacity, BOOLEAN fullPath = FALSE) {
    jov::kernel::CallerProcess caller({.ProcessId = 0x1234, .ImagePath = imagePath});
    WCHAR buffer[40] = {};
    ULONG length = capacity;
    const NTSTATUS status = RwkfsrGetProcessImageName(vcb_.get(), buffer, &length, fullPath);
    EXPECT_EQ(buffer[std::min<ULONG>(capacity / 2, 39)], 0);
    return {status, std::u16string(buffer, length / sizeof(WCHAR))};
  }
};

TEST_F(ProcessNameTest, TheLastComponentOfTheImagePath) {
  EXPECT_EQ(Query(u"C:\\dir\\app.exe", 62).text, u"app.exe");
  EXPECT_EQ(Query(u"C:\\Program Files\\Zarv\\AVeryLongProgramNameThatGoesOnAndOn.exe", 62).text,
            u"AVeryLongProgramNameThatGoesOnA");  // 31 characters
  EXPECT_EQ(Query(u"C:\\dir\\app.exe", 7).text, u"app");
  const Name full = Query(u"C:\\dir\\app.exe", 78, TRUE);
  EXPECT_EQ(full.status, STATUS_SUCCESS);
  EXPECT_EQ(full.text.substr(0, 8), u"\\Device\\");
  EXPECT_EQ(full.text.substr(full.text.size() - 12), u"\\dir\\app.exe");
}

TEST_F(ProcessNameTest, TheLoadLogNamesTheProcess) {
  jov::kernel::CallerProcess caller({.ProcessId = 0x1234, .ImagePath = u"C:\\tools\\writer.exe"});
  vcb_->TotalNumberOfDiscs = 11;
  ASSERT_EQ(RwkfsrOutputLogDiscUniqueID(&irpContext_, target_, vcb_.get(), nullptr, 0, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(RwkfsrOutputLogDiscUniqueID(&irpContext_, target_, vcb_.get(), nullptr, LAST_WRITTEN_SLOT, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(RwkfsrOutputLogDiscUniqueID(&irpContext_, target_, nullptr, nullptr, 0, nullptr),
            STATUS_INVALID_PARAMETER);
  const auto messages = Messages(StopLog());
  bool load = false, id = false;
  for (const auto& m : messages) {
    if (m.rfind("I <FS>Load Disc[0](0) ", 0) == 0) {
      load = true;
      EXPECT_NE(m.find(", Function=, Process=writer.exe ID=1234"), std::string::npos) << m;
    }
    if (m.rfind("I DiskUniqueID:", 0) == 0) id = m.size() == 15 + 41;
  }
  EXPECT_TRUE(load);
  EXPECT_TRUE(id);
}

}  // namespace
