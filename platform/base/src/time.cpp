#include "base/time.h"

#include <time.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace jov {
namespace {

constexpr int64_t kTicksPerMillisecond = 10'000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;
// Days from 0000-03-01 (proleptic Gregorian) to 1601-01-01.
constexpr int64_t kDaysTo1601 = 584694;
constexpr int kMaxYear = 30827;  // the last year a broken-down time may name

// ---- The clock -------------------------------------------------------------------------------

int64_t ReadClock(clockid_t id, int64_t base) {
  timespec ts{};
  clock_gettime(id, &ts);
  return base + static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

struct ClockSources {
  std::mutex mutex;
  std::shared_ptr<const Clock::Source> system;
  std::shared_ptr<const Clock::Source> monotonic;
};

// Never destroyed: threads may read the clock while the process exits.
ClockSources& Sources() {
  static auto* s = new ClockSources;
  return *s;
}

// Reads an installed source outside the lock, so that a source may itself use the clock.
std::shared_ptr<const Clock::Source> Installed(
    std::shared_ptr<const Clock::Source> ClockSources::*which) {
  auto& s = Sources();
  std::lock_guard lock(s.mutex);
  return s.*which;
}

void Install(std::shared_ptr<const Clock::Source> ClockSources::*which, Clock::Source source) {
  auto& s = Sources();
  std::lock_guard lock(s.mutex);
  s.*which = source ? std::make_shared<const Clock::Source>(std::move(source)) : nullptr;
}

// ---- Civil dates -----------------------------------------------------------------------------

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1601-01-01 of a valid date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kDaysTo1601;
}

void CivilFromDays(int64_t days, int64_t* y, int* m, int* d) {
  const int64_t z = days + kDaysTo1601;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second, millisecond, weekday;
};

std::optional<Civil> Split(int64_t time) {
  if (time < 0) return std::nullopt;
  Civil c;
  const int64_t days = time / kTicksPerDay;
  int64_t rest = time % kTicksPerDay;
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.weekday = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday
  c.hour = static_cast<int>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  c.minute = static_cast<int>(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  c.second = static_cast<int>(rest / kTicksPerSecond);
  c.millisecond = static_cast<int>(rest % kTicksPerSecond / kTicksPerMillisecond);
  return c;
}

std::optional<int64_t> Join(int64_t year, int month, int day, int hour, int minute, int second,
                            int millisecond) {
  if (year < 1601 || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || millisecond < 0 || millisecond > 999) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * kTicksPerDay +
         ((hour * 60 + minute) * 60 + second) * kTicksPerSecond + millisecond * kTicksPerMillisecond;
}

bool Store(std::optional<int64_t> t, int64_t* time) {
  if (t) *time = *t;
  return t.has_value();
}

// ---- Time zone -------------------------------------------------------------------------------

// The C library's zone state is process-wide; every use of it holds this lock.
std::mutex g_zoneMutex;
bool g_zoneOverridden = false;
std::optional<std::string> g_machineTz;

// Floor division of a possibly negative tick count into seconds.
int64_t FloorSeconds(int64_t ticks) {
  return ticks >= 0 ? ticks / kTicksPerSecond : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
}

}  // namespace

// ---- Clock -----------------------------------------------------------------------------------

int64_t Clock::SystemTime() {
  if (auto s = Installed(&ClockSources::system)) return (*s)();
  return ReadClock(CLOCK_REALTIME, kUnixEpochAsFileTime);
}

int64_t Clock::LocalTime() { return SystemTimeToLocalTime(SystemTime()); }

int64_t Clock::Monotonic() {
  if (auto s = Installed(&ClockSources::monotonic)) return (*s)();
  return ReadClock(CLOCK_MONOTONIC, 0);
}

void Clock::SetSystemTimeSource(Source s) { Install(&ClockSources::system, std::move(s)); }
void Clock::SetMonotonicSource(Source s) { Install(&ClockSources::monotonic, std::move(s)); }

// The readings live apart from the ManualClock object, shared with the installed sources, so that a
// thread still holding a source after the clock is gone reads valid memory.
struct ManualClock::State {
  struct Readings {
    std::mutex mutex;
    int64_t system;
    int64_t monotonic = kTicksPerSecond;
  };
  std::shared_ptr<Readings> readings = std::make_shared<Readings>();
};

ManualClock::ManualClock(int64_t systemTime) : state_(new State) {
  auto r = state_->readings;
  r->system = systemTime;
  Clock::SetSystemTimeSource([r] {
    std::lock_guard lock(r->mutex);
    return r->system;
  });
  Clock::SetMonotonicSource([r] {
    std::lock_guard lock(r->mutex);
    return r->monotonic;
  });
}

ManualClock::~ManualClock() {
  Clock::SetSystemTimeSource(nullptr);
  Clock::SetMonotonicSource(nullptr);
  delete state_;
}

void ManualClock::Set(int64_t systemTime) {
  auto& r = *state_->readings;
  std::lock_guard lock(r.mutex);
  r.system = systemTime;
}

void ManualClock::Advance(int64_t ticks) {
  auto& r = *state_->readings;
  std::lock_guard lock(r.mutex);
  r.system += ticks;
  // The monotonic tick never goes back.
  if (ticks > 0) r.monotonic += ticks;
}

int64_t ManualClock::Now() const {
  auto& r = *state_->readings;
  std::lock_guard lock(r.mutex);
  return r.system;
}

// ---- Time zone -------------------------------------------------------------------------------

int LocalUtcOffsetMinutes(int64_t systemTime) {
  const time_t t = static_cast<time_t>(FloorSeconds(systemTime - kUnixEpochAsFileTime));
  tm local{};
  std::lock_guard lock(g_zoneMutex);
  if (!localtime_r(&t, &local)) return 0;
  return static_cast<int>(local.tm_gmtoff / 60);
}

int64_t SystemTimeToLocalTime(int64_t systemTime) {
  return systemTime + LocalUtcOffsetMinutes(systemTime) * kTicksPerMinute;
}

int64_t LocalTimeToSystemTime(int64_t localTime) {
  const int64_t seconds = FloorSeconds(localTime - kUnixEpochAsFileTime);
  const int64_t fraction = localTime - kUnixEpochAsFileTime - seconds * kTicksPerSecond;
  const time_t asUtc = static_cast<time_t>(seconds);
  tm fields{};
  if (!gmtime_r(&asUtc, &fields)) return localTime;
  fields.tm_isdst = -1;
  time_t utc;
  {
    std::lock_guard lock(g_zoneMutex);
    utc = mktime(&fields);
  }
  if (utc == static_cast<time_t>(-1)) return localTime;
  return FromUnixTime(utc) + fraction;
}

void SetTimeZoneForTests(const char* posixTz) {
  std::lock_guard lock(g_zoneMutex);
  if (!g_zoneOverridden) {
    const char* current = std::getenv("TZ");
    g_machineTz = current ? std::optional<std::string>(current) : std::nullopt;
  }
  if (posixTz) {
    setenv("TZ", posixTz, 1);
    g_zoneOverridden = true;
  } else {
    if (g_machineTz) {
      setenv("TZ", g_machineTz->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    g_zoneOverridden = false;
  }
  tzset();
}

// ---- Conversions -----------------------------------------------------------------------------

bool TimeToFields(int64_t time, TIME_FIELDS* fields) {
  const auto c = Split(time);
  if (!c) return false;
  *fields = {static_cast<SHORT>(c->year),        static_cast<SHORT>(c->month),
             static_cast<SHORT>(c->day),         static_cast<SHORT>(c->hour),
             static_cast<SHORT>(c->minute),      static_cast<SHORT>(c->second),
             static_cast<SHORT>(c->millisecond), static_cast<SHORT>(c->weekday)};
  return true;
}

bool FieldsToTime(const TIME_FIELDS& f, int64_t* time) {
  return Store(Join(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.Milliseconds), time);
}

bool TimeToSystemTime(int64_t time, SYSTEMTIME* st) {
  const auto c = Split(time);
  if (!c) return false;
  *st = {static_cast<WORD>(c->year),   static_cast<WORD>(c->month),      static_cast<WORD>(c->weekday),
         static_cast<WORD>(c->day),    static_cast<WORD>(c->hour),       static_cast<WORD>(c->minute),
         static_cast<WORD>(c->second), static_cast<WORD>(c->millisecond)};
  return true;
}

bool SystemTimeToTime(const SYSTEMTIME& st, int64_t* time) {
  return Store(Join(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds),
               time);
}

FILETIME ToFileTime(int64_t time) {
  const auto u = static_cast<uint64_t>(time);
  return {static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
}

int64_t FromFileTime(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

int64_t FromUnixTime(int64_t seconds, int64_t nanoseconds) {
  return kUnixEpochAsFileTime + seconds * kTicksPerSecond + nanoseconds / 100;
}

int64_t ToUnixSeconds(int64_t time) { return FloorSeconds(time - kUnixEpochAsFileTime); }

bool TimeToDosDateTime(int64_t time, WORD* dosDate, WORD* dosTime) {
  const auto c = Split(time);
  if (!c || c->year < 1980 || c->year > 2107) return false;
  *dosDate = static_cast<WORD>(((c->year - 1980) << 9) | (c->month << 5) | c->day);
  *dosTime = static_cast<WORD>((c->hour << 11) | (c->minute << 5) | (c->second / 2));
  return true;
}

bool DosDateTimeToTime(WORD dosDate, WORD dosTime, int64_t* time) {
  return Store(Join(1980 + (dosDate >> 9), (dosDate >> 5) & 0xF, dosDate & 0x1F, dosTime >> 11,
                    (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2, 0),
               time);
}

}  // namespace jov
