// A mounted volume for the tests of the entry readers: a VCB whose metadata maps describe a disc built
// with the test-only descriptor writer, a root directory from a File Set Descriptor, and stand-ins for the
// services of driver parts that are not built yet (disc reads, directory reads, the status report, the
// drive alarm, the create path's string copy). The stand-ins read the writer's disc, so the driver reads
// exactly the bytes the writer recorded; reads of chosen sectors can be made to fail.
//
// The header defines the stand-ins: include it in exactly one source of a program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/driver_log.h"
#include "support/driver_pool.h"
#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "fs_cache/fs_cache.h"
#include "structures/name_tree.h"
#include "testing/udf_image_writer.h"

namespace jov::rwkudfsr::testing {

// What the stand-ins saw and how they answer.
struct EntriesStandIns {
  static inline const udf::MetadataDisc* disc = nullptr;
  static inline std::set<ULONG> failingLsns;            // disc reads touching these fail
  static inline std::map<ULONG, udf::Bytes> directories;  // FID streams by the directory's FeRsn
  static inline std::vector<std::string> calls;          // "report", "alarm", "disc read <lsn>"
  static void Reset() {
    disc = nullptr;
    failingLsns.clear();
    directories.clear();
    calls.clear();
  }
};

}  // namespace jov::rwkudfsr::testing

using jov::rwkudfsr::testing::EntriesStandIns;

// ---- Stand-ins ---------------------------------------------------------------------------------------------

NTSTATUS YmfsPerformDiskRead(PIRP_CONTEXT, PVCB, ULONG, PVOID Buffer, ULONG Lsn, ULONG SectorCount, BOOLEAN, UCHAR,
                             BOOLEAN) {
  EntriesStandIns::calls.push_back("disc read " + std::to_string(Lsn));
  for (ULONG i = 0; i < SectorCount; ++i) {
    if (EntriesStandIns::failingLsns.count(Lsn + i) || !EntriesStandIns::disc) return STATUS_IO_DEVICE_ERROR;
    EntriesStandIns::disc->ReadSector(Lsn + i, static_cast<PUCHAR>(Buffer) + ULONG64{i} * YMFS_SECTOR_SIZE);
  }
  return STATUS_SUCCESS;
}

BOOLEAN YmfsPerformDirectoryRead(PIRP_CONTEXT, PDCB Dcb, KPooledBuffer* Buffer, PUCHAR* Data, ULONG64* Size,
                                 KGlobalBufferUseFile*, BOOLEAN) {
  auto it = EntriesStandIns::directories.find(Dcb->FeRsn);
  if (it == EntriesStandIns::directories.end()) return FALSE;
  Buffer->Allocate(KPOOL_PAGED, static_cast<ULONG>(std::max<size_t>(it->second.size(), 1)), jov::PoolTag("MqDR"));
  std::copy(it->second.begin(), it->second.end(), static_cast<PUCHAR>(Buffer->Buffer));
  *Data = static_cast<PUCHAR>(Buffer->Buffer);
  *Size = it->second.size();
  return TRUE;
}

NTSTATUS RwkfsrUnicodeAlloccateAndCopy(PUNICODE_STRING Destination, PCUNICODE_STRING Source, ULONG Tag) {
  auto buffer = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, Source->Length + sizeof(WCHAR), Tag));
  RtlCopyMemory(buffer, Source->Buffer, Source->Length);
  buffer[Source->Length / sizeof(WCHAR)] = 0;
  *Destination = UNICODE_STRING{Source->Length, static_cast<USHORT>(Source->Length + sizeof(WCHAR)), buffer};
  return STATUS_SUCCESS;
}

