// The log page on one day of 1,000,000 lines from the four programs' logs: the day read into the page
// (the library's log reader, a refresh that reads the newest day again) and sorted by contents with a
// click on the column, against a plain parse of the same files' lines (level, time and text into
// records) in the same run. The counter "ratio" is the page's time over the plain parse's.
//
// The log export's cabinet: 200 MiB of text logs packed by the compresser (from the cabinet's creation
// to its flush) against gcab -c -z of the same files in the same run; "ratio" is the time over gcab's,
// "size_ratio" the cabinet's size over gcab's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "YQECompresser.h"
#include "YQELogView.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "registry/winreg.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;

const char* const kPrograms[][2] = {
    {"utility", "JOVUTILITY_"}, {"jovsvc", "JOVSVC_"}, {"jovmf", "JOVMF_"}, {"jovudfsr", "JOVUDFSR_"}};
constexpr int kLinesPerProgram = 250000;

// Four daily files of one day, lines of levels 1-3 with varied texts.
std::vector<fs::path> writeDay(const fs::path& root) {
  std::vector<fs::path> files;
  std::mt19937 random(7);
  for (const auto& program : kPrograms) {
    const fs::path folder = root / "logs" / program[0];
    fs::create_directories(folder);
    const std::u16string key = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\" + jov::Utf8ToUtf16(program[0]);
    const std::u16string value = u"L:\\logs\\" + jov::Utf8ToUtf16(program[0]);
    HKEY handle = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    RegSetValueExW(handle, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(handle);
    files.push_back(folder / (std::string(program[1]) + "20240531.log"));
    std::ofstream out(files.back(), std::ios::binary);
    char line[160];
    for (int i = 0; i < kLinesPerProgram; ++i) {
      const unsigned ms = unsigned(uint64_t(i) * 86400000ull / kLinesPerProgram);
      std::snprintf(line, sizeof line, "[%u] [%02u:%02u:%02u:%03u.000] E: Utility: 4242 operation %u of volume JOV%04u\n",
                    1 + unsigned(random() % 3), ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000,
                    unsigned(random() % 100000), unsigned(random() % 10000));
      out << line;
    }
  }
  return files;
}

struct PlainLine {
  char level;
  int hours, minutes, seconds, milliseconds;
  std::u16string text;
};

// Reads every line of the files into records, with no reader, no filter and no sort.
size_t plainParse(const std::vector<fs::path>& files) {
  std::vector<PlainLine> lines;
  lines.reserve(files.size() * kLinesPerProgram);
  std::string text;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (std::getline(in, text)) {
      PlainLine line{};
      if (text.size() < 25 || std::sscanf(text.c_str(), "[%c] [%d:%d:%d:%d", &line.level, &line.hours, &line.minutes,
                                          &line.seconds, &line.milliseconds) != 5) {
        continue;
      }
      line.text = jov::Utf8ToUtf16(std::string_view(text).substr(25));
      lines.push_back(std::move(line));
    }
  }
  return lines.size();
}

