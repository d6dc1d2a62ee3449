// The kernel error log end to end: registry settings, the log macro, the queue, the writer work item
// and the daily files in a folder on drive C:.
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "testing/driver_fixture.h"

namespace {

namespace fs = std::filesystem;

// 2026-12-14 23:59:59.500 UTC (the machine's zone is UTC in these tests).
int64_t LateOnDecember14() {
  TIME_FIELDS fields{2026, 12, 14, 23, 59, 59, 500, 0};
  int64_t time = 0;
  jov::FieldsToTime(fields, &time);
  return time;
}

class ErrorLogTest : public DriverFixture {
 protected:
  fs::path DayFile(const char* date) const { return LogFolder() / (std::string("JOVUDFSR_") + date + ".log"); }

  static void Touch(const fs::path& path) { std::ofstream(path) << "old\n"; }

  // Waits until the writer has moved the log to the state.
  void WaitForState(ULONG state) {
    ErrorLog* log = YmfsData.LogHandle;
    for (;;) {
      KeWaitForSingleObject(&log->ObjectMutex, Executive, KernelMode, FALSE, nullptr);
      bool reached = log->State == state;
      KeReleaseMutex(&log->ObjectMutex, FALSE);
      if (reached) return;
      std::this_thread::yield();
    }
  }