void YmfsUtilLogVolumeStatusIfChanged(PVCB, CHAR, PCWSTR) { EntriesStandIns::calls.push_back("report"); }
NTSTATUS YmfsCheckDriveAlarmCodeForLog(PIRP_CONTEXT, PVCB, PDEVICE_OBJECT, BOOLEAN) { return STATUS_SUCCESS; }
NTSTATUS YmfsPerformMediaRemoval(PIRP_CONTEXT, PDEVICE_OBJECT, ULONG, ULONG, BOOLEAN, ULONG, BOOLEAN) {
  return STATUS_SUCCESS;
}
NTSTATUS RwkfsrSetAlarm(PIRP_CONTEXT, PVCB, ULONG) {
  EntriesStandIns::calls.push_back("alarm");
  return STATUS_SUCCESS;
}

// Services the FCB creation, deletion and the management cache link; none is exercised here.
void YmfsSetFullFileNameInFcb(PIRP_CONTEXT, PFCB Fcb) {
  std::u16string full;
  if (Fcb->ParentDcb && Fcb->ParentDcb->FullFileName.Buffer) {
    full.assign(Fcb->ParentDcb->FullFileName.Buffer, Fcb->ParentDcb->FullFileName.Length / 2);
    if (full != u"\\") full += u"\\";
  }
  full.append(Fcb->ExactCaseLongName.Buffer, Fcb->ExactCaseLongName.Length / 2);
  if (Fcb->FullFileName.Buffer) MyFreePool(Fcb->FullFileName.Buffer);
  const auto bytes = static_cast<USHORT>(full.size() * 2);
  auto buffer = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, bytes + 2u, jov::PoolTag("MqFB")));
  std::copy(full.begin(), full.end(), buffer);
  buffer[full.size()] = 0;
  Fcb->FullFileName = UNICODE_STRING{bytes, static_cast<USHORT>(bytes + 2), buffer};
}
BOOLEAN RwkfsrSetMediumSerialNum(PIRP_CONTEXT, PVCB, USHORT, USHORT, USHORT, USHORT, USHORT, USHORT, PVOID) {
  return FALSE;
}
NTSTATUS RwkfsrReadAttributeForCM(PIRP_CONTEXT, PVCB, PUCHAR Image, ULONG Length, BOOLEAN, BOOLEAN) {
  RtlZeroMemory(Image, Length);
  return STATUS_SUCCESS;
}
NTSTATUS RwkfsrClearRecoveryReqFileForCMData(PIRP_CONTEXT, PVCB, PUCHAR, ULONG, ULONG64) { return STATUS_NOT_FOUND; }
NTSTATUS RwkfsrWriteAttributeForCM(PIRP_CONTEXT, PVCB, PUCHAR, ULONG, BOOLEAN) { return STATUS_SUCCESS; }
TYPE_OF_OPEN YmfsDecodeFileObject(PFILE_OBJECT, PVCB* Vcb, PFCB* Fcb, PCCB* Ccb) {
  *Vcb = nullptr;
  *Fcb = nullptr;
  *Ccb = nullptr;
  return UnopenedFileObject;
}

// ---- The volume --------------------------------------------------------------------------------------------

namespace jov::rwkudfsr::testing {

class EntriesVolume : public DriverLogTest {
 protected:
  static constexpr ULONG kPartitionStart = 0x1000;
  static constexpr ULONG kMainLsn = 0x2000;
  static constexpr ULONG kMirrorLsn = 0x3000;
  static constexpr ULONG kMetaSectors = 0x200;
  static constexpr ULONG kFsdRsn = 0;
  static constexpr ULONG kRootRsn = 1;

