// A verify request of the drive between two reads of an open file: the next read meets it and the
// driver verifies its volume; the read goes on when the cartridge stayed, and fails when the cartridge
// was taken out in between.
#include "testing/dispatch_road_fixture.h"

namespace {

using formatted::Bytes;

class MediumChangeTest : public DispatchRoadFixture {
 protected:
  // The file open without the cache (every read goes to the drive), its first sector read.
  HANDLE OpenAndReadTheHead() {
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(kFile, &handle, FILE_READ_DATA | SYNCHRONIZE,
                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING),
              STATUS_SUCCESS);
    Bytes got;
    EXPECT_EQ(Read(handle, 0, 2048, &got), STATUS_SUCCESS);
    const Bytes content = Content();
    EXPECT_TRUE(got == Bytes(content.begin(), content.begin() + 2048));
    return handle;
  }
  // The cartridge taken out and `inserted` put in between two reads: the drive's change count moved,
  // so the volume of the open file is gone and its read fails.
  void ChangeBetweenReads(const std::string& inserted) {
    MakeTreeDrive();
    HANDLE handle = OpenAndReadTheHead();
    ASSERT_NE(handle, nullptr);
    PVCB vcb = MountedVcb();
    ASSERT_TRUE(drive_->EjectCartridge(true));
    drive_->InsertCartridge(inserted);
    Bytes got;
    EXPECT_EQ(Read(handle, 2048, 2048, &got), STATUS_WRONG_VOLUME);
    EXPECT_TRUE(got.empty());
    EXPECT_NE(vcb->VcbCondition, VcbGood);
    EXPECT_NE(MountedVcb(), vcb);
  }
  static Bytes Content() { return tree::Content().at(kFile); }
  static constexpr char16_t kFile[] = u"\\docs\\sub\\deep.txt";
};

// The storage stack asks for a verify (as after a bus reset) while the cartridge stayed: the driver
// finds its volume on the medium and the read goes on.
TEST_F(MediumChangeTest, AVerifyWithTheCartridgeInPlaceLetsTheReadGoOn) {
  MakeTreeDrive();
  HANDLE handle = OpenAndReadTheHead();
  ASSERT_NE(handle, nullptr);
  PVCB vcb = MountedVcb();
  target_->Flags |= DO_VERIFY_VOLUME;
  Bytes got;
  EXPECT_EQ(Read(handle, 2048, 2048, &got), STATUS_SUCCESS);
  const Bytes content = Content();
  EXPECT_TRUE(got == Bytes(content.begin() + 2048, content.begin() + 4096));
  EXPECT_EQ(MountedVcb(), vcb);
  EXPECT_EQ(vcb->VcbCondition, VcbGood);
  EXPECT_FALSE(target_->Flags & DO_VERIFY_VOLUME);
}

TEST_F(MediumChangeTest, TheSameCartridgeTakenOutAndBackFailsTheReadOfTheGoneVolume) { ChangeBetweenReads("t0"); }

TEST_F(MediumChangeTest, AnotherCartridgeFailsTheReadOfTheGoneVolume) {
  MakeEditedCartridge("blank", 0xF1, nullptr);
  ChangeBetweenReads("blank");
}

}  // namespace
