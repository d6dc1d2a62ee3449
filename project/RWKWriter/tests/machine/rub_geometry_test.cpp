// The recording unit of an open file's alignment and parity cannot change under it: a volume set-up
// for the other medium generation is refused while the file is open and taken once it is closed.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "parity_oracle.h"

namespace engine_test {
namespace {

class RubGeometry : public EngineFixture {};

TEST_F(RubGeometry, ChangeRefusedWhileAFileIsOpen) {
  const uint32_t rubBlocks = USBManager::getBlockNumOfRub();
  const uint8_t otherMedium = rubBlocks == USBManager::kRubBlocks ? USBManager::kMediumTypeGen3 : 0xF1;
  {
    Opened o = Create(u"open.bin");
    EXPECT_GE(USBManager::liveManagers(), 1u);
    EXPECT_FALSE(USBManager::setupRubForMedium(otherMedium));
    EXPECT_EQ(USBManager::getBlockNumOfRub(), rubBlocks);
    // The same generation again is no change.
    EXPECT_TRUE(USBManager::setupRubForMedium(YmfsCtrlVolume::getMediumType()));

    const Bytes body = parity_oracle::RandomBody(3 * USBManager::getRubBytes() + 5, 7);
    EXPECT_EQ(WriteAll(*o.engine, body, 1u << 20), KZE_RESULT_SUCCESS);
    EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
    EXPECT_TRUE(ReadBack(u"E:\\open.bin") == body);
  }
  EXPECT_EQ(USBManager::liveManagers(), 0u);
  EXPECT_TRUE(USBManager::setupRubForMedium(otherMedium));
  EXPECT_NE(USBManager::getBlockNumOfRub(), rubBlocks);
  EXPECT_TRUE(USBManager::setupRubForMedium(YmfsCtrlVolume::getMediumType()));
  EXPECT_EQ(USBManager::getBlockNumOfRub(), rubBlocks);
}

}  // namespace
}  // namespace engine_test
