// The metadata file parse over a metadata partition laid down on a write-once disc: the image copied
// from the disc, the File Set Descriptor sequence, the tree and the count walk.
#include <gmock/gmock.h>

#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "support/driver_pool.h"
#include "support/global_buffer_use_file.h"
#include <fstream>

#include "mount/efe_cache.h"
#include "testing/efe_cache_writer.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

using ::testing::Contains;

namespace {

using vol::Bytes;
using namespace jov::rwkudfsr::testing::udf;

constexpr uint32_t kMetaLsn = 8192;
constexpr uint32_t kMetaSectors = 64;
constexpr uint32_t kRootRsn = 10;

class MetadataParseTest : public VolumeFixture {
 protected:
  void SetUp() override {
    VolumeFixture::SetUp();
    UseLocalCacheFolder();
    DispatchStandIns::Reset();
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
    if (vcb_->SalvageFileInfo.Buffer) vcb_->SalvageFileInfo.Free();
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
    if (vcb_->SalvageFileInfo.Buffer) vcb_->SalvageFileInfo.Free();
  }

  // A rollback mount of the given operation mode at slot 2, metadata file entry LSN 0x40; the EFE
  // cache folder is C:\efecache.
  void Rollback(ULONG mode) {
    vcb_->RollbackMode = 1;
    vcb_->RollbackOperationMode = mode;
    vcb_->RollbackPoint.SlotNumber = 2;
    vcb_->RollbackPoint.MetadataFELsn = 0x40;
    SetString(u"EFECacheFilePath", u"C:\\efecache");
  }

