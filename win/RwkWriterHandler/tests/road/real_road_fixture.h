// The real road's fixture: the machine booted in this process with the minifilter loaded above the
// file system, and the program JOVWriterHandler started for E: as a process of its own, serving the
// volume's filter port through the core API and the writer library.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iostream>

#include "front_fixture.h"
#include "fltmgr/fltkernel.h"
#include "jovmf.h"
#include "kernel/zw.h"
#include "registry/winreg.h"
#include "registry/store.h"

namespace real_road {

class RealRoadFixture : public writer_testing::FrontFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    std::filesystem::create_directories(machine_.root() / "c" / "logs");
    // The logs of the minifilter and of the writer handler in C:\logs.
    for (const char16_t* key : {u"SOFTWARE\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf",
                                u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc"}) {
      HKEY k = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
      const DWORD level = 4;
      const std::u16string folder = u"C:\\logs";
      RegSetValueExW(k, u"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
      RegSetValueExW(k, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>(2 * folder.size() + 2));
      const std::u16string cache = u"C:\\cache\\LocalCache";
      RegSetValueExW(k, u"LocalCacheFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(cache.c_str()),
                     static_cast<DWORD>(2 * cache.size() + 2));
      RegCloseKey(k);
    }
    {
      jov::registry::Key key;
      ASSERT_EQ(jov::registry::CreateKey(
                    u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf", &key),
                STATUS_SUCCESS);
      const DWORD level = 3, files = 2;
      const std::u16string folder = u"C:\\logs";
      key.SetValue(u"LogLevel", REG_DWORD, &level, sizeof(level));
      key.SetValue(u"MaxLogFileNum", REG_DWORD, &files, sizeof(files));
      key.SetValue(u"LogFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    }
    Boot();
    // The minifilter beside the file system, before the volume mounts.
    jov::kernel::RegisterDriverEntry(u"jovmf", ::DrulmfDriverEntry, jov::kernel::DriverKind::Driver);
    UNICODE_STRING service = jov::MakeUnicodeString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf");
    ASSERT_EQ(ZwLoadDriver(&service), STATUS_SUCCESS);
  }
  void TearDown() override {
    UnloadFilter();
    if (handler_ > 0) {
      kill(handler_, SIGKILL);
      waitpid(handler_, nullptr, 0);
    }
    jov::kernel::UnregisterDriverEntry(u"jovmf");
    if (HasFailure()) {
      // The logs of the minifilter and of the writer handler tell where the road broke.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_.root())) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || (name.find("JOVMF") == std::string::npos && name.find("JOVSVC") == std::string::npos && name.find(".log") == std::string::npos)) continue;
        std::ifstream in(entry.path());
        std::cerr << "---- " << entry.path() << "\n" << in.rdbuf();
      }
    }
    HostFixture::TearDown();
  }
  void UnloadFilter() {
    if (!jov::jovmf::Globals.FilterHandle) return;
    jov::fltmgr::UnloadFilter(jov::jovmf::Globals.FilterHandle, true);
    if (PDRIVER_OBJECT driver = jov::kernel::FindDriver(u"\\Driver\\jovmf")) jov::kernel::UnloadDriver(driver);
  }
  // Starts JOVWriterHandler for E: and waits for its "serving" line.
  void StartHandler() {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = Bin("JOVWriterHandler"), letter = "E,", flag = "0";
    char* argv[] = {program.data(), letter.data(), flag.data(), nullptr};
    ASSERT_EQ(posix_spawn(&handler_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    handlerOut_ = fdopen(out[0], "r");
    char line[128] = {};
    ASSERT_TRUE(fgets(line, sizeof line, handlerOut_)) << "the writer handler ended";
    EXPECT_STREQ(line, "serving\n");
    // The session has started once the handler's cache folder holds its marker.
    const auto cache = machine_.root() / "c" / "cache" / "LocalCache";
    for (int i = 0; i < 3000 && !SessionStarted(cache); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(SessionStarted(cache)) << "no session";
  }
  static bool SessionStarted(const std::filesystem::path& cache) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(cache, error))
      if (std::filesystem::exists(entry.path() / "referenced", error)) return true;
    return false;
  }
  int WaitHandler() {
    int status = 0;
    waitpid(handler_, &status, 0);
    handler_ = 0;
    if (handlerOut_) fclose(handlerOut_);
    handlerOut_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t handler_ = 0;
  FILE* handlerOut_ = nullptr;
};

}  // namespace real_road
