#include "minidump.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/dos_path.h"
#include "base/machine.h"
#include "base/text.h"
#include "child_process.h"
#include "minidump_names.h"
#include "processes.h"
#include "registry/winreg.h"
#include "service_log.h"
#include "service_paths.h"

namespace YQEServiceGlobal {
namespace {

// The dump name part of a program of the service's folder: "Utility", "Divar", or empty.
std::string DumpPart(const std::filesystem::path& exe, const std::filesystem::path& folder) {
  if (ProgramOfFolder(exe, folder, "JOVUtility")) return MinidumpNames::kUtility;
  if (ProgramOfFolder(exe, folder, "JOVFiler")) return MinidumpNames::kDivar;
  return {};
}

// Writes the dump of `pid` into `out` from a child process of the service's own program. The dumped
// process is stopped under ptrace, and a tracer's stops would reach the waits of its parent: the
// service started the Utility and waits for its end.
bool WriteDump(pid_t pid, int out) {
  ChildOptions options;
  options.argv = {OwnExecutable().string(), "-Dump", std::to_string(pid)};
  options.stdoutFd = out;
  options.what = "dump writer";
  int error = 0;
  const auto child = StartServiceChild(options, &error);
  if (!child) return false;
  child->Wait();
  return WIFEXITED(child->status()) && WEXITSTATUS(child->status()) == 0;
}

}  // namespace

Minidump::Minidump() {
  for (CEventByName* event : {&m_utilityEnd, &m_filerEnd}) {
    if (!event->Init()) Log(LogInfo, u"Evnet(%ls) Create Error %d", event->name().c_str(), GetLastError());
  }
  m_folder = jov::MachineRoot() / "log";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\utility", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    WCHAR value[261] = {};
    DWORD size = sizeof value - sizeof(WCHAR);
    if (RegQueryValueExW(key, u"LogFolder", nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS) {
      std::u16string text(value);
      std::filesystem::path mapped;
      if (jov::DosPathToHost(text, &mapped) == jov::DosPathResult::Ok) {
        m_folder = mapped;
      } else if (!text.empty() && text[0] == u'/') {
        m_folder = jov::Utf16ToUtf8(text);
      }
    }
    RegCloseKey(key);
  }
}

void Minidump::run(WHO who) {
  Log(LogDebug, u"Minidump thread start");
  const std::filesystem::path serviceFolder = ServiceFolder();
  std::error_code ec;
  std::filesystem::create_directories(m_folder, ec);
  const int folderFd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) {
    Log(LogInfo, u"Minidump folder %hs cannot be used (errno %d)", m_folder.c_str(), errno);
  } else {
    for (pid_t pid : ProcessIds()) {
      const std::string part = DumpPart(ProcessExecutable(pid), serviceFolder);
      if (part.empty()) continue;
      uid_t uid = 0;
      gid_t gid = 0;
      if (!ProcessOwner(pid, &uid, &gid)) continue;
      const std::string name = MinidumpNames::dumpFileName(who == Utility, part);
      const std::u16string shown = jov::Utf8ToUtf16((m_folder / name).string());
      const int fd = openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        Log(LogInfo, u"Minidump:%ls cannot be created (errno %d)", shown.c_str(), errno);
        continue;
      }
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another dump writes this file now
        close(fd);
        continue;
      }
      struct stat info{};
      if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0 ||
          (geteuid() == 0 && fchown(fd, uid, gid) != 0) || fchmod(fd, 0600) != 0) {
        Log(LogInfo, u"Minidump:%ls cannot be prepared", shown.c_str());
        close(fd);
        continue;
      }
      if (!WriteDump(pid, fd)) {
        Log(LogInfo, u"Minidump:%ls process %d could not be attached", shown.c_str(), static_cast<int>(pid));
        unlinkat(folderFd, name.c_str(), 0);
      } else {
        Log(LogInfo, u"Minidump:%ls", shown.c_str());
        Log(LogDebug, u"Minidump of process %d: %lld bytes", static_cast<int>(pid),
            fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1LL);
      }
      close(fd);
    }
    close(folderFd);
  }
  (who == Utility ? m_utilityEnd : m_filerEnd).Set();
}

}  // namespace YQEServiceGlobal
