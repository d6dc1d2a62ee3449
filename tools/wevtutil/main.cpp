// wevtutil epl system /q:<query> <file>: the host's system log entries of the critical, error and
// warning levels (the levels 1 to 3 of the log export's query: syslog priorities 0 to 4, emergency to
// warning), oldest first, written to the file (replaced). The systemd journal is read; a host whose
// journal holds none of them (a container, a host without persistent journal) gives the kernel's own
// log of those levels instead. The query is taken as that of the log export; other queries are not
// interpreted.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/dos_path.h"
#include "base/text.h"

namespace {

// Copies the output of a fixed command line (nothing of the arguments reaches the shell) into `out`;
// the bytes copied.
size_t copyOutput(const char* command, FILE* out) {
  size_t copied = 0;
  if (FILE* source = popen(command, "r")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, source)) > 0;) copied += std::fwrite(buffer, 1, n, out);
    pclose(source);
  }
  return copied;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "epl" || std::string(argv[2]) != "system" ||
      std::string(argv[3]).rfind("/q:", 0) != 0) {
    std::fprintf(stderr, "wevtutil: only \"epl system /q:<query> <file>\" is supported\n");
    return 1;
  }
  std::filesystem::path target;
  if (jov::DosPathToHost(jov::Utf8ToUtf16(argv[4]), &target) != jov::DosPathResult::Ok) {
    std::fprintf(stderr, "wevtutil: not a local file path: %s\n", argv[4]);
    return 2;
  }
  FILE* out = std::fopen(target.c_str(), "wb");
  if (!out) {
    std::perror(target.c_str());
    return 5;
  }
  if (copyOutput("journalctl --no-pager -q -o short-iso -p 0..4 -n 20000 2>/dev/null", out) == 0)
    copyOutput("dmesg --level=emerg,alert,crit,err,warn --time-format iso 2>/dev/null | tail -n 20000", out);
  return std::fclose(out) == 0 ? 0 : 5;
}
