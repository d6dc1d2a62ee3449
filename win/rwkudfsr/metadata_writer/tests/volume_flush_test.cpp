// The metadata image write, the volume flush and the write-once close over the storage device and an
// emulated unit whose write-once disc is formatted and recorded up to sector 1024: where the image and
// the metadata file entries go, the maps and the cartridge memory afterwards, the retries under write
// faults, and the failures that must never end as success.
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>

#include "emu/faults.h"
#include "metadata_writer/realloc.h"
#include "metadata_writer/volume_flush.h"
#include "structures/extent_map.h"
#include "structures/udf_crc.h"
#include "testing/fcb_tree_fixture.h"
#include "testing/vds_images.h"
#include "testing/volume_writer_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr ULONG kRecorded = 1024;  // the next writable address of the prepared disc
constexpr ULONG kStart = 512;      // the physical partition's first sector
constexpr uint8_t kWrite10 = 0x2A, kSync = 0x35, kVerify = 0x2F, kStartStop = 0x1B, kWriteAttribute = 0xDB;

class VolumeFlushTest : public VolumeWriterTest {
 protected:
  void SetUp() override {
    VolumeWriterTest::SetUp();
    YmfsInitializeLookasideLists();
    irpContext_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    MakeWriteOnce();
    FormatCartridgeMemory();
    YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
    YmfsMcbInitialize(&vcb_->Metadata.MirrorMetadataMCB, PagedPool);
    YmfsMcbInitialize(&plan_, PagedPool);
    InitializeListHead(&vcb_->MetaImageSpaceList);
    vcb_->Metadata.BlockBuffers[0].Allocate(KPOOL_PAGED, 0x10000, jov::PoolTag("MqFE"));
    image_.Memory.Allocate(KGLOBAL_PAGES, kImageSectors * 2048, jov::PoolTag("MqT9"));
    ASSERT_EQ(MakeVdsImages(&irpContext_, vcb_.get(), static_cast<ULONG>(drive_->discSectors()) - 1),
              STATUS_SUCCESS);
    vcb_->PhysicalPartition.LenSects += vcb_->PhysicalPartition.StartLsn - kStart;
    vcb_->PhysicalPartition.StartLsn = kStart;
    // The volume as a mount leaves it: the metadata file on sectors 64-95 of the partition, its
    // entries at RSN 288 and 304, the descriptor sequence images the close links.
    AddRun(&vcb_->Metadata.MetadataMCB, 0, kStart + 64, 32);
    AddRun(&vcb_->Metadata.MirrorMetadataMCB, 0, kStart + 64, 32);
    vcb_->Metadata.ExtSize = vcb_->Metadata.MirrorExtSize = 32 * 2048;
    vcb_->Metadata.FeRsn = 288;
    vcb_->Metadata.MirrorFeRsn = 304;
    vcb_->FsdRsn = 0;
    vcb_->FileUniqueID = 0x1234;
    vcb_->MaxFsMetaFlg = 1000;
    vcb_->VcbState = VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN;
    vcb_->InternalPreventEjectionCount = 1;
    vcb_->PreventEjectionCount = 1;
    vcb_->TagSerialNumber = 9;
    // The metadata image's scratch files.
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache\\LocalCacheFile");
    std::filesystem::create_directories(Drive() / "cache");
    // The tree: an empty root directory without changes, its entry at RSN 5.
    PDCB root = tree_.Root();
    root->Vcb = vcb_.get();
    vcb_->RootDcb = root;
    YmfsMcbInitialize(&root->ExtMcb, PagedPool);
    YmfsMcbInitialize(&root->AllocMcb, PagedPool);
    root->FeRsn = 5;
    root->FeSize = 2048;
    root->AdsOffset = 216;
    root->FidRsn = 0xFFFFFFFF;
    root->FileCharacteristics = 0x02;
    drive_->ClearJournal();
  }
  void TearDown() override {
    YmfsFreeFcbEntryList(tree_.Root());
    YmfsMcbUninitialize(&tree_.Root()->ExtMcb);
    YmfsMcbUninitialize(&tree_.Root()->AllocMcb);
    YmfsFreeSpaceEntryList(&irpContext_, vcb_.get(), &vcb_->MetaImageSpaceList);
    YmfsMcbUninitialize(&plan_);
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    YmfsMcbUninitialize(&vcb_->Metadata.MirrorMetadataMCB);
    image_.Free();
    YmfsDeleteLookasideLists();
    VolumeWriterTest::TearDown();
  }

