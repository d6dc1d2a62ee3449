// Raw volumes on a machine started as users start it (jovcart, jovhost start with the service and its
// writer handler, the FUSE mount): a cartridge that the settings leave raw is mounted once and kept
// raw while programs look at it; a cartridge whose volume went raw after a write error is mounted
// afresh from its sound disc once it is loaded again, and its eject works.
#include <chrono>
#include <fstream>
#include <thread>

#include "machine_road.h"

namespace {

using namespace writer_testing;

class RawVolumeRoad : public MachineRoad {
 protected:
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n%s\n", Status().c_str(), DriverLog().c_str());
    MachineRoad::TearDown();
  }
  static Run Jovcart(const std::vector<std::string>& args) { return Program(Bin("jovcart"), args); }
  // The file-system driver's log files as they stand.
  std::string DriverLog() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.root() / "c" / "logs")) {
      if (entry.path().filename().string().rfind("JOVUDFSR_", 0) != 0) continue;
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  }
  size_t MountsStarted() const {
    const std::string log = DriverLog();
    size_t count = 0;
    for (size_t at = log.find("Start mounting."); at != std::string::npos; at = log.find("Start mounting.", at + 1)) {
      ++count;
    }
    return count;
  }
};

// The driver's settings as the installer writes them, but without DefaultVolType: the mount keeps the
// volume raw; the opens of programs that look at it find it on its medium, and none mounts it again.
TEST_F(RawVolumeRoad, WithoutDefaultVolTypeTheCartridgeIsMountedOnceAndKeptRaw) {
  const std::string settings = "HKLM\\SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings";
  for (const char* name : {"RecInhibit", "ClnVolIvalSec", "CMFileAccessMode", "VerifyOnWrite", "DefaultVolType"}) {
    const Run set = Program(Bin("jovreg"), {"set", settings, name, "dword", "0"});
    ASSERT_EQ(set.status, 0) << set.out;
  }
  const Run removed = Program(Bin("jovreg"), {"delete", settings, "DefaultVolType"});
  ASSERT_EQ(removed.status, 0) << removed.out;
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  ASSERT_TRUE(WaitForStatus("volume refused", 60)) << Status();
  for (int i = 0; i < 5; ++i) {
    Shell("ls " + mount_.string());
    Program(Bin("jovfile"), {"ls", "E:\\*"});
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(MountsStarted(), 1u);
  EXPECT_NE(Status().find("volume refused"), std::string::npos) << Status();
}

// Every write fails and a copy's close reports it (the volume goes raw); with the fault gone the
// cartridge is ejected and loaded again: its disc is sound, so it is mounted afresh and served for
// writing, and the next eject lets it go at once.
TEST_F(RawVolumeRoad, AReloadedCartridgeWhoseVolumeWentRawAfterAWriteErrorIsMountedAfreshAndEjects) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  ASSERT_TRUE(WaitForStatus("(read-write)", 90)) << Status();
  ASSERT_EQ(Jovcart({"fault", "unit0", "write-error", "lba=0", "count=12219392", "times=-1"}).status, 0);
  const Run copy = Shell("cp " + Local("lost.bin", std::string(300000, 'x')) + " " + In("lost.bin"));
  EXPECT_NE(copy.status, 0) << copy.out;
  ASSERT_TRUE(WaitForStatus("(read-only: Writing to the volume is restricted by the driver software.)", 10)) << Status();
  ASSERT_EQ(Jovcart({"fault", "unit0", "clear"}).status, 0);
  const Run out = Jovcart({"eject", "unit0"});
  ASSERT_EQ(out.status, 0) << out.out;
  const Run in = Jovcart({"load", "f0", "unit0"});
  ASSERT_EQ(in.status, 0) << in.out;
  EXPECT_TRUE(WaitForStatus("(read-write)", 90)) << Status();
  const auto began = std::chrono::steady_clock::now();
  const Run again = Jovcart({"eject", "unit0"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_TRUE(WaitForStatus("(no cartridge)", 10)) << Status();
}

}  // namespace
