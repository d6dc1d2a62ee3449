// The deletion of a file on the recovery-required list over the real road: the volume's target is a
// storage device over an emulated unit, so the list the deletion leaves is read back from the
// cartridge memory itself.
#include <gtest/gtest.h>

#include <vector>

#include "drive/cartridge_memory.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins.h"
#include "testing/lifecycle_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

class FcbDeleteTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    ASSERT_TRUE(Root());
  }
};

TEST_F(FcbDeleteTest, DeletingAListedFileTakesItOffTheCartridgeList) {
  PFCB a = File(vcb_->RootDcb, u"a", 100);
  PFCB b = File(vcb_->RootDcb, u"b", 101);
  Listed(a);
  Listed(b);
  ASSERT_EQ(CartridgeRecoveryList(&context_, vcb_), (std::vector<ULONG>{2, 100, 101}));
  YmfsDeleteFcb(&context_, &a, FALSE, TRUE);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(CartridgeRecoveryList(&context_, vcb_), (std::vector<ULONG>{1, 101}));
  EXPECT_EQ(vcb_->CMConditionsError, 0);
  EXPECT_EQ(vcb_->RecoveryReqList[0], b);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
