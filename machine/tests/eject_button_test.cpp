// The unit's eject button on a clean volume whose cartridge a program keeps from removal: the press is
// turned down at once with its reason, the cartridge stays, and once the program lets it go the next
// press ejects it.
#include <chrono>

#include "host_fixture.h"
#include "rwkfsctl.h"
#include "win32/file.h"

namespace {

class EjectButtonTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    Boot();
  }
  // Whether unit0 still holds its cartridge.
  bool Holds() {
    jov::host::HostUnit unit;
    unit.name = "unit0";
    return machineKernel_->HasMedium(unit);
  }
};

bool Control(HANDLE volume, DWORD code) {
  DWORD returned = 0;
  return DeviceIoControl(volume, code, nullptr, 0, nullptr, 0, &returned, nullptr);
}

TEST_F(EjectButtonTest, APressWhileAProgramKeepsTheCartridgeIsRefusedAndTheNextAfterItsReleaseEjects) {
  HANDLE volume = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(Control(volume, RWKFSCTL_PREVENT_MEDIA_REMOVAL)) << GetLastError();

  // The driver reads the press at its next tick, turns it down and tells the unit: no minute's wait.
  std::string why;
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_EQ(machineKernel_->EjectCartridge("unit0", false, &why), STATUS_ACCESS_DENIED);
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(30));
  EXPECT_NE(why.find("removal prevented"), std::string::npos) << why;
  EXPECT_TRUE(Holds());
  // The volume goes on being served.
  HANDLE file = CreateFileW(u"E:\\", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(file);

  ASSERT_TRUE(Control(volume, RWKFSCTL_ALLOW_MEDIA_REMOVAL)) << GetLastError();
  why.clear();
  EXPECT_EQ(machineKernel_->EjectCartridge("unit0", false, &why), STATUS_SUCCESS) << why;
  EXPECT_FALSE(Holds());
  CloseHandle(volume);
}

}  // namespace
