// The service on a machine of its own kernel host: registered to start automatically, started by
// jovhost after its boot with an emulated unit holding a cartridge in E:, and ended by jovhost stop.
// What the service learns of the drives through the host (the letters, the volume through diskpart)
// reaches its log.
#include <chrono>
#include <fstream>
#include <thread>

#include "testsupport/build_paths.h"
#include "base/host_wire.h"
#include "host_fixture.h"
#include "registry/winreg.h"
#include "service_module.h"

namespace {

class ServiceOnHostTest : public HostFixture {
 protected:
  void TearDown() override {
    if (jov::wire::ConnectHost() >= 0) Program(JOV_HOST_BIN, {"stop"});
    HostFixture::TearDown();
  }
  std::string Log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.root() / "c" / "svclog", ec)) {
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }
  bool WaitForLog(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Log().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

TEST_F(ServiceOnHostTest, StartedAndStoppedByTheHostListsTheCartridgeDrive) {
  ASSERT_EQ(YQEServiceGlobal::CYQEServiceModule::RegisterAppId(true, JOV_SERVICE_BIN), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string folder = u"C:\\svclog\\";
  const DWORD level = 2;
  RegSetValueExW(key, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * 2));
  RegSetValueExW(key, u"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
  RegCloseKey(key);
  std::ofstream(machine_.root() / "session.conf") << "user=" << getuid() << "\n";

  Run started = Program(JOV_HOST_BIN, {"start"});
  ASSERT_EQ(started.status, 0) << started.out;
  ASSERT_TRUE(WaitForLog("The system started.")) << Log();
  // E: is the host's letter; it carries the minifilter's instance once the host has mounted its volume,
  // which the service lists at its start or when the filter's set-up tells it, whichever comes later.
  EXPECT_TRUE(WaitForLog("::GetLogicalDrives():dwAllDrives=0x00000014")) << Log();
  EXPECT_TRUE(WaitForLog("m_nDrives=0x00000010")) << Log();
  // diskpart lists the cartridge volume in its columns, as the service parses them.
  EXPECT_TRUE(WaitForLog("[  Volume 1     E   ARCHIVE01    JOVUD  Removable")) << Log();
  EXPECT_TRUE(WaitForLog("1 [E] [ARCHIVE01  ]")) << Log();
  EXPECT_EQ(Program(JOV_HOST_BIN, {"stop"}).status, 0);
  EXPECT_NE(Log().find("The system shut down."), std::string::npos);
}

}  // namespace
