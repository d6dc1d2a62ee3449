// The product log reader over a folder of daily files: dates from the file names with the second file
// of a day, the lines of one date by level letter, long lines, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LogReader.h"
#include "base/dos_path.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"

namespace {

using YqeUtilityLib::YQEUtility;
using boost::gregorian::date;

struct Line {
  std::u16string level;
  boost::posix_time::ptime time;
  std::u16string text;
};

class Lines : public YQEUtility::LogHandler {
 public:
  void notifyLogMessage(const std::u16string& level, const boost::posix_time::ptime& time,
                        const std::u16string& text) override {
    lines.push_back({level, time, text});
  }
  std::vector<Line> lines;
};

// The test's folder is drive L:.
class LogReader : public ::testing::Test {
 protected:
  void SetUp() override { jov::SetDriveRoot(u'L', dir_.path()); }
  void TearDown() override { jov::SetDriveRoot(u'L', {}); }
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(dir_.path() / name, std::ios::binary) << content;
  }
  std::vector<YQEUtility::LogTypeInfo> kinds() const {
    const std::u16string folder = jov::HostToDosPath(dir_.path());
    return {{0, folder, u"JOVSVC_*.log", {}}, {0, folder + u"\\missing", u"JOVMF_*.log", {}},
            {0, folder, u"JOVUDFSR_*.log", {}}};
  }

  jov::testing::TempDir dir_;
};

TEST_F(LogReader, DatesAndTheLinesOfOneDay) {
  const std::string longText(3000, 'x');
  put("JOVSVC_20261201.log", "#Date=2026/12/01\r\n[2] [09:15:30:250.000] service started\r\n"
                             "[4] [09:15:31:000.000] debug detail\r\n[1] [10:00:00:000.000] " + longText + "\r\n"
                             "[3] [11:00:00:000.000] no line end");
  put("JOVSVC_20261201_2.log", "[3] [23:59:59:999.000] second file, stra\xc3\x9f" "e\n");
  put("JOVSVC_20261202.log", "[1] [00:00:00:000.000] next day\n");
  for (const char* ignored : {"JOVSVC_20261203_1.log", "JOVSVC_20261204_x.log", "JOVSVC_2026120.log",
                              "JOVSVC_202612050.log", "JOVSVC_20261206_0.log"}) {
    put(ignored, "[1] [00:00:00:000.000] ignored\n");
  }
  put("JOVUDFSR_20261201.log", "[E] [08:00:00:000.123] driver error\n[W] [08:00:01:000.000] driver warning\n");

  std::set<date> dates{date(2000, 1, 1)};
  ASSERT_EQ(YQEUtility::getLogDateList({u"1", u"2", u"3"}, kinds(), dates), 0u);
  EXPECT_EQ(dates, (std::set<date>{date(2026, 12, 1), date(2026, 12, 2)}));

  Lines lines;
  ASSERT_EQ(YQEUtility::getLogMessage(date(2026, 12, 1), u"123", &lines), 0u);
  std::vector<std::u16string> texts;
  for (const Line& l : lines.lines) texts.push_back(l.text);
  // The listing order of the two files of the day is the folder's.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"second file, stra\u00dfe", u"service started",
                                                 std::u16string(3000, u'x')}));
  ASSERT_FALSE(lines.lines.empty());
  for (const Line& l : lines.lines) {
    if (l.text == u"service started") {
      EXPECT_EQ(l.level, u"2");
      EXPECT_EQ(l.time, boost::posix_time::ptime(date(2026, 12, 1), boost::posix_time::time_duration(9, 15, 30) +
                                                                          boost::posix_time::milliseconds(250)));
    }
  }

  // The drivers' letters when asked for.
  Lines driver;
  ASSERT_EQ(YQEUtility::getLogMessage(date(2026, 12, 1), u"E", &driver), 0u);
  ASSERT_EQ(driver.lines.size(), 1u);
  EXPECT_EQ(driver.lines[0].text, u"driver error");
  EXPECT_EQ(driver.lines[0].time, boost::posix_time::ptime(date(2026, 12, 1), boost::posix_time::hours(8) +
                                                                                  boost::posix_time::microseconds(123)));
}

TEST_F(LogReader, Refusals) {
  put("JOVSVC_20260231.log", "[1] [00:00:00:000.000] the 31st of February\n");
  std::set<date> dates;
  EXPECT_EQ(YQEUtility::getLogDateList({u"1"}, kinds(), dates), 0x10001u);
  std::vector<YQEUtility::LogTypeInfo> other = kinds();
  other[1].logFileType = 1;
  EXPECT_EQ(YQEUtility::getLogDateList({u"1"}, other, dates), 0x0B000102u);
}

}  // namespace
