// A small copy job of an ordinary program with the Win32 calls:
//   road_copy <folder> <request bytes> <name>:<bytes>:<seed>[:flush] ...
// Creates the folder (E:\job; "-" for none) and writes each file into it in requests of the given
// size, with the bytes of its seed (testsupport/seeded_bytes.h); ":flush" flushes the file before its
// close. One line a step that succeeded, printed as soon as the call returns: "folder <path>",
// "flushed <name>", "closed <name>"; a failed step prints "error <step> <name> <code>" and the job
// goes on with the next file. Exits 0 when every step succeeded, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "testsupport/seeded_bytes.h"
#include "win32/file.h"

namespace {

struct Job {
  std::string name;
  size_t size = 0;
  uint32_t seed = 0;
  bool flush = false;
};

bool ParseJob(const std::string& text, Job* job) {
  const size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) return false;
  job->name = text.substr(0, a);
  job->size = std::strtoull(text.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
  const size_t c = text.find(':', b + 1);
  job->seed = static_cast<uint32_t>(std::strtoul(text.substr(b + 1, c - b - 1).c_str(), nullptr, 10));
  job->flush = c != std::string::npos && text.substr(c + 1) == "flush";
  return !job->name.empty();
}

bool Fail(const char* step, const std::string& name) {
  std::printf("error %s %s %u\n", step, name.c_str(), GetLastError());
  return false;
}

bool Copy(const std::string& folder, const Job& job, size_t request) {
  const std::string path = folder == "-" ? "E:\\" + job.name : folder + "\\" + job.name;
  const std::vector<uint8_t> bytes = jov::testing::SeededBytes(job.size, job.seed);
  HANDLE file = CreateFileW(jov::Utf8ToUtf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail("create", job.name);
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size(); at += request) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min(request, bytes.size() - at));
    ok = (WriteFile(file, bytes.data() + at, n, &written, nullptr) && written == n) || Fail("write", job.name);
  }
  if (ok && job.flush) {
    ok = FlushFileBuffers(file) || Fail("flush", job.name);
    if (ok) std::printf("flushed %s\n", job.name.c_str());
  }
  if (!CloseHandle(file)) return Fail("close", job.name);
  if (ok) std::printf("closed %s\n", job.name.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string folder = argv[1];
  const size_t request = std::strtoull(argv[2], nullptr, 10);
  if (request == 0) return 2;
  bool ok = true;
  if (folder != "-") {
    if (CreateDirectoryW(jov::Utf8ToUtf16(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
      std::printf("folder %s\n", folder.c_str());
    } else {
      Fail("folder", folder);
      return 1;
    }
  }
  for (int i = 3; i < argc; ++i) {
    Job job;
    if (!ParseJob(argv[i], &job)) return 2;
    ok = Copy(folder, job, request) && ok;
  }
  return ok ? 0 : 1;
}