  static void AddRun(PLARGE_MCB mcb, ULONG vsn, ULONG lsn, ULONG count) {
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(mcb, vsn, lsn, count, YMD_AD_INTERPRET_ALLOC_REC, 0, TRUE));
  }
  // A plan of `sectors` image sectors for RSN 0 on, each sector stamped with its number.
  void PlanImage(ULONG sectors) {
    AddRun(&plan_, 0, 0, sectors);
    std::vector<uint8_t> bytes(sectors * 2048);
    for (ULONG s = 0; s < sectors; ++s) std::memset(bytes.data() + s * 2048, static_cast<int>(s + 1), 2048);
    ASSERT_EQ(image_.Write(static_cast<ULONG>(bytes.size()), bytes.data(), 0), STATUS_SUCCESS);
  }
  NTSTATUS WriteImage(BOOLEAN trial, BOOLEAN flushAll) {
    return RwkfsrStatusOf([&] {
      return YmfsFlushFileMetadataSub(&irpContext_, vcb_.get(), trial, flushAll, &image_, &plan_,
                                      &vcb_->Metadata.MetadataMCB, &vcb_->Metadata.MirrorMetadataMCB, nullptr, FALSE,
                                      FALSE);
    });
  }
  ULONG MappedLsn(PLARGE_MCB mcb, ULONG vsn) {
    ULONG lsn = 0;
    EXPECT_TRUE(YmfsMcbLookupEntryWithSector(mcb, vsn, TRUE, &lsn, nullptr, nullptr, nullptr, nullptr));
    return lsn;
  }
  void FailWrites(ULONG lba, int32_t times) {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kWriteError;
    fault.lba = lba;
    fault.times = times;
    drive_->AddFault(fault);
  }
  // The disc's next writable address and free sectors, as the drive reports them.
  std::pair<ULONG, ULONG> Track() {
    ULONG nwa = 0, free = 0;
    UCHAR damage = 0;
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(YmfsrReadTrackInfomation(&irpContext_, target_, 1, vcb_.get(), LAST_WRITTEN_SLOT, &nwa, &free, nullptr,
                                       &damage, &iosb, FALSE, nullptr, TRUE),
              STATUS_SUCCESS);
    return {nwa, free};
  }
  // Sixteen 16-bit words of the same value, as the block trace prints them.
  static std::string Words(USHORT word) {
    std::string text;
    char one[8];
    for (int i = 0; i < 16; ++i) {
      std::snprintf(one, sizeof(one), i ? " %04X" : "%04X", word);
      text += one;
    }
    return text;
  }
  size_t Count(uint8_t opcode) const {
    const auto codes = Opcodes();
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), opcode));
  }
  // The root directory's own entry changed: the metadata image holds it.
  void ChangeOneSector() { tree_.Root()->FcbState |= 0x02000000 | YMFS_FCB_PENDING; }
  // The sector a metadata RSN is read from now, with its descriptor.
  std::vector<uint8_t> SectorOfRsn(ULONG rsn) { return Sectors(MappedLsn(&vcb_->Metadata.MetadataMCB, rsn)); }
  NTSTATUS Flush(ULONG policy = 1) {
    vcb_->FsFlushPolicy = policy;
    return RwkfsrStatusOf([&] {
      YmfsFlushVolumeMetadataSub(&irpContext_, vcb_.get(), nullptr, FALSE, FALSE);
      return STATUS_SUCCESS;
    });
  }

  LARGE_MCB plan_{};
  KGlobalBufferUseFile image_;
  jov::rwkudfsr::testing::FcbTree tree_;
  static constexpr ULONG kImageSectors = 128;
};

// ---- The image write ----

TEST_F(VolumeFlushTest, AFullImageGoesToTheNextWritableAddressAndBecomesBothMaps) {
  PlanImage(40);
  ASSERT_EQ(WriteImage(FALSE, TRUE), STATUS_SUCCESS);
  // 40 sectors are written as two requests of 32 from the aligned address; one flush, one verify.
  EXPECT_EQ(Writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{kRecorded, 32}, {kRecorded + 32, 32}}));
  EXPECT_EQ(Count(kSync), 1u);
  EXPECT_EQ(Count(kVerify), 1u);
  const auto disc = Sectors(kRecorded, 40);
  for (ULONG s = 0; s < 40; ++s) EXPECT_EQ(disc[s * 2048], s + 1) << s;
  for (PLARGE_MCB map : {&vcb_->Metadata.MetadataMCB, &vcb_->Metadata.MirrorMetadataMCB}) {
    EXPECT_EQ(MappedLsn(map, 0), kRecorded);
    EXPECT_EQ(MappedLsn(map, 39), kRecorded + 39);
  }
  EXPECT_EQ(vcb_->Metadata.ExtSize, 64u * 2048);
  EXPECT_EQ(vcb_->Metadata.MirrorExtSize, 64u * 2048);
}

