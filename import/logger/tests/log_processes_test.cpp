// Several processes logging into one folder, each with its own test clock (tests/helpers/writer.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/dos_path.h"
#include "base/text.h"
#include "registry/winreg.h"
#include "testsupport/temp_machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A running helper; stdout and stderr go to files in `outputDir`.
struct Child {
  pid_t pid = -1;
  fs::path out, err;
};

Child start(const std::vector<std::string>& args, const fs::path& outputDir, const fs::path& workDir = {}) {
  static int counter = 0;
  Child child;
  child.out = outputDir / ("out" + std::to_string(counter));
  child.err = outputDir / ("err" + std::to_string(counter++));
  const std::string program = jov::testing::SiblingBinary("logger_test_writer").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  EXPECT_EQ(posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The exit status of a child; a child still running after a minute is killed (and fails the test),
// so that a wedged lock cannot hang the test run or leave processes behind.
int finish(const Child& child) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(child.pid, &status, WNOHANG) == child.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child.pid, SIGKILL);
  waitpid(child.pid, &status, 0);
  ADD_FAILURE() << "helper did not finish";
  return -1;
}

void runAll(const std::vector<std::vector<std::string>>& runs, const fs::path& outputDir) {
  std::vector<Child> children;
  for (const auto& args : runs) children.push_back(start(args, outputDir));
  for (const Child& child : children) EXPECT_EQ(finish(child), 0) << readAll(child.err);
}

// The lines of a log file; every line must end in CR LF and hold no other line break.
std::vector<std::string> linesOf(const fs::path& path) {
  const std::string text = readAll(path);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << path;
  }
  EXPECT_EQ(start, text.size()) << "unfinished last line in " << path;
  return lines;
}

// Log files of the folder in the order of their names' dates and indexes.
std::map<std::pair<std::string, int>, fs::path> logFiles(const fs::path& folder, const std::string& prefix) {
  std::map<std::pair<std::string, int>, fs::path> files;
  const std::regex form(prefix + R"((\d{8})(?:_(\d+))?\.log)");
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::smatch m;
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(std::regex_match(name, m, form)) << name;
    files[{m[1].str(), m[2].matched ? std::stoi(m[2].str()) : 0}] = entry.path();
  }
  return files;
}

// One line of the helper: level letter, time, process part, source, tag, number and padding.
const std::regex kLine(
    R"(\[I\] \[(\d\d:\d\d:\d\d:\d\d\d)\.000\] (?:PID:\d+|\[E:\d{8}\]) writer\.cpp:10 run\(\) (P\d+) (\d{6}) (x*))");

constexpr char16_t kServiceKey[] = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc";
constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Sets a value under HKEY_LOCAL_MACHINE, creating the key.
void setValue(const std::u16string& keyName, const WCHAR* name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void setValue(const std::u16string& keyName, const WCHAR* name, DWORD number) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The Divar's log folder, C:\ProgramData\..., with drive C: in the machine's folder "c".
fs::path filerFolderOf(const fs::path& root) { return root / "c/ProgramData/Zarv Corporation/Velarion Software/Log"; }

class LogProcesses : public ::testing::Test {
 protected:
  LogProcesses() { jov::SetDriveRoot(u'C', machine_.root() / "c"); }
  ~LogProcesses() override { jov::SetDriveRoot(u'C', "/"); }

  fs::path filerFolder() const { return filerFolderOf(machine_.root()); }
  fs::path outputDir() const { return machine_.root(); }

  jov::testing::TempMachine machine_;
};

TEST_F(LogProcesses, WholeLinesAndSwitchingAtSize) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 2;
  constexpr int kLines = 100;
  constexpr size_t kMaxSize = 4000;
  std::vector<std::vector<std::string>> runs;
  for (int p = 0; p < kProcesses; ++p) {
    runs.push_back({"kind=5", "maxsize=" + std::to_string(kMaxSize), "maxnum=1000", "start=2026-03-05T10:00:00.000",
                    "step=10000", "lines=" + std::to_string(kLines), "tag=P" + std::to_string(p), "pad=" + std::to_string(40 + p * 7),
                    "threads=" + std::to_string(kThreads)});
  }
  runs[3].push_back("prefix=E");
  runAll(runs, outputDir());

  const auto files = logFiles(filerFolder(), "JOVF_");
  ASSERT_GT(files.size(), 3u);
  std::set<std::pair<std::string, int>> seen;
  int expectedIndex = 0;
  for (auto it = files.begin(); it != files.end(); ++it) {
    const auto& [key, path] = *it;
    // The day's files are numbered without gaps: none, _2, _3, ...
    EXPECT_EQ(key.first, "20260305");
    EXPECT_EQ(key.second, expectedIndex) << path;
    expectedIndex = expectedIndex == 0 ? 2 : expectedIndex + 1;

    const std::vector<std::string> lines = linesOf(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "#Date=2026/03/05, Source=JOVFiler, Version=");
    size_t longest = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
      EXPECT_EQ(static_cast<int>(m[4].length()), 40 + 7 * (m[2].str()[1] - '0')) << lines[i];
      EXPECT_TRUE(seen.insert({m[2].str(), std::stoi(m[3].str())}).second) << "twice: " << lines[i];
      longest = std::max(longest, lines[i].size() + 2);
    }
    // A file is left only when it has passed the limit; each writer may add one line after its test.
    const uint64_t size = fs::file_size(path);
    if (std::next(it) != files.end()) {
      EXPECT_GT(size, kMaxSize) << path;
    }
    EXPECT_LE(size, kMaxSize + kProcesses * kThreads * longest) << path;

    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_IRGRP | S_IWGRP), static_cast<mode_t>(S_IRGRP | S_IWGRP)) << path;
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << path;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kThreads * kLines));
}

