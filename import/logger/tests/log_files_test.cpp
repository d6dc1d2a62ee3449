// Log file names, the choice of the file for a line, pruning and the header line, on real folders.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "logger/log_file_manager.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using DRULLogger::LogFileName;

// A manager on a folder with given limits, without the process-wide state.
class FolderManager : public DRULLogger::LogFileManagerWin {
 public:
  FolderManager(const fs::path& folder, int kind, std::u16string prefix, uint32_t maxNum, uint32_t maxSize)
      : LogFileManagerWin(kind, u"JOVSVC", u"", u".\\log\\", std::move(prefix)) {
    DRULLogger::LogSettings settings;
    settings.folder = jov::Utf8ToUtf16(folder.string() + "/");
    settings.MaxLogFileNum = maxNum;
    settings.MaxLogFileSize = maxSize;
    applySettings(settings);
  }
};

int64_t localTime(SHORT year, SHORT month, SHORT day, SHORT hour = 12) {
  TIME_FIELDS f{year, month, day, hour, 0, 0, 0, 0};
  int64_t t = 0;
  EXPECT_TRUE(jov::FieldsToTime(f, &t));
  return t;
}

void makeFile(const fs::path& path, size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(LogFileNames, ParseTable) {
  struct Case {
    const char16_t* name;
    bool valid;
    int32_t index;
  };
  const Case cases[] = {
      {u"JOVF_20261214.log", true, 0},        {u"JOVF_20261214_2.log", true, 2},
      {u"JOVF_20261214_12.log", true, 12},    {u"JOVF_20261214X3.log", true, 3},
      {u"JOVF_20261214_1.log", false, 0},     {u"JOVF_20261214_02.log", false, 0},
      {u"JOVF_20261214_.log", false, 0},      {u"JOVF_2026121A.log", false, 0},
      {u"jovf_20261214.log", false, 0},       {u"JOVF_20261214.LOG", false, 0},
      {u"JOVSVC_20261214.log", false, 0},     {u"JOVF_20261214_99999999999.log", false, 0},
      {u"JOVF_20261214_2x.log", false, 0},    {u"JOVF_.log", false, 0},
  };
  for (const Case& c : cases) {
    const LogFileName record = LogFileName::fromPath(u"JOVF_", std::u16string(u"/var/log/") + c.name);
    EXPECT_EQ(record.valid, c.valid) << jov::Utf16ToUtf8(c.name);
    EXPECT_EQ(jov::Utf16ToUtf8(record.name), jov::Utf16ToUtf8(c.name));
    if (c.valid) {
      EXPECT_EQ(record.index, c.index) << jov::Utf16ToUtf8(c.name);
      EXPECT_EQ(jov::Utf16ToUtf8(record.date), "20261214");
    }
  }
  EXPECT_EQ(LogFileName(u"JOVF_", localTime(2026, 3, 5), 0).name, u"JOVF_20260305.log");
  EXPECT_EQ(LogFileName(u"JOVF_", localTime(2026, 3, 5), 2).name, u"JOVF_20260305_2.log");
}

TEST(LogFileNames, SelectionTable) {
  struct Case {
    const char* what;
    std::map<std::string, size_t> files;  // name -> size; a size of -1 makes a folder
    const char* expected;
  };
  const size_t kFolder = static_cast<size_t>(-1);
  const std::vector<Case> cases = {
      {"empty folder", {}, "JOVF_20260305.log"},
      {"a file exactly at the limit still takes lines", {{"JOVF_20260305.log", 100}}, "JOVF_20260305.log"},
      {"a full first file continues with _2", {{"JOVF_20260305.log", 101}}, "JOVF_20260305_2.log"},
      {"a full _2 continues with _3", {{"JOVF_20260305.log", 101}, {"JOVF_20260305_2.log", 101}},
       "JOVF_20260305_3.log"},
      {"only _2 is left", {{"JOVF_20260305_2.log", 10}}, "JOVF_20260305_2.log"},
      {"the highest index takes lines", {{"JOVF_20260305.log", 10}, {"JOVF_20260305_2.log", 10}},
       "JOVF_20260305_2.log"},
      {"indexes compare as numbers", {{"JOVF_20260305_9.log", 101}, {"JOVF_20260305_10.log", 10}},
       "JOVF_20260305_10.log"},
      {"earlier days do not count", {{"JOVF_20260304_7.log", 101}}, "JOVF_20260305.log"},
      {"other prefixes do not count", {{"JOVSVC_20260305.log", 101}, {"JOVSVC_20260305_4.log", 1}},
       "JOVF_20260305.log"},
      {"folders do not count", {{"JOVF_20260305_5.log", kFolder}}, "JOVF_20260305.log"},
  };
  for (const Case& c : cases) {
    jov::testing::TempDir dir;
    for (const auto& [name, size] : c.files) {
      if (size == kFolder) {
        fs::create_directory(dir.path() / name);
      } else {
        makeFile(dir.path() / name, size);
      }
    }
    FolderManager manager(dir.path(), 5, u"JOVF_", 32, 100);
    EXPECT_EQ(jov::Utf16ToUtf8(manager.selectLogFile(localTime(2026, 3, 5)).name), c.expected) << c.what;
  }
}

TEST(LogFileNames, MissingFolderStartsTheDay) {
  jov::testing::TempDir dir;
  FolderManager manager(dir.path() / "missing", 5, u"JOVF_", 32, 100);
  EXPECT_TRUE(manager.listLogFiles().empty());
  EXPECT_EQ(manager.selectLogFile(localTime(2026, 3, 5)).name, u"JOVF_20260305.log");
  manager.deleteOldLogFiles();
}

TEST(LogFileNames, PruningDeletesTheOldestOfTheProfile) {
  jov::testing::TempDir dir;
  std::vector<std::string> valid;
  // 11 files on the first day (indexes 0, 2..11), then one file on each of 29 days: 40 in all.
  valid.push_back("JOVF_20260101.log");
  for (int i = 2; i <= 11; ++i) valid.push_back("JOVF_20260101_" + std::to_string(i) + ".log");
  for (int day = 2; day <= 30; ++day) valid.push_back("JOVF_202601" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".log");
  const std::vector<std::string> others = {"JOVSVC_20250101.log", "JOVF_20250101_1.log", "jovf_20250101.log",
                                           "JOVF_20250101.LOG", "notes.txt"};
  for (const auto& name : valid) makeFile(dir.path() / name, 1);
  for (const auto& name : others) makeFile(dir.path() / name, 1);

  FolderManager manager(dir.path(), 5, u"JOVF_", 32, 100);
  manager.deleteOldLogFiles();
  for (size_t i = 0; i < valid.size(); ++i) {
    // The oldest eight: the first day's files 0 and _2 to _8.
    EXPECT_EQ(fs::exists(dir.path() / valid[i]), i >= 8) << valid[i];
  }
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

TEST(LogFileHeader, DateSourceVersionAndUtcOffset) {
  struct Case {
    int kind;
    const char* zone;
    const char* expected;  // the host description follows when the kind is the service's
  };
  const Case cases[] = {
      {0, "IST-5:30", "#Date=2026/03/05, Source=JOVSVC, Version=, UTC+5:30, "},
      {0, "UTC0", "#Date=2026/03/05, Source=JOVSVC, Version=, UTC+0:00, "},
      {0, "EST5", "#Date=2026/03/05, Source=JOVSVC, Version=, UTC-5:00, "},
      {0, "NPT-5:45", "#Date=2026/03/05, Source=JOVSVC, Version=, UTC+5:45, "},
      {2, "IST-5:30", "#Date=2026/03/05, Source=JOVSVC, Version="},
      {5, "IST-5:30", "#Date=2026/03/05, Source=JOVSVC, Version="},
  };
  jov::testing::TempDir dir;
  jov::ManualClock clock(jov::FromUnixTime(1772700000));  // 2026-03-05, UTC
  for (const Case& c : cases) {
    jov::SetTimeZoneForTests(c.zone);
    FolderManager manager(dir.path(), c.kind, u"JOVSVC_", 32, 100);
    std::string expected = c.expected;
    if (c.kind == 0) expected += jov::Utf16ToUtf8(DRULLogger::getOSVersionString());
    EXPECT_EQ(jov::Utf16ToUtf8(manager.makeFileHeader(localTime(2026, 3, 5, 23))), expected) << c.zone;
  }
  jov::SetTimeZoneForTests(nullptr);
}

TEST(LogFileHeader, HostDescriptionNamesTheSystem) {
  const std::string description = jov::Utf16ToUtf8(DRULLogger::getOSVersionString());
  std::u16string caption;
  if (fs::exists("/etc/os-release")) {
    ASSERT_TRUE(DRULLogger::queryOSCaption(&caption));
    EXPECT_EQ(caption.find_first_of(u"\"'="), std::u16string::npos) << jov::Utf16ToUtf8(caption);
    EXPECT_EQ(description.rfind(jov::Utf16ToUtf8(caption) + " build ", 0), 0u) << description;
  }
#if defined(__x86_64__)
  EXPECT_TRUE(description.ends_with(" 64-bit")) << description;
#endif
}

}  // namespace
