// The metadata file parse over a metadata partition laid down on a write-once disc: the image copied
// from the disc, the File Set Descriptor sequence, the tree and the count walk.
#include <gmock/gmock.h>

#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "support/driver_pool.h"
#include "support/global_buffer_use_file.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

using ::testing::Contains;

namespace {

using vol::Bytes;
using namespace jov::rwkudfsr::testing::udf;

constexpr uint32_t kMetaLsn = 8192;
constexpr uint32_t kMetaSectors = 64;
constexpr uint32_t kRootRsn = 10;

// The directory read (not built yet): a directory's identifiers, read from the metadata image. The
// test volume records them in the sector after the directory's entry.
BOOLEAN ReadDirectoryFromImage(PDCB Dcb, KPooledBuffer* Buffer, PUCHAR* Data, ULONG64* Size,
                               KGlobalBufferUseFile* Image) {
  const ULONG length = static_cast<ULONG>(Dcb->Header.FileSize.QuadPart);
  if (!Image || length == 0 || length > 2048) return FALSE;
  Buffer->Allocate(KPOOL_PAGED, 2048, jov::PoolTag("MqDR"));
  if (!NT_SUCCESS(Image->Read(2048, Buffer->Buffer, (static_cast<LONGLONG>(Dcb->FeRsn) + 1) * 2048))) return FALSE;
  *Data = static_cast<PUCHAR>(Buffer->Buffer);
  *Size = length;
  return TRUE;
}

class MetadataParseTest : public VolumeFixture {
 protected:
  void SetUp() override {
    VolumeFixture::SetUp();
    UseLocalCacheFolder();
    DispatchStandIns::Reset();
    DispatchStandIns::directoryRead = ReadDirectoryFromImage;
    YmfsInitializeLookasideLists();
    ExInitializeResourceLite(&vcb_->VcbResource);
    InitializeListHead(&vcb_->MetaImageSpaceList);
    InitializeListHead(&vcb_->CcbList);
    InitializeListHead(&vcb_->GhostList);
    vcb_->VolumeFileHeader.NodeTypeCode = YMFS_NTC_VCB;
    irpContext_.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    irpContext_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    vcb_->MountInfo.VolumeStatus = 3;
    vcb_->PhysicalPartition.StartLsn = vol::kPartitionStart;
    vcb_->PhysicalPartition.LenSects = vol::kPartitionLength;
    YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
    YmfsMcbInitialize(&vcb_->Metadata.MirrorMetadataMCB, PagedPool);
    YmfsMcbAddEntryWithSector(&vcb_->Metadata.MetadataMCB, 0, kMetaLsn, kMetaSectors, 0, 0, TRUE);
    vcb_->Metadata.ExtSize = kMetaSectors * kSector;
    vcb_->FsdRsn = 0;
    vcb_->FsdSize = 2 * kSector;
    vcb_->VolTypeInfo = 0x82;
    meta_.assign(kMetaSectors * kSector, 0);
  }
  void TearDown() override {
    if (vcb_->RootDcb) EXPECT_TRUE(YmfsTearDownFcbTree(&irpContext_, vcb_.get()));
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    YmfsMcbUninitialize(&vcb_->Metadata.MirrorMetadataMCB);
    ExDeleteResourceLite(&vcb_->VcbResource);
    YmfsDeleteLookasideLists();
    DispatchStandIns::Reset();
    VolumeFixture::TearDown();
  }
  void Put(uint32_t rsn, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), meta_.begin() + rsn * kSector); }
  // The File Set Descriptor sequence and a root holding a file and an empty directory.
  void PutVolume() {
    Fsd fsd;
    fsd.rootIcbBlock = kRootRsn;
    Put(0, fsd.Build(0));
    Bytes td(kSector, 0);
    FinishTag(td, 8, 1);
    Put(1, td);
    PutDirectory(kRootRsn, Concat({ParentFid(kRootRsn), NamedFid(u"a.txt", 12, 7), NamedFid(u"sub", 13, 9, kCharDirectory)}),
                 1);
    Efe file;
    file.uniqueId = 7;
    Put(12, file.Build(12));
    PutDirectory(13, ParentFid(kRootRsn), 9);
  }
  void PutDirectory(uint32_t rsn, const Bytes& fids, uint64_t uniqueId) {
    Efe dir;
    dir.fileType = kTypeDirectory;
    dir.uniqueId = uniqueId;
    dir.informationLength = dir.objectSize = fids.size();
    dir.allocationDescriptors = ShortAd(static_cast<uint32_t>(fids.size()), rsn + 1);
    Put(rsn, dir.Build(rsn));
    Put(rsn + 1, fids);
  }
  NTSTATUS Parse() {
    Lay(kMetaLsn, meta_);
    MakeLaidDrive();
    if (medium_) vcb_->MountInfo.MediumType = medium_;
    return YmfsParseMetadataFile(&irpContext_, vcb_.get(), TRUE, label_, FALSE, FALSE, nullptr);
  }

  // Forgets the previous parse: its disc, its tree and what it set in the volume.
  void Unmount() {
    laid_.clear();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    if (vcb_->RootDcb) {
      EXPECT_TRUE(YmfsTearDownFcbTree(&irpContext_, vcb_.get()));
    }
    vcb_->RootDcb = nullptr;
    vcb_->VcbState = 0;
    vcb_->MountInfo = {};
  }

  Bytes meta_;
  UCHAR medium_ = 0;  // the medium type the volume reports, when not the laid cartridge's
  WCHAR label_[95] = {};
};