// With DebugFlags bit 0x2 every block read for the write is traced with the heads of its first and
// seventeenth sectors; without it nothing is traced.
TEST_F(VolumeFlushTest, TheImageBlockTraceFollowsDebugFlags) {
  PlanImage(40);
  for (const ULONG flags : {0x2u, 0x0u}) {
    vcb_->DebugFlags = flags;
    Lines();
    ASSERT_EQ(WriteImage(FALSE, TRUE), STATUS_SUCCESS);
    std::vector<std::string> traced;
    for (const auto& line : Lines()) {
      if (line.rfind("I MetadataSubImage->Read", 0) == 0 || line.rfind("I MID[", 0) == 0) traced.push_back(line);
    }
    if (!flags) {
      EXPECT_TRUE(traced.empty());
      continue;
    }
    // Sector s of the image is stamped s + 1 in every byte; the image file ends on a whole block.
    char expected[6][120];
    std::snprintf(expected[0], sizeof(expected[0]),
                  "I MetadataSubImage->Read[%08X] ImageIndex=0 CacheLen=65536(32sects)", kRecorded);
    std::snprintf(expected[1], sizeof(expected[1]), "I MID[LSN=%08X]%s", kRecorded, Words(0x0101).c_str());
    std::snprintf(expected[2], sizeof(expected[2]), "I MID[LSN=%08X]%s", kRecorded + 16, Words(0x1111).c_str());
    std::snprintf(expected[3], sizeof(expected[3]),
                  "I MetadataSubImage->Read[%08X] ImageIndex=10000 CacheLen=65536(32sects)", kRecorded + 32);
    std::snprintf(expected[4], sizeof(expected[4]), "I MID[LSN=%08X]%s", kRecorded + 32, Words(0x2121).c_str());
    std::snprintf(expected[5], sizeof(expected[5]), "I MID[LSN=%08X]%s", kRecorded + 48, Words(0).c_str());
    EXPECT_EQ(traced, (std::vector<std::string>(std::begin(expected), std::end(expected))));
  }
  vcb_->DebugFlags = 0;
}

