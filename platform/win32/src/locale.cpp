#include "win32/locale.h"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct DatePictures {
  std::string_view locale;  // language_territory, or language alone
  std::u16string_view shortDate;
  std::u16string_view longDate;
};

// The short and long date pictures of the locales, territories before their language alone.
constexpr std::array kPictures{
    DatePictures{"en_US", u"M/d/yyyy", u"dddd, MMMM d, yyyy"},
    DatePictures{"en_GB", u"dd/MM/yyyy", u"dd MMMM yyyy"},
    DatePictures{"en_AU", u"d/MM/yyyy", u"dddd, d MMMM yyyy"},
    DatePictures{"en_CA", u"yyyy-MM-dd", u"MMMM d, yyyy"},
    DatePictures{"zh_TW", u"yyyy/M/d", u"yyyy'年'M'月'd'日'"},
    DatePictures{"zh_HK", u"d/M/yyyy", u"yyyy'年'M'月'd'日'"},
    DatePictures{"fr_CA", u"yyyy-MM-dd", u"d MMMM yyyy"},
    DatePictures{"pt_BR", u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy"},
    DatePictures{"en", u"M/d/yyyy", u"dddd, MMMM d, yyyy"},
    DatePictures{"ja", u"yyyy/MM/dd", u"yyyy'年'M'月'd'日'"},
    DatePictures{"zh", u"yyyy/M/d", u"yyyy'年'M'月'd'日'"},
    DatePictures{"ko", u"yyyy-MM-dd", u"yyyy'년' M'월' d'일' dddd"},
    DatePictures{"de", u"dd.MM.yyyy", u"dddd, d. MMMM yyyy"},
    DatePictures{"fr", u"dd/MM/yyyy", u"dddd d MMMM yyyy"},
    DatePictures{"es", u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy"},
    DatePictures{"it", u"dd/MM/yyyy", u"dddd d MMMM yyyy"},
    DatePictures{"nl", u"d-M-yyyy", u"dddd d MMMM yyyy"},
    DatePictures{"pt", u"dd/MM/yyyy", u"dddd, d' de 'MMMM' de 'yyyy"},
    DatePictures{"ru", u"dd.MM.yyyy", u"d MMMM yyyy 'г.'"},
    DatePictures{"pl", u"dd.MM.yyyy", u"d MMMM yyyy"},
    DatePictures{"sv", u"yyyy-MM-dd", u"'den 'd MMMM yyyy"},
};

constexpr std::array<std::u16string_view, 7> kDays{u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                   u"Thursday", u"Friday", u"Saturday"};
constexpr std::array<std::u16string_view, 12> kMonths{u"January", u"February", u"March",     u"April",
                                                       u"May",     u"June",     u"July",      u"August",
                                                       u"September", u"October", u"November", u"December"};

const DatePictures& UserPictures() {
  std::string_view name;
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@"));
  const std::string_view language = name.substr(0, name.find('_'));
  for (const DatePictures& entry : kPictures)
    if (entry.locale == name) return entry;
  for (const DatePictures& entry : kPictures)
    if (entry.locale == language) return entry;
  return kPictures.front();
}

void Number(std::u16string& out, int value, int digits) {
  std::u16string text;
  do {
    text.insert(text.begin(), char16_t(u'0' + value % 10));
    value /= 10;
  } while (value);
  if (int(text.size()) < digits) text.insert(0, size_t(digits) - text.size(), u'0');
  out += text;
}

std::u16string Format(std::u16string_view picture, const SYSTEMTIME& date) {
  std::u16string out;
  for (size_t i = 0; i < picture.size();) {
    const char16_t c = picture[i];
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    if (c == u'\'' && run >= 2) {
      out += u'\'';  // two quotes in a row stand for one
      i += 2;
      continue;
    }
    if (c == u'\'') {
      // Quoted text; two quotes in a row inside stand for one.
      size_t j = i + 1;
      for (; j < picture.size(); ++j) {
        if (picture[j] != u'\'') {
          out += picture[j];
        } else if (j + 1 < picture.size() && picture[j + 1] == u'\'') {
          out += u'\'';
          ++j;
        } else {
          break;
        }
      }
      i = j + 1;
      continue;
    }
    switch (c) {
      case u'd':
        if (run <= 2) Number(out, date.wDay, int(run));
        else out += run == 3 ? kDays[date.wDayOfWeek].substr(0, 3) : kDays[date.wDayOfWeek];
        break;
      case u'M':
        if (run <= 2) Number(out, date.wMonth, int(run));
        else out += run == 3 ? kMonths[date.wMonth - 1].substr(0, 3) : kMonths[date.wMonth - 1];
        break;
      case u'y':
        if (run <= 2) Number(out, date.wYear % 100, int(run));
        else Number(out, date.wYear, 4);
        break;
      case u'g': out += u"A.D."; break;
      default: out.append(run, c);
    }
    i += run;
  }
  return out;
}

}  // namespace

int GetDateFormatW(LCID, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR out, int size) {
  if (flags & ~(DATE_SHORTDATE | DATE_LONGDATE) || flags == (DATE_SHORTDATE | DATE_LONGDATE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (size < 0 || (size > 0 && !out) || (format && flags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The day of the week follows from the date; a date that does not exist is refused.
  int64_t time = 0;
  SYSTEMTIME day{};
  if (date) {
    SYSTEMTIME midnight{date->wYear, date->wMonth, 0, date->wDay, 0, 0, 0, 0};
    if (!jov::SystemTimeToTime(midnight, &time)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else {
    time = jov::Clock::LocalTime();
  }
  jov::TimeToSystemTime(time, &day);
  const DatePictures& pictures = UserPictures();
  const std::u16string text =
      Format(format ? std::u16string_view(format) : (flags & DATE_LONGDATE) ? pictures.longDate : pictures.shortDate, day);
  const int needed = int(text.size()) + 1;
  if (size == 0) return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = u'\0';
  return needed;
}