TEST_F(LogProcesses, MidnightStartsTheNextDayWithAHeader) {
  // The service profile, configured in the registry, in a zone half an hour off the hour; its version
  // comes from the product's uninstall entry.
  setValue(kServiceKey, u"LogFolder", std::u16string(u"C:\\logs\\service"));
  setValue(kServiceKey, u"LogLevel", 1);
  setValue(kUninstallKey + std::u16string(u"\\Other"), u"DisplayName", std::u16string(u"Other Software"));
  setValue(kUninstallKey + std::u16string(u"\\Other"), u"DisplayVersion", std::u16string(u"9.9"));
  setValue(kUninstallKey + std::u16string(u"\\{Velarion}"), u"DisplayName", std::u16string(u"Zarv Velarion Software"));
  setValue(kUninstallKey + std::u16string(u"\\{Velarion}"), u"DisplayVersion", std::u16string(u"3.1.0"));

  constexpr int kProcesses = 3;
  constexpr int kLines = 200;  // 100 before midnight, 100 after
  std::vector<std::vector<std::string>> runs;
  for (int p = 0; p < kProcesses; ++p) {
    runs.push_back({"kind=0", "tz=IST-5:30", "start=2026-03-05T23:59:59.900", "step=10000",
                    "lines=" + std::to_string(kLines), "tag=P" + std::to_string(p), "pad=" + std::to_string(40 + p * 7)});
  }
  runAll(runs, outputDir());

  const auto files = logFiles(machine_.root() / "c/logs/service", "JOVSVC_");
  ASSERT_EQ(files.size(), 2u);
  const std::map<std::string, std::string> expected = {{"20260305", "#Date=2026/03/05"}, {"20260306", "#Date=2026/03/06"}};
  int total = 0;
  for (const auto& [key, path] : files) {
    const std::vector<std::string> lines = linesOf(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(expected.at(key.first) + ", Source=JOVSVC, Version=3.1.0, UTC+5:30, ", 0), 0u) << lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
      // Lines before midnight are in the first day's file, the rest in the second's.
      EXPECT_EQ(m[1].str().starts_with("23:59:59:9"), key.first == "20260305") << lines[i];
      ++total;
    }
    EXPECT_EQ(lines.size(), 1u + kProcesses * kLines / 2) << path;
  }
  EXPECT_EQ(total, kProcesses * kLines);
}

TEST_F(LogProcesses, DeletedFileStartsAgainWithAHeader) {
  runAll({{"kind=5", "start=2026-03-05T10:00:00.000", "lines=6", "tag=P0", "pad=1", "deleteafter=2"}}, outputDir());
  const auto files = logFiles(filerFolder(), "JOVF_");
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> lines = linesOf(files.begin()->second);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "#Date=2026/03/05, Source=JOVFiler, Version=");
  for (int i = 1; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
    EXPECT_EQ(std::stoi(m[3].str()), i + 2);
  }
}

TEST_F(LogProcesses, UtilityWithoutLogFolderLogsUnderProgramFiles) {
  // The key opens but names no folder: the folder is "C:\Program Files" joined with ".\log\".
  setValue(u"SOFTWARE\\Zarv Corporation\\Velarion Software\\utility", u"MaxLogFileNum", 0);
  runAll({{"kind=2", "start=2026-03-05T10:00:00.000", "lines=2", "tag=P0", "pad=1"}}, outputDir());
  const auto files = logFiles(machine_.root() / "c/Program Files/log", "JOVUTILITY_");
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> lines = linesOf(files.begin()->second);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "#Date=2026/03/05, Source=JOVUtility, Version=");
}