TEST_F(VolumeFlushTest, WithVerifyOnWriteNoVerifyIsSentAndATrialWritesNothing) {
  PlanImage(32);
  vcb_->VerifyOnWrite = TRUE;
  ASSERT_EQ(WriteImage(FALSE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Count(kVerify), 0u);
  drive_->ClearJournal();
  const ULONG64 extSize = vcb_->Metadata.ExtSize;
  // A trial of a partial flush only reads the address: one READ TRACK INFORMATION, none of the
  // disc and calibration queries that guard a write.
  ASSERT_EQ(WriteImage(TRUE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Opcodes(), std::vector<uint8_t>{0x52});
  EXPECT_EQ(vcb_->Metadata.ExtSize, extSize);
}

TEST_F(VolumeFlushTest, AFailedChunkIsWrittenAgainAndTheLimitEndsInFailure) {
  PlanImage(32);
  struct Case {
    const char* name;
    ULONG maxRetry;
    int32_t failures;
    NTSTATUS expected;
  } cases[] = {
      {"one failure, retried", 9, 1, STATUS_SUCCESS},
      {"no retries allowed", 0, 1, STATUS_FILE_CORRUPT_ERROR},
      {"every attempt fails", 3, -1, STATUS_FILE_CORRUPT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->ClearFaults();
    drive_->ClearJournal();
    vcb_->MaxWriteMetaRetry = c.maxRetry;
    const ULONG nwa = Track().first;
    FailWrites(nwa, c.failures);
    ULONG64 mappedBefore = MappedLsn(&vcb_->Metadata.MetadataMCB, 0);
    EXPECT_EQ(WriteImage(FALSE, TRUE), c.expected);
    const size_t attempts = Count(kWrite10) + Count(0x2E) + Count(0xAA);
    if (NT_SUCCESS(c.expected)) {
      EXPECT_GE(attempts, 2u);
      const ULONG lsn = MappedLsn(&vcb_->Metadata.MetadataMCB, 0);
      EXPECT_EQ(Sectors(lsn)[0], 1);  // the map names where the image is
    } else {
      // Never success; the maps stay on the image that is on the disc.
      EXPECT_EQ(MappedLsn(&vcb_->Metadata.MetadataMCB, 0), mappedBefore);
      EXPECT_EQ(attempts, c.maxRetry + 1);
    }
  }
}

TEST_F(VolumeFlushTest, AnImageMayEndExactlyAtThePartitionsEnd) {
  PlanImage(32);
  struct Case {
    const char* name;
    ULONG end;  // the partition's end, relative to the next writable address
    NTSTATUS expected;
  } cases[] = {{"ends at the end", 32, STATUS_SUCCESS}, {"one sector past", 31, STATUS_FILE_CORRUPT_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ULONG nwa = Track().first;
    vcb_->PhysicalPartition.LenSects = nwa + c.end - vcb_->PhysicalPartition.StartLsn;
    EXPECT_EQ(WriteImage(FALSE, TRUE), c.expected);
  }
}

TEST_F(VolumeFlushTest, TooLittleSpaceIsADiskFullNotACorruptDisc) {
  PlanImage(64);
  // The disc has fewer free sectors than the image needs.
  vcb_->PhysicalPartition.LenSects = 0;
  const ULONG free = Track().second;
  drive_->ClearJournal();
  KGlobalBufferUseFile big;
  big.Memory.Allocate(KGLOBAL_PAGES, 2048, jov::PoolTag("MqT9"));
  LARGE_MCB huge;
  YmfsMcbInitialize(&huge, PagedPool);
  AddRun(&huge, 0, 0, free + 1);
  const NTSTATUS status = RwkfsrStatusOf([&] {
    return YmfsFlushFileMetadataSub(&irpContext_, vcb_.get(), FALSE, TRUE, &big, &huge, nullptr, nullptr, nullptr,
                                    FALSE, FALSE);
  });
  YmfsMcbUninitialize(&huge);
  big.Free();
  EXPECT_EQ(status, STATUS_DISK_FULL);
  EXPECT_TRUE(vcb_->DiskFull);
  EXPECT_TRUE(Writes().empty());
}

// ---- The volume flush ----

TEST_F(VolumeFlushTest, APartialFlushWritesTheChangedSectorThenTheEntriesAndPointsTheCartridgeAtThem) {
  ChangeOneSector();
  ASSERT_EQ(Flush(), STATUS_SUCCESS);
  // The image block, then the entries block behind it.
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].first, kRecorded);
  EXPECT_EQ(writes[1].first, kRecorded + 32);
  // The root's entry is now read from its new copy; the rest of the metadata file stays where it was.
  const ULONG rootRsn = vcb_->RootDcb->FeRsn;
  const ULONG rootLsn = MappedLsn(&vcb_->Metadata.MetadataMCB, rootRsn);
  EXPECT_GE(rootLsn, kRecorded);
  EXPECT_LT(rootLsn, kRecorded + 32);
  EXPECT_TRUE(Intact(SectorOfRsn(rootRsn).data(), UDF_TAG_EFE, rootRsn));
  EXPECT_EQ(MappedLsn(&vcb_->Metadata.MetadataMCB, 4), kStart + 68);
  EXPECT_EQ(MappedLsn(&vcb_->Metadata.MirrorMetadataMCB, rootRsn), rootLsn);
  // The entries: main at the aligned address, the mirror 16 sectors on.
  EXPECT_EQ(vcb_->Metadata.FeRsn, kRecorded + 32 - kStart);
  EXPECT_EQ(vcb_->Metadata.MirrorFeRsn, vcb_->Metadata.FeRsn + 16);
  const auto block = Sectors(kRecorded + 32, 17);
  EXPECT_TRUE(Intact(block.data(), UDF_TAG_EFE, vcb_->Metadata.FeRsn));
  EXPECT_TRUE(Intact(block.data() + 16 * 2048, UDF_TAG_EFE, vcb_->Metadata.MirrorFeRsn));
  EXPECT_EQ(block[16 * 2048 + 16 + 11], 251) << "the mirror's file type";
  // The cartridge memory names the new entry's block and the unique-ID counter.
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  ASSERT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(CMGetUlong(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_METADATA_FE_LOCATION), (kRecorded + 32) / 32);
  EXPECT_EQ(CMGetUlong(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_NEXT_UNIQUE_ID), 0x1234u);
  // The volume stays open; the event tells the programs.
  EXPECT_EQ(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY, VCB_STATE_FLAG_VOLUME_DIRTY);
  UNICODE_STRING name = jov::MakeUnicodeString(YMFS_VOLUME_CHANGE_EVENT);
  HANDLE handle = nullptr;
  PKEVENT event = IoCreateNotificationEvent(&name, &handle);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(KeReadStateEvent(event), 1);
  ZwClose(handle);
  YmfsCloseNotifyEvent(YMFS_VOLUME_CHANGE_EVENT);
}

TEST_F(VolumeFlushTest, EveryVolumeChangeNoticeSetsTheNamedEventAgain) {
  // The programs reset the event once they have looked; each later notice sets it again.
  UNICODE_STRING name = jov::MakeUnicodeString(YMFS_VOLUME_CHANGE_EVENT);
  HANDLE handle = nullptr;
  PKEVENT event = IoCreateNotificationEvent(&name, &handle);
  ASSERT_NE(event, nullptr);
  for (int notice = 0; notice < 3; ++notice) {
    SCOPED_TRACE(notice);
    KeResetEvent(event);
    YmfsOpenAndNotifyEvent(YMFS_VOLUME_CHANGE_EVENT);
    EXPECT_EQ(KeReadStateEvent(event), 1);
  }
  ZwClose(handle);
  YmfsCloseNotifyEvent(YMFS_VOLUME_CHANGE_EVENT);
}

TEST_F(VolumeFlushTest, NothingToWriteWritesNothingAndOtherPoliciesDoNotFlush) {
  for (ULONG policy : {0u, 1u, 3u}) {
    SCOPED_TRACE(policy);
    drive_->ClearJournal();
    ASSERT_EQ(Flush(policy), STATUS_SUCCESS);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(vcb_->Metadata.FeRsn, 288u);
  }
}

TEST_F(VolumeFlushTest, AnEntriesWriteThatKeepsFailingRaisesAndKeepsThePreviousEntries) {
  ChangeOneSector();
  vcb_->MaxWriteMetaRetry = 1;
  FailWrites(kRecorded + 32, -1);
  EXPECT_NE(Flush(), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->Metadata.FeRsn, 288u);
  EXPECT_EQ(vcb_->Metadata.MirrorFeRsn, 304u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_METADATA_WRITE);
}

TEST_F(VolumeFlushTest, AFailedRebuildOrImageWriteWritesNoEntriesEvenOnAWornOutVolume) {
  // A worn-out volume is still written; a flush that fails on it leaves it as it was: its reason kept,
  // not raw.
  vcb_->MountInfo.WriteProtectReasonFlags = RWKFS_WRITE_PROTECT_WORN_OUT;
  vcb_->MaxWriteMetaRetry = 0;
  ChangeOneSector();
  FailWrites(kRecorded, -1);
  EXPECT_EQ(Flush(), STATUS_FILE_CORRUPT_ERROR);
  for (const auto& w : Writes()) EXPECT_NE(w.first, kRecorded + 32) << "no entries over a missing image";
  EXPECT_EQ(vcb_->Metadata.FeRsn, 288u);
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_WORN_OUT);
}

TEST_F(VolumeFlushTest, AFailedCartridgeMemoryWriteWriteProtectsTheVolumeAndFails) {
  ChangeOneSector();
  FailCommand(kWriteAttribute, 3, 0x0C, 0, -1);
  EXPECT_NE(Flush(), STATUS_SUCCESS);
  EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CM_CONDITIONS);
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW) << "the disc itself is consistent";
  EXPECT_EQ(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY, 0u);
}

