// The machine booted in this process with the core API over the writer library; the volume is
// created by each test (Create) and closed at the end.
#pragma once

#include <fstream>
#include <sstream>

#include "RWKCoreAPI.h"
#include "front_fixture.h"
#include "registry/winreg.h"

namespace writer_testing {

class CoreApiFixture : public FrontFixture {
 protected:
  void SetUp() override {
    BootWithoutVolume();
    RWKAPI_SetLastError(0);
  }
  void TearDown() override {
    RWKAPI_CloseVolume(0);
    FrontFixture::TearDown();
  }
  int32_t Create(uint32_t flags = 0) {
    auto p = Parameters();
    p.recInhibit = flags;
    return RWKAPI_CreateVolume(u"E:", &p);
  }
  static int32_t Open(const char16_t* path, uint32_t access = GENERIC_WRITE, uint32_t disposition = kOverwriteIf) {
    return RWKAPI_CreateFile(0, path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  static std::pair<uint32_t, uint32_t> VolumeInformation(int32_t handle = 0) {
    uint32_t status = 1, flags = 1;
    EXPECT_EQ(RWKAPI_GetVolumeInformation(handle, &status, &flags), -1);
    return {status, flags};
  }

  // Before the first line of this process: the log in C:\logs, every level.
  void LogIntoFolder() {
    std::filesystem::create_directories(machine_.root() / "c" / "logs");
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const DWORD level = 2;
    const std::u16string folder = u"C:\\logs";
    RegSetValueExW(k, u"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
    RegSetValueExW(k, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(2 * folder.size() + 2));
    RegCloseKey(k);
  }
  // Every log file of the folder, joined.
  std::string Log() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.root() / "c" / "logs")) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }
};

}  // namespace writer_testing
