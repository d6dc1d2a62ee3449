// Cartridge-memory attributes over the real road: the command forms each drive type receives, the
// rounding of the 12-byte forms, failures with their sense data, the initialisation count, the record
// CRC and the record's byte order.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "drive/cartridge_memory.h"
#include "testing/stand_ins_dispatch.h"
#include "drive/drive_command.h"
#include "testing/drive_fixture.h"

namespace {

class CMAttributesTest : public DriveFixture {};

struct FormCase {
  uint32_t driveType;
  uint8_t readOpcode;
  uint8_t writeOpcode;
  size_t idOffset;
  size_t lengthOffset;
};

class CMCommandFormTest : public DriveFixture, public ::testing::WithParamInterface<FormCase> {};

// A written attribute read back, and the CDB each command went down with.
TEST_P(CMCommandFormTest, EachDriveTypeGetsItsCommandForm) {
  const FormCase c = GetParam();
  MakeDrive(c.driveType, 0xF2);
  // 1503h = 0x01020304: a 9-byte attribute behind the 4-byte length.
  UCHAR list[16] = {0, 0, 0, 12, 0x15, 0x03, 0, 0, 4, 1, 2, 3, 4};
  ASSERT_EQ(RwkfsrPerformWriteAttribute(vcb_.get(), &irpContext_, list, sizeof(list)), STATUS_SUCCESS);
  UCHAR answer[16] = {};
  ASSERT_EQ(RwkfsrPerformReadAttribute(vcb_.get(), &irpContext_, 0, 0x1503, answer, sizeof(answer)), STATUS_SUCCESS);
  EXPECT_EQ(0, std::memcmp(answer + 4, list + 4, 9));

  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].opcode(), c.writeOpcode);
  EXPECT_EQ(journal[0].cdbLength, c.driveType == 12 ? 12 : 16);
  EXPECT_EQ(CMGetBe32(journal[0].cdb.data() + c.lengthOffset), 16u);
  EXPECT_EQ(journal[1].opcode(), c.readOpcode);
  EXPECT_EQ(CMGetBe16(journal[1].cdb.data() + c.idOffset), 0x1503);
  EXPECT_EQ(CMGetBe32(journal[1].cdb.data() + c.lengthOffset), 16u);
}
INSTANTIATE_TEST_SUITE_P(DriveTypes, CMCommandFormTest,
                         ::testing::Values(FormCase{12, 0xDA, 0xDB, 4, 6}, FormCase{7, 0x8C, 0x8D, 8, 10}));