TEST_F(VolumeFlushTest, AFullFlushReplacesTheMapsAndSkipsEntriesTheDiscAlreadyHoldsAtTheWriteAddress) {
  ASSERT_EQ(Flush(2), STATUS_SUCCESS);
  EXPECT_EQ(MappedLsn(&vcb_->Metadata.MetadataMCB, 0), kRecorded);
  EXPECT_EQ(MappedLsn(&vcb_->Metadata.MirrorMetadataMCB, 0), kRecorded);
  EXPECT_EQ(vcb_->Metadata.FeRsn, kRecorded + 32 - kStart);
  // The whole metadata from RSN 0: the File Set Descriptor naming the root, its terminator, the root.
  const auto fsd = Sectors(kRecorded, 2);
  EXPECT_TRUE(Intact(fsd.data(), UDF_TAG_FSD, 0));
  EXPECT_TRUE(Intact(fsd.data() + 2048, UDF_TAG_TD, 1));
  EXPECT_EQ(At<ULONG>(fsd, 404), vcb_->RootDcb->FeRsn);
  EXPECT_TRUE(Intact(SectorOfRsn(vcb_->RootDcb->FeRsn).data(), UDF_TAG_EFE, vcb_->RootDcb->FeRsn));
  // The same block once more: the disc holds it at the write address already, nothing is written.
  drive_->ClearJournal();
  vcb_->FsFlushPolicy = 2;
  EXPECT_EQ(YmfsFlushMetadataFileEntry(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  EXPECT_THAT(Lines(), Contains("I Not Write skip for Metadata Fe"));
}

// Entries that differ from the disc's only in their time stamps (and so in their checksums and CRCs)
// are not written again; a change of what either entry says is.
TEST_F(VolumeFlushTest, AFullFlushSkipsEntriesThatDifferOnlyInTheirTimes) {
  ASSERT_EQ(Flush(2), STATUS_SUCCESS);
  auto* block = static_cast<UCHAR*>(vcb_->Metadata.BlockBuffers[0].Buffer);
  constexpr ULONG kHalf = 16 * 2048;  // the main entry's half of the block, then the mirror's
  auto refinish = [](UCHAR* entry) {
    USHORT crcLength, serial;
    ULONG location;
    std::memcpy(&crcLength, entry + 10, 2);
    std::memcpy(&serial, entry + 6, 2);
    std::memcpy(&location, entry + 12, 4);
    UdfFinishDescriptorTag(entry, crcLength + 16u, UDF_TAG_EFE, serial, location);
  };
  for (UCHAR* entry : {block, block + kHalf}) {
    ASSERT_EQ(entry[0] | entry[1] << 8, UDF_TAG_EFE);
    entry[95] ^= 0x11;   // the modification time
    entry[116] ^= 0x22;  // the attribute time
    refinish(entry);
  }
  vcb_->FsFlushPolicy = 2;
  drive_->ClearJournal();
  EXPECT_EQ(YmfsFlushMetadataFileEntry(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  EXPECT_THAT(Lines(), Contains("I Not Write skip for Metadata Fe"));

  block[kHalf + 56] ^= 0x01;  // the mirror's information length
  refinish(block + kHalf);
  drive_->ClearJournal();
  EXPECT_EQ(YmfsFlushMetadataFileEntry(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_FALSE(Writes().empty());
}

// ---- The write-once close ----

TEST_F(VolumeFlushTest, TheCloseLinksTheSequenceClosesTheLvidAndGivesBackTheLock) {
  UCHAR linked = 0;
  YmfsCloseVolumeMetadataSub(&irpContext_, vcb_.get(), TRUE, 0, TRUE, &linked);
  EXPECT_TRUE(linked);
  const ULONG lvidLsn = 640;  // medium 0xF2
  EXPECT_EQ(vcb_->PhysicalPartition.LvidsLsn, lvidLsn);
  const auto lvid = Sectors(lvidLsn);
  ASSERT_TRUE(Intact(lvid.data(), UDF_TAG_LVID, lvidLsn));
  EXPECT_EQ(At<ULONG>(lvid, 28), 1u) << "closed";
  const auto writes = Writes();
  EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [](const auto& w) { return w.first == 384; }));
  EXPECT_EQ(Count(kStartStop), 1u);
  EXPECT_EQ(vcb_->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN), 0u);
  EXPECT_EQ(vcb_->InternalPreventEjectionCount, 0u);
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

// Two of the driver's own locks (a disc change's kept by its close, and the next first write's): the
// close on the disc gives both back, and the next first write locks again.
TEST_F(VolumeFlushTest, TheCloseOnTheDiscGivesBackEveryOwnLock) {
  vcb_->InternalPreventEjectionCount = vcb_->PreventEjectionCount = 2;
  vcb_->InternalEjectPrevented = TRUE;
  YmfsCloseVolumeMetadataSub(&irpContext_, vcb_.get(), TRUE, 0, TRUE, nullptr);
  EXPECT_EQ(vcb_->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN), 0u);
  EXPECT_EQ(vcb_->InternalPreventEjectionCount, 0u);
  EXPECT_EQ(vcb_->PreventEjectionCount, 0u);
  EXPECT_FALSE(vcb_->InternalEjectPrevented);
}

TEST_F(VolumeFlushTest, ACartridgeMemoryThatCannotBeReadIsNotOverwrittenByTheClose) {
  jov::PoolFailAllocation(jov::PoolTag("MqFT"), 1, 1000);  // the record's read
  YmfsCloseVolumeMetadataSub(&irpContext_, vcb_.get(), TRUE, 0, TRUE, nullptr);
  jov::PoolClearFailures();
  EXPECT_EQ(Count(kWriteAttribute), 0u);
  EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CM_CONDITIONS);
  EXPECT_EQ(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN, 0u);
}

TEST_F(VolumeFlushTest, ARefusedStandbyDoesNotMakeAClosedVolumeRaw) {
  FailCommand(kStartStop, 5, 0x24, 0, 1);
  YmfsCloseVolumeMetadataSub(&irpContext_, vcb_.get(), TRUE, 0, TRUE, nullptr);
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN, 0u);
  EXPECT_THAT(Lines(), Contains(HasSubstr("Failed to START STOP UNIT (STANDBY)")));
}

// A close that fails on a volume with a write-protect reason keeps the reason and does not make it raw.
TEST_F(VolumeFlushTest, AFailedCloseKeepsAnEarlierWriteProtectReason) {
  vcb_->MountInfo.WriteProtectReasonFlags = RWKFS_WRITE_PROTECT_WORN_OUT;
  vcb_->MaxWriteMetaRetry = 0;
  FailWrites(640, -1);
  EXPECT_NE(RwkfsrStatusOf([&] {
              YmfsCloseVolumeMetadataSub(&irpContext_, vcb_.get(), TRUE, 0, TRUE, nullptr);
              return STATUS_SUCCESS;
            }),
            STATUS_SUCCESS);
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, RWKFS_WRITE_PROTECT_WORN_OUT);
}

