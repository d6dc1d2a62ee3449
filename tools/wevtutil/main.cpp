// wevtutil epl system /q:<query> <file>: the system journal's entries of priority 0 to 3 (emergency to
// error, the critical, error and warning levels of the system log), oldest first, written to the file
// (replaced). A host without a journal gives an empty export. The query is taken as that of the log
// export; other queries are not interpreted.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/dos_path.h"
#include "base/text.h"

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
  // A fixed command line: nothing of the arguments reaches the shell.
  if (FILE* journal = popen("journalctl --no-pager -q -o short-iso -p 0..3 -n 20000 2>/dev/null", "r")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, journal)) > 0;) std::fwrite(buffer, 1, n, out);
    pclose(journal);
  }
  return std::fclose(out) == 0 ? 0 : 5;
}