// Lengths that are not multiples of 4 go to the 12-byte forms rounded up; only the caller's bytes
// come back, and a write's padding is zero.
TEST_F(CMAttributesTest, TwelveByteFormsRoundLengthsThroughABounceBuffer) {
  MakeDrive(11, 0xF2);
  // 13 bytes: the length field and 1503h; sent as 16 with three zero bytes.
  UCHAR list[13] = {0, 0, 0, 9, 0x15, 0x03, 0, 0, 4, 0xA1, 0xA2, 0xA3, 0xA4};
  ASSERT_EQ(RwkfsrPerformWriteAttribute(vcb_.get(), &irpContext_, list, sizeof(list)), STATUS_SUCCESS);
  ASSERT_EQ(Journal().size(), 1u);
  EXPECT_EQ(Journal()[0].dataLength, 16u);
  EXPECT_EQ(CMGetBe32(Journal()[0].cdb.data() + 6), 16u);

  std::array<UCHAR, 16> answer;
  answer.fill(0xEE);
  ASSERT_EQ(RwkfsrPerformReadAttribute(vcb_.get(), &irpContext_, 0, 0x1503, answer.data(), 10), STATUS_SUCCESS);
  EXPECT_EQ(Journal()[1].dataLength, 12u);
  EXPECT_EQ(CMGetBe32(Journal()[1].cdb.data() + 6), 12u);
  const std::array<UCHAR, 16> expected = {0, 0, 0, 9, 0x15, 0x03, 0, 0, 4, 0xA1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(answer, expected);
}

// An attribute the cartridge lacks is refused with 5/24/00: a failure status, and the caller's block
// holds the sense data.
TEST_F(CMAttributesTest, FailedReadLeavesSenseInTheCallersBlock) {
  MakeDrive(12, 0xF2);
  UCHAR answer[140] = {};
  YMFS_SPTI_BLOCK block{};
  EXPECT_EQ(
      RwkfsrPerformReadAttributeWithSptiBlock(vcb_.get(), &irpContext_, 0, 0x1500, answer, sizeof(answer), &block),
      STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(block.SenseBuffer[2] & 0x0F, 5);
  EXPECT_EQ(block.SenseBuffer[12], 0x24);
  EXPECT_EQ(block.SenseBuffer[13], 0);
  EXPECT_EQ(RwkfsrPerformReadAttribute(vcb_.get(), &irpContext_, 0, 0x1500, answer, sizeof(answer)),
            STATUS_IO_DEVICE_ERROR);
}

TEST_F(CMAttributesTest, InitializationCountIsReadAndKeptOnFailure) {
  MakeDrive(12, 0xF2);
  USHORT count = 0xBEEF;
  ASSERT_EQ(RwkfsrGetInitializationCount(&irpContext_, nullptr, vcb_.get(), &count), STATUS_SUCCESS);
  EXPECT_EQ(count, 0);  // a new cartridge was never formatted

  count = 0xBEEF;
  FailCommand(0xDA, 2, 0x3A, 0);
  EXPECT_EQ(RwkfsrGetInitializationCount(&irpContext_, nullptr, vcb_.get(), &count), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(count, 0xBEEF);
  const auto messages = Messages(StopLog());
  EXPECT_TRUE(Has(messages, "I Read attribute(0007h) failed, Status=0xC0000185"));
}

TEST(CMRecordCrc, IsTheDescriptorTagCrcInStoredOrder) {
  UCHAR attribute[5 + 128] = {0x15, 0x00, 0, 0, 128};
  EXPECT_EQ(RwkfsrCalcCMRecordCrc(attribute), 0);
  std::memcpy(attribute + 5, "123456789", 9);
  const USHORT crc = RwkfsrCalcCMRecordCrc(attribute);
  UCHAR stored[2];
  std::memcpy(stored, &crc, 2);
  // CRC-CCITT (initial 0) of "123456789" and 117 zero bytes, most significant byte first.
  EXPECT_EQ(stored[0], 0x24);
  EXPECT_EQ(stored[1], 0x54);
}

// Headers always change order, values only when asked; converting twice gives the record back.
TEST(CMDataByteOrder, SwapsHeadersAlwaysAndValuesOnRequest) {
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  RwkfsrSetCMDataHeaders(record);
  UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  CMPutUlong(value + CM_1500_NEXT_UNIQUE_ID, 0x11223344);
  std::memcpy(value + CM_1500_FORMAT_ID, "JOV", 3);
  const USHORT letter = u'A';
  std::memcpy(record + CM_DATA_0803_VALUE, &letter, 2);
  UCHAR original[YMFS_CM_IMAGE_SIZE];
  std::memcpy(original, record, sizeof(record));

  RwkfsrSwapCMData(record, TRUE);
  EXPECT_EQ(CMGetBe32(record), CM_DATA_LENGTH);
  EXPECT_EQ(CMGetBe16(record + CM_DATA_1500), 0x1500);
  EXPECT_EQ(CMGetBe16(record + CM_DATA_1500 + 3), 128);
  EXPECT_EQ(CMGetBe32(value + CM_1500_NEXT_UNIQUE_ID), 0x11223344u);
  EXPECT_EQ(CMGetBe16(record + CM_DATA_0803_VALUE), u'A');
  EXPECT_EQ(0, std::memcmp(value, "JOV", 3));
  RwkfsrSwapCMData(record, TRUE);
  EXPECT_EQ(0, std::memcmp(record, original, sizeof(record)));

  RwkfsrSwapCMData(record, FALSE);
  EXPECT_EQ(CMGetBe16(record + CM_DATA_1500), 0x1500);
  EXPECT_EQ(CMGetUlong(value + CM_1500_NEXT_UNIQUE_ID), 0x11223344u);
}

}  // namespace
