// The automatic formats as the track routines call them for the next disc of a cartridge: the volume's
// metadata extent image is written as the new disc's metadata partition head, the metadata file entries
// describe it (with the previous-location attribute) and the Vcb learns where they are.
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "structures/extent_map.h"
#include "support/global_buffer_use_file.h"
#include "testing/format_fixture.h"
#include "testing/udf_layout_decoder.h"

namespace {

using jov::rwkudfsr::testing::DecodeTag;
using jov::rwkudfsr::testing::RecordAt;
using jov::rwkudfsr::testing::Sectors;

constexpr ULONG kSector = 2048;
constexpr ULONG kExtentBytes = 0x20000;  // two 64 KiB blocks: 64 sectors
constexpr ULONG kHead = 4352, kEntries = kHead + kExtentBytes / kSector;

class TrackChangeFormatTest : public AutoFormatTest {
 protected:
  void TearDown() override {
    image_.Memory.Free();
    for (PLARGE_MCB mcb : {&vcb_->Metadata.MetadataMCB, &vcb_->Metadata.MirrorMetadataMCB}) {
      if (mcb->Impl) YmfsMcbUninitialize(mcb);
    }
    AutoFormatTest::TearDown();
  }
  // The volume so far: a metadata extent of two blocks, mapped at the previous disc's places, and its
  // image, each byte its offset's low byte plus one.
  void VolumeSoFar() {
    vcb_->Metadata.ExtSize = kExtentBytes;
    vcb_->PhysicalPartition.StartLsn = 4096;
    vcb_->PhysicalPartition.LenSects = LastLsn() - 4383;
    for (PLARGE_MCB mcb : {&vcb_->Metadata.MetadataMCB, &vcb_->Metadata.MirrorMetadataMCB}) {
      YmfsMcbInitialize(mcb, PagedPool);
      ASSERT_TRUE(YmfsMcbAddEntryWithSector(mcb, 0, 0x9000, kExtentBytes / kSector, 0, 0, TRUE));
    }
    image_.Memory.Allocate(KGLOBAL_PAGES, kExtentBytes, jov::PoolTag("MqT9"));
    auto* p = static_cast<UCHAR*>(image_.Memory.Buffer);
    for (ULONG i = 0; i < kExtentBytes; ++i) p[i] = static_cast<UCHAR>(i + 1);
  }
  Sectors Read(ULONG Lsn, ULONG Count = 1) {
    Sectors s(Count * kSector);
    EXPECT_TRUE(drive_->ReadBlocks(Lsn, s).Good()) << Lsn;
    return s;
  }
  KGlobalBufferUseFile image_;
};

// Both formats with the image: the image at the first next writable address, the metadata file entries
// after it (previous-location attribute, one descriptor over the image's place), the sequences' map and
// the integrity descriptor's size entry naming them, and the Vcb pointing at the new entries.
TEST_F(TrackChangeFormatTest, TheImageIsTheNewDiscsMetadataHead) {
  for (const auto& c : kFormatMedia) {
    SCOPED_TRACE(c.medium);
    Blank(c.driveType, c.medium);
    VolumeSoFar();
    ULONG head = 0;
    UCHAR accepted = 0, damaged = 0;
    const NTSTATUS status =
        vcb_->IsREMedium
            ? RwkfsrAutoFormatRE(&irpContext_, vcb_.get(), target_, vcb_->DriveType, &iosb_, &accepted, TRUE, &image_,
                                 &head, TRUE)
            : RwkfsrAutoFormat(&irpContext_, vcb_.get(), target_, vcb_->DriveType, &iosb_, &accepted, &damaged, TRUE,
                               &image_, &head, FALSE, TRUE);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(head, kHead);
    EXPECT_EQ(vcb_->Metadata.FeRsn, kEntries - 4096);
    EXPECT_EQ(vcb_->Metadata.MirrorFeRsn, kEntries - 4096 + 16);
    if (vcb_->IsREMedium) EXPECT_EQ(vcb_->NWA, kEntries + 32);

    const Sectors extent = Read(kHead, kExtentBytes / kSector);
    EXPECT_EQ(std::memcmp(extent.data(), image_.Memory.Buffer, kExtentBytes), 0) << "the image at the head";

    const Sectors entries = Read(kEntries, 32);
    for (const ULONG entry : {0u, 16u}) {
      SCOPED_TRACE("entry " + std::to_string(entry));
      const ULONG at = entry * kSector;
      const auto tag = DecodeTag(entries, at);
      EXPECT_EQ(tag.id, UDF_TAG_EFE);
      EXPECT_EQ(tag.location, kEntries - 4096 + entry);
      EXPECT_TRUE(tag.intact);
      const auto efe = RecordAt<UdfExtendedFileEntry>(entries, at);
      EXPECT_EQ(efe.InformationLength, kExtentBytes);
      EXPECT_EQ(efe.LengthOfExtendedAttributes, 80u) << "previous-location attribute";
      EXPECT_EQ(efe.LengthOfAllocationDescriptors, 8u);
      const auto ad = RecordAt<UdfShortAd>(entries, at + 216 + 80);
      EXPECT_EQ(ad.ExtentLength, kExtentBytes);
      EXPECT_EQ(ad.ExtentPosition, kHead - 4096);
    }

    const Sectors lvd = Read(c.mainSequence + 3);
    const auto map = RecordAt<UdfMetadataPartitionMap>(lvd, sizeof(UdfLogicalVolumeDescriptor));
    EXPECT_EQ(map.MetadataFileLocation, kEntries - 4096);
    EXPECT_EQ(map.MetadataMirrorFileLocation, kEntries - 4096 + 16);
    const Sectors lvid = Read(c.integrity);
    EXPECT_EQ(RecordAt<ULONG>(lvid, sizeof(UdfLogicalVolumeIntegrityDescriptor) + 8), kExtentBytes / kSector)
        << "size table entry of the metadata partition";
    image_.Memory.Free();
    for (PLARGE_MCB mcb : {&vcb_->Metadata.MetadataMCB, &vcb_->Metadata.MirrorMetadataMCB}) YmfsMcbUninitialize(mcb);
  }
}

}  // namespace
