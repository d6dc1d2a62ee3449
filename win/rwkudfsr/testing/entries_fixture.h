// A mounted volume for the tests of the entry readers, on a real drive road: a VCB whose metadata maps
// describe a disc built with the test-only descriptor writer, a root directory from a File Set
// Descriptor, and a formatted rewritable disc in an emulated unit on which every sector the writer puts
// is recorded as it is put, so that the driver reads, through the storage device, exactly the bytes the
// writer recorded; reads of chosen sectors can be made to fail (a read error of the unit). A directory's
// identifiers are recorded in metadata sectors of their own, where the directory read finds them.
//
// The header defines (through testing/stand_ins.h) the stand-ins of the routines not built yet:
// include it in exactly one source of a program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "testing/drive_fixture.h"
#include "testing/stand_ins.h"
#include "support/driver_pool.h"
#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "fs_cache/fs_cache.h"
#include "structures/name_tree.h"
#include "testing/udf_image_writer.h"

// ---- The volume --------------------------------------------------------------------------------------------

namespace jov::rwkudfsr::testing {

class EntriesVolume : public DriveFixture {
 protected:
  static constexpr ULONG kPartitionStart = 0x1000;
  static constexpr ULONG kMainLsn = 0x2000;
  static constexpr ULONG kMirrorLsn = 0x3000;
  static constexpr ULONG kMetaSectors = 0x200;
  static constexpr ULONG kFsdRsn = 0;
  static constexpr ULONG kRootRsn = 1;

  void SetUp() override {
    DriveFixture::SetUp();
    ResetStandIns();
    // A rewritable disc, so that a sector put again is recorded again and one never put reads as zeros.
    MakeDrive(9, 0xE2, 0);
    FormatRewritable();
    ASSERT_EQ(SendWriteEnable(&irpContext_, target_), STATUS_SUCCESS);
    disc_.recorder = [this](uint32_t lsn, const uint8_t* sector) {
      ASSERT_TRUE(drive_->WriteBlocks(lsn, std::vector<uint8_t>(sector, sector + udf::kSector)).Good()) << lsn;
    };
    drive_->ClearJournal();
    RestartLog(3);
    YmfsInitializeLookasideLists();
    ExInitializeResourceLite(&vcb_->VcbResource);
    InitializeListHead(&vcb_->MetaImageSpaceList);
    InitializeListHead(&vcb_->CcbList);
    InitializeListHead(&vcb_->GhostList);
    vcb_->VolumeFileHeader.NodeTypeCode = YMFS_NTC_VCB;
    vcb_->VolumeFileHeader.NodeByteSize = YMFS_NODE_SIZE_VCB;
    vcb_->MountInfo = {};
    vcb_->MountInfo.VolumeStatus = 3;
    vcb_->LastWrittenSlot = 0;
    vcb_->PhysicalPartition.StartLsn = kPartitionStart;
    for (bool mirror : {false, true}) {
      PLARGE_MCB map = mirror ? &vcb_->Metadata.MirrorMetadataMCB : &vcb_->Metadata.MetadataMCB;
      FsRtlInitializeLargeMcb(map, PagedPool);
      for (const udf::MetadataRun& run : disc_.Runs(mirror)) FsRtlAddLargeMcbEntry(map, run.rsn, run.lsn, run.sectors);
    }
    irpContext_.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    irpContext_.NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
    irpContext_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  }

  void TearDown() override {
    if (vcb_->RootDcb) {
      EXPECT_TRUE(YmfsTearDownFcbTree(&irpContext_, vcb_.get()));
    }
    FsRtlUninitializeLargeMcb(&vcb_->Metadata.MetadataMCB);
    FsRtlUninitializeLargeMcb(&vcb_->Metadata.MirrorMetadataMCB);
    ExDeleteResourceLite(&vcb_->VcbResource);
    YmfsDeleteLookasideLists();
    ResetStandIns();
    DriveFixture::TearDown();
  }

  PVCB Vcb() { return vcb_.get(); }
  PIRP_CONTEXT Context() { return &irpContext_; }

  // Reads of the sector by the unit fail from now on.
  void FailReads(ULONG lsn) {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kReadError;
    fault.lba = lsn;
    fault.times = -1;
    drive_->AddFault(fault);
  }
  // The first sector of each sector read the unit received, in order.
  std::vector<ULONG> DiscReads() const {
    std::vector<ULONG> reads;
    for (const auto& e : Journal()) {
      if (e.opcode() == 0x28 || e.opcode() == 0xA8) reads.push_back(YmfsGetBe32(&e.cdb[2]));
    }
    return reads;
  }

  // The root directory from a File Set Descriptor whose root ICB is at kRootRsn.
  PDCB MakeRoot() {
    udf::Fsd fsd;
    fsd.rootIcbBlock = kRootRsn;
    fsd.systemStreamIcbLength = udf::kSector;
    const udf::Bytes bytes = fsd.Build(kFsdRsn);
    EXPECT_TRUE(YmfsCreateRootDcb(&irpContext_, vcb_.get(), bytes.data() + sizeof(UdfDescriptorTag)));
    return vcb_->RootDcb;
  }

