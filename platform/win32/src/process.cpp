// Processes: CreateProcessW over posix_spawn, process handles signalled by a reaper thread per
// child, exit codes and termination, and the identities of the running process.
#include "win32/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/dos_path.h"
#include "base/text.h"
#include "named_handle.h"
#include "win32/named_objects.h"

extern char** environ;

namespace jov::win32 {
namespace {

// A started child: its table object, signalled by the reaper when the child ends.
struct Child {
  named::Object object;
  pid_t pid = 0;
  std::mutex mutex;  // keeps the pid from being reaped (and reused) while it is signalled
  bool reaped = false;
  int terminateCode = -1;
};

class ProcessHandle : public HandleObject {
 public:
  explicit ProcessHandle(std::shared_ptr<Child> child) : child_(std::move(child)) {}
  const named::Object* Waitable() const override { return &child_->object; }
  Child& child() { return *child_; }

 private:
  std::shared_ptr<Child> child_;
};

void Reap(std::shared_ptr<Child> child) {
  siginfo_t info;
  while (waitid(P_PID, child->pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(child->mutex);
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  child->reaped = true;
  DWORD code;
  if (WIFEXITED(status)) {
    code = static_cast<DWORD>(WEXITSTATUS(status));
  } else if (child->terminateCode >= 0) {
    code = static_cast<DWORD>(child->terminateCode);
  } else {
    code = 128 + static_cast<DWORD>(WTERMSIG(status));
  }
  named::SetProcessExited(child->object, code);
}

// A Windows path of a program or folder as a Linux path: drive paths are mapped, others kept.
bool HostPath(std::u16string_view path, std::string* host) {
  std::filesystem::path mapped;
  switch (DosPathToHost(path, &mapped)) {
    case DosPathResult::Ok:
      *host = mapped.string();
      return true;
    case DosPathResult::NotADrivePath:
      *host = Utf16ToUtf8(path);
      return true;
    default:
      return false;
  }
}

// The variables of an environment block ("NAME=value\0...\0\0", wide or narrow), plus the parent's
// JOV_ variables that the block does not set, so that the child runs on the same machine.
std::vector<std::string> Environment(const void* block, bool wide) {
  std::vector<std::string> vars;
  std::set<std::string> names;
  if (wide) {
    for (auto* p = static_cast<const char16_t*>(block); *p; p += WideLength(p) + 1) {
      vars.push_back(Utf16ToUtf8(p));
    }
  } else {
    for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) vars.emplace_back(p);
  }
  for (const auto& v : vars) names.insert(v.substr(0, v.find('=')));
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("JOV_", 0) == 0 && !names.count(v.substr(0, v.find('=')))) vars.push_back(v);
  }
  return vars;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The shell's opener: "explorer.exe" in any folder and any case.
bool IsShellOpener(const std::u16string& program) {
  const size_t cut = program.find_last_of(u"\\/");
  std::u16string name = program.substr(cut == std::u16string::npos ? 0 : cut + 1);
  for (char16_t& c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return name == u"explorer.exe";
}

// An argument of the opener: a drive path as the Linux path it names ("/select,<path>" as the folder
// that holds it), anything else unchanged.
std::string OpenerArgument(std::u16string_view argument) {
  constexpr std::u16string_view kSelect = u"/select,";
  const bool select = argument.substr(0, kSelect.size()) == kSelect;
  if (select) argument.remove_prefix(kSelect.size());
  std::filesystem::path host;
  if (DosPathToHost(argument, &host) != DosPathResult::Ok) return Utf16ToUtf8(argument);
  return (select ? host.parent_path() : host).string();
}

HANDLE NewHandle(std::shared_ptr<Child> child) { return InsertHandle(std::make_shared<ProcessHandle>(std::move(child))); }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view s) {
  std::vector<std::u16string> args;
  const size_t n = s.size();
  size_t i = 0;
  auto blank = [&](size_t k) { return s[k] == u' ' || s[k] == u'\t'; };
  while (i < n && blank(i)) ++i;
  if (i >= n) return args;
  // The program name: quotes only.
  std::u16string arg;
  if (s[i] == u'"') {
    for (++i; i < n && s[i] != u'"'; ++i) arg += s[i];
    if (i < n) ++i;
  } else {
    for (; i < n && !blank(i); ++i) arg += s[i];
  }
  args.push_back(arg);
  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    arg.clear();
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
      if (s[i] == u'\\') {
        size_t j = i;
        while (j < n && s[j] == u'\\') ++j;
        const size_t count = j - i;
        if (j < n && s[j] == u'"') {
          arg.append(count / 2, u'\\');
          i = count % 2 ? j + 1 : j;
          if (count % 2) arg += u'"';
        } else {
          arg.append(count, u'\\');
          i = j;
        }
      } else if (s[i] == u'"') {
        if (quoted && i + 1 < n && s[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace jov::win32

using namespace jov;
using namespace jov::win32;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  auto args = SplitCommandLine(commandLine ? commandLine : u"");
  const std::u16string program = applicationName ? applicationName : args.empty() ? u"" : args[0];
  if (program.empty() || !processInformation) return Fail(program.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
  if (args.empty()) args.push_back(program);
  const bool opener = IsShellOpener(program);
  std::string path, folder;
  if (opener) {
    const char* configured = std::getenv("JOV_DESKTOP_OPENER");
    path = configured && *configured ? configured : "xdg-open";
  } else if (!HostPath(program, &path)) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  if (currentDirectory && !HostPath(currentDirectory, &folder)) return Fail(ERROR_PATH_NOT_FOUND);
  std::vector<std::string> argv;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!opener) {
      argv.push_back(Utf16ToUtf8(args[i]));
    } else {
      argv.push_back(i == 0 ? path : OpenerArgument(args[i]));
    }
  }
  auto argp = Pointers(argv);
  std::vector<std::string> env;
  if (environment) env = Environment(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
  auto envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<std::shared_ptr<HandleObject>> held;
  if (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES)) {
    const HANDLE std[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
    for (int target = 0; target < 3; ++target) {
      auto h = std[target] && std[target] != INVALID_HANDLE_VALUE ? LookupHandle(std[target]) : nullptr;
      if (h && h->Descriptor() >= 0) {
        posix_spawn_file_actions_adddup2(&actions, h->Descriptor(), target);
        held.push_back(std::move(h));
      } else {
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      }
    }
  }
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  char** envv = environment ? envp.data() : environ;
  const int err = path.find('/') == std::string::npos
                      ? posix_spawnp(&pid, path.c_str(), &actions, nullptr, argp.data(), envv)
                      : posix_spawn(&pid, path.c_str(), &actions, nullptr, argp.data(), envv);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Fail(err == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(err));

  auto child = std::make_shared<Child>();
  child->pid = pid;
  const NTSTATUS status = named::CreateProcessObject(pid, &child->object);
  std::thread(Reap, child).detach();
  if (!NT_SUCCESS(status)) return FailStatus(status);
  processInformation->hProcess = NewHandle(child);
  processInformation->hThread = NewHandle(child);
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

bool jov::win32::StartDetached(std::u16string commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto h = LookupHandleAs<ProcessHandle>(process);
  if (!h || !exitCode) return h ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
  if (!named::ProcessExitCode(h->child().object, exitCode)) *exitCode = STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto h = LookupHandleAs<ProcessHandle>(process);
  if (!h) return FALSE;
  Child& child = h->child();
  std::lock_guard lock(child.mutex);
  if (child.reaped) return Fail(ERROR_ACCESS_DENIED);
  if (child.terminateCode < 0) child.terminateCode = static_cast<int>(exitCode & INT_MAX);
  kill(child.pid, SIGKILL);
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

namespace {
thread_local DWORD cachedThreadId = 0;
}

// Window and queue calls ask for the thread's ID many times a message: ask the kernel once per thread
// (and again in a forked child, whose thread has a new ID).
DWORD GetCurrentThreadId() {
  static const bool forkHook = [] { return pthread_atfork(nullptr, nullptr, [] { cachedThreadId = 0; }) == 0; }();
  (void)forkHook;
  if (!cachedThreadId) cachedThreadId = static_cast<DWORD>(gettid());
  return cachedThreadId;
}

DWORD GetModuleFileNameW(PVOID module, LPWSTR fileName, DWORD size) {
  if (module) return Fail(ERROR_MOD_NOT_FOUND), 0;
  std::error_code ec;
  const std::u16string path = Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  if (size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER), 0;
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), (size - 1) * sizeof(WCHAR));
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
