// Dates in the user's locale: the short and long dates by the environment's locale, pictures of the
// caller's, the size query and the errors.
#include "win32/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

class LocaleEnv {
 public:
  explicit LocaleEnv(const char* lang) {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? value : "";
      unsetenv(name);
    }
    setenv("LANG", lang, 1);
  }
  ~LocaleEnv() {
    for (const auto& [name, value] : saved_) {
      if (value.empty()) unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

std::u16string Date(DWORD flags, const SYSTEMTIME& day, LPCWSTR picture = nullptr) {
  WCHAR out[80] = {};
  const int n = GetDateFormatW(LOCALE_USER_DEFAULT, flags, &day, picture, out, 80);
  EXPECT_EQ(n, int(std::u16string(out).size()) + (n ? 1 : 0));
  return out;
}

constexpr SYSTEMTIME kDay{2026, 3, 0, 7, 15, 30, 0, 0};  // a Saturday

}  // namespace

TEST(GetDateFormat, ShortAndLongDateOfTheUsersLocale) {
  struct Case {
    const char* lang;
    std::u16string shortDate, longDate;
  } cases[] = {
      {"en_US.UTF-8", u"3/7/2026", u"Saturday, March 7, 2026"},
      {"ja_JP.UTF-8", u"2026/03/07", u"2026年3月7日"},
      {"de_DE.UTF-8", u"07.03.2026", u"Saturday, 7. March 2026"},
      {"en_GB.UTF-8", u"07/03/2026", u"07 March 2026"},
      {"C.UTF-8", u"3/7/2026", u"Saturday, March 7, 2026"},  // an unknown locale: English (United States)
  };
  for (const Case& c : cases) {
    LocaleEnv env(c.lang);
    EXPECT_EQ(Date(DATE_SHORTDATE, kDay), c.shortDate) << c.lang;
    EXPECT_EQ(Date(DATE_LONGDATE, kDay), c.longDate) << c.lang;
  }
}

TEST(GetDateFormat, PicturesOfTheCaller) {
  EXPECT_EQ(Date(0, kDay, u"ddd dd MMM yy"), u"Sat 07 Mar 26");
  EXPECT_EQ(Date(0, kDay, u"'Day' d 'of' M, yyyy g"), u"Day 7 of 3, 2026 A.D.");
  EXPECT_EQ(Date(0, kDay, u"d''M"), u"7'3");
}

TEST(GetDateFormat, SizesAndErrors) {
  LocaleEnv env("en_US.UTF-8");
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &kDay, nullptr, nullptr, 0), 9);
  WCHAR small[8];
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &kDay, nullptr, small, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  WCHAR out[40];
  const SYSTEMTIME bad{2026, 2, 0, 30, 0, 0, 0, 0};
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &bad, nullptr, out, 40), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &kDay, u"d", out, 40), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &kDay, nullptr, out, 40), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // Without a date, today's.
  EXPECT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, out, 40), 8);
}
