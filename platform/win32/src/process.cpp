// Processes: CreateProcessW over posix_spawn, CreateProcessAsUserW over the user's child start, process handles signalled by a reaper thread per
// child, exit codes and termination, and the identities of the running process.
#include "win32/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/dos_path.h"
#include "base/process_id.h"
#include "base/text.h"
#include "named_handle.h"
#include "token_object.h"
#include "win32/child_process.h"
#include "win32/named_objects.h"
#include "win32/processes.h"

extern char** environ;

namespace jov::win32 {
namespace {

// A started child: its table object, signalled by the reaper when the child ends.
struct Started {
  named::Object object;
  pid_t pid = 0;
  std::mutex mutex;  // keeps the pid from being reaped (and reused) while it is signalled
  bool reaped = false;
  int terminateCode = -1;
  // A process this one did not start (OpenProcess): no table object, no reaper; its start time
  // tells it from a later process with the same id.
  bool foreign = false;
  uint64_t startTime = 0;
};

class ProcessHandle : public HandleObject {
 public:
  explicit ProcessHandle(std::shared_ptr<Started> child) : child_(std::move(child)) {}
  const named::Object* Waitable() const override { return child_->foreign ? nullptr : &child_->object; }
  Started& child() { return *child_; }

 private:
  std::shared_ptr<Started> child_;
};

void Reap(std::shared_ptr<Started> child) {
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

HANDLE NewHandle(std::shared_ptr<Started> child) { return InsertHandle(std::make_shared<ProcessHandle>(std::move(child))); }

// The handles of a child that runs now: its table object, signalled by a reaper thread.
BOOL AdoptChild(pid_t pid, LPPROCESS_INFORMATION processInformation) {
  auto child = std::make_shared<Started>();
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

// The start time of a process (clock ticks after boot, /proc/<pid>/stat field 22); 0 when it is gone.
uint64_t StartTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

bool HasExtension(const std::u16string& name) {
  const size_t cut = name.find_last_of(u"\\/");
  const size_t dot = name.rfind(u'.');
  return dot != std::u16string::npos && (cut == std::u16string::npos || dot > cut);
}

bool Executable(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

// A file of `folder` named `name` or, for "X.exe", "X".
bool FindIn(const std::filesystem::path& folder, const std::string& name, std::string* found) {
  std::vector<std::string> names = {name};
  if (name.size() > 4 && LowerText(name.substr(name.size() - 4)) == ".exe") names.push_back(name.substr(0, name.size() - 4));
  for (const auto& n : names) {
    const auto path = folder.empty() ? std::filesystem::path(n) : folder / n;
    if (Executable(path)) {
      *found = path.string();
      return true;
    }
  }
  return false;
}

// The program a command line's first argument names, by the platform's search order.
bool FindProgram(std::u16string name, std::string* found) {
  if (!HasExtension(name)) name += u".exe";
  std::string host;
  if (name.find_first_of(u"\\/:") != std::u16string::npos) {
    if (!HostPath(name, &host)) return false;
    const std::filesystem::path path(host);
    return FindIn(path.parent_path(), path.filename().string(), found);
  }
  host = Utf16ToUtf8(name);
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  folders.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path());
  folders.push_back(std::filesystem::current_path(ec));
  for (const char16_t* system : {u"C:\\Windows\\System32", u"C:\\Windows\\System", u"C:\\Windows"}) {
    std::filesystem::path mapped;
    if (DosPathToHost(system, &mapped) == DosPathResult::Ok) folders.push_back(mapped);
  }
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) folders.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const auto& folder : folders) {
    if (!folder.empty() && FindIn(folder, host, found)) return true;
  }
  return false;
}

}  // namespace

bool ResolveCommandLine(std::u16string_view line, std::string* program, std::vector<std::string>* argv) {
  size_t i = 0;
  while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
  // The candidates for the program: the quoted text, or each longer run of words.
  std::vector<std::pair<std::u16string, size_t>> candidates;
  if (i < line.size() && line[i] == u'"') {
    const size_t end = line.find(u'"', i + 1);
    const size_t stop = end == std::u16string_view::npos ? line.size() : end;
    candidates.emplace_back(std::u16string(line.substr(i + 1, stop - i - 1)), std::min(line.size(), stop + 1));
  } else {
    for (size_t j = i; j <= line.size(); ++j) {
      if (j == line.size() || line[j] == u' ' || line[j] == u'\t') {
        if (j > i) candidates.emplace_back(std::u16string(line.substr(i, j - i)), j);
        if (j == line.size()) break;
      }
    }
  }
  for (const auto& [name, rest] : candidates) {
    if (name.empty()) continue;
    auto args = SplitCommandLine(u"x " + std::u16string(line.substr(rest)));
    args.erase(args.begin());
    argv->clear();
    if (IsShellOpener(name)) {
      const char* configured = std::getenv("JOV_DESKTOP_OPENER");
      *program = configured && *configured ? configured : "xdg-open";
      if (program->find('/') == std::string::npos && !FindProgram(Utf8ToUtf16(*program), program)) continue;
      argv->push_back(*program);
      for (const auto& a : args) argv->push_back(OpenerArgument(a));
      return true;
    }
    if (!FindProgram(name, program)) continue;
    argv->push_back(*program);
    for (const auto& a : args) argv->push_back(Utf16ToUtf8(a));
    return true;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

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
  return AdoptChild(pid, processInformation);
}

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID environment,
                          LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                          LPPROCESS_INFORMATION processInformation) {
  LogonSession session;
  if (!TokenSession(token, &session)) return FALSE;
  if (!processInformation) return Fail(ERROR_INVALID_PARAMETER);
  ChildOptions options;
  std::string program;
  if (applicationName) {
    // The program is the one named, exactly; the command line gives the arguments only.
    if (!HostPath(applicationName, &program) || !Executable(program)) return Fail(ERROR_FILE_NOT_FOUND);
    auto args = SplitCommandLine(commandLine ? commandLine : applicationName);
    options.argv.push_back(program);
    for (size_t i = 1; i < args.size(); ++i) options.argv.push_back(Utf16ToUtf8(args[i]));
  } else if (!ResolveCommandLine(commandLine ? commandLine : u"", &program, &options.argv)) {
    return FALSE;
  }
  if (environment) options.env = Environment(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
  options.credentials = ChildCredentials{session.uid, session.gid, session.user};
  if (currentDirectory && !HostPath(currentDirectory, &options.folder)) return Fail(ERROR_PATH_NOT_FOUND);
  std::shared_ptr<HandleObject> output;
  if (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES) && startupInfo->hStdOutput &&
      startupInfo->hStdOutput != INVALID_HANDLE_VALUE) {
    output = LookupHandle(startupInfo->hStdOutput);
    if (output) options.stdoutFd = output->Descriptor();
  }
  int error = 0;
  const pid_t pid = SpawnChild(options, &error);
  if (!pid) {
    return Fail(error == ENOENT ? ERROR_FILE_NOT_FOUND : error == EPERM ? ERROR_PRIVILEGE_NOT_HELD : Win32ErrorFromErrno(error));
  }
  return AdoptChild(pid, processInformation);
}

BOOL CreateProcessAsUserA(HANDLE token, const char* applicationName, char* commandLine,
                          LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                          BOOL inheritHandles, DWORD creationFlags, LPVOID environment, const char* currentDirectory,
                          LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  std::u16string application = applicationName ? Utf8ToUtf16(applicationName) : u"";
  std::u16string line = commandLine ? Utf8ToUtf16(commandLine) : u"";
  std::u16string folder = currentDirectory ? Utf8ToUtf16(currentDirectory) : u"";
  return CreateProcessAsUserW(token, applicationName ? application.c_str() : nullptr, commandLine ? line.data() : nullptr,
                              processAttributes, threadAttributes, inheritHandles, creationFlags, environment,
                              currentDirectory ? folder.c_str() : nullptr, startupInfo, processInformation);
}

HANDLE OpenProcess(DWORD access, BOOL, DWORD processId) {
  const pid_t pid = static_cast<pid_t>(processId);
  uid_t owner = 0;
  const uint64_t started = processId ? StartTime(pid) : 0;
  if (!started || !ProcessOwner(pid, &owner)) return Fail(ERROR_INVALID_PARAMETER), nullptr;
  const DWORD guarded = PROCESS_TERMINATE | PROCESS_VM_READ | PROCESS_QUERY_INFORMATION;
  if ((access & guarded) && geteuid() != 0 && owner != geteuid()) return Fail(ERROR_ACCESS_DENIED), nullptr;
  auto child = std::make_shared<Started>();
  child->pid = pid;
  child->foreign = true;
  child->startTime = started;
  return NewHandle(std::move(child));
}

BOOL EnumProcesses(DWORD* processIds, DWORD size, DWORD* needed) {
  if (!processIds || !needed) return Fail(ERROR_INVALID_PARAMETER);
  // As Windows lists its own computer's processes, this lists its own machine's: two machines on one
  // host never see (nor end) each other's programs.
  std::vector<pid_t> ids = ProcessIds();
  std::erase_if(ids, [](pid_t pid) { return !OnThisMachine(pid); });
  const size_t count = std::min<size_t>(ids.size(), size / sizeof(DWORD));
  for (size_t i = 0; i < count; ++i) processIds[i] = static_cast<DWORD>(ids[i]);
  *needed = static_cast<DWORD>(count * sizeof(DWORD));
  return TRUE;
}

namespace {

// The process a handle names while it runs: its id; 0 when it has ended.
pid_t RunningProcess(HANDLE process) {
  auto h = LookupHandleAs<ProcessHandle>(process);
  if (!h) return 0;
  Started& child = h->child();
  if (child.foreign ? StartTime(child.pid) != child.startTime : child.reaped) return Fail(ERROR_PARTIAL_COPY), 0;
  return child.pid;
}

}  // namespace

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, DWORD* needed) {
  const pid_t pid = RunningProcess(process);
  if (!pid) return FALSE;
  if (!needed) return Fail(ERROR_INVALID_PARAMETER);
  *needed = sizeof(HMODULE);
  if (modules && size >= sizeof(HMODULE)) modules[0] = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
  return TRUE;
}

