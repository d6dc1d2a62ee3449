// A machine for the service's tests: the service registered with the stand-ins' folder as its
// folder, its log in the machine root, one configured logon session, and the service itself as a
// child process when a test needs it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/build_paths.h"
#include "base/machine.h"
#include "base/text.h"
#include "registry/winreg.h"
#include "service_module.h"
#include "testsupport/temp_machine.h"
#include "win32/security.h"

namespace yqe_testing {

struct Allowed {
  std::vector<BYTE> sid;
  ACCESS_MASK mask;
  bool operator==(const Allowed&) const = default;
};

// Whether a named object's DACL is present, and its entries, as its handle reads them.
inline std::pair<bool, std::vector<Allowed>> DaclOfObject(HANDLE object) {
  DWORD needed = 0;
  GetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> descriptor(needed);
  EXPECT_TRUE(GetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed));
  BOOL present = FALSE, defaulted = FALSE;
  ACL* dacl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted));
  std::vector<Allowed> entries;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* sid = reinterpret_cast<BYTE*>(&ace->SidStart);
    entries.push_back({std::vector<BYTE>(sid, sid + GetLengthSid(sid)), ace->Mask});
  }
  return {present != FALSE, entries};
}


inline const std::filesystem::path kStandIns = JOV_STAND_IN_DIR;
constexpr uid_t kNobody = 65534;

inline void SetRegistryString(HKEY root, const char16_t* key, const char16_t* name, const std::u16string& value) {
  HKEY k = nullptr;
  RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(k);
}

inline void SetRegistryDword(HKEY root, const char16_t* key, const char16_t* name, DWORD value) {
  HKEY k = nullptr;
  RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

// Windows text of a Linux path on drive C: (the Linux root).
inline std::u16string WindowsPath(const std::filesystem::path& path) {
  std::u16string text = u"C:" + jov::Utf8ToUtf16(path.string());
  for (char16_t& c : text) c = c == u'/' ? u'\\' : c;
  return text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (up to 30 s) until `done` holds, checking every 10 ms.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether a process may attach to a process that is not its descendant (the service's dump writer
// attaches to a program the test started): not where ptrace is restricted.
inline bool MayAttachToOthers() {
  const pid_t target = fork();
  if (target == 0) {
    pause();
    _exit(0);
  }
  const pid_t prober = fork();
  if (prober == 0) {
    if (ptrace(PTRACE_SEIZE, target, nullptr, nullptr) != 0) _exit(1);
    ptrace(PTRACE_DETACH, target, nullptr, nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(prober, &status, 0);
  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ServiceMachine {
 public:
  ServiceMachine() {
    chmod(root().c_str(), 0755);
    // The machine's group takes in user nobody, whom some tests run programs as.
    if (geteuid() == 0 && chown(root().c_str(), 0, kNobody) == 0) {
      const auto run = jov::RuntimeDir();
      if (chown(run.c_str(), 0, kNobody) == 0) chmod(run.c_str(), 02770);
    }
    std::filesystem::create_directories(logFolder());
    chmod(logFolder().c_str(), 0777);
    const int fd = open((root() / "standin.log").c_str(), O_WRONLY | O_CREAT, 0666);
    fchmod(fd, 0666);
    close(fd);
    SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", u"LogFolder",
                      WindowsPath(logFolder()) + u"\\");
    SetRegistryDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", u"LogLevel", 2);
    // The writer handlers these tests start keep no local cache beside their program.
    SetRegistryDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", u"DisableLocalCache", 1);
    YQEServiceGlobal::CYQEServiceModule::RegisterAppId(true, kStandIns / "JOVService");
    SetSession("user=root\ndisplay=:7\nruntime=/run/user/0\n");
  }
  const std::filesystem::path& root() const { return machine_.root(); }
  std::filesystem::path logFolder() const { return root() / "svclog"; }
  // Replaces the session's settings at once (a reader never sees a half-written file).
  void SetSession(const std::string& text) {
    std::ofstream(root() / "session.conf.new") << text;
    std::filesystem::rename(root() / "session.conf.new", root() / "session.conf");
  }

  // The service's log lines so far.
  std::string Log() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logFolder(), ec)) {
      if (entry.path().filename().string().rfind("JOVSVC_", 0) == 0) text += ReadFile(entry.path());
    }
    return text;
  }
  bool WaitForLog(const std::string& text) const {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; });
  }
  size_t CountInLog(const std::string& text) const {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  // The lines the stand-ins recorded, of one program.
  std::vector<std::string> StandInLines(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(root() / "standin.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(name + " ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

 private:
  jov::testing::TempMachine machine_;
};

// A program run as a child of the test (as `uid` when given), its output in a file.
class ChildProgram {
 public:
  ChildProgram(std::vector<std::string> argv, uid_t uid = static_cast<uid_t>(-1)) {
    output_ = std::filesystem::temp_directory_path() / ("yqe-out-" + std::to_string(getpid()) + "-" +
                                                        std::to_string(counter_++));
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out, 1);
      if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~ChildProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    std::error_code ec;
    std::filesystem::remove(output_, ec);
  }
  pid_t pid() const { return pid_; }
  void Signal(int signal) { kill(pid_, signal); }
  // The wait status.
  int Wait() {
    if (!ended_) {
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      ended_ = true;
    }
    return status_;
  }
  std::string Output() const { return ReadFile(output_); }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::filesystem::path output_;
};

}  // namespace yqe_testing
