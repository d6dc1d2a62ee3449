// The drive manager from a process of its own against a machine that jovhost runs, as a user starts it:
// the table of the all-drives scan, the eject of a cartridge, and the connection lines in the Utility's
// own log file.
#include <fstream>
#include <sstream>

#include "base/host_wire.h"
#include "host_fixture.h"
#include "registry/winreg.h"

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
  ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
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

}  // namespace
