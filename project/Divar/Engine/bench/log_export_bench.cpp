// 200 MiB of log files (50 files of 4 MiB of log lines) packed into a cabinet by the log export's
// packing, against `gcab -c -z` of the same files in the same run; the cabinets' sizes are reported as
// counters (bytes) next to the times.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "LogExporter.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 50;
constexpr uint64_t kFileBytes = 4ull << 20;

struct Files {
  Files() {
    std::mt19937 random(3);
    const char* words[] = {"job", "group", "drive", "cartridge", "E:", "completed", "transfer", "verify", "MD5",
                           "queued", "skipped", "ARCHIVE-2025", "\\Photos\\2025", "retry", "mount", "eject"};
    for (int f = 0; f < kFiles; ++f) {
      const fs::path path = dir.path() / ("JOVF_202612" + std::to_string(10 + f) + ".log");
      std::ofstream out(path, std::ios::binary);
      std::string text;
      unsigned long long line = 0;
      while (text.size() < kFileBytes) {
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "[%c] [%02llu:%02llu:%02llu:%03llu.000] PID:%u ", "DIWE123"[random() % 7],
                      line / 3600000 % 24, line / 60000 % 60, line / 1000 % 60, line % 1000,
                      static_cast<unsigned>(4000 + random() % 64));
        text += prefix;
        for (int w = 0; w < 8; ++w) (text += words[random() % 16]) += ' ';
        text += std::to_string(random() % 100000) + "\n";
        line += 7 + random() % 300;
      }
      text.resize(kFileBytes);
      out << text;
      list << QString::fromStdString(path.string());
      gcabArgs += " '" + path.string() + "'";
    }
  }
  jov::testing::TempDir dir;
  QStringList list;
  std::string gcabArgs;
};

Files& files() {
  static Files f;
  return f;
}

void BM_GcabBaseline(benchmark::State& state) {
  const fs::path cab = files().dir.path() / "gcab.cab";
  const std::string command = "gcab -c -n -z '" + cab.string() + "'" + files().gcabArgs;
  for (auto _ : state) {
    fs::remove(cab);
    if (std::system(command.c_str()) != 0) state.SkipWithError("gcab failed");
  }
  state.counters["cabinet_bytes"] = static_cast<double>(fs::file_size(cab));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

void BM_LogExportPack(benchmark::State& state) {
  const fs::path cab = files().dir.path() / "export.cab";
  for (auto _ : state) {
    fs::remove(cab);
    if (!YQECompresser::pack(QString::fromStdString(cab.string()), files().list).completed) {
      state.SkipWithError("pack failed");
    }
  }
  state.counters["cabinet_bytes"] = static_cast<double>(fs::file_size(cab));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

BENCHMARK(BM_GcabBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LogExportPack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
