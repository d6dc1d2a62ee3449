// The real road's machine: the machine booted in the test program with the minifilter loaded above
// the driver, the logs of the minifilter and the writer handler in C:\logs (printed when a test
// fails), the writer handler (the program JOVWriterHandler) serving E: as a process of its own, and
// ordinary writing programs started beside it.
#pragma once

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "front_fixture.h"
#include "fltmgr/fltkernel.h"
#include "jovmf.h"
#include "kernel/zw.h"
#include "registry/store.h"
#include "registry/winreg.h"

namespace writer_testing {

// A program started by the test, its standard output read through `out` and its standard input
// written through `in` (-1 when it reads none).
struct Child {
  pid_t pid = 0;
  FILE* out = nullptr;
  int in = -1;

  // The next line the program printed; empty once it closed its output.
  std::string Line() const {
    char line[256] = {};
    return out && fgets(line, sizeof line, out) ? std::string(line) : std::string();
  }
  // Everything it still prints, then its exit status (-1 when killed by a signal).
  int Wait(std::string* rest = nullptr) {
    if (in >= 0) close(in);
    in = -1;
    std::string text;
    for (std::string line; !(line = Line()).empty();) text += line;
    if (rest) *rest = text;
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = 0;
    if (out) fclose(out);
    out = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    if (pid > 0) kill(pid, SIGKILL);
    Wait();
  }
};

class RealRoad : public FrontFixture {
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
    // The minifilter's and the driver's logs there too.
    for (const char16_t* driver : {u"jovmf", u"jovudfsr"}) {
      jov::registry::Key key;
      ASSERT_EQ(jov::registry::CreateKey(
                    u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\" +
                        std::u16string(driver), &key),
                STATUS_SUCCESS);
      const DWORD level = 3, files = 2;
      const std::u16string folder = u"C:\\logs";
      key.SetValue(u"LogLevel", REG_DWORD, &level, sizeof(level));
      key.SetValue(u"MaxLogFileNum", REG_DWORD, &files, sizeof(files));
      key.SetValue(u"LogFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    }
    Boot();
    LoadFilter();
  }
  void TearDown() override {
    UnloadFilter();
    handler_.Kill();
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
  // The minifilter beside the file system, before the volume mounts.
  void LoadFilter() {
    jov::kernel::RegisterDriverEntry(u"jovmf", ::DrulmfDriverEntry, jov::kernel::DriverKind::Driver);
    UNICODE_STRING service = jov::MakeUnicodeString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf");
    ASSERT_EQ(ZwLoadDriver(&service), STATUS_SUCCESS);
  }
  void UnloadFilter() {
    if (!jov::jovmf::Globals.FilterHandle) return;
    jov::fltmgr::UnloadFilter(jov::jovmf::Globals.FilterHandle, true);
    if (PDRIVER_OBJECT driver = jov::kernel::FindDriver(u"\\Driver\\jovmf")) jov::kernel::UnloadDriver(driver);
  }

  // Starts a program with the machine's environment; with `input` its standard input is a pipe.
  static Child Spawn(const std::string& program, const std::vector<std::string>& args, bool input = false) {
    Child child;
    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (input && pipe2(in, O_CLOEXEC) != 0)) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool spawned = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (input) close(in[0]);
    if (!spawned) child.pid = 0;
    child.out = fdopen(out[0], "r");
    child.in = in[1];
    return child;
  }

  // Whether a writer handler has its session open on E:.
  bool SessionOpen() const { return machineKernel_->WriterSession(machineKernel_->units().at(0)); }

  // Starts JOVWriterHandler for E: and waits for its "serving" line and for its session.
  void StartHandler() {
    handler_ = Spawn(Bin("JOVWriterHandler"), {"E,", "0"});
    ASSERT_GT(handler_.pid, 0);
    ASSERT_EQ(handler_.Line(), "serving\n") << "the writer handler ended";
    for (int i = 0; i < 3000 && !SessionOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(SessionOpen()) << "no session";
  }
  // Waits for the writer handler's end; its exit status.
  int WaitHandler() { return handler_.Wait(); }
  void KillHandler() { handler_.Kill(); }

  // The operator takes the cartridge of unit0 out and puts it back.
  void Reload() {
    ASSERT_EQ(machineKernel_->EjectCartridge("unit0"), STATUS_SUCCESS);
    std::string error;
    ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "f0", &error), STATUS_SUCCESS) << error;
  }

  // Faults the unit picks up from its fault file before its next command (empty: none).
  void InjectFaults(const std::string& lines) {
    std::ofstream(machine_.root() / "units" / "unit0" / "faults.conf", std::ios::trunc) << lines;
  }

  Child handler_;
};

}  // namespace writer_testing
