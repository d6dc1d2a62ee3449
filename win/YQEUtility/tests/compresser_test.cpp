// The log export's cabinet: files packed through the cabinet interface and read back by cabextract
// (names, contents, dates), files that cannot be read, names that two files share, a large file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "YQECompresser.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "base/time.h"
#include "test_log.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"
#include "win32/file.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

jov::testing::ProgramRun cabextract(const std::vector<std::string>& args) {
  return jov::testing::RunProgram("/usr/bin/cabextract", args);
}

// Drive C: is a temporary folder; the process's temporary files go to its "tmp".
class Compresser : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'C', dir_.path());
    fs::create_directories(dir_.path() / "tmp");
    fs::create_directories(dir_.path() / "cab");
    const char* tmp = getenv("TMP");
    savedTmp_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    setenv("TMP", (dir_.path() / "tmp").c_str(), 1);
    setenv("LANG", "C.UTF-8", 1);
  }
  void TearDown() override {
    if (savedTmp_) setenv("TMP", savedTmp_->c_str(), 1); else unsetenv("TMP");
    jov::SetDriveRoot(u'C', {});
  }
  // A file under "src" with its Windows path.
  std::string write(const std::string& relative, const std::string& data) {
    std::string local = relative;
    std::replace(local.begin(), local.end(), '\\', '/');
    const fs::path path = dir_.path() / "src" / local;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
    return "C:\\src\\" + relative;
  }
  fs::path host(const std::string& windows) {
    fs::path path;
    jov::DosPathToHost(jov::Utf8ToUtf16(windows), &path);
    return path;
  }
  bool compress(const std::vector<std::string>& files) {
    failed_.clear();
    copied_.clear();
    return YQECompresser::doCompressedMSZip("C:\\cab\\", "JOVLOGtempFile.cab", files, failed_, copied_);
  }
  fs::path cabinet() const { return dir_.path() / "cab" / "JOVLOGtempFile.cab"; }
  // cabextract -t passes and every file extracts to `expected` (name in the cabinet, contents).
  void expectCabinet(const std::vector<std::pair<std::string, std::string>>& expected) {
    const auto test = cabextract({"-t", cabinet().string()});
    ASSERT_EQ(test.status, 0) << test.out << test.err;
    const fs::path out = dir_.path() / "extracted";
    fs::remove_all(out);
    ASSERT_EQ(cabextract({"-q", "-d", out.string(), cabinet().string()}).status, 0);
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(out)) count += entry.is_regular_file();
    EXPECT_EQ(count, expected.size());
    for (const auto& [name, data] : expected) EXPECT_TRUE(contents(out / name) == data) << name;
  }

  jov::testing::TempDir dir_;
  std::optional<std::string> savedTmp_;
  std::vector<std::string> failed_, copied_;
};

TEST_F(Compresser, EmptyListGivesAnEmptyCabinet) {
  ASSERT_TRUE(compress({}));
  // cabextract refuses a cabinet without folders; gcab reads it.
  const auto list = jov::testing::RunProgram("/usr/bin/gcab", {"-l", cabinet().string()});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(contents(cabinet()).substr(0, 4), "MSCF");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));  // the interface's temporary data is gone
}

TEST_F(Compresser, FilesWithTheirNamesDatesAndContents) {
  jov::SetTimeZoneForTests("JST-9");
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "[1] [09:05:07:042.000] Utility: line " + std::to_string(i) + "\n";
  const std::string a = write("log\\JOVUTILITY_20240531.log", text);
  const std::string b = write("\xe3\x83\xad\xe3\x82\xb0\\caf\xc3\xa9_\xe6\x97\xa5\xe6\x9c\xac.log", "utf-8 name\n");
  // 31 May 2024 01:02:04 UTC is 10:02:04 in the zone of the test.
  int64_t utc = 0;
  ASSERT_TRUE(jov::SystemTimeToTime(SYSTEMTIME{2024, 5, 5, 31, 1, 2, 4, 0}, &utc));
  const auto stamp = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
      std::chrono::seconds(jov::ToUnixSeconds(utc))));
  fs::last_write_time(host(a), stamp);
  ASSERT_TRUE(compress({a, b}));
  jov::SetTimeZoneForTests(nullptr);
  EXPECT_TRUE(failed_.empty());
  EXPECT_TRUE(copied_.empty());
  expectCabinet({{"JOVUTILITY_20240531.log", text}, {"caf\xc3\xa9_\xe6\x97\xa5\xe6\x9c\xac.log", "utf-8 name\n"}});
  const std::string list = cabextract({"-l", cabinet().string()}).out;
  EXPECT_NE(list.find("31.05.2024 10:02:04 | JOVUTILITY_20240531.log"), std::string::npos) << list;
}