  // Logs from one place (this routine and line) as often as asked.
  void LogFromOnePlace(int times) {
    for (int i = 0; i < times; ++i) YmfsLog(1, 'I', nullptr, u"repeat %d", i);
  }
};

TEST_F(ErrorLogTest, LineFormatHeaderAndFileOfTheDay) {
  jov::ManualClock clock(LateOnDecember14());
  ConfigureLog(1, 10);
  ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  EXPECT_EQ(YmfsData.LogLevel, 1u);
  struct FakeVcb {
    WCHAR DosName;
    PVOID Vpb;
  } vcb{u'E', reinterpret_cast<PVOID>(0x1234)};
  YmfsLog(1, 'E', &vcb, u"mount failed %08X on %ws", STATUS_DISK_CORRUPT_ERROR, u"E:");
  YmfsLog(2, 'D', nullptr, u"not written at level 1");
  YmfsLog(1, 'W', nullptr, u"\U0001F4BF disc");
  CloseLog();

  std::vector<std::string> lines = Lines(ReadText(DayFile("20261214")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "#Date=2026/12/14, Source=jovudfsr, Version=1,0,0,1\r");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(\[E\] \[23:59:59:500\.000\] \[E:0000000000001234\]\[.*TestBody\]\(\d+\):mount failed C0000032 on E:\r)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[W\] \[23:59:59:500\.000\] \[_:NULL\]\[.*TestBody\]\(\d+\):\xF0\x9F\x92\xBF disc\r)")))
      << lines[2] << " (a character outside the BMP is one 4-byte sequence)";
}

TEST_F(ErrorLogTest, RepeatLimiterLetsAPlaceLogOneHundredTimesThenGivesNotice) {
  ConfigureLog(1, 10);
  ASSERT_EQ(OpenLog(FALSE), STATUS_SUCCESS);  // no writer: what reaches the queue stays there
  ErrorLog* log = YmfsData.LogHandle;
  const WCHAR routine[] = u"YmfsMountVolume";
  auto limited = [&](PCWSTR name, ULONG line) {
    return LogRepeatLimiter(name, static_cast<ULONG>(jov::WideLength(name)), line, FALSE, 0, nullptr);
  };
  int passed = 0;
  for (int i = 0; i < 150; ++i) passed += !limited(routine, 42);
  EXPECT_EQ(passed, 100);
  ASSERT_EQ(log->QueuedCount, 1u) << "the notice, once";
  auto* notice = CONTAINING_RECORD(log->Queue.Flink, LOG_LINE_RECORD, Links);
  EXPECT_EQ(std::string(notice->Text, notice->Length),
            "[_:NULL][YmfsMountVolume](42):Same log output has reached 100 times.\r\n");
  EXPECT_EQ(notice->Level, 'I');

  EXPECT_FALSE(limited(routine, 43)) << "another line of the routine is another place";
  EXPECT_FALSE(limited(routine, 42)) << "and the count starts again";
  EXPECT_FALSE(limited(u"YmfsDismountVolume", 42));
}

TEST_F(ErrorLogTest, RepeatedMacroLinesReachTheFileOneHundredTimes) {
  ConfigureLog(1, 10);
  ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  // Lines are written as fast as they come only while the writer keeps up; a fresh log per 16 lines
  // keeps every line of the 150 without waiting for the writer.
  for (int i = 0; i < 150; ++i) {
    if (i % 16 == 0) {
      CloseLog();
      ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
    }
    LogFromOnePlace(1);
  }
  CloseLog();
  size_t repeats = 0, notices = 0;
  for (const fs::directory_entry& file : fs::directory_iterator(LogFolder())) {
    for (const std::string& line : Lines(ReadText(file.path()))) {
      repeats += line.find("repeat ") != std::string::npos;
      notices += line.find("Same log output has reached 100 times.") != std::string::npos;
    }
  }
  EXPECT_EQ(repeats, 100u);
  EXPECT_EQ(notices, 1u);
}

TEST_F(ErrorLogTest, AlternatingLinesAreNeverLimited) {
  ConfigureLog(1, 10);
  ASSERT_EQ(OpenLog(FALSE), STATUS_SUCCESS);
  for (int i = 0; i < 300; ++i) {
    if (i % 2) {
      YmfsLog(1, 'I', nullptr, u"odd");
    } else {
      YmfsLog(1, 'I', nullptr, u"even");
    }
  }
  EXPECT_EQ(YmfsData.LogRepeatCount, 0u);
}

TEST_F(ErrorLogTest, SeventeenthLineOfABurstIsDropped) {
  ConfigureLog(1, 10);
  ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  ErrorLog* log = YmfsData.LogHandle;
  // Hold the file so the writer started by the first line waits: the burst fills the queue.
  KeWaitForSingleObject(&log->FileMutex, Executive, KernelMode, FALSE, nullptr);
  for (int i = 1; i <= 17; ++i) YmfsLog(1, 'I', nullptr, u"burst %d", i);
  EXPECT_EQ(log->QueuedCount, 16u);
  EXPECT_EQ(std::u16string(YmfsData.LogMessageBuffer), u"burst 16") << "a line the full queue drops is not made";
  EXPECT_EQ(log->RunningWriters, 1u);
  KeReleaseMutex(&log->FileMutex, FALSE);
  CloseLog();
  std::string text;
  for (const fs::directory_entry& file : fs::directory_iterator(LogFolder())) text += ReadText(file.path());
  EXPECT_NE(text.find("burst 1\r\n"), std::string::npos);
  EXPECT_NE(text.find("burst 16\r\n"), std::string::npos);
  EXPECT_EQ(text.find("burst 17"), std::string::npos);
  EXPECT_LT(text.find("burst 1\r\n"), text.find("burst 16\r\n")) << "oldest first";
}

TEST_F(ErrorLogTest, MidnightSwitchesFilesAndPrunesOlderDays) {
  jov::ManualClock clock(LateOnDecember14());
  ConfigureLog(1, 3);
  for (const char* date : {"20261201", "20261202", "20261203", "20261204", "20261205", "20261220"}) Touch(DayFile(date));
  Touch(LogFolder() / "JOVMF_20261201.log");
  Touch(DayFile("20261215"));  // the next day's file exists: appended to, no header
  ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  YmfsLog(1, 'I', nullptr, u"before midnight");
  clock.Advance(jov::kTicksPerSecond);
  YmfsLog(1, 'I', nullptr, u"after midnight");
  CloseLog();

  std::set<std::string> names;
  for (const fs::directory_entry& file : fs::directory_iterator(LogFolder())) names.insert(file.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"JOVUDFSR_20261204.log", "JOVUDFSR_20261205.log", "JOVUDFSR_20261214.log",
                                          "JOVUDFSR_20261215.log", "JOVUDFSR_20261220.log", "JOVMF_20261201.log"}))
      << "two older days survive beside the new one; later days and other kinds are not touched";
  std::vector<std::string> today = Lines(ReadText(DayFile("20261214")));
  ASSERT_EQ(today.size(), 2u);
  EXPECT_NE(today[1].find("before midnight"), std::string::npos);
  std::vector<std::string> tomorrow = Lines(ReadText(DayFile("20261215")));
  ASSERT_EQ(tomorrow.size(), 2u);
  EXPECT_EQ(tomorrow[0], "old");
  EXPECT_NE(tomorrow[1].find("[00:00:00:500.000]"), std::string::npos) << tomorrow[1];
  EXPECT_NE(tomorrow[1].find("after midnight"), std::string::npos);
}

