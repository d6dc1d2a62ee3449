#include "host/services.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/dos_path.h"
#include "base/machine.h"
#include "base/text.h"
#include "registry/winreg.h"

extern char** environ;

namespace jov::host {
namespace {

constexpr DWORD kOwnProcess = 0x10, kShareProcess = 0x20, kAutomatic = 2;

bool QueryDword(HKEY key, const WCHAR* name, DWORD* value) {
  DWORD size = sizeof *value;
  return RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
         size == sizeof *value;
}

// The program of an "ImagePath": the quoted or first word, a drive path mapped to the Linux tree.
std::filesystem::path Program(std::u16string text) {
  while (!text.empty() && text.back() == 0) text.pop_back();
  std::u16string word;
  if (!text.empty() && text[0] == u'"') {
    const size_t end = text.find(u'"', 1);
    word = text.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
  } else {
    word = text.substr(0, text.find(u' '));
  }
  std::filesystem::path path;
  if (DosPathToHost(word, &path) == DosPathResult::Ok) return path;
  if (!word.empty() && word[0] == u'/') return Utf16ToUtf8(word);
  return {};
}

}  // namespace

AutomaticServices::AutomaticServices() {
  // The services (and the writer handlers they start) end with this host: they watch this process.
  setenv(kHostPidVariable, std::to_string(getpid()).c_str(), 1);
  HKEY services = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &services) !=
      ERROR_SUCCESS) {
    return;
  }
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD length = 256;
    const LSTATUS status = RegEnumKeyExW(services, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) break;
    HKEY key = nullptr;
    if (RegOpenKeyExW(services, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    DWORD type = 0, start = 0;
    WCHAR image[1024] = {};
    DWORD imageSize = sizeof image - sizeof(WCHAR);
    const bool automatic = QueryDword(key, u"Type", &type) && (type & (kOwnProcess | kShareProcess)) &&
                           QueryDword(key, u"Start", &start) && start == kAutomatic &&
                           RegQueryValueExW(key, u"ImagePath", nullptr, nullptr, reinterpret_cast<LPBYTE>(image),
                                            &imageSize) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!automatic) continue;
    const std::filesystem::path program = Program(std::u16string(image, imageSize / sizeof(WCHAR)));
    const std::string shown = Utf16ToUtf8(name);
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "jovhost: service %s: no program at its ImagePath\n", shown.c_str());
      continue;
    }
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int failure = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
      std::fprintf(stderr, "jovhost: service %s: %s\n", shown.c_str(), std::strerror(failure));
      continue;
    }
    std::fprintf(stderr, "jovhost: service %s started, pid %d\n", shown.c_str(), static_cast<int>(pid));
    started_.emplace_back(name, pid);
  }
  RegCloseKey(services);
}

AutomaticServices::~AutomaticServices() { Stop(); }

void AutomaticServices::Stop() {
  for (const auto& [name, pid] : started_) kill(pid, SIGTERM);
  for (const auto& [name, pid] : started_) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "jovhost: service %s ended (status %d)\n", Utf16ToUtf8(name).c_str(), status);
  }
  started_.clear();
}

}  // namespace jov::host