TEST_F(VolumeFlushTest, AnLvidThatKeepsFailingIsRetriedThenMarksTheVolumeRawAndLetsTheCartridgeGo) {
  vcb_->MaxWriteMetaRetry = 1;
  FailWrites(640, -1);
  EXPECT_NE(RwkfsrStatusOf([&] {
              YmfsCloseVolumeMetadataSub(&irpContext_, vcb_.get(), TRUE, 0, TRUE, nullptr);
              return STATUS_SUCCESS;
            }),
            STATUS_SUCCESS);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  const auto writes = Writes();
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const auto& w) { return w.first == 640; }), 2)
      << "the LVID tried twice";
  const auto journal = Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_TRUE(std::any_of(journal.begin(), journal.end(),
                          [](const auto& e) { return e.opcode() == 0x1E && e.cdb[4] == 0; }))
      << "medium removal allowed";
}

}  // namespace

// ---- The rewritable close ----

namespace {

class RewritableCloseTest : public VolumeWriterTest {
 protected:
  void SetUp() override {
    VolumeWriterTest::SetUp();
    irpContext_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    MakeRewritable(0xE2);
    vcb_->MountInfo.MediumType = 0xE2;
    FormatCartridgeMemory();
    ASSERT_EQ(MakeVdsImages(&irpContext_, vcb_.get(), static_cast<ULONG>(drive_->discSectors()) - 1),
              STATUS_SUCCESS);
    vcb_->PhysicalPartition.StartLsn = YMFS_PARTITION_START;
    vcb_->PhysicalPartition.LenSects = static_cast<ULONG>(drive_->discSectors()) - YMFS_PARTITION_START - 4096;
    vcb_->PhysicalPartition.LvidsSize = YMFS_LVIDS_SIZE;
    vcb_->PhysicalPartition.VdsSize = 0x8000;
    YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
    YmfsMcbInitialize(&vcb_->Metadata.MirrorMetadataMCB, PagedPool);
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&vcb_->Metadata.MetadataMCB, 0, YMFS_PARTITION_START + 64, 16,
                                          YMD_AD_INTERPRET_ALLOC_REC, 0, TRUE));
    vcb_->Metadata.ExtSize = 16 * 2048;
    vcb_->Metadata.FeRsn = 288;
    vcb_->Metadata.MirrorFeRsn = 304;
    vcb_->FsdRsn = 0;
    vcb_->VcbState = VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN;
    vcb_->InternalPreventEjectionCount = 1;
    vcb_->PreventEjectionCount = 1;
    vcb_->NWA = kNwa;
    // The space bitmap of the whole partition takes global buffers, as on a mounted volume.
    ASSERT_EQ(YmfsInitializeGlobalBuffers(), STATUS_SUCCESS);
    drive_->ClearJournal();
  }
  static constexpr ULONG kNwa = 4416;
  void TearDown() override {
    vcb_->SpaceBitmaps[YMFS_SPACE_BITMAP_UNALLOCATED].Release();
    if (YmfsData.GlobalBufferStatus == 1) {
      YmfsFreeGlobalBuffer(&YmfsData.GlobalBufferLarge);
      YmfsFreeGlobalBuffer(&YmfsData.GlobalBufferMiddle);
      for (auto& buffer : YmfsData.GlobalBufferSmall) YmfsFreeGlobalBuffer(&buffer);
      YmfsData.GlobalBufferStatus = 0;
    }
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    YmfsMcbUninitialize(&vcb_->Metadata.MirrorMetadataMCB);
    vcb_->SpaceBitmaps[YMFS_SPACE_BITMAP_METADATA].Release();
    VolumeWriterTest::TearDown();
  }
  NTSTATUS Close() {
    return RwkfsrStatusOf([&] {
      YmfsCloseVolumeMetadataSubRE(&irpContext_, vcb_.get(), TRUE, 0, FALSE, TRUE);
      return STATUS_SUCCESS;
    });
  }
  bool Wrote(ULONG lsn) const {
    const auto writes = Writes();
    return std::any_of(writes.begin(), writes.end(), [&](const auto& w) { return w.first == lsn; });
  }
  // The writes to the sequence (256) and the LVID (320), in order.
  std::vector<ULONG> FixedPlaces() const {
    std::vector<ULONG> fixed;
    for (const auto& w : Writes()) {
      if (w.first == 256 || w.first == 320) fixed.push_back(w.first);
    }
    return fixed;
  }
};

