// A write-once cartridge formatted by this system, mounted through the I/O manager, opened for writing,
// flushed and closed through the flush entry, then mounted again and read by an independent UDF reader:
// the moved metadata sector is found at its new place, the metadata file entries and the closed
// integrity sequence are what the next mount and udfinfo see.
#include <gmock/gmock.h>

#include <filesystem>

#include "metadata_writer/realloc.h"
#include "metadata_writer/volume_flush.h"
#include "structures/extent_map.h"
#include "structures/udf_crc.h"
#include "testing/format_fixture.h"
#include "testing/formatted_mount_fixture.h"

namespace {

using ::testing::HasSubstr;

class FlushRemountTest : public FormattedMountFixture {
 protected:
  void TearDown() override {
    for (const auto& f : files_) std::filesystem::remove(f);
    FormattedMountFixture::TearDown();
  }
  static IRP_CONTEXT Context(PVCB vcb) {
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
    context.Vcb = vcb;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    return context;
  }
  static ULONG Mapped(PVCB vcb, ULONG rsn) {
    ULONG lsn = 0;
    EXPECT_TRUE(YmfsMcbLookupEntryWithSector(&vcb->Metadata.MetadataMCB, rsn, TRUE, &lsn, nullptr, nullptr, nullptr,
                                             nullptr));
    return lsn;
  }
  std::string Export(int slot) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("jov-flush-" + std::to_string(::getpid()) + "-" + std::to_string(files_.size()) + ".img");
    drive_->ExportDisc(slot, file);
    files_.push_back(file);
    return file.string();
  }
  // One writing period: the volume opened for writing, the root directory's entry moved by a partial
  // flush, the volume closed. The root entry's bytes are in *Root.
  void WriteCycle(PVCB vcb, std::vector<uint8_t>* Root) {
    context_ = Context(vcb);
    Root->assign(2048, 0);
    ASSERT_TRUE(drive_->ReadBlocks(Mapped(vcb, formatted::kRootRsn), *Root).Good());
    ChangeRoot(vcb);
    // The open raises what it cannot write; the flush entry only logs.
    const NTSTATUS opened = RwkfsrStatusOf([&] {
      YmfsOpenVolumeMetadata(&context_, vcb, TRUE);
      return STATUS_SUCCESS;
    });
    if (NT_SUCCESS(opened)) RwkfsrFlushVolumeMetadata(&context_, vcb, TRUE);
  }
  // The root directory's own entry changed: the next flush writes it anew.
  static void ChangeRoot(PVCB vcb) { vcb->RootDcb->FcbState |= 0x02000000 | YMFS_FCB_PENDING; }
  // Closes the handle and removes the mounted volume, so that the next open mounts again.
  void Unmount() {
    ZwClose(handle_);
    handle_ = nullptr;
    RemoveVolume();
  }
  size_t WriteCommands() const {
    size_t writes = 0;
    for (const auto& e : Journal()) writes += e.opcode() == 0x2A || e.opcode() == 0xAA || e.opcode() == 0x2E;
    return writes;
  }

  std::vector<std::filesystem::path> files_;
  IRP_CONTEXT context_{};
};

TEST_F(FlushRemountTest, AFlushedAndClosedVolumeMountsAgainWithItsChangeAndReadsInUdfinfo) {
  formatted::Volume volume;
  MakeFormattedDrive(volume, Record(volume));
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  ASSERT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  IRP_CONTEXT context = Context(vcb);
  const ULONG oldRoot = Mapped(vcb, formatted::kRootRsn);
  const ULONG oldFe = vcb->Metadata.FeRsn;

  // The planning pass rewrites the root directory's entry at a new place.
  std::vector<uint8_t> root(2048);
  ASSERT_TRUE(drive_->ReadBlocks(oldRoot, root).Good());
  ChangeRoot(vcb);
  YmfsOpenVolumeMetadata(&context, vcb, TRUE);
  ASSERT_TRUE(vcb->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  RwkfsrFlushVolumeMetadata(&context, vcb, TRUE);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  EXPECT_EQ(vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN), 0u);
  const ULONG newRoot = Mapped(vcb, formatted::kRootRsn);
  EXPECT_NE(newRoot, oldRoot);
  EXPECT_NE(vcb->Metadata.FeRsn, oldFe);
  const ULONG newFe = vcb->Metadata.FeRsn;

  // The next mount finds the new metadata file entries and, through them, the moved sector.
  ZwClose(handle_);
  handle_ = nullptr;
  RemoveVolume();
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(Info(vcb), "(00000000, 00000000, 0)");
  EXPECT_EQ(vcb->Metadata.FeRsn, newFe);
  EXPECT_EQ(Mapped(vcb, formatted::kRootRsn), newRoot);
  ASSERT_NE(vcb->RootDcb, nullptr);
  EXPECT_EQ(vcb->RootDcb->FeRsn, formatted::kRootRsn);

  const std::string image = Export(static_cast<int>(volume.slot));
  if (!HaveTool("udfinfo")) GTEST_SKIP() << "udfinfo missing";
  const auto [code, info] = Shell("udfinfo " + image);
  EXPECT_EQ(code, 0) << info;
  EXPECT_THAT(info, HasSubstr("integrity=closed"));
  EXPECT_THAT(info, HasSubstr("blocksize=2048"));
}

// Power lost after each write of a writing period: the cartridge always mounts again, with its root
// directory readable at the place the mounted metadata file names (the old one or the new one).
TEST_F(FlushRemountTest, APowerLossAnywhereInAWritingPeriodLeavesAMountableVolume) {
  formatted::Volume volume;
  std::vector<uint8_t> root;
  MakeFormattedDrive(volume, Record(volume));
  ASSERT_EQ(Open(), STATUS_SUCCESS);
  drive_->ClearJournal();
  WriteCycle(MountedVcb(), &root);
  const size_t cycleWrites = WriteCommands();
  ASSERT_GT(cycleWrites, 3u);
  Unmount();
  RemoveDrive();
  for (uint32_t after = 0; after < cycleWrites; ++after) {
    SCOPED_TRACE(after);
    MakeFormattedDrive(volume, Record(volume));
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kPowerLoss;
    fault.after = after;
    drive_->AddFault(fault);
    WriteCycle(MountedVcb(), &root);
    EXPECT_FALSE(drive_->poweredOn());
    drive_->PowerOn();
    drive_->ClearFaults();
    Unmount();
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    PVCB vcb = MountedVcb();
    ASSERT_NE(vcb, nullptr);
    ASSERT_NE(vcb->RootDcb, nullptr);
    std::vector<uint8_t> read(2048);
    ASSERT_TRUE(drive_->ReadBlocks(Mapped(vcb, formatted::kRootRsn), read).Good());
    // The old entry or the new one, whole.
    const auto* tag = reinterpret_cast<const UdfDescriptorTag*>(read.data());
    EXPECT_EQ(UdfCheckDescriptorTag(read.data(), 2048), UdfTagState::Intact);
    EXPECT_EQ(tag->TagIdentifier, UDF_TAG_EFE);
    EXPECT_EQ(tag->TagLocation, formatted::kRootRsn);
    Unmount();
    RemoveDrive();
  }
}

}  // namespace
