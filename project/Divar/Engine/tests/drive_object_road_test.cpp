// The drive object's format and finalize from this process on a machine as its users start it: the
// kernel host as its own process with the minifilter loaded, the service and the writer handler it
// starts for every mount, and an emulated unit holding a write-once cartridge.
#include <memory>

#include "JOVDriveObject.h"
#include "LibDriveImpl.h"
#include "YQEUtilityLib.h"
#include "drive_events.h"
#include "running_machine.h"

namespace {

using divar_testing::FakeEngine;
using divar_testing::RecordingReceiver;
using road_test::RunningMachine;

TEST(DriveObjectOnRunningMachine, FormatAndFinalizeWithTheMinifilterLoaded) {
  RunningMachine machine({{"unit0", "w0", {{u"before.txt", "before\n"}}}});
  ASSERT_TRUE(machine.started());
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  auto engine = std::make_shared<FakeEngine>();
  auto object = std::make_shared<JOVDriveObject>(u"E:", engine, std::make_unique<LibDriveImpl>());
  auto receiver = std::make_shared<RecordingReceiver>();
  object->setEventHandler(receiver);

  ASSERT_TRUE(object->startFormat(false, 0));
  ASSERT_TRUE(receiver->WaitFor("end "));
  EXPECT_EQ(receiver->Steps(), (std::vector<std::string>{"start 0 0", "end 0"}));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"E:\\before.txt", &data);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "the format emptied the volume";
  if (find != INVALID_HANDLE_VALUE) FindClose(find);

  // The service serves the volume mounted afresh before the finalize locks it.
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  ASSERT_TRUE(object->startFinalize());
  ASSERT_TRUE(receiver->WaitFor("finalize end"));
  const auto steps = receiver->Steps();
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[2], "finalize start");
  EXPECT_EQ(steps[3], "finalize end 0");
  ASSERT_TRUE(RunningMachine::WaitFor("unit0", "volume mounted"));
  YqeUtilityLib::YQEUtility::InformationRequest request;
  request.mediaStatus = true;
  YqeUtilityLib::YQEUtility::DriveInformation info;
  ASSERT_EQ(YqeUtilityLib::YQEUtility(u"E:", nullptr).getInformation(request, info, std::nullopt), 0u);
  ASSERT_TRUE(info.mediaStatus);
  EXPECT_TRUE(info.mediaStatus->WriteProtectReasonFlags & 0x1000) << "finalized";
  object.reset();
}

}  // namespace