TEST_F(ErrorLogTest, PruningWithNoneOrOneFileKeepsOnlyTheNewDay) {
  for (DWORD maxFiles : {0u, 1u}) {
    jov::ManualClock clock(LateOnDecember14());
    ConfigureLog(1, maxFiles);
    for (const char* date : {"20261201", "20261202"}) Touch(DayFile(date));
    ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
    YmfsLog(1, 'I', nullptr, u"line");
    CloseLog();
    std::set<std::string> names;
    for (const fs::directory_entry& file : fs::directory_iterator(LogFolder())) names.insert(file.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"JOVUDFSR_20261214.log"})) << "MaxLogFileNum " << maxFiles;
    fs::remove_all(LogFolder());
  }
}

TEST_F(ErrorLogTest, MissingFolderStopsTheLogAfterItsFirstWrite) {
  ConfigureLog(1, 10, /*makeFolder=*/false);
  ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  ErrorLog* log = YmfsData.LogHandle;
  YmfsLog(1, 'E', nullptr, u"first");
  WaitForState(LOG_STATE_DEAD);
  YmfsLog(1, 'E', nullptr, u"second");
  EXPECT_EQ(log->QueuedCount, 0u) << "a dead log refuses every line";
  CloseLog();
  EXPECT_EQ(log->State, LOG_STATE_CLOSED);
  EXPECT_FALSE(fs::exists(LogFolder()));
}

TEST_F(ErrorLogTest, NoLogWithoutItsThreeSettingsOrAtLevelZero) {
  SetDword(u"LogLevel", 1);
  SetString(u"LogFolder", u"C:\\logs");
  EXPECT_EQ(OpenLog(), STATUS_OBJECT_NAME_NOT_FOUND) << "MaxLogFileNum is required";
  EXPECT_EQ(YmfsData.LogHandle, nullptr);
  EXPECT_EQ(YmfsData.LogLevel, 0u);
  SetString(u"LogFolder", u"");
  SetDword(u"MaxLogFileNum", 3);
  EXPECT_FALSE(NT_SUCCESS(OpenLog())) << "a folder without text";
  EXPECT_EQ(YmfsData.LogHandle, nullptr);

  ConfigureLog(0, 3);
  ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  YmfsLog(1, 'E', nullptr, u"level zero writes nothing");
  EXPECT_EQ(YmfsData.LogHandle->QueuedCount, 0u);
  EXPECT_EQ(YmfsData.LogRepeatLine, 0u) << "no mutex, no limiter";
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  YmfsData.LogLevel = 1;
  YmfsLog(1, 'E', nullptr, u"not at DISPATCH_LEVEL");
  KeLowerIrql(old);
  EXPECT_EQ(YmfsData.LogHandle->QueuedCount, 0u);
}

