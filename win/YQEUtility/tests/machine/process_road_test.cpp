// The drive manager from a process of its own against a machine as a user starts it (the service
// registered to start with the kernel host, which jovhost runs): the table of the all-drives scan, the
// eject of a cartridge, the medium operations, and the lines in the Utility's own log file.
#include <fstream>
#include <regex>
#include <sstream>

#include "YQEUtilityLib.h"
#include "base/host_wire.h"
#include "registry/winreg.h"
#include "pane_window.h"
#include "running_machine.h"
#include "utility_machine.h"

namespace {

class UtilityProcessRoad : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The Utility's log folder on the machine's drive C:.
    HKEY key = nullptr;
    const std::u16string folder = u"C:\\utilitylog";
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\utility", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             DWORD((folder.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override {
    if (jov::wire::ConnectHost() >= 0) Program(Bin("jovhost"), {"stop"});
    HostFixture::TearDown();
  }
  // The machine as users start it: the service, registered to start with the kernel host, serves each
  // cartridge volume through a writer handler. Until the handler's session opens, the minifilter holds
  // the volume open (as it does on Windows), so a volume lock waits for the session.
  void StartMachine() {
    PrepareLogAndCacheSettings(machine_.root(), 3);
    std::filesystem::create_directories(machine_.root() / "c" / "cache" / "LocalCache");
    std::ofstream(machine_.root() / "session.conf") << "user=" << getuid() << "\n";
    ASSERT_EQ(Program(Bin("JOVService"), {"-Service"}).status, 0);
    ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
  }
  // The lines the Utility's processes wrote to their log files.
  std::string UtilityLog() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.root() / "c" / "utilitylog")) {
      std::ifstream in(entry.path());
      std::stringstream content;
      content << in.rdbuf();
      text += content.str();
    }
    return text;
  }
};

TEST_F(UtilityProcessRoad, TableAndEjectFromTheUtilitysProcess) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const Run first = Program(Bin("utility_drive_road"), {"table"});
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "E: VMT-K310F ZV000042 status=2 alarm=00-000\n") << UtilityLog();

  EXPECT_EQ(Program(Bin("utility_drive_road"), {"eject", "E"}).status, 0);
  const Run second = Program(Bin("utility_drive_road"), {"table"});
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "E: VMT-K310F ZV000042 status=1 alarm=00-000\n") << "the cartridge went";

  const std::string log = UtilityLog();
  EXPECT_NE(log.find("] E: Connecting the drive finished. Model name: VMT-K310F Serial No.: 0000000 Firmware version: "),
            std::string::npos)
      << log;
}

// The alarm clear from the Utility's process: the drive's named lock, the drive control, and the
// unit's alarm gone at the next look.
TEST_F(UtilityProcessRoad, AlarmClearFromTheUtilitysProcess) {
  jov::emu::UnitConfig unit = jov::emu::ReadUnitConfig("unit0");
  unit.alarm = "54:006:2";
  jov::emu::WriteUnitConfig(unit);
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  EXPECT_EQ(Program(Bin("utility_drive_road"), {"table"}).out, "E: VMT-K310F ZV000042 status=2 alarm=54-006\n");
  const Run run = Program(Bin("utility_drive_road"), {"clearalarm", "E"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "clearalarm 0\n") << UtilityLog();
  EXPECT_EQ(Program(Bin("utility_drive_road"), {"table"}).out, "E: VMT-K310F ZV000042 status=2 alarm=00-000\n");
  const std::string log = UtilityLog();
  EXPECT_NE(log.find("] E: Alarm 54-006:"), std::string::npos);
}

// A firmware update that waits for its drive's restart keeps the drive's named lock; once the Utility's
// process is gone, the Divar finds the lock free (abandoned).
TEST_F(UtilityProcessRoad, TheLockOfAWaitingUpdateGoesWithTheProcess) {
  jov::emu::UnitConfig unit;
  unit.name = "unit1";
  unit.driveType = 8;  // VMT-K12F: the user restarts it
  unit.serial = "1234567";
  jov::emu::WriteUnitConfig(unit);
  const auto folder = machine_.root() / "c" / "fw";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "JOVUtility.dat") << "VMT-K12FVersion=1500\nVMT-K12FApl=fw.bin\n";
  std::string image(70000, 'Z');
  image.replace(0, 8, "ZVFW1500");
  std::ofstream(folder / "fw.bin", std::ios::binary) << image;
  ASSERT_NO_FATAL_FAILURE(StartMachine());

  jov::win32::testing::Handle waiting(CreateEventW(nullptr, TRUE, FALSE, u"Global\\UtilityRoadRebootWait"));
  jov::win32::testing::Child utility;
  std::u16string line = jov::Utf8ToUtf16("\"" + Bin("utility_drive_road") +
                                         "\" firmware F VMT-K12F C:\\fw\\JOVUtility.dat Global\\UtilityRoadRebootWait");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  utility.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                   &utility.pi) != FALSE;
  ASSERT_TRUE(utility.started);
  const HANDLE waitingOrEnded[] = {waiting, utility.pi.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, waitingOrEnded, FALSE, 120000), WAIT_OBJECT_0) << UtilityLog();
  EXPECT_EQ(Program(JOV_SHARED_INCLUDE_PEER, {"try", "F"}).status, 2) << "held by the waiting update";
  TerminateProcess(utility.pi.hProcess, 1);
  WaitForSingleObject(utility.pi.hProcess, INFINITE);
  EXPECT_EQ(Program(JOV_SHARED_INCLUDE_PEER, {"try", "F"}).status, 0) << "abandoned, free for the Divar";
}

