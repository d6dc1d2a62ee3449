#include "win32/processes.h"

#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/machine.h"

namespace jov::win32 {

namespace {

// A task that shares its parent's memory (a clone without its own address space, such as the leak
// checker's tracer at a program's exit, or a vfork child before its exec) is part of that program,
// not a process of its own: ending it as one would end its parent's work half done.
bool SharesItsParentsMemory(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // pid (name) state ppid ...: the name may hold spaces and parentheses, so read after its last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  char state = 0;
  int parent = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent <= 1) return false;
  return syscall(SYS_kcmp, pid, parent, KCMP_VM, 0, 0) == 0;
}

// Two spellings of a folder name the same one: the same file when both exist, else the same path.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  auto plain = [](const std::filesystem::path& p) {
    std::filesystem::path normal = p.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
  };
  return plain(a) == plain(b);
}

}  // namespace

std::optional<std::filesystem::path> ProcessMachineRoot(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream environment(proc + "/environ", std::ios::binary);
  if (!environment) return std::nullopt;
  const std::string block{std::istreambuf_iterator<char>(environment), {}};
  // Nothing to read: a kernel thread, a process that has ended, or one whose new program is still
  // being loaded.
  if (environment.bad() || block.empty()) return std::nullopt;
  constexpr std::string_view kVariable = "JOV_ROOT=";
  for (std::string_view rest = block; !rest.empty();) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (entry.size() <= kVariable.size() || !entry.starts_with(kVariable)) continue;
    std::filesystem::path root(entry.substr(kVariable.size()));
    if (root.is_relative()) {
      std::error_code ec;
      root = std::filesystem::read_symlink(proc + "/cwd", ec) / root;
      if (ec) return std::nullopt;
    }
    return root;
  }
  return DefaultMachineRoot();
}

bool OnThisMachine(pid_t pid) {
  if (pid == getpid()) return true;
  const auto root = ProcessMachineRoot(pid);
  return root && SameFolder(*root, MachineRootPath());
}

std::vector<pid_t> ProcessIds() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.size() > 9 || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(id));
    if (!SharesItsParentsMemory(pid)) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::filesystem::path ProcessExecutable(pid_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

bool ProcessOwner(pid_t pid, uid_t* uid, gid_t* gid) {
  struct stat info{};
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return false;
  *uid = info.st_uid;
  if (gid) *gid = info.st_gid;
  return true;
}

std::string LowerText(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool SameProgram(const std::filesystem::path& program, std::string_view name) {
  std::string file = LowerText(program.filename().string()), wanted = LowerText(std::string(name));
  auto strip = [](std::string& s) {
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0) s.resize(s.size() - 4);
  };
  strip(file);
  strip(wanted);
  return !file.empty() && file == wanted;
}

bool ProgramOfFolder(const std::filesystem::path& program, const std::filesystem::path& folder, std::string_view name) {
  return SameProgram(program, name) && LowerText(program.parent_path().string()) == LowerText(folder.string());
}

}  // namespace jov::win32