TEST_F(ErrorLogTest, ClockFollowsTheCounterAndRebasesWhenItDrifts) {
  jov::ManualClock clock(LateOnDecember14());
  ConfigureLog(1, 10);
  ASSERT_EQ(OpenLog(FALSE), STATUS_SUCCESS);
  ErrorLog* log = YmfsData.LogHandle;
  auto newestTime = [&] { return CONTAINING_RECORD(log->Queue.Flink, LOG_LINE_RECORD, Links)->Time; };

  clock.Advance(1234);  // counter and system time move together
  YmfsLog(1, 'I', nullptr, u"one");
  EXPECT_EQ(newestTime(), LateOnDecember14() + 1234);

  clock.Set(LateOnDecember14() + 3600 * jov::kTicksPerSecond);  // the system time jumps (resume from sleep)
  YmfsLog(1, 'I', nullptr, u"two");
  EXPECT_EQ(newestTime(), LateOnDecember14() + 1234) << "the line keeps the time it was given";
  YmfsLog(1, 'I', nullptr, u"three");
  EXPECT_EQ(newestTime(), LateOnDecember14() + 3600 * jov::kTicksPerSecond) << "the next line is on the new base";

  // A resume sequence re-bases once.
  clock.Set(LateOnDecember14());
  LogResyncClock(log, 7);
  EXPECT_EQ(log->BaseSystemTime, LateOnDecember14());
  clock.Set(LateOnDecember14() + 500);
  LogResyncClock(log, 7);
  EXPECT_EQ(log->BaseSystemTime, LateOnDecember14());
  LogResyncClock(log, 0);
  EXPECT_EQ(log->BaseSystemTime, LateOnDecember14() + 500);
}

TEST_F(ErrorLogTest, LongMessagesAreCutNotDropped) {
  ConfigureLog(1, 3);
  ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  std::u16string longText(5000, u'x');
  YmfsLog(1, 'I', nullptr, u"%ws", longText.c_str());
  CloseLog();
  std::string text;
  for (const fs::directory_entry& file : fs::directory_iterator(LogFolder())) text = ReadText(file.path());
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 2u);
  // The whole line (prefix and message) is at most 2047 characters, plus the time prefix and "\r".
  EXPECT_EQ(lines[1].size(), 23u + 2047u + 1u);
}

// The minifilter's log is closed and its device deleted; the file system's device may then take the
// same memory. Its writers must find the file system's log, not the closed one (else shutdown waits
// for ever for a writer that never comes).
TEST_F(ErrorLogTest, ALogOpenedOnTheDeviceOfAClosedLogIsItsDevicesLog) {
  jov::registry::Key filter;
  ASSERT_EQ(jov::registry::CreateKey(
                u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf", &filter),
            STATUS_SUCCESS);
  const DWORD level = 1, files = 3;
  const std::u16string folder = u"C:\\logs";
  filter.SetValue(u"LogLevel", REG_DWORD, &level, sizeof(level));
  filter.SetValue(u"LogFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  filter.SetValue(u"MaxLogFileNum", REG_DWORD, &files, sizeof(files));
  ConfigureLog(1, 3);
  ErrorLog* filterLog = nullptr;
  ULONG filterLevel = 0;
  ASSERT_EQ(LogOpen(LOG_KIND_JOVMF, device_, TRUE, &filterLog, &filterLevel), STATUS_SUCCESS);
  LogClose(filterLog);

  ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  YmfsLog(1, 'I', nullptr, u"after the filter's log");
  auto closed = std::async(std::launch::async, [&] { CloseLog(); });
  if (closed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the log's close waits for a writer that never comes";
    std::_Exit(1);
  }
  std::string text;
  for (const fs::directory_entry& file : fs::directory_iterator(LogFolder()))
    if (file.path().filename().string().starts_with("JOVUDFSR")) text = ReadText(file.path());
  EXPECT_NE(text.find("after the filter's log"), std::string::npos) << text;
}

}  // namespace