// A format of a used write-once cartridge, then its finalize, from the Utility's process: the volume
// emptied, the disc closed, and the operation-log lines of both runs.
TEST_F(UtilityProcessRoad, FormatAndFinalizeFromTheUtilitysProcess) {
  MakeUnit("unit0", "ZV000042", "g0");
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const auto helloThere = [] { return GetFileAttributesW(u"E:\\hello.txt") != INVALID_FILE_ATTRIBUTES; };
  ASSERT_TRUE(road_test::RunningMachine::WaitForSession("unit0"));
  ASSERT_TRUE(helloThere());
  const Run format = Program(Bin("utility_drive_road"), {"format", "E"});
  ASSERT_EQ(format.status, 0);
  EXPECT_EQ(format.out, "format 0\n") << UtilityLog();
  EXPECT_FALSE(helloThere()) << "the format emptied the volume";

  ASSERT_TRUE(road_test::RunningMachine::WaitForSession("unit0"));
  const Run finalize = Program(Bin("utility_drive_road"), {"finalize", "E"});
  ASSERT_EQ(finalize.status, 0);
  EXPECT_EQ(finalize.out, "finalize 0\n") << UtilityLog();
  ASSERT_TRUE(road_test::RunningMachine::WaitFor("unit0", "volume mounted"));
  YqeUtilityLib::YQEUtility::InformationRequest request;
  request.mediaStatus = true;
  YqeUtilityLib::YQEUtility::DriveInformation info;
  ASSERT_EQ(YqeUtilityLib::YQEUtility(u"E:", nullptr).getInformation(request, info, std::nullopt), 0u);
  ASSERT_TRUE(info.mediaStatus);
  EXPECT_TRUE(info.mediaStatus->WriteProtectReasonFlags & 0x1000) << "finalized";

  std::vector<std::string> lines;
  for (const std::string& line : utility_test::OperationLines(UtilityLog())) {
    if (line.find("the media") != std::string::npos) {
      lines.push_back(std::regex_replace(line, std::regex("Utility: [0-9]+"), "Utility: N"));
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"1 E: Formatting the media started. Utility: N",
                                             "1 E: Formatting the media finished.  Utility: N",
                                             "1 E: Finalizing the media started.  Utility: N",
                                             "1 E: Finalizing the media finished.  Utility: N"}));
}

