// Windows time records and conversions, the machine's time zone, and the injectable clock.
//
// System time is a count of 100 ns intervals since 1601-01-01 UTC (FILETIME, LARGE_INTEGER).
// Every reading of the current time in the system goes through jov::Clock, so tests can set it.
#pragma once

#include <cstdint>
#include <functional>

#include "base/types.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct TIME_FIELDS {
  SHORT Year;
  SHORT Month;
  SHORT Day;
  SHORT Hour;
  SHORT Minute;
  SHORT Second;
  SHORT Milliseconds;
  SHORT Weekday;  // 0 = Sunday
};

namespace jov {

constexpr int64_t kTicksPerSecond = 10'000'000;               // 100 ns units
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970-01-01 in 100 ns since 1601

// The machine's clock. Real by default; a test installs its own source of UTC system time and
// of the monotonic tick (both in 100 ns units).
class Clock {
 public:
  using Source = std::function<int64_t()>;
  static int64_t SystemTime();                // UTC, 100 ns since 1601
  static int64_t LocalTime();                 // SystemTime() shifted by the local offset at that instant
  static int64_t Monotonic();                 // 100 ns since an arbitrary start, never goes back
  static void SetSystemTimeSource(Source s);  // nullptr restores the real clock
  static void SetMonotonicSource(Source s);   // nullptr restores the real clock
};

// A test clock: fixed time that moves only when told; installs itself and restores the real clock.
class ManualClock {
 public:
  explicit ManualClock(int64_t systemTime);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  void Set(int64_t systemTime);
  // Moves both the system time and the monotonic tick (a negative step moves only the system time).
  void Advance(int64_t ticks);
  int64_t Now() const;

 private:
  struct State;
  State* state_;
};

// Local time. The zone is the machine's (TZ or /etc/localtime); SetTimeZoneForTests("IST-5:30")
// takes a POSIX TZ string and nullptr restores the machine's zone.
int64_t SystemTimeToLocalTime(int64_t systemTime);
int64_t LocalTimeToSystemTime(int64_t localTime);
// Offset of local time from UTC at the given UTC instant, in minutes (east positive, e.g. +330).
int LocalUtcOffsetMinutes(int64_t systemTime);
void SetTimeZoneForTests(const char* posixTz);

// Conversions between the count and its broken-down forms (no time zone involved).
bool TimeToFields(int64_t time, TIME_FIELDS* fields);
bool FieldsToTime(const TIME_FIELDS& fields, int64_t* time);  // false for an invalid date
bool TimeToSystemTime(int64_t time, SYSTEMTIME* st);
bool SystemTimeToTime(const SYSTEMTIME& st, int64_t* time);
FILETIME ToFileTime(int64_t time);
int64_t FromFileTime(const FILETIME& ft);
int64_t FromUnixTime(int64_t seconds, int64_t nanoseconds = 0);
int64_t ToUnixSeconds(int64_t time);

// Packed DOS date (bits 15-9 year since 1980, 8-5 month, 4-0 day) and time (15-11 hour,
// 10-5 minute, 4-0 seconds/2). False when the time lies outside 1980-2107.
bool TimeToDosDateTime(int64_t time, WORD* dosDate, WORD* dosTime);
bool DosDateTimeToTime(WORD dosDate, WORD dosTime, int64_t* time);

}  // namespace jov