void BM_LogPageDayLoadedAndSorted(benchmark::State& state) {
  jov::testing::TempMachine machine;
  jov::SetDriveRoot(u'L', machine.root());
  const std::vector<fs::path> files = writeDay(machine.root());
  CWnd host;
  host.CreateEx(0, u"#32770", u"", WS_POPUP, 0, 0, 1200, 800, nullptr, nullptr);
  YQELogView page;
  page.Create(YQELogView::IDD, &host);
  NMLISTVIEW click{};
  click.hdr.hwndFrom = page.lineList().GetSafeHwnd();
  click.hdr.idFrom = YQELogView::kLines;
  click.hdr.code = LVN_COLUMNCLICK;
  click.iItem = -1;
  click.iSubItem = 2;  // contents
  double pageSeconds = 0, plainSeconds = 0;
  size_t rows = 0, parsed = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    page.updateLogDate(true);  // the refresh: the newest day is read again
    page.updateLogInfo(true);
    page.SendMessage(WM_NOTIFY, YQELogView::kLines, LPARAM(&click));
    rows = size_t(page.lineList().GetItemCount());
    pageSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    begin = std::chrono::steady_clock::now();
    parsed = plainParse(files);
    plainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  if (rows != size_t(4 * kLinesPerProgram) || parsed != rows) {
    state.SkipWithError("the page or the parse missed lines");
  }
  state.counters["rows"] = double(rows);
  state.counters["page_s"] = pageSeconds / double(state.iterations());
  state.counters["plain_s"] = plainSeconds / double(state.iterations());
  state.counters["ratio"] = pageSeconds / plainSeconds;
  page.DestroyWindow();
  host.DestroyWindow();
  jov::SetDriveRoot(u'L', {});
}
BENCHMARK(BM_LogPageDayLoadedAndSorted)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LogExportCabinetAgainstGcab(benchmark::State& state) {
  jov::testing::TempMachine machine;
  jov::SetDriveRoot(u'L', machine.root());
  const fs::path source = machine.root() / "logs", own = machine.root() / "own";
  fs::create_directories(source);
  fs::create_directories(own);
  const char* savedTmp = std::getenv("TMP");
  const std::string restoreTmp = savedTmp ? savedTmp : "";
  setenv("TMP", own.c_str(), 1);  // the interface's temporary data
  // 20 logs of 10 MiB of log lines with varied numbers.
  std::vector<std::string> files, hostFiles;
  std::mt19937 random(5);
  char line[160];
  for (int n = 0; n < 20; ++n) {
    const std::string name = "JOVSVC_202405" + std::to_string(10 + n) + ".log";
    hostFiles.push_back((source / name).string());
    files.push_back("L:\\logs\\" + name);
    std::ofstream out(hostFiles.back(), std::ios::binary);
    for (uint64_t written = 0; written < (10ull << 20);) {
      const int length = std::snprintf(line, sizeof line, "[%u] [%02u:%02u:%02u:%03u.000] E: Utility: 4242 operation %u of JOV%04u\n",
                                       1 + unsigned(random() % 3), unsigned(random() % 24), unsigned(random() % 60),
                                       unsigned(random() % 60), unsigned(random() % 1000), unsigned(random() % 100000),
                                       unsigned(random() % 10000));
      out.write(line, length);
      written += uint64_t(length);
    }
  }
  const fs::path ours = own / "JOVLOGtempFile.cab", theirs = machine.root() / "gcab.cab";
  double ourSeconds = 0, gcabSeconds = 0;
  for (auto _ : state) {
    fs::remove(ours);
    fs::remove(theirs);
    std::vector<std::string> failed, copied;
    auto begin = std::chrono::steady_clock::now();
    const bool packed = YQECompresser::doCompressedMSZip("L:\\own\\", "JOVLOGtempFile.cab", files, failed, copied);
    ourSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!packed || !failed.empty()) {
      state.SkipWithError("the compresser failed");
      break;
    }
    std::vector<std::string> arguments = {"-c", "-n", "-z", theirs.string()};
    arguments.insert(arguments.end(), hostFiles.begin(), hostFiles.end());
    begin = std::chrono::steady_clock::now();
    const auto run = jov::testing::RunProgram("/usr/bin/gcab", arguments);
    gcabSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (run.status != 0) {
      state.SkipWithError("gcab failed");
      break;
    }
  }
  if (fs::exists(ours) && fs::exists(theirs)) {
    state.counters["ratio"] = ourSeconds / gcabSeconds;
    state.counters["size_ratio"] = double(fs::file_size(ours)) / double(fs::file_size(theirs));
    state.counters["cab_MiB"] = double(fs::file_size(ours)) / double(1 << 20);
    state.counters["gcab_MiB"] = double(fs::file_size(theirs)) / double(1 << 20);
  }
  if (savedTmp) setenv("TMP", restoreTmp.c_str(), 1); else unsetenv("TMP");
  jov::SetDriveRoot(u'L', {});
}
BENCHMARK(BM_LogExportCabinetAgainstGcab)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