TEST_F(MetadataParseTest, TheTreeIsBuiltAndCounted) {
  PutVolume();
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_METADATA_PARSED);
  ASSERT_NE(vcb_->RootDcb, nullptr);
  EXPECT_EQ(vcb_->FileCounts, 1u);
  EXPECT_EQ(vcb_->DirCounts, 2u);
  EXPECT_EQ(vcb_->FileUniqueID, 10u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, 0u);
  // A second call reads nothing.
  drive_->ClearJournal();
  EXPECT_EQ(YmfsParseMetadataFile(&irpContext_, vcb_.get(), TRUE, nullptr, FALSE, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(Journal().empty());
}

TEST_F(MetadataParseTest, TheFileSetSequenceMustEndInATerminator) {
  Bytes td(kSector, 0);
  FinishTag(td, 8, 1);
  Fsd fsd;
  fsd.rootIcbBlock = kRootRsn;
  const Bytes zero(kSector, 0);
  struct Case {
    const char* name;
    std::vector<Bytes> sectors;
    NTSTATUS status;
    const char* message;
  };
  const Case cases[] = {
      {"FSD alone", {fsd.Build(0)}, STATUS_DISK_CORRUPT_ERROR, "E This FSDS is not terminated by TD. Do Raw Mount"},
      {"FSD, TD, zero", {fsd.Build(0), td, zero}, STATUS_DISK_CORRUPT_ERROR,
       "E This FSDS is not terminated by TD. Do Raw Mount"},
      {"FSD, zero, TD", {fsd.Build(0), zero, td}, STATUS_SUCCESS, nullptr},
      {"TD first", {td, fsd.Build(1)}, STATUS_DISK_CORRUPT_ERROR,
       "E The first descriptor tag=0x0008 is not FSD(RSN=0x00000000,LSN=0x00002000). Do Raw Mount"},
      {"two FSDs", {fsd.Build(0), fsd.Build(1), td}, STATUS_DISK_CORRUPT_ERROR,
       "E There are two or more FSD(RSN=0x00000000,LSN=0x00002000). Do Raw Mount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutVolume();
    for (uint32_t i = 0; i < c.sectors.size(); ++i) Put(i, c.sectors[i]);
    vcb_->FsdSize = static_cast<ULONG>(c.sectors.size() * kSector);
    vcb_->MountInfo = {};
    laid_.clear();
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    if (vcb_->RootDcb) EXPECT_TRUE(YmfsTearDownFcbTree(&irpContext_, vcb_.get()));
    vcb_->RootDcb = nullptr;
    vcb_->VcbState = 0;
    EXPECT_EQ(Parse(), c.status);
    EXPECT_EQ(vcb_->MountInfo.AccessMode, c.status == STATUS_SUCCESS ? 0u : RWKFS_ACCESS_MODE_RAW);
    const auto messages = LogMessages();
    if (c.message) {
      EXPECT_THAT(messages, Contains(c.message));
      EXPECT_THAT(messages, Contains("E Detect AbnormalTermination. Do RAW mount."));
    }
    StartLog(1);
  }
}

TEST_F(MetadataParseTest, TooManyEntriesForTheRegistrySettingRefuseWithoutAlarm) {
  PutVolume();
  vcb_->MaxFileNumForADMedia = 2;
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_TRUE(vcb_->InhibitAlarm);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  const auto messages = LogMessages();
  EXPECT_EQ(Alarms(messages), 0u);
  EXPECT_THAT(messages, Contains("I MAX file/dir num over registry setting, setting num:2"));
}

TEST_F(MetadataParseTest, AFileSetDescriptorOutsideTheImageIsRefused) {
  PutVolume();
  vcb_->FsdRsn = kMetaSectors - 1;
  EXPECT_EQ(Parse(), STATUS_DISK_CORRUPT_ERROR);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(Alarms(LogMessages()), 1u);
}

TEST_F(MetadataParseTest, ABadNodeIsRemovedAndTheWalkGoesOnWithItsSuccessor) {
  PutVolume();
  // A device file between the file and the directory: its initialization marks it for removal.
  PutDirectory(kRootRsn,
               Concat({ParentFid(kRootRsn), NamedFid(u"a.txt", 12, 7), NamedFid(u"dev", 16, 8),
                       NamedFid(u"sub", 13, 9, kCharDirectory)}),
               1);
  Efe device;
  device.fileType = 6;
  device.uniqueId = 8;
  Put(16, device.Build(16));
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  std::vector<std::u16string> children;
  for (PLIST_ENTRY l = vcb_->RootDcb->Specific.Dcb.ChildList.Flink; l != &vcb_->RootDcb->Specific.Dcb.ChildList; l = l->Flink) {
    PFCB child = CONTAINING_RECORD(l, FCB, ParentDcbLinks);
    children.emplace_back(child->ExactCaseLongName.Buffer, child->ExactCaseLongName.Length / sizeof(WCHAR));
    EXPECT_EQ(child->FcbCondition, FcbGood);
  }
  EXPECT_EQ(children, (std::vector<std::u16string>{u"a.txt", u"sub"}));
  EXPECT_EQ(vcb_->FileCounts, 1u);
  EXPECT_EQ(vcb_->DirCounts, 2u);
}

TEST_F(MetadataParseTest, TheFileCountLimitDependsOnTheMediumAndTheVolumeType) {
  // The volume holds three entries (root, file, directory); the counters start where the integrity
  // sequence left them, so a start of limit - 3 reaches the limit exactly.
  struct Case {
    UCHAR medium;
    UCHAR volTypeInfo;
    ULONG limit;
  };
  const Case cases[] = {
      {0xF2, 0x00, 800001}, {0xF1, 0x00, 480001}, {0xE1, 0x00, 60001},
      {0xE1, 0x10, 240001}, {0xE1, 0x80, 60001},
  };
  for (const Case& c : cases) {
    for (ULONG over : {0u, 1u}) {
      SCOPED_TRACE(::testing::Message() << std::hex << int{c.medium} << " " << int{c.volTypeInfo} << " +" << over);
      PutVolume();
      Unmount();
      medium_ = c.medium;
      vcb_->VolTypeInfo = c.volTypeInfo;
      vcb_->DirCounts = vcb_->StreamFileCounts = vcb_->StreamDirCounts = vcb_->DeletePendingCount = 0;
      vcb_->FileCounts = c.limit - 3 + over;
      EXPECT_EQ(Parse(), over ? STATUS_UNRECOGNIZED_VOLUME : STATUS_SUCCESS);
      EXPECT_EQ(vcb_->MountInfo.AccessMode, over ? RWKFS_ACCESS_MODE_RAW : 0u);
      if (over) {
        EXPECT_THAT(LogMessages(), Contains("I MAX file/dir num over, " + std::to_string(c.limit + 1)));
      }
      RestartLog(1);
    }
  }
  // The registry setting counts on media 0xF1 and 0xF2 only.
  EXPECT_FALSE(vcb_->InhibitAlarm);
}

TEST_F(MetadataParseTest, TheRegistrySettingIsNotConsultedOnOtherMedia) {
  PutVolume();
  medium_ = 0xE1;
  vcb_->MaxFileNumForADMedia = 2;
  EXPECT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_FALSE(vcb_->InhibitAlarm);
}

TEST_F(MetadataParseTest, OnlyTheParityStreamIsAcceptedOnF2Media) {
  for (const std::u16string& stream : {std::u16string(u"*ECC_Parity_V100_N=516_K=512"), std::u16string(u"notes")}) {
    SCOPED_TRACE(jov::Utf16ToUtf8(stream));
    const bool parity = stream[0] == u'*';
    PutVolume();
    // a.txt carries a stream directory (sector 20, its identifiers in 21) holding one stream (22).
    Efe file;
    file.uniqueId = 7;
    file.streamDirIcbLength = kSector;
    file.streamDirIcbBlock = 20;
    Put(12, file.Build(12));
    const Bytes fids = Concat({ParentFid(12), NamedFid(stream, 22, 0)});
    Efe streams;
    streams.fileType = kTypeStreamDirectory;
    streams.informationLength = streams.objectSize = fids.size();
    streams.allocationDescriptors = ShortAd(static_cast<uint32_t>(fids.size()), 21);
    Put(20, streams.Build(20));
    Put(21, fids);
    Efe data;
    data.icbFlags |= 0x2000;  // a stream's entry carries the stream bit
    Put(22, data.Build(22));
    Unmount();
    medium_ = 0xF2;
    vcb_->FileCounts = vcb_->DirCounts = vcb_->StreamFileCounts = vcb_->StreamDirCounts = 0;
    EXPECT_EQ(Parse(), parity ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME);
    if (parity) {
      EXPECT_EQ(vcb_->FileCounts, 2u);
      EXPECT_EQ(vcb_->StreamFileCounts, 1u);
      EXPECT_EQ(vcb_->StreamDirCounts, 1u);
    } else {
      EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
      EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
      EXPECT_THAT(LogMessages(), Contains("E VI2 Named Stream Error. Name=notes"));
    }
    RestartLog(1);
  }
}

TEST_F(MetadataParseTest, AFileSetDescriptorWithABadTagIsUnrecognized) {
  PutVolume();
  meta_[100] ^= 0xFF;  // a byte under the descriptor's CRC
  EXPECT_EQ(Parse(), STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->RootDcb, nullptr);
  EXPECT_THAT(LogMessages(), Contains("E Function returns error.  Value is C000014F"));
}

TEST_F(MetadataParseTest, AnExceptionInsideEndsAsACorruptFileRaw) {
  PutVolume();
  // The file's data descriptor claims a recorded extent inside the metadata partition: its
  // initialization raises.
  Efe file;
  file.uniqueId = 7;
  file.icbFlags = kAdLong;
  file.informationLength = file.objectSize = 0x10000;
  file.allocationDescriptors = LongAd(0x10000, 3, 0);
  Put(12, file.Build(12));
  EXPECT_EQ(Parse(), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_METADATA_PARSED);
  const auto messages = LogMessages();
  EXPECT_EQ(Alarms(messages), 1u);
  EXPECT_THAT(messages, Contains("E Catch exception state"));
  EXPECT_THAT(messages, Contains("E Detect AbnormalTermination. Do RAW mount."));
}

TEST_F(MetadataParseTest, TheLabelIsTheFileSetsVolumeIdentifier) {
  PutVolume();
  Fsd fsd;
  fsd.rootIcbBlock = kRootRsn;
  Bytes descriptor = fsd.Build(0);
  const std::string name = "ARCHIVE 7";
  descriptor[112] = 8;
  std::copy(name.begin(), name.end(), descriptor.begin() + 113);
  descriptor[112 + 127] = static_cast<uint8_t>(name.size() + 1);
  FinishTag(descriptor, kTagFsd, 0);
  Put(0, descriptor);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(label_), u"ARCHIVE 7");
}

}  // namespace
