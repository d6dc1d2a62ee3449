// READ ATTRIBUTE and the attribute list of the cartridge memory, through the mounted volume, against
// the emulated unit's cartridge memory.
#include "testing/private_control_fixture.h"

namespace {

constexpr uint8_t kReadAttribute12 = 0xDA;  // the 12-byte READ ATTRIBUTE of drive types 11 to 13

class CartridgeMemoryRequestsTest : public PrivateControlFixture {
 protected:
  void SetUp() override {
    PrivateControlFixture::SetUp();
    Mount();
    volume_ = OpenHandle();
  }
  Reply Read(USHORT id, std::vector<UCHAR>& out) {
    const UCHAR in[4] = {static_cast<UCHAR>(id), static_cast<UCHAR>(id >> 8)};
    jov::kernel::CallerProcess caller(Program());
    return Send(volume_, RWKFSCTL_READ_ATTRIBUTE, in, sizeof(in), out.data(), static_cast<ULONG>(out.size()));
  }
  static RWKFS_ATTRIBUTE_BUFFER_HEAD Head(const std::vector<UCHAR>& out) {
    RWKFS_ATTRIBUTE_BUFFER_HEAD head;
    std::memcpy(&head, out.data(), sizeof(head));
    return head;
  }
  HANDLE volume_ = nullptr;
};

TEST_F(CartridgeMemoryRequestsTest, ReadAttribute) {
  // The format record 1500h: 128 bytes.
  std::vector<UCHAR> out(8, 0xEE);
  Reply reply = Read(0x1500, out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, 8u);
  EXPECT_EQ(Head(out).AttributeID, 0x1500);
  EXPECT_EQ(Head(out).LengthOfValue, 128u);

  out.assign(552, 0xEE);
  reply = Read(0x1500, out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, 136u);
  EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 11), "JOV");
  EXPECT_EQ(out[136], 0xEE);

  // One byte short of the value: refused, the head written, nothing returned.
  out.assign(8 + 127, 0xEE);
  reply = Read(0x1500, out);
  EXPECT_EQ(reply.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(reply.information, 0u);
  EXPECT_EQ(Head(out).LengthOfValue, 128u);
  EXPECT_EQ(out[8], 0xEE);

  // An identifier the memory does not hold fails with the drive's status.
  out.assign(552, 0);
  EXPECT_FALSE(NT_SUCCESS(Read(0x1234, out).status));
}

// An answer whose length field promises more value bytes than the drive sent gives only the bytes sent.
TEST_F(CartridgeMemoryRequestsTest, ShortAnswerIsBoundedByTheBytesReceived) {
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kShortAnswer;
  fault.opcode = kReadAttribute12;
  fault.length = 20;
  drive_->AddFault(fault);
  std::vector<UCHAR> out(552, 0xEE);
  const Reply reply = Read(0x1500, out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(Head(out).LengthOfValue, 11u);
  EXPECT_EQ(reply.information, 19u);
  EXPECT_EQ(out[19], 0xEE);
}

TEST_F(CartridgeMemoryRequestsTest, EnumAttribute) {
  std::vector<UCHAR> out(4096, 0xEE);
  jov::kernel::CallerProcess caller(Program());
  Reply reply = Send(volume_, RWKFSCTL_ENUM_ATTRIBUTE, out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  ULONG count;
  std::memcpy(&count, out.data(), 4);
  ASSERT_GE(count, 2u);
  EXPECT_EQ(reply.information, 4 + 2 * count);
  // Identifiers in the drive's order (big-endian), ascending; the rest of the output cleared.
  EXPECT_EQ(out[4 + 2 * count], 0);
  // A 6-byte output: the whole count and the first identifier.
  std::vector<UCHAR> small(6, 0xEE);
  reply = Send(volume_, RWKFSCTL_ENUM_ATTRIBUTE, small);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, 6u);
  EXPECT_EQ(std::memcmp(small.data(), out.data(), 6), 0);
  small.resize(3);
  EXPECT_EQ(Send(volume_, RWKFSCTL_ENUM_ATTRIBUTE, small).status, STATUS_BUFFER_TOO_SMALL);
}

}  // namespace
