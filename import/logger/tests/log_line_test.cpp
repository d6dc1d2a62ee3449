// The text of a log line: prefix parts, line breaks, trailing blanks and the length limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "logger/logger.h"

namespace {

// 09:05:07.031250 local time.
int64_t morning() {
  TIME_FIELDS f{2026, 3, 5, 9, 5, 7, 31, 0};
  int64_t t = 0;
  EXPECT_TRUE(jov::FieldsToTime(f, &t));
  return t + 2500;  // 250 microseconds more: not shown
}

std::u16string withPid(std::u16string text) {
  const std::u16string pid = jov::Utf8ToUtf16(std::to_string(getpid()));
  for (size_t at; (at = text.find(u"{pid}")) != std::u16string::npos;) text.replace(at, 5, pid);
  return text;
}

struct LineCase {
  const char* what;
  int level;
  const WCHAR* source;
  const WCHAR* function;
  int line;
  const WCHAR* format;
  std::vector<jov::FormatArg> args;
  std::u16string expected;
};

TEST(LogLine, PrefixAndMessage) {
  const std::vector<LineCase> cases = {
      {"full prefix", 2, u"C:\\work\\src\\Worker.cpp", u"Worker::run", 77, u"copied %d files", {3},
       u"[I] [09:05:07:031.000] PID:{pid} Worker.cpp:77 Worker::run() copied 3 files"},
      {"CR LF become blanks", 4, u"a.cpp", nullptr, 1, u"one\r\ntwo", {},
       u"[E] [09:05:07:031.000] PID:{pid} a.cpp:1 one  two"},
      {"trailing blanks and line feed removed", 3, nullptr, u"f", 0, u"end \t \n", {},
       u"[W] [09:05:07:031.000] PID:{pid} f() end"},
      {"source without backslash, line 0", 1, u"plain.cpp", u"g", 0, u"x", {},
       u"[D] [09:05:07:031.000] PID:{pid} plain.cpp g() x"},
      {"operation record has no process part", 5, nullptr, nullptr, 0, u"Format started", {},
       u"[1] [09:05:07:031.000] Format started"},
      {"operation failure", 7, nullptr, nullptr, 0, u"%s", {u"failed"}, u"[3] [09:05:07:031.000] failed"},
      {"level below the table", 0, nullptr, nullptr, 0, u"m", {}, u"[?] [09:05:07:031.000] PID:{pid} m"},
      {"level above the table", 8, nullptr, nullptr, 0, u"m", {}, u"[?] [09:05:07:031.000] PID:{pid} m"},
      {"narrow and wide arguments", 2, nullptr, nullptr, 0, u"%hs/%ls/%s", {"n", u"w", u"s"},
       u"[I] [09:05:07:031.000] PID:{pid} n/w/s"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(jov::Utf16ToUtf8(DRULLogger::makeLogLine(morning(), c.level, c.source, c.function, c.line, c.format,
                                                       c.args.data(), c.args.size())),
              jov::Utf16ToUtf8(withPid(c.expected)))
        << c.what;
  }
}

TEST(LogLine, LongLinesAreCutTo4096Characters) {
  const std::u16string message(5000, u'm');
  const jov::FormatArg arg(message);
  std::u16string line = DRULLogger::makeLogLine(morning(), 2, nullptr, nullptr, 0, u"%s", &arg, 1);
  EXPECT_EQ(line.size(), DRULLogger::kMaxLineChars);
  EXPECT_EQ(line.back(), u'm');

  // A prefix over the limit is cut and the message left out.
  const std::u16string source = u"C:\\" + std::u16string(5000, u's');
  line = DRULLogger::makeLogLine(morning(), 2, source.c_str(), nullptr, 0, u"message", nullptr, 0);
  EXPECT_EQ(line.size(), DRULLogger::kMaxLineChars);
  EXPECT_EQ(line.find(u"message"), std::u16string::npos);
}

TEST(LogLine, MismatchedArgumentsAreHarmless) {
  const jov::FormatArg args[] = {jov::FormatArg(7)};
  const std::u16string line =
      DRULLogger::makeLogLine(morning(), 2, nullptr, nullptr, 0, u"%s %ls %d %d %wZ", args, 1);
  EXPECT_EQ(line.rfind(withPid(u"[I] [09:05:07:031.000] PID:{pid}"), 0), 0u);
}

}  // namespace
