#include "request_threads.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "YQEMessagePipe.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "child_process.h"
#include "processes.h"
#include "service_log.h"
#include "service_paths.h"
#include "utility_launcher.h"

namespace YQEServiceGlobal {
namespace {

using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::VariableData>;

constexpr char kFilerPipe[] = "\\\\.\\pipe\\JOV_Filer_And_Service_Pipe";
constexpr char kHelperUtilityPipe[] = "\\\\.\\pipe\\JOV_Do_Helper_Utility_Pipe";
constexpr char kHelperFilerPipe[] = "\\\\.\\pipe\\JOV_Do_Helper_Filer_Pipe";
constexpr uint32_t kMaxTextChars = 32767;

// One request thread's slot: its pipe while it runs (entered once the pipe is open, so that a stop
// always has an event to set). Read and written under the slot's lock; a reader keeps its own
// reference while it stops the pipe.
struct Slot {
  std::mutex mutex;
  std::shared_ptr<Pipe> pipe;
  bool running = false;
};
Slot g_filer, g_helperUtility, g_helperFiler;
std::atomic<bool> g_linksAvailable{true};

void StopSlot(Slot& slot, const char16_t* line) {
  std::shared_ptr<Pipe> pipe;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.running || !slot.pipe) return;
    pipe = slot.pipe;
  }
  if (line) Log(LogInfo, line);
  pipe->stop();
}

void Enter(Slot& slot, const std::shared_ptr<Pipe>& pipe) {
  std::lock_guard lock(slot.mutex);
  slot.pipe = pipe;
  slot.running = true;
}

void Release(Slot& slot, const std::shared_ptr<Pipe>& pipe) {
  std::lock_guard lock(slot.mutex);
  if (slot.pipe == pipe) {
    slot.pipe.reset();
    slot.running = false;
  }
}

// Whether the server of the pipe runs the program `name` of the service's folder; its identity
// from the socket and the kernel's record of its executable.
bool ServerIs(const Pipe& pipe, const char* name, ChildCredentials* server) {
  pid_t pid = 0;
  uid_t uid = 0;
  if (!jov::win32::GetNamedPipeServerCredentials(pipe.pipeHandle(), &pid, &uid)) return false;
  const auto exe = ProcessExecutable(pid);
  if (exe.empty() || !ProgramOfFolder(exe, ServiceFolder(), name)) {
    Log(LogInfo, u"the server of the pipe (pid %d, %hs) is not %hs of the service's folder; the pipe is closed",
        static_cast<int>(pid), exe.c_str(), name);
    return false;
  }
  server->uid = uid;
  server->gid = uid;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (found) {
    server->user = found->pw_name;
    server->gid = found->pw_gid;
  }
  return true;
}

// Receives a frame of exactly `size` bytes; false on a stop or a frame of another length.
bool ReceiveExact(Pipe& pipe, void* buffer, uint32_t size) {
  YQEUtilityIF::VariableData frame{size, buffer};
  bool stopped = false;
  pipe.receive(frame, stopped);
  return !stopped && frame.size == size;
}

bool ReceiveNumber(Pipe& pipe, uint32_t* value) { return ReceiveExact(pipe, value, sizeof *value); }

bool ReceiveText(Pipe& pipe, std::u16string* text) {
  uint32_t length = 0;
  if (!ReceiveNumber(pipe, &length) || length > kMaxTextChars) return false;
  text->assign(length, u'\0');
  return length == 0 || ReceiveExact(pipe, text->data(), length * sizeof(char16_t));
}

bool Send(Pipe& pipe, const void* data, uint32_t size) {
  YQEUtilityIF::VariableData frame{size, const_cast<void*>(data)};
  bool stopped = false;
  pipe.send(frame, stopped);
  return !stopped;
}

// A path of a link request on the Linux tree: a drive path mapped, an absolute Linux path kept.
bool LinkPath(const std::u16string& text, std::string* path) {
  std::filesystem::path mapped;
  if (jov::DosPathToHost(text, &mapped) == jov::DosPathResult::Ok) {
    *path = mapped.string();
    return true;
  }
  if (!text.empty() && text[0] == u'/') {
    *path = jov::Utf16ToUtf8(text);
    return true;
  }
  return false;
}

