#include "host/services.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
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

constexpr std::chrono::seconds kFirstWait{1}, kLongestWait{60}, kSettled{60};

// How a process ended, in words.
std::string Ended(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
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
    Service service;
    service.name = name;
    service.program = Program(std::u16string(image, imageSize / sizeof(WCHAR)));
    if (service.program.empty() || access(service.program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "jovhost: service %s: no program at its ImagePath\n", Utf16ToUtf8(name).c_str());
      continue;
    }
    if (Launch(service)) services_.push_back(std::move(service));
  }
  RegCloseKey(services);
  if (!services_.empty()) watcher_ = std::thread([this] { Watch(); });
}

AutomaticServices::~AutomaticServices() { Stop(); }

bool AutomaticServices::Launch(Service& service) {
  std::string path = service.program.string();
  const std::string shown = Utf16ToUtf8(service.name);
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
    return false;
  }
  std::fprintf(stderr, "jovhost: service %s started, pid %d\n", shown.c_str(), static_cast<int>(pid));
  service.pid = pid;
  service.started = std::chrono::steady_clock::now();
  return true;
}

void AutomaticServices::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    stopping_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop_; });
    if (stop_) break;
    const auto now = std::chrono::steady_clock::now();
    for (Service& service : services_) {
      const std::string shown = Utf16ToUtf8(service.name);
      int status = 0;
      if (service.pid > 0 && waitpid(service.pid, &status, WNOHANG) == service.pid) {
        // The wait doubles with each ending that comes soon after the last start.
        service.wait = now - service.started >= kSettled ? kFirstWait
                                                         : std::clamp(service.wait * 2, kFirstWait, kLongestWait);
        service.again = now + service.wait;
        service.ended = Ended(status);
        service.pid = 0;
        std::fprintf(stderr, "jovhost: service %s ended (%s) while the host runs; started again in %lld s\n",
                     shown.c_str(), service.ended.c_str(), static_cast<long long>(service.wait.count()));
      }
      if (service.pid == 0 && now >= service.again) {
        if (Launch(service)) {
          ++service.restarts;
        } else {
          service.again = now + kLongestWait;
        }
      }
    }
  }
}

void AutomaticServices::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  for (const Service& service : services_) {
    if (service.pid > 0) kill(service.pid, SIGTERM);
  }
  for (const Service& service : services_) {
    if (service.pid <= 0) continue;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(service.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(service.pid, SIGKILL);
        waitpid(service.pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "jovhost: service %s ended (status %d)\n", Utf16ToUtf8(service.name).c_str(), status);
  }
  std::lock_guard lock(mutex_);
  services_.clear();
}

std::string AutomaticServices::StatusText() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  std::string text;
  for (const Service& service : services_) {
    text += "service " + Utf16ToUtf8(service.name);
    if (service.pid > 0) {
      text += " running, pid " + std::to_string(service.pid);
    } else {
      const auto left = std::chrono::ceil<std::chrono::seconds>(std::max(service.again - now, std::chrono::steady_clock::duration{}));
      text += " ended (" + service.ended + "), started again in " + std::to_string(left.count()) + " s";
    }
    if (service.restarts) {
      text += "; started again " + std::to_string(service.restarts) + (service.restarts == 1 ? " time" : " times") +
              " after it ended (last: " + service.ended + ")";
    }
    text += "\n";
  }
  return text;
}

}  // namespace jov::host