  // The names and unique IDs of a directory's children, in list order.
  static std::vector<std::pair<std::u16string, ULONG64>> Children(PDCB Dcb) {
    std::vector<std::pair<std::u16string, ULONG64>> children;
    PLIST_ENTRY head = &Dcb->Specific.Dcb.ChildList;
    for (PLIST_ENTRY l = head->Flink; l != head; l = l->Flink) {
      PFCB child = CONTAINING_RECORD(l, FCB, ParentDcbLinks);
      children.emplace_back(std::u16string(child->ExactCaseLongName.Buffer, child->ExactCaseLongName.Length / 2),
                            child->UniqueID);
    }
    return children;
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
  EXPECT_EQ(vcb_->Metadata.StartRsn, kMetaLsn - vol::kPartitionStart) << "the metadata partition's first sector";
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
      vcb_->DirCounts = vcb_->StreamFileCounts = vcb_->StreamDirCounts = vcb_->UncountedFileCounts = 0;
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

// ---- Rollback operation mode 1: the missing entry search ----

constexpr uint32_t kFsdRsn = 40;
constexpr uint32_t kCandidateRsn = 6;
constexpr uint32_t kDirectoryLsn = 0x1240;  // behind the missing file's data (0x1200, one block)
constexpr uint32_t kDataLsn = 0x1000;       // the recorded data, up to the metadata file

class MissingEntryTest : public MetadataParseTest {
 protected:
  // The File Set Descriptor at `rsn` (root at 0) and its terminator after it, named in the Vcb.
  void PutFsdSequence(uint32_t rsn) {
    Fsd fsd;
    fsd.rootIcbBlock = 0;
    Put(rsn, fsd.Build(rsn));
    Bytes td(kSector, 0);
    FinishTag(td, 8, rsn + 1);
    Put(rsn + 1, td);
    vcb_->FsdRsn = rsn;
  }
  // Root (0, its identifiers in 1) with a.txt (2, unique ID 30) and sub (3, unique ID 31; in 4 its
  // identifiers naming inner.txt, 5, unique ID 18); an interrupted file's entry in the first free
  // metadata sector; the File Set Descriptor sequence at 40.
  void PutInterrupted(uint64_t candidateId = 35) {
    PutFsdSequence(kFsdRsn);
    PutDirectory(0, Concat({ParentFid(0), NamedFid(u"a.txt", 2, 30), NamedFid(u"sub", 3, 31, kCharDirectory)}), 0);
    Put(2, DataFile(4096, 30, 0x100).Build(2));
    PutDirectory(3, Concat({ParentFid(0), NamedFid(u"inner.txt", 5, 18)}), 31);
    Put(5, DataFile(2048, 18, 0x180).Build(5));
    Efe candidate = DataFile(4096, candidateId, 0x200);
    candidate.fileType = 0xF9;
    Put(kCandidateRsn, candidate.Build(kCandidateRsn));
    Rollback(1);
    data_.assign((kMetaLsn - kDataLsn) * kSector, 0);
  }
  NTSTATUS Parse() {
    Lay(kDataLsn, data_);
    return MetadataParseTest::Parse();
  }
  // The new version of sub recorded before the interruption, its identifiers inside its entry or in
  // the sector after it.
  void LayDirectory(uint32_t lsn, bool embedded, uint32_t namedId = 35) {
    const Bytes fids = Concat({ParentFid(0), NamedFid(u"report.txt", kCandidateRsn, namedId)});
    Efe dir;
    dir.fileType = kTypeDirectory;
    dir.uniqueId = 31;
    dir.informationLength = dir.objectSize = fids.size();
    dir.icbFlags = embedded ? kAdEmbedded : kAdShort;
    dir.allocationDescriptors = embedded ? fids : ShortAd(static_cast<uint32_t>(fids.size()), 0);
    const Bytes entry = dir.Build(lsn);
    std::copy(entry.begin(), entry.end(), data_.begin() + (lsn - kDataLsn) * kSector);
    if (!embedded) std::copy(fids.begin(), fids.end(), data_.begin() + (lsn + 1 - kDataLsn) * kSector);
  }
  Bytes Laid(uint32_t lsn) const {
    return Bytes(data_.begin() + (lsn - kDataLsn) * kSector, data_.begin() + (lsn + 1 - kDataLsn) * kSector);
  }
  const UCHAR* Record() const {
    return static_cast<const UCHAR*>(vcb_->SalvageFileInfo.Buffer) + RWKFS_SALVAGE_HEADER;
  }
  Bytes Slot(ULONG offset, size_t length = kSector) const { return Bytes(Record() + offset, Record() + offset + length); }
  Bytes data_;
  bool RootHolds(const std::u16string& name) const {
    for (const auto& [child, id] : Children(vcb_->RootDcb))
      if (child == name) return true;
    return false;
  }
};

TEST_F(MissingEntryTest, AnInterruptedFileInAnEmbeddedDirectoryIsFoundAndRecorded) {
  PutInterrupted();
  LayDirectory(kDirectoryLsn, true);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_METADATA_PARSED);
  // The file is reachable under the placeholder name in the root, filled from its entry.
  ASSERT_TRUE(RootHolds(u"MissingFile"));
  for (const auto& [name, id] : Children(vcb_->RootDcb))
    if (name == u"MissingFile") EXPECT_EQ(id, 35u);
  EXPECT_TRUE(std::filesystem::is_directory(Drive() / "efecache"));

  ASSERT_NE(vcb_->SalvageFileInfo.Buffer, nullptr);
  const auto* header = static_cast<const UCHAR*>(vcb_->SalvageFileInfo.Buffer);
  EXPECT_EQ(Get32(Bytes(header, header + 8), 0), 1u);
  EXPECT_EQ(Get32(Bytes(header, header + 8), 4), 3 * kSector + 24);
  const Bytes fields = Slot(0, 24);
  EXPECT_EQ(Get32(fields, 0), 0x08000002u);
  EXPECT_EQ(Get32(fields, 4), kDirectoryLsn);
  EXPECT_EQ(Get32(fields, 8), kDirectoryLsn);
  EXPECT_EQ(Get16(fields, 12), 216 + 40);  // behind the parent entry, inside the directory's entry
  EXPECT_EQ(fields[14], 0);
  EXPECT_EQ(Get32(fields, 16), kMetaLsn + kCandidateRsn);
  EXPECT_EQ(Get16(fields, 20), 0);
  EXPECT_EQ(Slot(RWKFS_SVG_PARENT), Laid(kDirectoryLsn));
  const Bytes fid = NamedFid(u"report.txt", kCandidateRsn, 35);
  EXPECT_EQ(Slot(RWKFS_SVG_FID, fid.size()), fid);
  EXPECT_EQ(Slot(RWKFS_SVG_ENTRY), Bytes(meta_.begin() + kCandidateRsn * kSector, meta_.begin() + (kCandidateRsn + 1) * kSector));
}

// The file set descriptor sequence counts among the descriptors the parse met: lying in the first
// sectors the tree leaves free (where a rollback point names it, at the start of its metadata file),
// it is not taken for the free sector; the search looks behind it.
TEST_F(MissingEntryTest, TheFileSetDescriptorIsNotTakenForTheFreeSector) {
  PutInterrupted();
  constexpr uint32_t kFsdHere = kCandidateRsn, kCandidateBehind = kCandidateRsn + 2;
  PutFsdSequence(kFsdHere);
  Efe candidate = DataFile(4096, 35, 0x200);
  candidate.fileType = 0xF9;
  Put(kCandidateBehind, candidate.Build(kCandidateBehind));
  LayDirectory(kDirectoryLsn, true);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_TRUE(RootHolds(u"MissingFile"));
  ASSERT_NE(vcb_->SalvageFileInfo.Buffer, nullptr);
  EXPECT_EQ(Slot(RWKFS_SVG_ENTRY),
            Bytes(meta_.begin() + kCandidateBehind * kSector, meta_.begin() + (kCandidateBehind + 1) * kSector));
}

TEST_F(MissingEntryTest, AnIdentifierAfterItsDirectorysEntryReplacesThePlaceholder) {
  PutInterrupted();
  LayDirectory(kDirectoryLsn, false);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_FALSE(RootHolds(u"MissingFile"));
  ASSERT_NE(vcb_->SalvageFileInfo.Buffer, nullptr);
  const Bytes fields = Slot(0, 24);
  EXPECT_EQ(Get32(fields, 4), kDirectoryLsn);
  EXPECT_EQ(Get32(fields, 8), kDirectoryLsn + 1);
  EXPECT_EQ(Get16(fields, 12), 40);
  const Bytes fid = NamedFid(u"report.txt", kCandidateRsn, 35);
  EXPECT_EQ(Slot(RWKFS_SVG_FID, fid.size()), fid);
}

TEST_F(MissingEntryTest, AnEmbeddedDirectoryThatDoesNotNameTheFileEndsTheSearch) {
  PutInterrupted();
  LayDirectory(kDirectoryLsn, true, 99);
  LayDirectory(kDirectoryLsn + 32, false);  // the right one, in a later block
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_TRUE(RootHolds(u"MissingFile"));
  EXPECT_EQ(vcb_->SalvageFileInfo.Buffer, nullptr);
}

TEST_F(MissingEntryTest, TheCandidateMustNotBeOlderThanTheNewestNode) {
  // The count walk meets inner.txt (18) last; a.txt and sub are newer than the candidate.
  PutInterrupted(25);
  LayDirectory(kDirectoryLsn, true, 25);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_FALSE(RootHolds(u"MissingFile"));
  EXPECT_EQ(vcb_->SalvageFileInfo.Buffer, nullptr);
  EXPECT_THAT(LogMessages(), Contains("I missing file nothing"));
}

TEST_F(MissingEntryTest, WithoutRecordedDataTheSearchStartsBehindThePreviousEntry) {
  PutInterrupted();
  // No file of the volume has data: there is no data end to start from.
  Put(2, DataFile(0, 30).Build(2));
  Put(5, DataFile(0, 18).Build(5));
  Efe candidate;
  candidate.fileType = 0xF9;
  candidate.uniqueId = 35;
  Put(kCandidateRsn, candidate.Build(kCandidateRsn));
  vcb_->PrevMetadataFeLsn = kDirectoryLsn - 64;
  LayDirectory(kDirectoryLsn, true);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  ASSERT_NE(vcb_->SalvageFileInfo.Buffer, nullptr);
  EXPECT_EQ(Get32(Slot(0, 24), 4), kDirectoryLsn);
}

TEST_F(MissingEntryTest, WithEverySectorInUseThereIsNothingToSearch) {
  PutInterrupted();
  // Metadata sector 0 holds an entry that would pass as a missing file.
  Efe lookalike = DataFile(4096, 99, 0x200);
  lookalike.fileType = 0xF9;
  vcb_->RollbackMode = 0;
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  Bytes image = meta_;
  const Bytes sector0 = lookalike.Build(0);
  std::copy(sector0.begin(), sector0.end(), image.begin());
  KGlobalBufferUseFile file;
  ASSERT_EQ(file.Allocate(KFILEBUF_FILE, image.size(), jov::PoolTag("Mq28"), TRUE), STATUS_SUCCESS);
  ASSERT_EQ(file.Write(static_cast<ULONG>(image.size()), image.data(), 0), STATUS_SUCCESS);
  Bytes bitmap(8 + kMetaSectors / 8, 0);  // every sector used
  Put32(bitmap, 0, kMetaSectors);
  Put32(bitmap, 4, kMetaSectors / 8);
  PFCB found = nullptr;
  EXPECT_EQ(RwkfsrSearchMissingEXFE(&irpContext_, vcb_.get(), FALSE, &file, bitmap.data(), 0, &found), STATUS_SUCCESS);
  file.Free();
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(RootHolds(u"MissingFile"));
}

TEST_F(MissingEntryTest, AnExtentBlockBeforeTheSearchedSectorIsNotCopiedFromOutsideTheRead) {
  PutInterrupted();
  // The missing file chains its extents on to metadata sector 1, before the first free sector (6)
  // where the read of the metadata file starts.
  Efe candidate = DataFile(4096, 35, 0x200);
  candidate.fileType = 0xF9;
  candidate.allocationDescriptors = Concat({LongAd(4096, 0x200, 1), LongAd(kSector, 1, 0, kExtNextAed)});
  Put(kCandidateRsn, candidate.Build(kCandidateRsn));
  LayDirectory(kDirectoryLsn, true);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  // The file stays reachable; a record that would hold bytes from outside the read is not kept.
  EXPECT_TRUE(RootHolds(u"MissingFile"));
  EXPECT_EQ(vcb_->SalvageFileInfo.Buffer, nullptr);
  EXPECT_THAT(LogMessages(), Contains("E Missing file AED run lies outside the metadata read (RSN=0x1, 1 sectors)."));
}

// ---- Rollback operation mode 2: the EFE cache file ----

class EfeCacheTest : public MetadataParseTest {
 protected:
  void SetUp() override {
    MetadataParseTest::SetUp();
    PutVolume();
    Rollback(2);
    // The mount's own thread: the name test's verification needs no device.
    vcb_->VerifyThread = KeGetCurrentThread();
    std::memcpy(vcb_->MediumSerialNumber, "ARCHIVE                         ", 32);
    std::filesystem::create_directories(Drive() / "efecache");
  }
  // A record restoring "restored.txt" (unique ID 40) into sub (unique ID 9).
  static EfeCacheRecord RestoredRecord(uint16_t implementationUse = 32) {
    Efe parent;
    parent.fileType = kTypeDirectory;
    parent.uniqueId = 9;
    Fid fid;
    fid.identifier = CompressName(u"restored.txt");
    fid.icbBlock = 20;
    fid.uniqueId = 40;
    fid.implementationUse = Bytes(implementationUse, 0x5A);
    Efe entry = DataFile(4096, 40, 0x300);
    entry.fileType = 0xF9;
    return EfeCacheRecord{parent.Build(13), fid.Build(), entry.Build(20), {}, {}, {}, {}};
  }
  std::filesystem::path CacheFile(const std::string& volume = "ARCHIVE") const {
    return Drive() / "efecache" / (volume + "_#08000002");
  }
  static void Write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::pair<std::u16string, ULONG64>> Sub() const {
    for (PLIST_ENTRY l = vcb_->RootDcb->Specific.Dcb.ChildList.Flink; l != &vcb_->RootDcb->Specific.Dcb.ChildList;
         l = l->Flink) {
      PFCB child = CONTAINING_RECORD(l, FCB, ParentDcbLinks);
      if (child->UniqueID == 9) return Children(child);
    }
    return {};
  }
  bool WasRestored() const {
    for (const auto& [name, id] : Sub())
      if (name == u"restored.txt" && id == 40) return true;
    return false;
  }
};

TEST_F(EfeCacheTest, FilesComeBackUnderTheirNames) {
  Write(CacheFile(), EfeCacheFile({RestoredRecord().Build()}, 0x08000002));
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_TRUE(WasRestored());
  EXPECT_EQ(vcb_->FileCounts, 2u);
  // The file stays with the volume for the salvage requests.
  ASSERT_NE(vcb_->SalvageFileInfo.Buffer, nullptr);
  const auto* file = static_cast<const UCHAR*>(vcb_->SalvageFileInfo.Buffer);
  EXPECT_EQ(file[24 + RWKFS_SVG_STATUS] & RWKFS_SVG_STATUS_UNUSED, 0);
}

TEST_F(EfeCacheTest, ARecordOfAFileAlreadyThereOrNamedLikeOneIsNotUsed) {
  EfeCacheRecord same = RestoredRecord();
  Efe entry = DataFile(4096, 7, 0x300);  // a.txt's unique ID
  entry.fileType = 0xF9;
  same.entry = entry.Build(20);
  EfeCacheRecord named = RestoredRecord();
  Fid fid;
  fid.identifier = CompressName(u"a.txt");
  fid.uniqueId = 41;
  named.fid = fid.Build();
  Efe root;
  root.fileType = kTypeDirectory;
  root.uniqueId = 1;
  named.parent = root.Build(kRootRsn);
  Efe other = DataFile(4096, 41, 0x300);
  other.fileType = 0xF9;
  named.entry = other.Build(20);
  Write(CacheFile(), EfeCacheFile({same.Build(), named.Build()}, 0x08000002));
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->FileCounts, 1u);
  const auto* file = static_cast<const UCHAR*>(vcb_->SalvageFileInfo.Buffer);
  EXPECT_EQ(file[24 + RWKFS_SVG_STATUS], RWKFS_SVG_STATUS_UNUSED);
  EXPECT_EQ(file[24 + 6168 + RWKFS_SVG_STATUS], RWKFS_SVG_STATUS_UNUSED);
}

TEST_F(EfeCacheTest, BadFilesRestoreNothingAndTheParseSucceeds) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"CRC", [](Bytes& f) { f[100] ^= 1; }, nullptr},
      {"size below the header", [](Bytes& f) { Put32(f, 8, 20); }, nullptr},
      {"size beyond the file", [](Bytes& f) { Put32(f, 8, static_cast<uint32_t>(f.size() + 1)); }, nullptr},
      {"huge size", [](Bytes& f) { Put32(f, 8, 0xFFFFFFF0); }, nullptr},
      {"short file", [](Bytes& f) { f.resize(10); }, "E ZwReadFile C0000011"},
      {"counts past the end",
       [](Bytes& f) {
         Put16(f, 24 + 20, 3);
         ResealEfeCacheFile(f);
       },
       nullptr},
      {"L_IU past the identifier's block",
       [](Bytes& f) {
         Bytes fid(f.begin() + 24 + 2072, f.begin() + 24 + 4120);
         Put16(fid, 36, 3000);
         FinishTag(fid, kTagFid, 0);
         std::copy(fid.begin(), fid.end(), f.begin() + 24 + 2072);
         ResealEfeCacheFile(f);
       },
       "W FID check failed.  size=0XBEB"},
      {"no records",
       [](Bytes& f) {
         Put32(f, 4, 0);
       },
       "I EFE Cache File do not parse. FileInfoNum=0, MFELoc=0X8000002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = EfeCacheFile({RestoredRecord().Build()}, 0x08000002);
    c.damage(file);
    Write(CacheFile(), file);
    EXPECT_EQ(Parse(), STATUS_SUCCESS);
    EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_METADATA_PARSED);
    EXPECT_FALSE(WasRestored());
    const auto messages = LogMessages();
    if (c.message) EXPECT_THAT(messages, Contains(c.message));
    Unmount();
    PutVolume();
    vcb_->FileCounts = vcb_->DirCounts = 0;
    RestartLog(1);
  }
}

