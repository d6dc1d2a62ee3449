// The product log reader: the daily files of the programs' logger and of the drivers' error log,
// their dates from the file names ("<NAME>_YYYYMMDD.log", a second file of a day "_2", "_3"...), and
// their lines "[L] [hh:mm:ss:mmm.uuu] text" filtered by level letter.
#include "LogReader.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cwctype>

#include "Util.h"
#include "base/text.h"
#include "win32/windows.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"LogReader";
constexpr DWORD kReadBytes = 4096;

// The reader made by the last date listing; the message reads hold their own reference.
std::shared_ptr<LogReader> g_currentReader;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The unsigned decimal number at `at` (blanks before it skipped); false without a digit.
bool scanNumber(const std::u16string& text, size_t& at, unsigned long& value) {
  while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at]))) ++at;
  if (at >= text.size() || !isDigit(text[at])) return false;
  value = 0;
  while (at < text.size() && isDigit(text[at])) {
    value = value * 10 + static_cast<unsigned long>(text[at++] - u'0');
    if (value > 0xFFFFFFFFul) return false;
  }
  return true;
}

bool expect(const std::u16string& text, size_t& at, char16_t c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

void skipBlanks(const std::u16string& text, size_t& at) {
  while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at]))) ++at;
}

// The whole text as an unsigned decimal number.
bool wholeNumber(const std::u16string& text, unsigned long& value) {
  size_t at = 0;
  return scanNumber(text, at, value) && at == text.size();
}

}  // namespace

LogTypeFile::LogTypeFile(std::u16string folder, std::u16string pattern, std::vector<std::u16string> levels)
    : m_folder(std::move(folder)), m_pattern(std::move(pattern)), m_levels(std::move(levels)) {
  if (!m_folder.empty() && m_folder.back() != u'\\') m_folder += u'\\';
}

void LogTypeFile::getLogDateList(std::set<boost::gregorian::date>& dates) {
  m_files.clear();
  std::vector<std::u16string> paths;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((m_folder + m_pattern).c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      paths.push_back(m_folder + data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  for (const std::u16string& path : paths) {
    const size_t slash = path.find_last_of(u'\\');
    std::u16string stem = path.substr(slash == std::u16string::npos ? 0 : slash + 1);
    if (const size_t dot = stem.find_last_of(u'.'); dot != std::u16string::npos) stem.resize(dot);
    const size_t first = stem.find(u'_');
    if (first == std::u16string::npos) continue;
    const size_t second = stem.find(u'_', first + 1);
    const std::u16string dateText =
        stem.substr(first + 1, second == std::u16string::npos ? std::u16string::npos : second - first - 1);
    if (dateText.size() != 8) continue;
    if (second != std::u16string::npos) {
      unsigned long suffix = 0;
      if (!wholeNumber(stem.substr(second + 1), suffix) || suffix < 2) continue;
    }
    // Year, month and day as "%4u%2u%2u" reads them.
    const auto part = [&](size_t from, size_t length, unsigned long& value) {
      const std::u16string text = dateText.substr(from, length);
      size_t at = 0;
      return scanNumber(text, at, value);
    };
    unsigned long year = 0, month = 0, day = 0;
    if (!part(0, 4, year) || !part(4, 2, month) || !part(6, 2, day)) continue;
    // The calendar refuses an impossible date with its range error.
    const boost::gregorian::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                      static_cast<unsigned short>(day));
    dates.insert(date);
    m_files.emplace_back(path, date);
  }
}

bool LogTypeFile::getLogMessage(YQEUtility::LogHandler* handler, const boost::gregorian::date& date,
                                const std::u16string& levels) {
  m_pHandler = handler;
  m_date = date;
  m_levels.clear();
  for (char16_t c : levels) m_levels.emplace_back(1, c);
  for (const auto& [path, fileDate] : m_files) {
    if (fileDate == date) parseLogFile(path, [this](const std::u16string& line) { parseLine(line); });
  }
  return true;
}

void LogTypeFile::parseLine(const std::u16string& line) {
  size_t at = 0;
  unsigned long h = 0, mi = 0, sec = 0, ms = 0, fraction = 0;
  if (!expect(line, at, u'[') || at >= line.size()) return;
  const char16_t letter = line[at++];
  if (!expect(line, at, u']')) return;
  skipBlanks(line, at);
  if (!expect(line, at, u'[') || !scanNumber(line, at, h) || !expect(line, at, u':') ||
      !scanNumber(line, at, mi) || !expect(line, at, u':') || !scanNumber(line, at, sec) ||
      !expect(line, at, u':') || !scanNumber(line, at, ms) || !expect(line, at, u'.') ||
      !scanNumber(line, at, fraction) || !expect(line, at, u']')) {
    return;
  }
  skipBlanks(line, at);
  const std::u16string level(1, letter);
  bool wanted = false;
  for (const std::u16string& l : m_levels) wanted = wanted || l == level;
  if (!wanted || !m_pHandler) return;
  using namespace boost::posix_time;
  const ptime time = ptime(m_date) + hours(static_cast<long>(h)) + minutes(static_cast<long>(mi)) +
                     seconds(static_cast<long>(sec)) +
                     microseconds(static_cast<int64_t>(ms) * 1000 + static_cast<int64_t>(fraction));
  m_pHandler->notifyLogMessage(level, time, line.substr(at));
}

bool parseLogFile(const std::u16string& path, const std::function<void(const std::u16string&)>& line) {
  // Shared with the programs that are still writing the file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    UTIL_LOG(kLogInfo, u"parseLogFile", u"logfile(%ls) _wfsopen (rt, ccs=UTF-8) error errno=%d", path.c_str(),
             static_cast<int>(GetLastError()));
    return false;
  }
  std::string pending;
  std::vector<char> buffer(kReadBytes);
  DWORD got = 0;
  while (ReadFile(file, buffer.data(), kReadBytes, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i) {
      if (buffer[i] != '\n') {
        pending.push_back(buffer[i]);
        continue;
      }
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      line(jov::Utf8ToUtf16(pending));
      pending.clear();
    }
  }
  CloseHandle(file);
  return true;
}

