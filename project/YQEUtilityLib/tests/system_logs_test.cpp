// The host reports of a log export made by the project's tool stand-ins (found on PATH): the event log,
// the information report with its filter, and the setting files; and the filter over crafted reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "DoHelper.h"
#include "SystemLogs.h"
#include "YQEUtilityLib.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "registry/store.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"
#include "win32/file.h"
#include "win32/pipe.h"

namespace YqeUtilityLib {
namespace {

namespace fs = std::filesystem;
using utillib_test::LogTail;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The lines of a crafted report (each ending in LF but the last when `lastWithout`) that the filter keeps.
std::vector<std::string> Kept(const std::vector<std::string>& lines) {
  SystemInformationFilter filter;
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (filter.take(jov::Utf8ToUtf16(line + "\n"))) kept.push_back(line);
  }
  return kept;
}

std::vector<std::string> DataLines(int count, int first = 1) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) {
    lines.insert(lines.end(), {"<Data>", "<Item>d" + std::to_string(i) + "</Item>", "</Data>"});
  }
  return lines;
}

TEST(SystemInformationFilter, CraftedReports) {
  // Fewer than five data elements: the filter never leaves the first category's count.
  std::vector<std::string> short_ = {"<MsInfo>", "<Category name=\"S\">"};
  for (const auto& l : DataLines(4)) short_.push_back(l);
  short_.insert(short_.end(), {"<Category name=\"H\">", "<Category name=\"x\">", "</Category>", "</Category>"});
  EXPECT_EQ(Kept(short_), short_);

  // The 5th and 17th data elements go, each from its opening to its closing line.
  std::vector<std::string> summary = {"<Category name=\"S\">"};
  for (const auto& l : DataLines(18)) summary.push_back(l);
  std::vector<std::string> expected = {"<Category name=\"S\">"};
  for (const auto& l : DataLines(4)) expected.push_back(l);
  for (const auto& l : DataLines(11, 6)) expected.push_back(l);
  for (const auto& l : DataLines(1, 18)) expected.push_back(l);
  EXPECT_EQ(Kept(summary), expected);

  // Below the second second-level category the 8th and 9th third-level ones go with what they hold;
  // below the third the 2nd and 4th. The line after a left-out category's closing line is kept.
  std::vector<std::string> report = summary, kept = expected;
  auto add = [&](const std::string& line, bool keep) {
    report.push_back(line);
    if (keep) kept.push_back(line);
  };
  add("<Category name=\"Hardware\">", true);
  for (int i = 1; i <= 9; ++i) add("<Category name=\"h" + std::to_string(i) + "\">", true), add("</Category>", true);
  add("</Category>", true);
  add("<Category name=\"Components\">", true);
  for (int i = 1; i <= 10; ++i) {
    const bool keep = i != 8 && i != 9;
    add("<Category name=\"c" + std::to_string(i) + "\">", keep);
    add("<Category name=\"nested\">", keep);
    add("<Data>", keep);
    add("</Data>", keep);
    add("</Category>", keep);
    add("</Category>", keep);
  }
  add("</Category>", true);
  add("<Category name=\"Software\">", true);
  for (int i = 1; i <= 5; ++i) {
    const bool keep = i != 2 && i != 4;
    add("<Category name=\"s" + std::to_string(i) + "\">", keep);
    add("<Data>", keep);
    add("</Data>", keep);
    add("</Category>", keep);
  }
  add("</Category>", true);
  add("</Category>", true);
  EXPECT_EQ(Kept(report), kept);
}

// The stand-ins on PATH, drive L: on a temporary folder, the machine's registry in another.
class SystemLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'L', dir_.path());
    path_ = std::getenv("PATH");
    setenv("PATH", (jov::testing::SiblingBinary("").string() + ":" + *path_).c_str(), 1);
    systemInformationRetryPauseMs() = 0;
    doHelperConnectWaitMs() = 0;
  }
  void TearDown() override {
    jov::SetDriveRoot(u'L', {});
    setenv("PATH", path_->c_str(), 1);
  }
  std::u16string L(const std::string& name) const { return u"L:\\" + jov::Utf8ToUtf16(name); }
  fs::path Host(const std::string& name) const { return dir_.path() / name; }
  // The UTF-16 file as UTF-8, its byte-order mark dropped.
  std::string Text(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    if (!units.empty() && units[0] == 0xFEFF) units.erase(0, 1);
    return jov::Utf16ToUtf8(units);
  }

  jov::testing::TempMachine machine_;
  jov::testing::TempDir dir_;
  std::optional<std::string> path_;
};

