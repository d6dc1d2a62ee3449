#include "base/time.h"

#include <gtest/gtest.h>

#include <tuple>

namespace jov {
namespace {

constexpr int64_t kLeapDay = 133536836967890000;  // 2024-02-29 12:34:56.789 UTC, a Thursday

bool operator==(const TIME_FIELDS& a, const TIME_FIELDS& b) {
  return std::tie(a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second, a.Milliseconds, a.Weekday) ==
         std::tie(b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second, b.Milliseconds, b.Weekday);
}

TEST(TimeTest, FieldsOfKnownInstants) {
  const struct {
    int64_t time;
    TIME_FIELDS fields;
  } cases[] = {
      {0, {1601, 1, 1, 0, 0, 0, 0, 1}},
      {kUnixEpochAsFileTime, {1970, 1, 1, 0, 0, 0, 0, 4}},
      {kLeapDay, {2024, 2, 29, 12, 34, 56, 789, 4}},
      {2650467743999990000, {9999, 12, 31, 23, 59, 59, 999, 5}},
  };
  for (const auto& c : cases) {
    TIME_FIELDS f{};
    ASSERT_TRUE(TimeToFields(c.time, &f)) << c.time;
    EXPECT_TRUE(f == c.fields) << c.time;
    int64_t back = -1;
    ASSERT_TRUE(FieldsToTime(c.fields, &back));
    EXPECT_EQ(back, c.time);

    SYSTEMTIME st{};
    ASSERT_TRUE(TimeToSystemTime(c.time, &st));
    EXPECT_EQ(st.wYear, c.fields.Year);
    EXPECT_EQ(st.wDayOfWeek, c.fields.Weekday);
    EXPECT_EQ(st.wMilliseconds, c.fields.Milliseconds);
    ASSERT_TRUE(SystemTimeToTime(st, &back));
    EXPECT_EQ(back, c.time);
  }
  // Sub-millisecond ticks are dropped by the broken-down form.
  TIME_FIELDS f{};
  ASSERT_TRUE(TimeToFields(kLeapDay + 9999, &f));
  EXPECT_EQ(f.Milliseconds, 789);
  EXPECT_FALSE(TimeToFields(-1, &f));
}

TEST(TimeTest, InvalidFieldsAreRefused) {
  const TIME_FIELDS invalid[] = {
      {2023, 2, 29, 0, 0, 0, 0, 0},   {1900, 2, 29, 0, 0, 0, 0, 0},  {2024, 4, 31, 0, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0, 0},   {2024, 0, 1, 0, 0, 0, 0, 0},   {2024, 1, 0, 0, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0, 0},   {2024, 1, 1, 0, 60, 0, 0, 0},  {2024, 1, 1, 0, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 0, 1000, 0}, {1600, 12, 31, 0, 0, 0, 0, 0}, {-1, 1, 1, 0, 0, 0, 0, 0},
  };
  for (const auto& f : invalid) {
    int64_t t = 0;
    EXPECT_FALSE(FieldsToTime(f, &t)) << f.Year << '-' << f.Month << '-' << f.Day;
  }
  int64_t t = 0;
  EXPECT_TRUE(FieldsToTime({2000, 2, 29, 0, 0, 0, 0, 0}, &t));
  EXPECT_TRUE(SystemTimeToTime({30827, 12, 0, 31, 23, 59, 59, 999}, &t));
  EXPECT_FALSE(SystemTimeToTime({30828, 1, 0, 1, 0, 0, 0, 0}, &t));
}

TEST(TimeTest, FileTimeAndUnixTime) {
  const FILETIME ft = ToFileTime(kUnixEpochAsFileTime);
  EXPECT_EQ(ft.dwHighDateTime, 0x019DB1DEu);
  EXPECT_EQ(ft.dwLowDateTime, 0xD53E8000u);
  EXPECT_EQ(FromFileTime(ft), kUnixEpochAsFileTime);

  EXPECT_EQ(FromUnixTime(0), kUnixEpochAsFileTime);
  EXPECT_EQ(FromUnixTime(1709210096, 789000000), kLeapDay);
  EXPECT_EQ(ToUnixSeconds(kLeapDay), 1709210096);
  EXPECT_EQ(ToUnixSeconds(kUnixEpochAsFileTime - 1), -1);
  EXPECT_EQ(ToUnixSeconds(0), -11644473600);
}

TEST(TimeTest, DosDateTime) {
  const struct {
    int64_t time;
    WORD date, time16;
  } cases[] = {
      {FromUnixTime(315532800), 0x0021, 0x0000},  // 1980-01-01 00:00:00
      {159992927980000000, 0xFF9F, 0xBF7D},       // 2107-12-31 23:59:58
      {FromUnixTime(1709210096), (44 << 9) | (2 << 5) | 29, (12 << 11) | (34 << 5) | 28},
  };
  for (const auto& c : cases) {
    WORD date = 0, time = 0;
    ASSERT_TRUE(TimeToDosDateTime(c.time, &date, &time));
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time16);
    int64_t back = 0;
    ASSERT_TRUE(DosDateTimeToTime(date, time, &back));
    EXPECT_EQ(back, c.time);
  }
  WORD date = 0, time = 0;
  EXPECT_FALSE(TimeToDosDateTime(FromUnixTime(315532799), &date, &time));                   // 1979
  EXPECT_FALSE(TimeToDosDateTime(159992927980000000 + 2 * kTicksPerSecond, &date, &time));  // 2108
  // Odd seconds round down to the two-second step.
  ASSERT_TRUE(TimeToDosDateTime(159992927980000000 + kTicksPerSecond, &date, &time));
  EXPECT_EQ(time, 0xBF7D);

