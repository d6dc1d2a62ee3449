#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "JOVEngineTypes.h"
#include "divar_test_log.h"

namespace {

using divar_testing::LogCount;

TEST(EngineExceptionTest, Messages) {
  EXPECT_STREQ(EngineException("C:\\build\\Engine\\JobManager.cpp", 120, "msg", "msg is null").what(),
               " (msg:msg is null) @JobManager.cpp:120");
  EXPECT_STREQ(EngineException("/src/Common/JOVObject.cpp", 7, "x", "").what(), " @JOVObject.cpp:7");
  EXPECT_STREQ(EngineException("Plain.cpp", 1, "x", "").what(), " @Plain.cpp:1");
  try {
    JOVPath empty(u"");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), " (! path.empty():path is null!) @JOVEngineTypes.cpp:90");
  }
}

TEST(JOVPathTest, FlagsAndTargets) {
  JOVPath path(u"name");
  EXPECT_EQ(path.getPath(), u"name");
  EXPECT_FALSE(path.isLink());
  path.setShortcut(true);
  EXPECT_TRUE(path.isLink());
  EXPECT_FALSE(path.isSymLink());
  path.setShortcutTarget(QStringLiteral("C:/data/x.lnk"), QStringLiteral("C:/data/x"));
  EXPECT_EQ(path.linkPath(), u"C:\\data\\x.lnk");
  EXPECT_EQ(path.linkTarget(), u"C:\\data\\x");
  path.setSymLinkTarget(u"..\\y", u"E:\\a\\y");
  EXPECT_EQ(path.linkPath(), u"..\\y");
}

TEST(JOVFileAttributeTest, DiscNumbers) {
  struct Case {
    uint16_t bits;
    int first, last;
    bool spans;
    const char* text;
  };
  for (const Case& c : {Case{0x0001, 1, 1, false, "1"}, Case{0x000A, 2, 4, true, "2-4"},
                        Case{0x1000, 0, 0, false, "kept"}, Case{0x0800, 12, 12, false, "12"}}) {
    JOVFileAttribute attribute;
    attribute.discText = QStringLiteral("kept");
    attribute.setDiscNumbers(c.bits);
    EXPECT_EQ(attribute.firstDisc, c.first) << c.bits;
    EXPECT_EQ(attribute.lastDisc, c.last) << c.bits;
    EXPECT_EQ(attribute.spansDiscs, c.spans) << c.bits;
    EXPECT_EQ(attribute.discText, QString::fromLatin1(c.text)) << c.bits;
  }
}

