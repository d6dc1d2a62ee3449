// openfiles /query [/v]: the regular files that the processes this user may look at hold open (from
// /proc/<pid>/fd), one line each, in the tool's column form. Paths are shown as the machine maps its
// drives ("C:\dir\file"); a file that no drive holds is left out. /v adds the owner and the process id.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace {

struct OpenFile {
  std::string id;  // the descriptor number
  std::string user;
  std::string pid;
  std::string process;
  std::string path;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string ownerOf(const fs::path& process) {
  struct stat st {};
  if (stat(process.c_str(), &st) != 0) return "?";
  if (const passwd* pw = getpwuid(st.st_uid)) return pw->pw_name;
  return std::to_string(st.st_uid);
}

std::vector<OpenFile> openFiles() {
  std::vector<OpenFile> files;
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    std::string name;
    std::getline(std::ifstream(process.path() / "comm"), name);
    const std::string user = ownerOf(process.path());
    std::error_code fdError;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      const fs::path target = fs::read_symlink(fd.path(), linkError);
      if (linkError || !target.is_absolute()) continue;  // sockets, pipes, anonymous objects
      struct stat st {};
      if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::u16string dos = jov::HostToDosPath(target);
      if (dos.empty()) continue;
      files.push_back({fd.path().filename().string(), user, pid, name, jov::Utf16ToUtf8(dos)});
    }
  }
  return files;
}

std::string column(const std::string& text, size_t width) {
  std::string cell = text.substr(0, width);
  cell.resize(width, ' ');
  return cell + ' ';
}

}  // namespace

int main(int argc, char** argv) {
  bool query = false, verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = lower(argv[i]);
    if (argument == "/query") {
      query = true;
    } else if (argument == "/v") {
      verbose = true;
    } else {
      std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\nType \"OPENFILES /?\" for usage.\n", argv[i]);
      return 1;
    }
  }
  if (!query) {
    std::fprintf(stderr, "ERROR: Only \"OPENFILES /query [/v]\" is supported.\n");
    return 1;
  }
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::vector<OpenFile> files = openFiles();
  std::printf("\nFiles Opened Locally:\n---------------------\n\n");
  if (files.empty()) {
    std::printf("INFO: No open files found.\n");
    return 0;
  }
  if (verbose) {
    std::printf("%s%s%s%s%s%s\n", column("Hostname", 15).c_str(), column("ID", 8).c_str(),
                column("Accessed By", 20).c_str(), column("PID", 8).c_str(), column("Process Name", 20).c_str(),
                "Open File (Path\\executable)");
    std::printf("%s%s%s%s%s%s\n", column(std::string(15, '='), 15).c_str(), column(std::string(8, '='), 8).c_str(),
                column(std::string(20, '='), 20).c_str(), column(std::string(8, '='), 8).c_str(),
                column(std::string(20, '='), 20).c_str(), std::string(40, '=').c_str());
    for (const OpenFile& f : files)
      std::printf("%s%s%s%s%s%s\n", column(host, 15).c_str(), column(f.id, 8).c_str(), column(f.user, 20).c_str(),
                  column(f.pid, 8).c_str(), column(f.process, 20).c_str(), f.path.c_str());
  } else {
    std::printf("%s%s%s\n", column("ID", 8).c_str(), column("Process Name", 20).c_str(), "Open File (Path\\executable)");
    std::printf("%s%s%s\n", column(std::string(8, '='), 8).c_str(), column(std::string(20, '='), 20).c_str(),
                std::string(40, '=').c_str());
    for (const OpenFile& f : files)
      std::printf("%s%s%s\n", column(f.id, 8).c_str(), column(f.process, 20).c_str(), f.path.c_str());
  }
  return 0;
}