LogReader::LogReader(const std::vector<std::u16string>& levels, const std::vector<YQEUtility::LogTypeInfo>& types) {
  for (const YQEUtility::LogTypeInfo& type : types) {
    if (type.logFileType != 0) {
      UTIL_LOG(kLogInfo, u"LogReader::LogReader", u"invalid logFileType=%u error", type.logFileType);
      UTIL_THROW(UTIL_RESULT_LOG_FILE_TYPE, u"LogReader::LogReader");
    }
    m_readers.push_back(std::make_unique<LogTypeFile>(type.folder, type.pattern, levels));
  }
}

void LogReader::getLogDateList(std::set<boost::gregorian::date>& dates) {
  dates.clear();
  for (auto& reader : m_readers) reader->getLogDateList(dates);
}

void LogReader::getLogMessage(const boost::gregorian::date& date, const std::u16string& levels,
                              YQEUtility::LogHandler* handler) {
  for (auto& reader : m_readers) reader->getLogMessage(handler, date, levels);
}

uint32_t getLogDateList(const std::vector<std::u16string>& levels, const std::vector<YQEUtility::LogTypeInfo>& types,
                        std::set<boost::gregorian::date>& dates) {
  g_currentReader = std::make_shared<LogReader>(levels, types);
  const std::shared_ptr<LogReader> reader = g_currentReader;
  reader->getLogDateList(dates);
  return 0;
}

uint32_t getLogMessage(const boost::gregorian::date& date, const std::u16string& levels,
                       YQEUtility::LogHandler* handler) {
  const std::shared_ptr<LogReader> reader = g_currentReader;
  if (!reader) {
    UTIL_LOG(kLogInfo, u"YqeUtilityLib::YQEUtilityImpl::getLogMessage",
             u"not called getLogDateList before getLogMessage");
    UTIL_THROW(UTIL_RESULT_LOG_NO_DATE_LIST, u"YqeUtilityLib::YQEUtilityImpl::getLogMessage");
  }
  reader->getLogMessage(date, levels, handler);
  return 0;
}

}  // namespace YqeUtilityLib
