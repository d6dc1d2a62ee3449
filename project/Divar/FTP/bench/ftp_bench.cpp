// The FTP client on loopback against pyftpdlib: a folder of 10,000 entries listed into records through
// the listing thread and the parser, and a 256 MiB file read in 4 MiB calls; beside each, Python's
// ftplib doing the same on the same server in the same run (bench/ftplib_baseline.py).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "testsupport/build_paths.h"
#include "FTPList.h"
#include "FtpAccess.h"
#include "ftp_test_servers.h"

namespace {

namespace fs = std::filesystem;
constexpr int kEntries = 10000;
constexpr int64_t kFileBytes = 256ll << 20;
constexpr int kReadCall = 4 << 20;

struct Site {
  Site() {
    fs::create_directories(dir.path() / "many");
    for (int i = 0; i < kEntries; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "entry_%05d.dat", i);
      std::ofstream(dir.path() / "many" / name) << i;
    }
    // Sparse: the server reads zeros from the page cache, so the disk does not take part.
    std::ofstream(dir.path() / "huge.bin");
    fs::resize_file(dir.path() / "huge.bin", kFileBytes);
    server = ftptest::startPyftpd(dir.path());
  }
  jov::testing::TempDir dir;
  std::unique_ptr<ftptest::ServerProcess> server;
};

Site& site() {
  static Site s;
  return s;
}

Valdorn::CFtpAccess& loggedIn() {
  static Valdorn::CFtpAccess ftp;
  if (!ftp.IsConnected()) {
    QString message;
    ftp.Login(QStringLiteral("127.0.0.1"), QStringLiteral("anonymous"), QStringLiteral("guest@"), 1, site().server->port(), QString(),
              30000, message);
    ftp.Binary();
  }
  return ftp;
}

// Runs the ftplib reference once: its own measured seconds and count.
bool baseline(const char* what, const char* path, double& seconds, long long& count) {
  const std::string command = std::string("/usr/bin/python3 ") + JOV_FTP_BENCH_DIR + "/ftplib_baseline.py " + what + " " +
                              std::to_string(site().server->port()) + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  const int fields = std::fscanf(pipe, "%lf %lld", &seconds, &count);
  pclose(pipe);
  return fields == 2;
}

void BM_ListFolderToRecords(benchmark::State& state) {
  Valdorn::CFtpAccess& ftp = loggedIn();
  for (auto _ : state) {
    QList<FtpFileInfo> records;
    auto done = std::make_shared<JOVUtil::Lock>();
    FTPList list(QStringLiteral("127.0.0.1"), QStringLiteral("/many"), &records, done);
    bool acceptTimedOut = false;
    const bool listed = ftp.GetListThread(QStringLiteral("/many"), &list, acceptTimedOut);
    list.transferFinished();
    done->wait();
    if (!listed || records.size() != kEntries) state.SkipWithError("the listing failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListFolderToRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListFolderFtplib(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    long long count = 0;
    if (!baseline("list", "/many", seconds, count) || count != kEntries) state.SkipWithError("ftplib failed");
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListFolderFtplib)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ReadFileInFourMiBCalls(benchmark::State& state) {
  Valdorn::CFtpAccess& ftp = loggedIn();
  std::vector<char> buffer(kReadCall);
  for (auto _ : state) {
    int64_t total = 0;
    bool ok = ftp.OpenSRCStream(QStringLiteral("/huge.bin"), 0, 0, false, NetworkUtility::CopyFileTypeNone, 30000);
    for (int read = kReadCall; ok && read == kReadCall; total += read) {
      ok = ftp.ReadStream(buffer.data(), kReadCall, &read, 30000);
    }
    unsigned status = 0;
    ok = ftp.CloseStream(false, &status) && ok;
    if (!ok || total != kFileBytes) state.SkipWithError("the read failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ReadFileInFourMiBCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadFileFtplib(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    long long count = 0;
    if (!baseline("read", "/huge.bin", seconds, count) || count != kFileBytes) state.SkipWithError("ftplib failed");
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ReadFileFtplib)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
