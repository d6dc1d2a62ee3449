// The instance ends under served files: a create that waits on the port while the instance is torn
// down, and a served file that is still open when its volume's device goes or the filter unloads. The
// waiting callback ends with a failure, nothing is freed under it, and once the programs close their
// handles no count, control block or volume reference of the filter is left.
#include <chrono>
#include <future>
#include <thread>

#include "kernel/pnp.h"
#include "served_road_fixture.h"

using namespace jov::jovmf;

namespace {

class InstanceEndTest : public ServedRoadFixture {
 protected:
  // Waits until the scripted writer handler has taken `count` packets of that command.
  bool WaitForPackets(jov::drulport::Code code, size_t count) {
    for (int i = 0; i < 2000; ++i) {
      if (client_.PacketsOf(code).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  ULONG VpbReferences() const { return target_->Vpb ? target_->Vpb->ReferenceCount : 0; }
};

// The filter is unloaded (mandatory) while a program's create waits for the writer handler's answer
// that never comes: the teardown closes the port, the create fails, and its control blocks go.
TEST_F(InstanceEndTest, TeardownEndsACreateWaitingOnThePort) {
  StartSession();
  client_.SetScript([](const scripted::Packet& p) {
    return p.Code() == jov::drulport::Code::CREATE_FILE ? scripted::Action{scripted::Action::Drop} : scripted::Action{};
  });
  HANDLE file = nullptr;
  auto opening = std::async(std::launch::async, [&] { return OpenAs(u"\\waits.bin", &file, kWrite, FILE_CREATE); });
  ASSERT_TRUE(WaitForPackets(jov::drulport::Code::CREATE_FILE, 1));
  EXPECT_EQ(Globals.FcbCount, 1);
  UnloadFilter(true);
  const NTSTATUS status = opening.get();
  EXPECT_FALSE(NT_SUCCESS(status)) << std::hex << status;
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(Globals.FilterHandle, nullptr);
  EXPECT_EQ(Globals.InstanceCount, 0);
  EXPECT_EQ(Globals.FcbCount, 0);
  EXPECT_EQ(Globals.CcbCount, 0);
}

// A served file open (its writer and a reader attached to it) when the instance ends, by a surprise
// removal of the device or by a mandatory unload of the filter: the writer handler's session closes,
// the programs' requests fail, their handles still close, and every count, control block and volume
// reference the filter took is given back.
class ServedFilesAtTheEnd : public InstanceEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServedFilesAtTheEnd, CloseCleanly) {
  const bool surprise = GetParam();
  StartSession();
  PVPB vpb = target_->Vpb;
  // What the volume keeps once the filter is gone: the filter's own volume handle goes with it.
  const ULONG references = vpb->ReferenceCount - 1;
  HANDLE writer = nullptr, reader = nullptr;
  ASSERT_EQ(OpenAs(u"\\held.bin", &writer, kWrite, FILE_CREATE, FILE_SHARE_READ), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(writer, 0, Pattern(5000, 3)), STATUS_SUCCESS);
  ASSERT_EQ(OpenAs(u"\\held.bin", &reader, FILE_READ_DATA, FILE_OPEN, kShareWithWriter), STATUS_SUCCESS);
  EXPECT_EQ(vpb->ReferenceCount, references + 1 + 3);

  // A writer handler slow to answer the session's close: a removal's notice starts that close on a
  // work item and its teardown closes again at once; the second close waits for the first rather than
  // closing the port under it.
  client_.SetScript([](const scripted::Packet& p) {
    if (p.Code() == jov::drulport::Code::CLOSE_SESSION) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return scripted::Action{};
  });
  if (surprise) {
    jov::kernel::SurpriseRemoveDevice(target_);
  } else {
    UnloadFilter(true);
  }
  EXPECT_EQ(Globals.InstanceCount, 0);
  // The writer handler was told: its session is closed.
  EXPECT_FALSE(client_.model.SessionOpen());
  // Requests on the served files fail; nothing reaches the file system as its own file.
  std::vector<uint8_t> got;
  EXPECT_FALSE(NT_SUCCESS(WriteAt(writer, 5000, Pattern(100, 4))));
  EXPECT_FALSE(NT_SUCCESS(ReadAt(reader, 0, 100, &got)));
  Close(writer);
  Close(reader);
  EXPECT_EQ(Globals.FcbCount, 0);
  EXPECT_EQ(Globals.CcbCount, 0);
  EXPECT_EQ(vpb->ReferenceCount, references);
}

INSTANTIATE_TEST_SUITE_P(InstanceEnds, ServedFilesAtTheEnd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SurpriseRemoval" : "MandatoryUnload"; });

}  // namespace