TEST_F(RewritableCloseTest, TheBitmapsGoBeforeTheSequenceAndTheLvidAtTheirFixedPlaces) {
  ASSERT_EQ(Close(), STATUS_SUCCESS);
  // At the next writable address, one block each: the metadata bitmap, its file's entry, then the
  // unallocated space bitmap (a partition of under 524,096 sectors: one piece).
  std::vector<std::pair<ULONG, ULONG>> atNwa;
  for (const auto& w : Writes()) {
    if (w.first >= kNwa && w.first < kNwa + 0x10000) atNwa.push_back(w);
  }
  ASSERT_GE(atNwa.size(), 3u);
  EXPECT_EQ(atNwa[0], (std::pair<ULONG, ULONG>{kNwa, 32}));
  EXPECT_EQ(atNwa[1], (std::pair<ULONG, ULONG>{kNwa + 32, 32}));
  EXPECT_EQ(atNwa[2].first, kNwa + 64);
  EXPECT_EQ(vcb_->Metadata.BitmapRsn, kNwa - YMFS_PARTITION_START);
  EXPECT_EQ(vcb_->Metadata.BitmapFeRsn, kNwa + 32 - YMFS_PARTITION_START);
  EXPECT_EQ(vcb_->UsbLocation, kNwa + 64 - YMFS_PARTITION_START);
  EXPECT_TRUE(Intact(Sectors(kNwa).data(), 264, kNwa - YMFS_PARTITION_START));
  EXPECT_TRUE(Intact(Sectors(kNwa + 32).data(), UDF_TAG_EFE, kNwa + 32 - YMFS_PARTITION_START));
  EXPECT_TRUE(Intact(Sectors(kNwa + 64).data(), 264, kNwa + 64 - YMFS_PARTITION_START));
  // The metadata bitmap sized from the metadata map's last sector (15).
  EXPECT_EQ(vcb_->Metadata.BitmapBits, 16u);
  EXPECT_EQ(vcb_->Metadata.BitmapBytes, 2u);
  EXPECT_EQ(vcb_->Metadata.BitmapSize, 26u);
  // The sequence is linked before the bitmaps and again after them, then the LVID.
  EXPECT_EQ(FixedPlaces(), (std::vector<ULONG>{256, 256, 320}));
  const auto lvid = Sectors(320);
  ASSERT_TRUE(Intact(lvid.data(), UDF_TAG_LVID, 320));
  EXPECT_EQ(At<ULONG>(lvid, 28), 1u) << "closed";
  EXPECT_FALSE(Sent(0x1B)) << "no standby on a rewritable drive";
  EXPECT_EQ(vcb_->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN), 0u);
  EXPECT_EQ(vcb_->InternalPreventEjectionCount, 0u);
}