  void SetUp() override {
    DriverLogTest::SetUp();
    StartLog(3);
    EntriesStandIns::Reset();
    EntriesStandIns::disc = &disc_;
    YmfsInitializeLookasideLists();
    vcb_ = std::make_unique<VCB>();
    ExInitializeResourceLite(&vcb_->VcbResource);
    InitializeListHead(&vcb_->MetaImageSpaceList);
    InitializeListHead(&vcb_->CcbList);
    InitializeListHead(&vcb_->GhostList);
    vcb_->VolumeFileHeader.NodeTypeCode = YMFS_NTC_VCB;
    vcb_->VolumeFileHeader.NodeByteSize = YMFS_NODE_SIZE_VCB;
    vcb_->VcbCondition = VcbGood;
    vcb_->DosName = u'E';
    vcb_->UniqueID = 0x0A0B0C01;
    vcb_->MountInfo.VolumeStatus = 3;
    vcb_->PhysicalPartition.StartLsn = kPartitionStart;
    for (bool mirror : {false, true}) {
      PLARGE_MCB map = mirror ? &vcb_->Metadata.MirrorMetadataMCB : &vcb_->Metadata.MetadataMCB;
      FsRtlInitializeLargeMcb(map, PagedPool);
      for (const udf::MetadataRun& run : disc_.Runs(mirror)) FsRtlAddLargeMcbEntry(map, run.rsn, run.lsn, run.sectors);
    }
    context_.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context_.NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
    context_.Vcb = vcb_.get();
    context_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  }

  void TearDown() override {
    if (vcb_->RootDcb) {
      EXPECT_TRUE(YmfsTearDownFcbTree(&context_, vcb_.get()));
    }
    FsRtlUninitializeLargeMcb(&vcb_->Metadata.MetadataMCB);
    FsRtlUninitializeLargeMcb(&vcb_->Metadata.MirrorMetadataMCB);
    ExDeleteResourceLite(&vcb_->VcbResource);
    YmfsDeleteLookasideLists();
    EntriesStandIns::Reset();
    DriverLogTest::TearDown();
  }

  PVCB Vcb() { return vcb_.get(); }
  PIRP_CONTEXT Context() { return &context_; }

  // The root directory from a File Set Descriptor whose root ICB is at kRootRsn.
  PDCB MakeRoot() {
    udf::Fsd fsd;
    fsd.rootIcbBlock = kRootRsn;
    fsd.systemStreamIcbLength = udf::kSector;
    const udf::Bytes bytes = fsd.Build(kFsdRsn);
    EXPECT_TRUE(YmfsCreateRootDcb(&context_, vcb_.get(), bytes.data() + sizeof(UdfDescriptorTag)));
    return vcb_->RootDcb;
  }

  // An entry recorded at a metadata sector.
  void PutEntry(ULONG rsn, const udf::Efe& efe) { disc_.Put(rsn, efe.Build(rsn)); }
  // A directory: its entry (one short_ad over the FID stream) and its FID stream.
  void PutDirectory(ULONG rsn, const udf::Bytes& fids, udf::Efe efe = {}) {
    if (efe.fileType == udf::kTypeFile) efe.fileType = udf::kTypeDirectory;
    efe.informationLength = efe.objectSize = fids.size();
    efe.allocationDescriptors = udf::ShortAd(static_cast<uint32_t>(fids.size()), rsn);
    PutEntry(rsn, efe);
    EntriesStandIns::directories[rsn] = fids;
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
    EXPECT_TRUE(YmfsInitializeDcb(&context_, vcb_.get(), root, nullptr, FALSE, nullptr, FALSE));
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
    EXPECT_TRUE(YmfsInitializeDcb(&context_, vcb_.get(), root, nullptr, TRUE, nullptr, FALSE));
    return Child(root, u"f");
  }

  // The child of a directory by its name (any case).
  PFCB Child(PDCB parent, const std::u16string& name) {
    std::u16string upper = name;
    for (auto& c : upper) c = RtlUpcaseUnicodeChar(c);
    UNICODE_STRING u{static_cast<USHORT>(upper.size() * 2), static_cast<USHORT>(upper.size() * 2), upper.data()};
    return YmfsFindFcb(&context_, parent, &parent->Specific.Dcb.NameTreeRoot, &u, nullptr);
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
  std::unique_ptr<VCB> vcb_;
  IRP_CONTEXT context_{};
};

}  // namespace jov::rwkudfsr::testing