// The drive pane and its user in the Utility's process: the air filter reset of a unit with the air
// filter alarm; the firmware updates of a unit the library restarts, of one the user restarts (the
// unit goes and comes back through jovhost), of one holding a cartridge; a package the drive refuses.
TEST_F(UtilityProcessRoad, DrivePaneFromTheUtilitysProcess) {
  utility_test::WriteUnits({{"unit0", 7, "1234567", ""},                // E: VMT-K12U
                            {"unit1", 12, "7654321", "", 0, "3F:511:2"},  // F: VMT-K310F
                            {"unit2", 7, "2345678", "f0"}});             // G: VMT-K12U with a cartridge
  // The drive control takes a while, so the wait box is seen.
  std::ofstream(jov::emu::UnitsDir() / "unit1" / "faults.conf") << "delay op=DC seconds=0 real-ms=400\n";
  const auto folder = machine_.root() / "c" / "fw";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "JOVUtility.dat")
      << "VMT-K12UVersion=1700\nVMT-K12UApl=k12.bin\nVMT-K310FVersion=0200\nVMT-K310FApl=k310.bin\n";
  std::ofstream(folder / "refused.dat") << "VMT-K12UVersion=1800\nVMT-K12UApl=bad.bin\n";
  for (const auto& [file, revision] : {std::pair{"k12.bin", "1700"}, std::pair{"k310.bin", "0200"}}) {
    std::string image(70000, 'Z');
    image.replace(0, 8, std::string("ZVFW") + revision);
    std::ofstream(folder / file, std::ios::binary) << image;
  }
  std::ofstream(folder / "bad.bin", std::ios::binary) << std::string(70000, 'X');
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const auto lines = [](const Run& run) {
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> all;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  };
  const auto pane = [](const std::string& model, const std::string& firmware) {
    return "pane " + model + " firmware=" + firmware;
  };
  const std::string question = "question Update Firmware: Do you want to update the firmware?";
  const std::string updating = "progress Update Firmware: Updating the firmware.";
  const std::string completed = "message Update Firmware: Firmware update completed.";

  const Run reset = Program(Bin("utility_pane_road"), {"afpreset", "F"});
  EXPECT_TRUE(utility_test::SawInOrder(
      lines(reset), {pane("VMT-K310F", ""),  // the line goes on with the alarm
                     "reset yes=off", "reset yes=on",
                     "processing Air Filter Parameter Reset: Resetting Air Filter Parameter.",
                     "message Air Filter Parameter Reset: Air Filter Parameter Reset completed.", pane("VMT-K310F", "")}))
      << UtilityLog();
  EXPECT_NE(reset.out.find("code=3F-511 details=The time for replacement of air filter has been reached.\n"),
            std::string::npos);
  EXPECT_NE(reset.out.find("code=00-000 details=The Velarion Drive is functioning normally.\n"), std::string::npos);
  EXPECT_EQ(jov::emu::ReadUnitConfig("unit1").alarm, "");

  const std::string table = "C:\\fw\\JOVUtility.dat";
  EXPECT_TRUE(utility_test::SawInOrder(lines(Program(Bin("utility_pane_road"), {"firmware", "E", table})),
                                       {pane("VMT-K12U", "1.652"), question, updating, completed,
                                        pane("VMT-K12U", "1.700")}))
      << UtilityLog();

  // The user restarts the Fibre Channel unit when the dialog asks.
  jov::win32::testing::Handle asked(CreateEventW(nullptr, TRUE, FALSE, u"Global\\PaneRoadRebootWait"));
  Run restarted{};
  std::thread run([&] {
    restarted = Program(Bin("utility_pane_road"), {"firmware", "F", table, "Global\\PaneRoadRebootWait"});
  });
  const bool waiting = WaitForSingleObject(asked, 120000) == WAIT_OBJECT_0;
  EXPECT_TRUE(waiting) << UtilityLog();
  if (waiting) {
    EXPECT_EQ(Program(Bin("jovhost"), {"remove", "unit1"}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the desktop looks at the drives each second
    EXPECT_EQ(Program(Bin("jovhost"), {"add", "unit1"}).status, 0);
  }
  run.join();
  EXPECT_TRUE(utility_test::SawInOrder(
      lines(restarted),
      {pane("VMT-K310F", ""), question, updating,
       "progress Update Firmware: To finalize the firmware update; Turn the drive off, and then turn it on", completed,
       pane("VMT-K310F", "")}))
      << UtilityLog();

  EXPECT_TRUE(utility_test::SawInOrder(
      lines(Program(Bin("utility_pane_road"), {"firmware", "G", table})),
      {pane("VMT-K12U", "1.652"), question,
       "message Update Firmware: Firmware update incompleted. / Firmware update cannot start when a cartridge is "
       "injected.",
       pane("VMT-K12U", "1.652")}));
  EXPECT_TRUE(utility_test::SawInOrder(
      lines(Program(Bin("utility_pane_road"), {"firmware", "E", "C:\\fw\\refused.dat"})),
      {pane("VMT-K12U", "1.700"), question, updating,
       "message Update Firmware: Firmware update incompleted. / Firmware update is discontinued due to an error. / "
       "(Error Code : 0x",
       pane("VMT-K12U", "1.700")}));
}

}  // namespace
