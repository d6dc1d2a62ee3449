// Copying one file into the user's folder: through a file-operation session (a helper instance of the
// Utility's program, as the session's user, over the file-operation pipe) against the library's direct
// implementation in this process, in the same run. Each iteration writes 1 GiB in 1 MiB requests, as
// the library's engines write; the counter "ratio" is the session's time over the direct writes'.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "FileOperation.h"
#include "FileOperationCallbackImpl.h"
#include "JOVUserModeDialog.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "helper_session.h"
#include "testsupport/temp_machine.h"

namespace {

constexpr uint64_t kFileBytes = 1ull << 30;
constexpr uint32_t kRequest = 1u << 20;

double copySeconds(FileOperation::Callback& files, const std::u16string& path, const std::vector<char>& data) {
  const auto begin = std::chrono::steady_clock::now();
  HANDLE handle = nullptr;
  if (files.open(path, FileOperation::kCreate, handle) != FileOperation::kSuccess) return -1;
  for (uint64_t done = 0; done < kFileBytes; done += kRequest) files.write(handle, kRequest, data.data());
  files.close(handle);
  files.deleteFile(path);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_CopyIntoUsersFolder(benchmark::State& state) {
  jov::testing::TempMachine machine;
  std::ofstream(machine.root() / "session.conf") << "id=3\nuser=" << getuid() << "\n";
  std::filesystem::create_directories(machine.root() / "user");
  jov::SetDriveRoot(u'U', machine.root() / "user");
  JOVUserModeDialog::helperProgram() = jov::Utf8ToUtf16(jov::testing::SiblingBinary("JOVUtility").string());
  utility_bench::SessionStarted started;
  const std::shared_ptr<FileOperation> session = utility_bench::StartSession(started);
  if (!session) {
    state.SkipWithError("no helper instance");
    return;
  }
  YqeUtilityLib::FileOperationCallbackImpl direct;
  const std::vector<char> data(kRequest, 'v');
  double piped = 0, local = 0;
  for (auto _ : state) {
    local += copySeconds(direct, u"U:\\direct.bin", data);
    piped += copySeconds(*session, u"U:\\piped.bin", data);
  }
  session->requestEnd();
  state.counters["ratio"] = piped / local;
  state.SetBytesProcessed(int64_t(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CopyIntoUsersFolder)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