TEST_F(LogProcesses, RelativeFolderIsPrunedToo) {
  // No registry key: the service logs into .\log\ of its working folder and keeps 32 files.
  const fs::path work = machine_.root() / "work";
  fs::create_directories(work / "log");
  for (int day = 1; day <= 32; ++day) {
    std::ofstream(work / "log" / ("JOVSVC_202601" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".log"));
  }
  const Child child = start({"kind=0", "start=2026-03-05T10:00:00.000", "lines=1"}, outputDir(), work);
  ASSERT_EQ(finish(child), 0) << readAll(child.err);
  const auto files = logFiles(work / "log", "JOVSVC_");
  ASSERT_EQ(files.size(), 32u);
  EXPECT_EQ(files.begin()->first.first, "20260102");
  EXPECT_EQ(files.rbegin()->first.first, "20260305");
}

TEST_F(LogProcesses, LevelsAndDebugOutput) {
  struct Case {
    unsigned levelWord;
    const char* fileLetters;    // letters of the lines in the file, in order
    const char* stderrLetters;  // letters of the lines on standard error
  };
  const Case cases[] = {
      {0x00000000, "", ""},
      {0x00000001, "IWE123??", ""},
      {0x00000002, "DIWE123??", ""},
      {0x01000001, "IWE123??", "IWE123??"},
  };
  const std::regex letter(R"(\[(.)\] .*)");
  auto letters = [&](const std::vector<std::string>& lines) {
    std::string result;
    for (const std::string& line : lines) {
      std::smatch m;
      if (std::regex_match(line, m, letter)) result += m[1].str();
    }
    return result;
  };
  for (const Case& c : cases) {
    jov::testing::TempMachine machine;
    jov::SetDriveRoot(u'C', machine.root() / "c");
    const Child child = start({"kind=5", "levelword=" + std::to_string(c.levelWord), "lines=9",
                               "levels=1,2,3,4,5,6,7,0,8"},
                              machine.root());
    ASSERT_EQ(finish(child), 0) << readAll(child.err);
    const fs::path folder = filerFolderOf(machine.root());
    std::vector<std::string> fileLines;
    if (fs::exists(folder)) {
      for (const auto& [key, path] : logFiles(folder, "JOVF_")) fileLines = linesOf(path);
    }
    EXPECT_EQ(letters(fileLines), c.fileLetters) << c.levelWord;
    std::vector<std::string> errLines;
    std::istringstream err(readAll(child.err));
    for (std::string line; std::getline(err, line);) errLines.push_back(line.substr(0, line.find('\r')));
    EXPECT_EQ(letters(errLines), c.stderrLetters) << c.levelWord;
  }
}

// Also when the boot cannot be told (the boot id cannot be read), the lock is robust.
TEST_F(LogProcesses, KilledHolderDoesNotBlockTheOthers) {
  for (const std::string bootId : {"", "bootid=/nonexistent/boot_id"}) {
    SCOPED_TRACE(bootId);
    jov::testing::TempMachine machine;  // a new lock file
    jov::SetDriveRoot(u'C', machine.root() / "c");
    auto args = [&](std::vector<std::string> list) {
      if (!bootId.empty()) list.push_back(bootId);
      return list;
    };
    const Child holder = start(args({"kind=5", "mode=hold"}), machine.root());
    // Wait until the holder has the lock.
    for (int i = 0; i < 6000 && readAll(holder.out) != "held\n"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(readAll(holder.out), "held\n") << readAll(holder.err);
    std::vector<Child> writers;
    for (int p = 0; p < 2; ++p) {
      writers.push_back(start(args({"kind=5", "lines=5", "tag=P" + std::to_string(p)}), machine.root()));
    }
    ASSERT_EQ(kill(holder.pid, SIGKILL), 0);
    int status = 0;
    waitpid(holder.pid, &status, 0);
    for (const Child& writer : writers) EXPECT_EQ(finish(writer), 0) << readAll(writer.err);

    size_t lines = 0;
    for (const auto& [key, path] : logFiles(filerFolderOf(machine.root()), "JOVF_")) {
      lines += linesOf(path).size() - 1;
    }
    EXPECT_EQ(lines, 10u);
  }
}

}  // namespace
