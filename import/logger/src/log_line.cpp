// The text of one log line: level letter, time of day, process part, source position, function and
// message, made one physical line of at most 4096 characters. Built on the caller's thread, without
// the log lock.
#include <mutex>

#include "base/process_id.h"
#include "base/time.h"
#include "logger/logger.h"

namespace DRULLogger {
namespace {

std::mutex g_prefixMutex;
std::u16string g_processPrefix;  // replaces "PID:<pid> " when not empty

void appendDigits(std::u16string& out, unsigned value, int width) {
  char16_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(digits[--n]);
}

void appendNumber(std::u16string& out, int value) {
  if (value < 0) out.push_back(u'-');
  appendDigits(out, value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value), 1);
}

char16_t levelLetter(int level) {
  static constexpr char16_t kLetters[] = u"DIWE123";
  return level >= 1 && level <= 7 ? kLetters[level - 1] : u'?';
}

bool isWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

void setProcessPrefix(WCHAR driveLetter) {
  std::u16string prefix = u"[";
  prefix.push_back(driveLetter);
  prefix.push_back(u':');
  appendDigits(prefix, static_cast<unsigned>(jov::CurrentProcessId()), 8);
  prefix += u"] ";
  std::lock_guard lock(g_prefixMutex);
  g_processPrefix = std::move(prefix);
}

std::u16string formatLogPrefix(int64_t localTime, int level, const WCHAR* sourceFile,
                               const WCHAR* functionName, int line) {
  TIME_FIELDS t{};
  jov::TimeToFields(localTime, &t);
  std::u16string out;
  out.reserve(128);
  out += u"[";
  out.push_back(levelLetter(level));
  out += u"] [";
  appendDigits(out, static_cast<unsigned>(t.Hour), 2);
  out.push_back(u':');
  appendDigits(out, static_cast<unsigned>(t.Minute), 2);
  out.push_back(u':');
  appendDigits(out, static_cast<unsigned>(t.Second), 2);
  out.push_back(u':');
  appendDigits(out, static_cast<unsigned>(t.Milliseconds), 3);
  out += u".000] ";
  if (level < LogOperation || level > LogOperationError) {
    std::lock_guard lock(g_prefixMutex);
    if (!g_processPrefix.empty()) {
      out += g_processPrefix;
    } else {
      out += u"PID:";
      appendNumber(out, static_cast<int>(jov::CurrentProcessId()));
      out.push_back(u' ');
    }
  }
  if (sourceFile) {
    std::u16string_view source(sourceFile);
    const size_t slash = source.rfind(u'\\');
    out += slash == std::u16string_view::npos ? source : source.substr(slash + 1);
  }
  if (line != 0) {
    out.push_back(u':');
    appendNumber(out, line);
  }
  if (out.back() != u' ') out.push_back(u' ');
  if (functionName) {
    out += functionName;
    out += u"() ";
  }
  return out;
}

std::u16string makeLogLine(int64_t localTime, int level, const WCHAR* sourceFile,
                           const WCHAR* functionName, int line, const WCHAR* format,
                           const jov::FormatArg* args, size_t argCount) {
  std::u16string text = formatLogPrefix(localTime, level, sourceFile, functionName, line);
  if (text.size() > kMaxLineChars) {
    text.resize(kMaxLineChars);
  } else if (format) {
    text += jov::FormatArgs(std::u16string_view(format), args, argCount);
  }
  for (char16_t& c : text) {
    if (c == u'\r' || c == u'\n') c = u' ';
  }
  while (!text.empty() && isWhiteSpace(text.back())) text.pop_back();
  if (text.size() > kMaxLineChars) text.resize(kMaxLineChars);
  return text;
}

}  // namespace DRULLogger