TEST_F(EfeCacheTest, TheCrcFailureIsLoggedAndTheFileFreed) {
  Bytes file = EfeCacheFile({RestoredRecord().Build()}, 0x08000002);
  file[100] ^= 1;
  Write(CacheFile(), file);
  EXPECT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->SalvageFileInfo.Buffer, nullptr);
  const auto messages = LogMessages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("E EFE Cache File CRC is different.", 0) == 0;
  }));
}

TEST_F(EfeCacheTest, ASerialThatWouldLeaveTheFolderMakesASafeName) {
  std::memcpy(vcb_->MediumSerialNumber, "..\\x                            ", 32);
  const Bytes file = EfeCacheFile({RestoredRecord().Build()}, 0x08000002);
  // Where the serial would lead, outside the folder: not read.
  Write(Drive() / "x_#08000002", file);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_FALSE(WasRestored());
  Unmount();
  PutVolume();
  vcb_->FileCounts = vcb_->DirCounts = 0;
  // The safe name inside the folder is.
  Write(CacheFile(".._x"), file);
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_TRUE(WasRestored());
}

TEST_F(EfeCacheTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  Write(Drive() / "elsewhere", EfeCacheFile({RestoredRecord().Build()}, 0x08000002));
  std::filesystem::create_symlink(Drive() / "elsewhere", CacheFile());
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_FALSE(WasRestored());
}

TEST_F(EfeCacheTest, OverTheFileLimitTheVolumeIsProtectedAndAnAccessModeKept) {
  Write(CacheFile(), EfeCacheFile({RestoredRecord().Build()}, 0x08000002, 1));
  medium_ = 0xF1;
  vcb_->MaxFileNumForADMedia = 3;  // root, a.txt and sub
  vcb_->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  ASSERT_EQ(Parse(), STATUS_SUCCESS);
  EXPECT_TRUE(WasRestored());
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
  EXPECT_THAT(LogMessages(), Contains("W Over Max Files(2)/Dirs(2) Setting Num:3"));
}

}  // namespace