TEST_F(Compresser, MissingAndLockedFilesAreNamedAndTheCabinetStillFlushes) {
  const std::string kept = write("kept.log", "kept\n");
  const std::string locked = write("locked.log", "locked\n");
  utillib_test::LogTail log;
  // A file another part of the process holds without any sharing cannot be read, copied or packed.
  HANDLE holder = CreateFileA(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(compress({kept, "C:\\src\\absent.log", locked}));
  CloseHandle(holder);
  EXPECT_EQ(failed_, (std::vector<std::string>{"absent.log", "locked.log"}));
  EXPECT_TRUE(copied_.empty());
  EXPECT_TRUE(log.contains("Log export C:\\src\\absent.log open error GetLastError=2")) << log.text();
  EXPECT_TRUE(log.contains("CopyFile(C:\\src\\absent.log, C:\\cab\\absent.log.tmp) error GetLastError=2"));
  expectCabinet({{"kept.log", "kept\n"}});
  // No copy is left anywhere, and nothing beside the sources.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "cab"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "src"), fs::directory_iterator()), 2);
}

TEST_F(Compresser, TwoFilesOfOneNameAreBothKept) {
  const std::string a = write("one\\JOVF_20240531.log", "first\n");
  const std::string b = write("two\\jovf_20240531.log", "second\n");
  const std::string c = write("three\\JOVF_20240531.log", "third\n");
  const std::string d = write("README", "no extension\n");
  const std::string e = write("four\\README", "again\n");
  ASSERT_TRUE(compress({a, b, c, d, e}));
  expectCabinet({{"JOVF_20240531.log", "first\n"},
                 {"jovf_20240531(2).log", "second\n"},
                 {"JOVF_20240531(3).log", "third\n"},
                 {"README", "no extension\n"},
                 {"README(2)", "again\n"}});
}

TEST_F(Compresser, AThousandFiles) {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "V4T-K" + std::to_string(i) + "_" + std::to_string(i * 37) + ".log";
    const std::string data = std::string(static_cast<size_t>(i % 97), 'x') + std::to_string(i) + "\n";
    files.push_back(write(name, data));
    expected.emplace_back(name, data);
  }
  ASSERT_TRUE(compress(files));
  EXPECT_TRUE(failed_.empty());
  expectCabinet(expected);
}

TEST_F(Compresser, AFileOf300MiB) {
  // Log-like text with random numbers: compresses, but not to nothing.
  const fs::path big = dir_.path() / "src" / "big.log";
  fs::create_directories(big.parent_path());
  {
    std::ofstream out(big, std::ios::binary);
    std::mt19937 random(11);
    std::string line;
    for (uint64_t written = 0; written < (300ull << 20);) {
      line = "[2] [10:20:30:" + std::to_string(random() % 1000) + ".000] E: Utility: 4242 value " +
             std::to_string(random()) + "\n";
      out << line;
      written += line.size();
    }
  }
  ASSERT_TRUE(compress({"C:\\src\\big.log"}));
  const auto test = cabextract({"-t", cabinet().string()});
  ASSERT_EQ(test.status, 0) << test.out << test.err;
  const fs::path out = dir_.path() / "extracted";
  ASSERT_EQ(cabextract({"-q", "-d", out.string(), cabinet().string()}).status, 0);
  EXPECT_EQ(fs::file_size(out / "big.log"), fs::file_size(big));
  const auto cmp = jov::testing::RunProgram("/usr/bin/cmp", {"-s", (out / "big.log").string(), big.string()});
  EXPECT_EQ(cmp.status, 0);
}

TEST_F(Compresser, AFileLargerThanACabinetHoldsIsNamedWithoutACopy) {
  const std::string kept = write("kept.log", "kept\n");
  const std::string huge = write("huge.dmp", "");
  fs::resize_file(host(huge), 0x7FFF8001ull);  // sparse: one byte past a folder's data
  utillib_test::LogTail log;
  ASSERT_TRUE(compress({huge, kept}));
  EXPECT_EQ(failed_, (std::vector<std::string>{"huge.dmp"}));
  EXPECT_TRUE(log.contains("C:\\src\\huge.dmp is larger than a cabinet holds")) << log.text();
  EXPECT_FALSE(log.contains("CopyFile(C:\\src\\huge.dmp"));
  expectCabinet({{"kept.log", "kept\n"}});
}

TEST_F(Compresser, ACabinetThatCannotBeWrittenFails) {
  const std::string a = write("a.log", "a\n");
  EXPECT_FALSE(YQECompresser::doCompressedMSZip("C:\\no such folder\\", "x.cab", {a}, failed_, copied_));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

}  // namespace
