// The helper instance on a machine started as users start it (the kernel host, the service, an
// emulated unit with a cartridge, a logon session from session.conf), asked by a requester of its own
// process: the system menu's texts and the host system check by records, and a file of the cartridge
// copied into the user's folder through the file-operation pipe.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "running_machine.h"
#include "win32/file.h"

namespace road_test {
namespace {

using namespace std::chrono_literals;

class HelperRoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The system check runs its benchmark once per workload (the machine's programs inherit it): the
    // check's road, not the host's speed, which the system check's benchmark program measures.
    setenv("JOV_SYSTEM_CHECK_ITERATIONS", "1", 1);
    const std::string data = [] {
      std::string text;
      for (int i = 0; i < 300000; ++i) text += char('a' + i % 23);
      return text;
    }();
    machine_ = new RunningMachine({{"unit0", "c0", {{u"data.bin", data}}}});
    content_ = data;
  }
  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
    unsetenv("JOV_SYSTEM_CHECK_ITERATIONS");
  }
  void SetUp() override { ASSERT_TRUE(machine_->started()); }
  // The requester's lines, once its volume is there.
  static std::string Ask(const std::vector<std::string>& args) {
    const auto run = RunningMachine::Run("utility_helper_road", args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }
  static RunningMachine* machine_;
  static std::string content_;
};

RunningMachine* HelperRoadTest::machine_ = nullptr;
std::string HelperRoadTest::content_;

TEST_F(HelperRoadTest, RecordsFromTheUsersSession) {
  const std::string menu = Ask({"OptionJOVGetSystemMenuItem", ""});
  size_t records = 0;
  for (size_t at = menu.find("record "); at != std::string::npos; at = menu.find("record ", at + 1)) ++records;
  EXPECT_EQ(records, 6u) << menu;
  EXPECT_NE(menu.find("result 1"), std::string::npos) << menu;
  // One drive of the first generation, not yet checked: one record of the two device names and the bits.
  const std::string check = Ask({"OptionJOVSystemCheck", "1*1*C:\\*C:\\*0*E*1"});
  EXPECT_NE(check.find("record :"), std::string::npos) << check;
  EXPECT_NE(check.find("result 1"), std::string::npos) << check;
}

TEST_F(HelperRoadTest, AFileOfTheCartridgeReachesTheUsersFolder) {
  // The cartridge's volume comes up with the unit.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (GetFileAttributesW(u"E:\\data.bin") == INVALID_FILE_ATTRIBUTES && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  fs::create_directories(machine_->root() / "c" / "user");
  const std::string out = Ask({"copy", "E:\\data.bin", "C:\\user\\data.bin"});
  EXPECT_NE(out.find("copied 300000"), std::string::npos) << out;
  std::ifstream copied(machine_->root() / "c" / "user" / "data.bin", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(copied)), {});
  EXPECT_EQ(text, content_);
}

}  // namespace
}  // namespace road_test