TEST(JOVFileAttributeTest, FileTimeToLocalDateTimeKeepsMilliseconds) {
  // 2024-03-05 12:34:56.999 UTC.
  const uint64_t seconds = 1709642096;
  const uint64_t fileTime = (seconds + 11644473600ull) * 10000000ull + 9990000ull;
  JOVFileAttribute attribute;
  attribute.setCreationTime(fileTime);
  attribute.setLastWriteTime(fileTime - 9990000ull);
  EXPECT_EQ(attribute.creationTime.time().msec(), 999);
  EXPECT_EQ(attribute.creationTime.toSecsSinceEpoch(), static_cast<qint64>(seconds));
  EXPECT_EQ(attribute.creationTime.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(attribute.lastWriteTime.time().msec(), 0);
}

// Every instant converts as the runtime's round trip through local time does, also in the hour that
// the change back from daylight saving repeats.
TEST(JOVFileAttributeTest, FileTimeToLocalAroundADaylightSavingChange) {
  const char* previous = std::getenv("TZ");
  const std::string saved = previous ? previous : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const time_t change = 1729990800;  // 2024-10-27 01:00 UTC: 03:00 summer time becomes 02:00
  for (time_t utc = change - 3 * 3600; utc <= change + 3 * 3600; utc += 600) {
    struct tm local {};
    localtime_r(&utc, &local);
    local.tm_isdst = -1;
    const time_t expected = mktime(&local);
    JOVFileAttribute attribute;
    attribute.setCreationTime((static_cast<uint64_t>(utc) + 11644473600ull) * 10000000ull);
    EXPECT_EQ(attribute.creationTime.toSecsSinceEpoch(), static_cast<qint64>(expected)) << utc;
  }
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The instant, the local wall-clock time and the time spec of file times at the edges of the epochs
// and across the change to daylight saving, in a zone with one.
TEST(JOVFileAttributeTest, FileTimeToLocalTable) {
  const char* previous = std::getenv("TZ");
  const std::string saved = previous ? previous : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;
  constexpr uint64_t kMs = 10000;
  const struct {
    uint64_t fileTime;
    qint64 msecs;
    int year, month, day, hour, minute, second, ms;
  } cases[] = {
      // Before 1900 in local time: the second is the Unix epoch's, the milliseconds stay.
      {0, 0, 1970, 1, 1, 1, 0, 0, 0},
      {234 * kMs, 234, 1970, 1, 1, 1, 0, 0, 234},
      {kUnixEpoch, 0, 1970, 1, 1, 1, 0, 0, 0},
      {kUnixEpoch - kMs, -1, 1970, 1, 1, 0, 59, 59, 999},
      {kUnixEpoch + 1500 * kMs + 9999, 1500, 1970, 1, 1, 1, 0, 1, 500},
      // 2024-03-31 01:00 UTC: 02:00 standard time becomes 03:00 summer time.
      {kUnixEpoch + 1711846799500ull * kMs, 1711846799500, 2024, 3, 31, 1, 59, 59, 500},
      {kUnixEpoch + 1711846800000ull * kMs, 1711846800000, 2024, 3, 31, 3, 0, 0, 0},
      // 9999-12-31 23:59:59.999 UTC.
      {kUnixEpoch + 253402300799999ull * kMs, 253402300799999, 10000, 1, 1, 0, 59, 59, 999},
  };
  for (const auto& c : cases) {
    QDateTime local;
    ASSERT_TRUE(JOVFileAttribute::fileTimeToLocal(c.fileTime, &local)) << c.fileTime;
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime) << c.fileTime;
    EXPECT_EQ(local.toMSecsSinceEpoch(), c.msecs) << c.fileTime;
    EXPECT_EQ(local.date(), QDate(c.year, c.month, c.day)) << c.fileTime;
    EXPECT_EQ(local.time(), QTime(c.hour, c.minute, c.second, c.ms)) << c.fileTime;
  }
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(StatusTypesTest, KnownCodesGiveTheirTexts) {
  const char* jobs[] = {"Registered", "Processing", "Suspended", "Finished", "Failed", "Canceled"};
  for (int code = 0; code < 6; ++code) {
    EXPECT_EQ(JobStatus{code}.toQString(), QString::fromLatin1(jobs[code]));
    EXPECT_EQ(JobStatus{code}.toReportString(), QString::fromLatin1(jobs[code]));
  }
  const char* groups[] = {"Waiting", "Finished", "Partially finished", "Processing", "Failed", "Canceled", "Suspended"};
  for (int code = 0; code < 7; ++code) EXPECT_EQ(JobGroupStatus{code}.getLogString(), QString::fromLatin1(groups[code]));
  EXPECT_EQ(JobManagerStatus{3}.toString(), QStringLiteral("TransitionToSuspended"));
  QString media;
  MediaType{8}.toQString(media, true);
  EXPECT_EQ(media, QStringLiteral("TL-WO(G3)"));
  MediaType{1}.toQString(media, false);
  EXPECT_EQ(media, QStringLiteral("Velarion 1 Write-Once  300GB"));
  EXPECT_EQ(JobAddedInfo{17}.toQString(),
            QStringLiteral("Failed to complete the operation.  The transfer destination is not found.\nCheck the "
                           "connection status of the transfer destination, and try again."));
  EXPECT_EQ(JobAddedInfo{8}.getLogString(), QStringLiteral("The transfer destination does not have enough free space."));
  LogMessage warning;
  warning.type = LogMessage::Warning;
  EXPECT_EQ(warning.typeToQString(), QStringLiteral("Warning"));
}

TEST(StatusTypesTest, UnknownCodesLogOneLineAndGiveTheirFallback) {
  struct Case {
    const char* line;
    std::function<QString()> text;
    QString expected;
  };
  const QString internal = QStringLiteral("Internal error: Failed to complete the operation.");
  const Case cases[] = {
      {"JobStatus::toQString() unknown job status 6", [] { return JobStatus{6}.toQString(); }, {}},
      {"JobStatus::toReportString() unknown job status -1", [] { return JobStatus{-1}.toReportString(); }, {}},
      {"JobGroupStatus::toQString() unknown job group status 7", [] { return JobGroupStatus{7}.toQString(); }, {}},
      {"JobGroupStatus::getLogString() unknown job group status 7", [] { return JobGroupStatus{7}.getLogString(); }, {}},
      {"MediaType::toQString() unknown MediaType 0",
       [] {
         QString text = QStringLiteral("old");
         MediaType{0}.toQString(text, true);
         return text;
       },
       {}},
      {"MediaType::toQString() unknown MediaType 9",
       [] {
         QString text;
         MediaType{9}.toQString(text, false);
         return text;
       },
       {}},
      {"JobAddedInfo::toQString() unknown added information status=26", [] { return JobAddedInfo{26}.toQString(); },
       internal},
      {"JobAddedInfo::getLogString() unknown added information status=26",
       [] { return JobAddedInfo{26}.getLogString(); }, internal},
  };
  for (const Case& c : cases) {
    const size_t before = LogCount(c.line);
    EXPECT_EQ(c.text(), c.expected) << c.line;
    EXPECT_EQ(LogCount(c.line), before + 1) << c.line;
  }
  // No line for the empty added information and for the job manager's states.
  const size_t lines = LogCount("\n");
  EXPECT_TRUE(JobAddedInfo{25}.toQString().isEmpty());
  EXPECT_TRUE(JobAddedInfo{25}.getLogString().isEmpty());
  EXPECT_TRUE(JobManagerStatus{5}.toString().isEmpty());
  EXPECT_EQ(LogCount("\n"), lines);
  LogMessage other;
  other.type = 3;
  EXPECT_TRUE(other.typeToQString().isEmpty());
  EXPECT_TRUE(other.getTypeIcon().isNull());
}

}  // namespace