// Makes the link as the user `who`, in a child process that takes the user's identity; the error
// (a Win32 code) or 0.
DWORD MakeLinkAs(const ChildCredentials& who, const std::string& link, const std::string& target) {
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (!who.user.empty() && getgrouplist(who.user.c_str(), who.gid, groups.data(), &count) >= 0) {
    groups.resize(count);
  } else {
    groups.assign(1, who.gid);
  }
  const pid_t pid = fork();
  if (pid < 0) return Win32ErrorFromErrno(errno);
  if (pid == 0) {
    if (getuid() != who.uid || geteuid() != who.uid) {
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0) _exit(EPERM);
    }
    _exit(symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const int err = WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
  return err == 0 ? 0 : Win32ErrorFromErrno(err);
}

unsigned FilerOperationThread(void*) {
  auto pipe = std::make_shared<Pipe>(Pipe::Client, kFilerPipe, 256);
  unsigned code = 0;
  try {
    pipe->createPipe(65536);
    Enter(g_filer, pipe);
    ChildCredentials requester;
    if (!ServerIs(*pipe, "JOVFiler", &requester)) {
      Release(g_filer, pipe);
      return static_cast<unsigned>(-1);
    }
    for (;;) {
      uint32_t command = 0;
      if (!ReceiveNumber(*pipe, &command) || command == 0) break;
      if (command != 1) continue;
      std::u16string link, target;
      uint32_t flags = 0;
      if (!ReceiveText(*pipe, &link) || !ReceiveText(*pipe, &target) || !ReceiveNumber(*pipe, &flags)) break;
      uint8_t result = kLinkCreated;
      uint32_t error = 0;
      if (!g_linksAvailable) {
        result = kLinkUnavailable;
      } else {
        std::string linkPath, targetPath;
        if (!LinkPath(link, &linkPath)) {
          error = ERROR_INVALID_NAME;
        } else {
          if (!LinkPath(target, &targetPath)) {
            targetPath = jov::Utf16ToUtf8(target);
            for (char& c : targetPath) c = c == '\\' ? '/' : c;  // a relative target
          }
          error = MakeLinkAs(requester, linkPath, targetPath);
        }
        if (error) {
          result = kLinkFailed;
          Log(LogInfo, u"CreateSymbolicLinkW(%ls, %ls, %u) error GetLastError=%u", link.c_str(), target.c_str(), flags,
              error);
        }
      }
      if (!Send(*pipe, &result, sizeof result) || !Send(*pipe, &error, sizeof error)) break;
    }
  } catch (const Pipe::QueueExceprion& e) {
    Log(LogInfo, u"exception ocurred from createPipe(). what()=%hs", e.what());
    code = static_cast<unsigned>(-1);
  }
  Release(g_filer, pipe);
  return code;
}

bool SendLines(Pipe& pipe, const std::vector<std::string>& lines) {
  const uint32_t count = static_cast<uint32_t>(lines.size());
  if (!Send(pipe, &count, sizeof count)) return false;
  for (const std::string& line : lines) {
    const uint32_t length = static_cast<uint32_t>(line.size());
    if (!Send(pipe, &length, sizeof length) || !Send(pipe, line.data(), length)) return false;
  }
  return true;
}

void DoHelperThread(HelperKind kind) {
  Slot& slot = kind == HelperKind::Utility ? g_helperUtility : g_helperFiler;
  const char* name = kind == HelperKind::Utility ? kHelperUtilityPipe : kHelperFilerPipe;
  Log(LogDebug, u"DoHelperThread pipeName %hs", name);
  auto pipe = std::make_shared<Pipe>(Pipe::Client, name, 256);
  ChildCredentials requester;
  try {
    pipe->createPipe(65536);
  } catch (const Pipe::QueueExceprion& e) {
    Log(LogInfo, u"exception ocurred from createPipe(). what()=%hs", e.what());
    return;
  }
  Enter(slot, pipe);
  if (!ServerIs(*pipe, kind == HelperKind::Utility ? "JOVUtility" : "JOVFiler", &requester)) {
    Release(slot, pipe);
    return;
  }
  try {
    for (;;) {
      uint32_t command = 0;
      if (!ReceiveNumber(*pipe, &command)) break;
      if (command == 0) {
        Log(LogDebug, u"HELPER_END_REQ");
        break;
      }
      std::vector<std::string> lines;
      if (command == 1) {
        Log(LogDebug, u"HELPER_CHECK_PROCCESS");
        std::u16string file;
        if (!ReceiveText(*pipe, &file)) break;
        Log(LogDebug, u"filename=%ls", file.c_str());
        if (file.find(u'"') == std::u16string::npos) {
          const auto program = ServiceFolder() / "JOVUtility_Helper";
          const std::string argument = "\\\\?\\" + jov::Utf16ToUtf8(file);
          Log(LogDebug, u"YQEUtility_helper Path=[%hs] ", program.c_str());
          Log(LogDebug, u"wcCommandLine =[JOVUtility_Helper.exe \"%hs\"] ", argument.c_str());
          const bool ran = LaunchApplication(program, {argument}, &lines, &requester);
          if (!ran) lines.clear();
          Log(LogDebug, u"ret=%d vecSize=%u", ran ? 1 : 0, static_cast<unsigned>(lines.size()));
        }
      } else if (command == 2) {
        Log(LogDebug, u"HELPER_DISKPART_INFO");
        GetDiskPartInformation(&lines);
        Log(LogDebug, u"vecSize=%u", static_cast<unsigned>(lines.size()));
      } else {
        continue;
      }
      if (!SendLines(*pipe, lines)) break;
    }
  } catch (const Pipe::QueueExceprion& e) {
    Log(LogInfo, u"exception ocurred from createPipe(). what()=%hs", e.what());
  }
  Log(LogDebug, u"end");
  Release(slot, pipe);
}

}  // namespace

void SetSymbolicLinksAvailable(bool available) { g_linksAvailable = available; }

void StartFilerOperation(CYQEServiceModule*) {
  StopSlot(g_filer, u"already pipe FilerOperation opend");
  std::thread([] { FilerOperationThread(nullptr); }).detach();
}

void createDOHelperThread(HelperKind kind) {
  StopSlot(kind == HelperKind::Utility ? g_helperUtility : g_helperFiler, u"already pipe DoHelper opend");
  std::thread([kind] { DoHelperThread(kind); }).detach();
}

void StopRequestThreads() {
  StopSlot(g_filer, nullptr);
  StopSlot(g_helperUtility, nullptr);
  StopSlot(g_helperFiler, nullptr);
}

}  // namespace YQEServiceGlobal