DWORD GetModuleFileNameExW(HANDLE process, HMODULE, LPWSTR fileName, DWORD size) {
  const pid_t pid = RunningProcess(process);
  if (!pid) return 0;
  const auto program = ProcessExecutable(pid);
  if (program.empty()) return Fail(ERROR_ACCESS_DENIED), 0;
  if (!fileName || size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER), 0;
  const std::u16string path = Utf8ToUtf16(program.string());
  const size_t n = std::min<size_t>(path.size(), size - 1);
  std::memcpy(fileName, path.data(), n * sizeof(WCHAR));
  fileName[n] = 0;
  SetLastError(n < path.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return static_cast<DWORD>(n);
}

namespace {
thread_local LCID threadLocale = 1033;
}

BOOL SetThreadLocale(LCID locale) {
  threadLocale = locale;
  return TRUE;
}

LCID GetThreadLocale() { return threadLocale; }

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
  if (h->child().foreign) {
    *exitCode = StartTime(h->child().pid) == h->child().startTime ? STILL_ACTIVE : 0;
    return TRUE;
  }
  if (!named::ProcessExitCode(h->child().object, exitCode)) *exitCode = STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto h = LookupHandleAs<ProcessHandle>(process);
  if (!h) return FALSE;
  Started& child = h->child();
  if (child.foreign) {
    if (StartTime(child.pid) != child.startTime) return Fail(ERROR_ACCESS_DENIED);
    return kill(child.pid, SIGKILL) == 0 ? TRUE : Fail(Win32ErrorFromErrno(errno));
  }
  std::lock_guard lock(child.mutex);
  if (child.reaped) return Fail(ERROR_ACCESS_DENIED);
  if (child.terminateCode < 0) child.terminateCode = static_cast<int>(exitCode & INT_MAX);
  kill(child.pid, SIGKILL);
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(jov::CurrentProcessId()); }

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