TEST_F(RewritableCloseTest, FlushPolicyOneLinksTheSequenceOnlyAfterTheBitmaps) {
  vcb_->FsFlushPolicy = 1;
  ASSERT_EQ(Close(), STATUS_SUCCESS);
  EXPECT_EQ(FixedPlaces(), (std::vector<ULONG>{256, 320}));
}

TEST_F(RewritableCloseTest, AFailingBitmapStepLeavesTheLvidOpenAndTheVolumeRaw) {
  // Every place after the metadata bitmap refuses writes: the file entry fails on every retry.
  std::string error;
  const auto fault = jov::emu::ParseFault("write-error lba=" + std::to_string(kNwa + 32) + " count=100000 times=-1",
                                          &error);
  ASSERT_TRUE(fault) << error;
  drive_->AddFault(*fault);
  EXPECT_EQ(Close(), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(FixedPlaces(), (std::vector<ULONG>{256})) << "the sequence names the flushed metadata all the same";
  EXPECT_EQ(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN, VCB_STATE_FLAG_LVID_OPEN);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->UsbLocation, 0u);
}

// The unallocated space bitmap of a partition of 600,000 sectors (75,000 bytes) goes as two pieces of
// one block; its verify covers both. A verify failing once writes it again one window further on,
// its recorded place follows, and only the first pass's own sectors are given back.
TEST_F(RewritableCloseTest, UnallocatedSpaceBitmapIsRetriedAtANewPlace) {
  vcb_->PhysicalPartition.LenSects = 600000;
  ASSERT_EQ(RwkfsrInitUSB(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->UsbLength, 75000u);
  FailCommand(0x2F, 3, 0x11, 0, 1);
  ASSERT_EQ(RwkfsrUpdateUSB(&irpContext_, vcb_.get()), STATUS_SUCCESS);
  EXPECT_THAT(Writes(), ::testing::ElementsAre(std::pair<ULONG, ULONG>{kNwa, 32}, std::pair<ULONG, ULONG>{kNwa + 32, 32},
                                               std::pair<ULONG, ULONG>{kNwa + 64, 32},
                                               std::pair<ULONG, ULONG>{kNwa + 96, 32}));
  for (const auto& e : Journal()) {
    if (e.opcode() == 0x2F) EXPECT_EQ(e.cdb[7] << 8 | e.cdb[8], 64) << "the verify covers both pieces";
  }
  EXPECT_EQ(vcb_->UsbLocation, kNwa + 64 - YMFS_PARTITION_START);
  EXPECT_EQ(vcb_->NWA, kNwa + 128);
  EXPECT_TRUE(Intact(Sectors(kNwa + 64).data(), 264, kNwa + 64 - YMFS_PARTITION_START));
  const ULONG own = (75000 + 2047) / 2048;
  EXPECT_EQ(vcb_->SpaceBitmaps[YMFS_SPACE_BITMAP_UNALLOCATED].GetFreeCount(FALSE), 600000u - own);
}

TEST_F(RewritableCloseTest, AWriteOnceMediumIsRefusedWithoutWriting) {
  vcb_->MountInfo.MediumType = 0xF1;
  ASSERT_EQ(Close(), STATUS_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(vcb_->MountInfo.MountStatus, 0x80000100u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

}  // namespace