  // An entry recorded at a metadata sector.
  void PutEntry(ULONG rsn, const udf::Efe& efe) { disc_.Put(rsn, efe.Build(rsn)); }
  // A directory: its entry (one short_ad over the FID stream) and its FID stream.
  void PutDirectory(ULONG rsn, const udf::Bytes& fids, udf::Efe efe = {}) {
    if (efe.fileType == udf::kTypeFile) efe.fileType = udf::kTypeDirectory;
    efe.informationLength = efe.objectSize = fids.size();
    efe.allocationDescriptors = udf::ShortAd(static_cast<uint32_t>(fids.size()), PutFids(fids));
    PutEntry(rsn, efe);
  }
  // Records a FID stream in metadata sectors of its own, past the entries; gives its first sector.
  ULONG PutFids(const udf::Bytes& fids) {
    const ULONG at = nextFidsRsn_;
    disc_.Put(at, fids);
    nextFidsRsn_ += std::max<ULONG>(1, static_cast<ULONG>((fids.size() + udf::kSector - 1) / udf::kSector));
    return at;
  }
  // A data file of `length` bytes whose data lies in one recorded long_ad at partition 1.
  static udf::Efe DataFile(uint64_t length, uint64_t uniqueId, uint32_t block = 0x100) {
    return udf::DataFile(length, uniqueId, block);
  }

  // The root with the given FIDs after its parent entry, its children created but not read.
  PDCB RootWith(std::initializer_list<udf::Bytes> fids) {
    PDCB root = MakeRoot();
    udf::Bytes data = udf::ParentFid(kRootRsn);
    for (const udf::Bytes& fid : fids) data = udf::Concat({data, fid});
    PutDirectory(kRootRsn, data);
    EXPECT_TRUE(YmfsInitializeDcb(&irpContext_, vcb_.get(), root, nullptr, FALSE, nullptr, FALSE));
    return root;
  }
  // A file "f" below the root whose entry is recorded at rsn, created but not read.
  PFCB UnreadFile(ULONG rsn, const udf::Efe& efe, uint32_t icbLength = udf::kSector) {
    PutEntry(rsn, efe);
    udf::Fid fid;
    fid.identifier = udf::CompressName(u"f");
    fid.icbBlock = rsn;
    fid.icbLength = icbLength;
    fid.uniqueId = static_cast<uint32_t>(efe.uniqueId);
    return Child(RootWith({fid.Build()}), u"f");
  }

  // What a call did: its result, or the status it raised.
  struct Outcome {
    bool raised = false;
    NTSTATUS status = STATUS_SUCCESS;
    BOOLEAN result = FALSE;
  };
  template <typename Call>
  static Outcome Run(Call call) {
    Outcome outcome;
    try {
      outcome.result = call();
    } catch (const jov::NtException& e) {
      outcome.raised = true;
      outcome.status = e.Code();
    }
    return outcome;
  }

  // The root holding the file "f" (entry at 4, unique ID 20) whose stream directory (entry at 6) holds the
  // streams "one" (64 KiB at block 0x700) and "two" (128 KiB at block 0x800), everything read.
  PFCB FileWithStreams() {
    udf::Efe file = DataFile(4096, 20);
    file.streamDirIcbLength = udf::kSector;
    file.streamDirIcbBlock = 6;
    udf::Efe streamDir;
    streamDir.fileType = udf::kTypeStreamDirectory;
    PutDirectory(6, udf::Concat({udf::ParentFid(4), udf::NamedFid(u"one", 7, 21), udf::NamedFid(u"two", 8, 22)}),
                 streamDir);
    for (ULONG rsn : {7u, 8u}) {
      udf::Efe stream = DataFile(0x10000 * (rsn - 6), 14 + rsn, 0x100 * rsn);
      stream.icbFlags |= udf::kFlagStream;
      PutEntry(rsn, stream);
    }
    PutEntry(4, file);
    PDCB root = MakeRoot();
    PutDirectory(kRootRsn, udf::Concat({udf::ParentFid(kRootRsn), udf::NamedFid(u"f", 4, 20)}));
    EXPECT_TRUE(YmfsInitializeDcb(&irpContext_, vcb_.get(), root, nullptr, TRUE, nullptr, FALSE));
    return Child(root, u"f");
  }

  // The child of a directory by its name (any case).
  PFCB Child(PDCB parent, const std::u16string& name) {
    std::u16string upper = name;
    for (auto& c : upper) c = RtlUpcaseUnicodeChar(c);
    UNICODE_STRING u{static_cast<USHORT>(upper.size() * 2), static_cast<USHORT>(upper.size() * 2), upper.data()};
    return YmfsFindFcb(&irpContext_, parent, &parent->Specific.Dcb.NameTreeRoot, &u, nullptr);
  }
  static std::vector<PFCB> Children(PDCB dcb) {
    std::vector<PFCB> children;
    for (PLIST_ENTRY l = dcb->Specific.Dcb.ChildList.Flink; l != &dcb->Specific.Dcb.ChildList; l = l->Flink)
      children.push_back(CONTAINING_RECORD(l, FCB, ParentDcbLinks));
    return children;
  }
  static std::u16string Text(const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / sizeof(WCHAR)); }

  // The runs of an extent map: {vsn, lsn, count, adType, slot}.
  static std::vector<std::array<ULONG, 5>> Runs(PLARGE_MCB mcb, UCHAR metaFile) {
    std::vector<std::array<ULONG, 5>> runs;
    std::array<ULONG, 5> r{};
    for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(mcb, i, metaFile, &r[0], &r[1], &r[2], &r[3], &r[4]); ++i)
      runs.push_back(r);
    return runs;
  }

  bool LogHas(const std::vector<DriverLogLine>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const DriverLogLine& l) { return l.message.find(text) != std::string::npos; });
  }

  udf::MetadataDisc disc_{kPartitionStart, {{0, kMainLsn, kMetaSectors}}, {{0, kMirrorLsn, kMetaSectors}}};
  ULONG nextFidsRsn_ = kMetaSectors / 2;  // where the next FID stream goes
};

}  // namespace jov::rwkudfsr::testing
