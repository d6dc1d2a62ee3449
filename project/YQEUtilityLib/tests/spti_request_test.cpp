// The pass-through request SptiCtrl builds, and the choices it makes by operation code and product.
#include <gtest/gtest.h>

#include <cstddef>

#include "SptiCtrl.h"

namespace YqeUtilityLib {
namespace {

TEST(SptiRequest, TheRecordAndItsSenseAreaShareOneBuffer) {
  SptiRequest request;
  uint8_t data[16];
  const uint8_t cdb[12] = {0x28, 0, 0, 0, 0, 0x20, 0, 0, 0x20};
  SptiCtrl::buildRequest(&request, cdb, sizeof cdb, data, sizeof data, kDataIn);
  const SCSI_PASS_THROUGH_DIRECT& s = request.sptd;
  EXPECT_EQ(s.Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(s.SenseInfoOffset, sizeof(SCSI_PASS_THROUGH_DIRECT)) << "the sense area right after the structure";
  EXPECT_EQ(offsetof(SptiRequest, sense), sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(s.SenseInfoLength, 24);
  EXPECT_EQ(s.CdbLength, 12);
  EXPECT_EQ(s.DataIn, SCSI_IOCTL_DATA_IN);
  EXPECT_EQ(s.DataTransferLength, 16u);
  EXPECT_EQ(s.DataBuffer, data);
  EXPECT_EQ(s.TimeOutValue, 60u);
  EXPECT_EQ(s.PathId | s.TargetId | s.Lun | s.ScsiStatus, 0);
  EXPECT_EQ(s.Cdb[5], 0x20);
  EXPECT_EQ(s.Cdb[8], 0x20);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(s.Cdb[i], 0) << "zero-padded to 16 bytes";
}

TEST(SptiRequest, TimeOutsByOperationCode) {
  for (uint8_t op : {0x04, 0x5B, 0xDE}) EXPECT_EQ(SptiCtrl::timeoutOf(op), 120u) << int(op);
  for (uint8_t op : {0xA6, 0xDC, 0xDD, 0xE0, 0xE6}) EXPECT_EQ(SptiCtrl::timeoutOf(op), 360u) << int(op);
  for (uint8_t op : {0x00, 0x28, 0x2A, 0x35, 0x8C, 0xDA, 0x3B, 0xD2}) EXPECT_EQ(SptiCtrl::timeoutOf(op), 60u) << int(op);
}

TEST(SptiRequest, GenerationThreeNeedsTheWholeProductIdentification) {
  for (const char* id : {"VMT-K310U", "VMT-K310F", "VLT-K410F"}) EXPECT_TRUE(SptiCtrl::isGeneration3ProductId(id)) << id;
  for (const char* id : {"VMT-K310", "VMT-K31", "VMT-K210F", "VMT-K310FX", "vmt-k310f", " VMT-K310F", ""}) {
    EXPECT_FALSE(SptiCtrl::isGeneration3ProductId(id)) << id;
  }
}

}  // namespace
}  // namespace YqeUtilityLib