  int64_t t = 0;
  EXPECT_FALSE(DosDateTimeToTime(0x0000, 0x0000, &t));                // month 0
  EXPECT_FALSE(DosDateTimeToTime(0x0021, 30, &t));                    // 60 seconds
  EXPECT_FALSE(DosDateTimeToTime(0x0021, 24 << 11, &t));              // hour 24
  EXPECT_FALSE(DosDateTimeToTime((43 << 9) | (2 << 5) | 29, 0, &t));  // 2023-02-29
}

// Restores the machine's zone when a test ends.
class TimeZoneTest : public ::testing::Test {
 protected:
  ~TimeZoneTest() override { SetTimeZoneForTests(nullptr); }
};

TEST_F(TimeZoneTest, FixedAndSeasonalOffsets) {
  const struct {
    const char* zone;
    int64_t at;
    int minutes;
  } cases[] = {
      {"IST-5:30", kLeapDay, 330},
      {"NPT-5:45", kLeapDay, 345},
      {"NST3:30", kLeapDay, -210},
      {"UTC0", kLeapDay, 0},
      {"EST5EDT,M3.2.0,M11.1.0", 133497936000000000, -300},  // 2024-01-15
      {"EST5EDT,M3.2.0,M11.1.0", 133643088000000000, -240},  // 2024-07-01
  };
  for (const auto& c : cases) {
    SetTimeZoneForTests(c.zone);
    EXPECT_EQ(LocalUtcOffsetMinutes(c.at), c.minutes) << c.zone;
    const int64_t local = SystemTimeToLocalTime(c.at + 1234);
    EXPECT_EQ(local, c.at + 1234 + c.minutes * 60 * kTicksPerSecond) << c.zone;
    EXPECT_EQ(LocalTimeToSystemTime(local), c.at + 1234) << c.zone;
  }
}

TEST_F(TimeZoneTest, ManualClock) {
  SetTimeZoneForTests("IST-5:30");
  {
    ManualClock clock(kLeapDay);
    const int64_t tick = Clock::Monotonic();
    EXPECT_EQ(Clock::SystemTime(), kLeapDay);
    EXPECT_EQ(Clock::LocalTime(), kLeapDay + 330 * 60 * kTicksPerSecond);

    clock.Advance(5 * kTicksPerSecond);
    EXPECT_EQ(Clock::SystemTime(), kLeapDay + 5 * kTicksPerSecond);
    EXPECT_EQ(Clock::Monotonic(), tick + 5 * kTicksPerSecond);

    // Setting the time, even backwards, leaves the monotonic tick alone.
    clock.Set(kUnixEpochAsFileTime);
    EXPECT_EQ(clock.Now(), kUnixEpochAsFileTime);
    EXPECT_EQ(Clock::SystemTime(), kUnixEpochAsFileTime);
    EXPECT_EQ(Clock::Monotonic(), tick + 5 * kTicksPerSecond);
  }
  // The real clock is back: after 2020 and moving forward.
  EXPECT_GT(Clock::SystemTime(), FromUnixTime(1577836800));
  const int64_t a = Clock::Monotonic();
  EXPECT_GE(Clock::Monotonic(), a);
}

TEST(ClockTest, InstalledSources) {
  Clock::SetSystemTimeSource([] { return int64_t{42}; });
  Clock::SetMonotonicSource([] { return Clock::SystemTime() + 1; });  // a source may read the clock
  EXPECT_EQ(Clock::SystemTime(), 42);
  EXPECT_EQ(Clock::Monotonic(), 43);
  Clock::SetSystemTimeSource(nullptr);
  Clock::SetMonotonicSource(nullptr);
  EXPECT_GT(Clock::SystemTime(), FromUnixTime(1577836800));
}

}  // namespace
}  // namespace jov
