// Log file names, the choice of the file that takes the next line, pruning, and the header line of a
// new file. The folder operations run under the manager's cross-process lock; none of them lets a
// file-system error escape: an unreadable folder lists as empty, a failed deletion is skipped.
#include <sys/utsname.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

#include "base/dos_path.h"
#include "base/text.h"
#include "base/time.h"
#include "logger/log_file_manager.h"

namespace DRULLogger {
namespace {

constexpr std::u16string_view kExtension = u".log";
constexpr size_t kDateChars = 8;
constexpr uint64_t kFourGiB = 0x100000000ull;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A component without its trailing dots and blanks ("Program Files." is "Program Files"), unless it
// is made of dots only.
std::u16string_view trimComponent(std::u16string_view component) {
  if (component.find_first_not_of(u'.') == std::u16string_view::npos) return component;
  while (!component.empty() && (component.back() == u'.' || component.back() == u' ')) {
    component.remove_suffix(1);
  }
  return component;
}

}  // namespace

bool isAllDigits(std::u16string_view text) {
  for (char16_t c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

std::u16string logDateText(int64_t localTime) {
  TIME_FIELDS t{};
  jov::TimeToFields(localTime, &t);
  return jov::Format(u"%hu%02hu%02hu", t.Year, t.Month, t.Day);
}

LogFileName::LogFileName(std::u16string_view prefix, int64_t localTime, int32_t index)
    : date(logDateText(localTime)), index(index), valid(true) {
  name.assign(prefix);
  name += date;
  if (index != 0) name += jov::Format(u"_%d", index);
  name += kExtension;
}

LogFileName LogFileName::fromPath(std::u16string_view prefix, std::u16string_view path) {
  LogFileName record;
  const size_t slash = path.find_last_of(u"\\/");
  record.name.assign(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
  record.valid = parse(prefix, record.name, &record.date, &record.index);
  return record;
}

bool LogFileName::parse(std::u16string_view prefix, std::u16string_view name, std::u16string* date,
                        int32_t* index) {
  const size_t minimum = prefix.size() + kDateChars + kExtension.size();
  if (name.size() < minimum || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - kExtension.size()) != kExtension) {
    return false;
  }
  const std::u16string_view digits = name.substr(prefix.size(), kDateChars);
  if (!isAllDigits(digits)) return false;
  date->assign(digits);
  *index = 0;
  if (name.size() == minimum) return true;
  // The character after the date ("_" in the names this library makes) is not examined.
  const std::u16string_view number =
      name.substr(prefix.size() + kDateChars + 1, name.size() - minimum - 1);
  if (number.empty() || number[0] == u'0' || number == u"1" || !isAllDigits(number)) return false;
  int64_t value = 0;
  for (char16_t c : number) {
    value = value * 10 + (c - u'0');
    // An index must leave room for the next file's index.
    if (value >= INT32_MAX) return false;
  }
  *index = static_cast<int32_t>(value);
  return true;
}

bool LogFileName::operator<(const LogFileName& other) const {
  if (date != other.date) return date < other.date;
  return index < other.index;
}

std::filesystem::path hostPath(std::u16string_view windowsPath) {
  // Windows drops the trailing dots and blanks of each component of a drive path.
  std::u16string trimmed;
  for (size_t start = 0; start <= windowsPath.size();) {
    const size_t end = std::min(windowsPath.find(u'\\', start), windowsPath.size());
    trimmed += trimComponent(windowsPath.substr(start, end - start));
    if (end < windowsPath.size()) trimmed.push_back(u'\\');
    start = end + 1;
  }
  std::filesystem::path host;
  switch (jov::DosPathToHost(trimmed, &host)) {
    case jov::DosPathResult::Ok:
      // Keep the trailing separator of a folder text.
      return trimmed.ends_with(u'\\') ? host / "" : host;
    case jov::DosPathResult::NotADrivePath: {
      // A relative path (".\log\") or a path of the host.
      std::u16string text(windowsPath);
      for (char16_t& c : text) {
        if (c == u'\\') c = u'/';
      }
      return jov::Utf16ToUtf8(text);
    }
    default:
      return {};
  }
}

bool LogFileManager::fileExists(const std::filesystem::path& path) const {
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  return exists || ec;
}

bool LogFileManager::fileSize(const std::filesystem::path& path, uint64_t* size) const {
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return false;
  *size = bytes;
  return true;
}

bool LogFileManager::canAppend(const std::filesystem::path& path) const {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return true;
  uint64_t size = 0;
  return fileSize(path, &size) && withinLimit(size);
}

// A file of this size still takes lines (so a file may pass the limit by one line).
bool LogFileManager::withinLimit(uint64_t size) const { return size < kFourGiB && size <= MaxLogFileSize_; }

std::set<LogFileName> LogFileManager::listLogFiles() const {
  std::set<LogFileName> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(hostFolder_, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    LogFileName record = LogFileName::fromPath(filePrefix_, jov::Utf8ToUtf16(it->path().filename().string()));
    if (record.valid) files.insert(std::move(record));
  }
  return files;
}

LogFileName LogFileManager::selectLogFile(int64_t localTime) const {
  const LogFileName first(filePrefix_, localTime, 0);
  int32_t highest = 0;
  for (const LogFileName& file : listLogFiles()) {
    if (file.date == first.date && file.index > highest) highest = file.index;
  }
  LogFileName candidate = highest != 0 ? LogFileName(filePrefix_, localTime, highest) : first;
  if (canAppend(pathOf(candidate.name))) return candidate;
  return LogFileName(filePrefix_, localTime, highest != 0 ? highest + 1 : 2);
}

void LogFileManager::deleteOldLogFiles() const {
  const std::set<LogFileName> files = listLogFiles();
  if (files.size() <= MaxLogFileNum_) return;
  size_t surplus = files.size() - MaxLogFileNum_;
  for (auto it = files.begin(); surplus > 0; ++it, --surplus) {
    std::error_code ec;
    std::filesystem::remove(pathOf(it->name), ec);
  }
}

std::u16string LogFileManager::makeFileHeader(int64_t localTime) const {
  TIME_FIELDS t{};
  jov::TimeToFields(localTime, &t);
  std::u16string header = jov::Format(u"#Date=%hu/%02hu/%02hu", t.Year, t.Month, t.Day);
  header += u", Source=" + sourceName_ + u", Version=" + version_;
  if (programKind_ == ProgramService) {
    const int east = jov::LocalUtcOffsetMinutes(jov::Clock::SystemTime());
    const unsigned minutes = static_cast<unsigned>(east < 0 ? -east : east);
    header += jov::Format(u", UTC%c%lu:%02lu, ", east >= 0 ? u'+' : u'-', minutes / 60, minutes % 60);
    header += getOSVersionString();
  }
  return header;
}

// The operating system's name with its kernel version and word size, e.g. "Debian GNU/Linux 12
// (bookworm) build 0 64-bit". Without a name: "Version 6.1  build 0 64-bit" from the kernel release.
// A description with a name is kept for the rest of the process.
bool queryOSCaption(std::u16string* caption) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text)) {
      if (text.rfind("PRETTY_NAME=", 0) != 0) continue;
      text.erase(0, 12);
      if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
      }
      *caption = jov::Utf8ToUtf16(text);
      return !caption->empty();
    }
  }
  return false;
}

std::u16string getOSVersionString() {
  static std::mutex mutex;
  static std::u16string cache;
  std::lock_guard lock(mutex);
  if (!cache.empty()) return cache;

  utsname host{};
  uname(&host);
  unsigned major = 0, minor = 0, build = 0;
  std::sscanf(host.release, "%u.%u.%u", &major, &minor, &build);
  std::u16string caption;
  queryOSCaption(&caption);
  std::u16string description =
      caption.empty() ? jov::Format(u"Version %u.%u %ls", major, minor, u"") : caption;
  description += jov::Format(u" build %u", build);
  const std::string_view machine(host.machine);
  if (machine == "x86_64") {
    description += u" 64-bit";
  } else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
    description += u" 32-bit";
  }
  if (!caption.empty()) cache = description.substr(0, 256);
  return description;
}

}  // namespace DRULLogger