TEST_F(SystemLogs, TheEventLogReplacesAnOldFile) {
  std::ofstream(Host("WindowsEvents.evtx")) << "old export";
  EXPECT_TRUE(YQEUtility::outputSystemEventLog(L("WindowsEvents.evtx")));
  ASSERT_TRUE(fs::exists(Host("WindowsEvents.evtx")));
  std::ifstream in(Host("WindowsEvents.evtx"));
  std::string first;
  std::getline(in, first);
  EXPECT_NE(first, "old export");
}

// The host's own log of errors and warnings: the journal's, or on a host whose journal holds none (a
// container) the kernel's.
TEST_F(SystemLogs, TheEventLogHoldsTheHostsErrorsAndWarnings) {
  auto lines = [](const char* command) {
    std::string text;
    if (FILE* out = popen(command, "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
      pclose(out);
    }
    return text;
  };
  const bool hostHasSome = !lines("journalctl --no-pager -q -p 0..4 -n 1 2>/dev/null").empty() ||
                           !lines("dmesg --level=emerg,alert,crit,err,warn 2>/dev/null | head -n 1").empty();
  if (!hostHasSome) GTEST_SKIP() << "this host keeps no error or warning it lets the test read";
  ASSERT_TRUE(YQEUtility::outputSystemEventLog(L("WindowsEvents.evtx")));
  EXPECT_GT(fs::file_size(Host("WindowsEvents.evtx")), 0u);
}

TEST_F(SystemLogs, TheInformationReportLeavesOutTheHostAndItsEnvironment) {
  LogTail log;
  ASSERT_TRUE(YQEUtility::outputSystemInformationLog(L("SystemInfo.nfo"))) << log.text();
  EXPECT_FALSE(fs::exists(Host("SystemInfo.nfo.tmp"))) << "the report is removed";
  const std::string text = Text("SystemInfo.nfo");
  EXPECT_NE(text.find("<Category name=\"System Summary\">"), std::string::npos);
  EXPECT_NE(text.find("OS Name"), std::string::npos);
  EXPECT_NE(text.find("<Category name=\"Running Tasks\">"), std::string::npos);
  for (const char* left : {"System Name", "User Name", "Environment Variables", "\"Network\"", "\"Ports\""}) {
    EXPECT_EQ(text.find(left), std::string::npos) << left;
  }
}

TEST_F(SystemLogs, AReportHeldOpenIsGivenUpAfterTheRetries) {
  // The tool writes its report; another handle keeps it from being shared.
  std::ofstream(Host("SystemInfo.nfo.tmp")) << "";
  HANDLE held = CreateFileW(u"L:\\SystemInfo.nfo.tmp", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  LogTail log;
  EXPECT_FALSE(YQEUtility::outputSystemInformationLog(L("SystemInfo.nfo")));
  CloseHandle(held);
  EXPECT_EQ(Count(log.text(), "retry "), 11u) << log.text();  // ten attempts and the last line
  EXPECT_TRUE(log.contains("retry over 10"));
  EXPECT_EQ(Count(log.text(), "OpenEventW("), 1u) << "one process check";
  EXPECT_FALSE(fs::exists(Host("SystemInfo.nfo")));
}

TEST_F(SystemLogs, TheSettingFilesAndAStepThatCannotRun) {
  for (const char16_t* key : {u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update",
                              u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Power"}) {
    jov::registry::Key created;
    ASSERT_EQ(jov::registry::CreateKey(key, &created), STATUS_SUCCESS);
    const DWORD value = 4;
    ASSERT_EQ(created.SetValue(u"AUOptions", REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
  }
  const std::u16string names[] = {L("WindowsUpdate.reg"), L("Power.reg"), L("UsbSelectiveSuspend.txt"), L("AutoPlay.reg")};
  EXPECT_EQ(YQEUtility::outputSystemSettingLog(names[0], names[1], names[2], names[3]), 0xFu);
  const std::string update = Text("WindowsUpdate.reg");
  EXPECT_EQ(update.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << update;
  EXPECT_NE(update.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update]\r\n"
                        "\"AUOptions\"=dword:00000004"),
            std::string::npos)
      << update;
  std::ifstream usb(Host("UsbSelectiveSuspend.txt"));
  const std::string power((std::istreambuf_iterator<char>(usb)), std::istreambuf_iterator<char>());
  EXPECT_NE(power.find("Existing Power Schemes"), std::string::npos) << power;
  EXPECT_NE(power.find("USB selective suspend setting"), std::string::npos) << power;
  EXPECT_FALSE(fs::exists(Host("AutoPlay.reg"))) << "the user's key is not in the store";

  // A USB file that cannot be made leaves its bit clear and the other steps run.
  EXPECT_EQ(YQEUtility::outputSystemSettingLog(names[0], names[1], L("missing\\Usb.txt"), names[3]), 0xBu);
}

}  // namespace
}  // namespace YqeUtilityLib
