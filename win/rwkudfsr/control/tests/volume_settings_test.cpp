// The drive requests through ZwFsControlFile on a mounted formatted cartridge: the writer's cache flush
// and the writing of a cartridge-memory attribute, with the volume's cached copy following the drive.
#include <gtest/gtest.h>

#include <cstring>

#include "testing/writer_request_fixture.h"

namespace {

class VolumeSettingsTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    volume_ = VolumeHandle();
    MakePrivileged();
  }
  static std::vector<UCHAR> Attribute(USHORT id, ULONG valueLength, size_t valueBytes, UCHAR fill = 'B') {
    std::vector<UCHAR> record(8 + valueBytes, fill);
    std::memcpy(record.data(), &id, 2);
    record[2] = 1;
    record[3] = 0;
    std::memcpy(record.data() + 4, &valueLength, 4);
    return record;
  }
  // WRITE ATTRIBUTE, as the drive type sends it.
  size_t AttributeWrites() const { return Commands(0x8D) + Commands(0xDB); }
  HANDLE volume_ = nullptr;
};

TEST_F(VolumeSettingsTest, TheWritersCacheFlush) {
  drive_->ClearJournal();
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SYNC_DRIVE_CACHE, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(Commands(0x35), 1u);
  MakePrivileged(false);
  drive_->ClearJournal();
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_SYNC_DRIVE_CACHE, nullptr, 0).status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(Commands(0x35), 0u);
}

TEST_F(VolumeSettingsTest, TheBarcodeReachesTheDriveAndTheCache) {
  auto record = Attribute(0x0806, 32, 32, 'N');
  drive_->ClearJournal();
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_WRITE_ATTRIBUTE, record.data(), 40).status, STATUS_SUCCESS);
  ASSERT_EQ(AttributeWrites(), 1u);
  for (const auto& e : Journal()) {
    if (e.opcode() == 0x8D || e.opcode() == 0xDB) EXPECT_EQ(e.dataLength, 44u) << "a 32-byte value makes a 44-byte list";
  }
  EXPECT_EQ(std::memcmp(vcb_->CMCache.Image + 255 + 5, record.data() + 8, 32), 0) << "the cached copy follows";
}

// Each refusal: its status and no WRITE ATTRIBUTE sent.
TEST_F(VolumeSettingsTest, AttributeRefusals) {
  struct Case {
    const char* name;
    std::vector<UCHAR> record;
    ULONG length;
    NTSTATUS status;
  };
  const std::vector<Case> cases = {
      {"7 bytes", Attribute(0x0806, 0, 0), 7, STATUS_BUFFER_TOO_SMALL},
      {"barcode of 41 bytes", Attribute(0x0806, 33, 33), 41, STATUS_BUFFER_OVERFLOW},
      {"the driver's own group", Attribute(0x1500, 8, 8), 16, STATUS_INVALID_PARAMETER},
      {"attribute 1600h", Attribute(0x1600, 8, 8), 16, STATUS_INVALID_PARAMETER},
      {"value past the input", Attribute(0x0806, 40, 32), 40, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UCHAR> record = c.record;
    record.resize(std::max<size_t>(record.size(), c.length));
    drive_->ClearJournal();
    EXPECT_EQ(Fsctl(volume_, RWKFSCTL_WRITE_ATTRIBUTE, record.data(), c.length).status, c.status);
    EXPECT_EQ(AttributeWrites(), 0u);
  }
  EXPECT_EQ(Fsctl(volume_, RWKFSCTL_WRITE_ATTRIBUTE, nullptr, 16).status, STATUS_INVALID_PARAMETER);
}

}  // namespace
