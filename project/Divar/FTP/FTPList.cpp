// The parser of an FTP folder listing (see FTPList.h).
#include "FTPList.h"


#include <algorithm>

#include <boost/regex.hpp>

#include "FtpAccess.h"
#include "FtpLog.h"

namespace {

constexpr char16_t kLogSource[] = u"FTPList";

// The line forms: Unix with a time of day, Unix with a year, and two DOS forms (a size, or any
// third field such as "<DIR>"). The name is the last group; it ends before the first ":".
const boost::regex kUnixTime(R"(^([a-zA-Z\-]{10,10})\s+\d+\s+(\S*)\s+(\S*)\s+(\d+)\s+(\S+\s+\S+)\s+(\d{2}:\d{2})\s+([^:\r\n]+))");
const boost::regex kUnixYear(R"(^([a-zA-Z\-]{10,10})\s+\d+\s+(\S*)\s+(\S*)\s+(\d+)\s+(\S+\s+\S+\s+\S+)\s+([^:\r\n]+))");
const boost::regex kDosSize(R"(^(\d{2}-\d{2}-\d{2})\s+(\d{2}:\d{2}[A|P|a|p][M|m])\s+(\d+)\s+([^:\r\n]+))");
const boost::regex kDosAny(R"(^(\d{2}-\d{2}-\d{2})\s+(\d{2}:\d{2}[A|P|a|p][M|m])\s+(\S+)\s+([^:\r\n]+))");

QString group(const boost::smatch& match, int index) { return QString::fromUtf8(match[index].str()); }

// Dates are read field by field in the C locale's terms (English month abbreviations, any case):
// one local date-time is made per line, as the local-time conversion is the costly part.
int monthOf(QStringView name) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() != 3) return 0;
  for (int i = 0; i < 12; ++i) {
    if (name.compare(QLatin1String(kMonths[i]), Qt::CaseInsensitive) == 0) return i + 1;
  }
  return 0;
}

// A number of minDigits to maxDigits decimal digits; -1 otherwise.
int number(QStringView text, int minDigits, int maxDigits) {
  if (text.size() < minDigits || text.size() > maxDigits) return -1;
  int value = 0;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

QDateTime localDateTime(int year, int month, int day, int hour = 0, int minute = 0) {
  const QDate date(year, month, day);
  const QTime time(hour, minute);
  if (!date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time);
}

// "Nov 5" and "12:34", without a year: this year, unless the month is two or more after this
// month (or the day does not exist this year), then last year.
QDateTime unixDateWithTime(const QString& monthDay, const QString& time, const QDate& today) {
  const QList<QStringView> parts = QStringView(monthDay).split(u' ', Qt::SkipEmptyParts);
  if (parts.size() != 2) return {};
  const int month = monthOf(parts[0]);
  const int day = number(parts[1], 1, 2);
  const int hour = number(QStringView(time).left(2), 2, 2);
  const int minute = number(QStringView(time).mid(3), 2, 2);
  const bool thisYear = QDate(today.year(), month, day).isValid() && month < today.month() + 2;
  return localDateTime(thisYear ? today.year() : today.year() - 1, month, day, hour, minute);
}

// "Mar 1 2019".
QDateTime unixDateWithYear(const QString& date) {
  const QList<QStringView> parts = QStringView(date).split(u' ', Qt::SkipEmptyParts);
  if (parts.size() != 3) return {};
  return localDateTime(number(parts[2], 4, 4), monthOf(parts[0]), number(parts[1], 1, 2));
}

// "01-05-24" and "09:15AM": two-digit years up to 70 are 2000 to 2070, the others 1971 to 1999.
QDateTime dosDate(const QString& date, const QString& time) {
  const int month = number(QStringView(date).left(2), 2, 2);
  const int day = number(QStringView(date).mid(3, 2), 2, 2);
  int year = 1900 + number(QStringView(date).mid(6, 2), 2, 2);
  if (year <= 1970) year += 100;
  int hour = number(QStringView(time).left(2), 2, 2);
  const int minute = number(QStringView(time).mid(3, 2), 2, 2);
  const QStringView half = QStringView(time).mid(5);
  const bool pm = half.compare(QLatin1String("pm"), Qt::CaseInsensitive) == 0;
  if ((!pm && half.compare(QLatin1String("am"), Qt::CaseInsensitive) != 0) || hour < 1 || hour > 12) return {};
  hour = hour % 12 + (pm ? 12 : 0);
  return localDateTime(year, month, day, hour, minute);
}

bool sizeOf(const QString& text, int64_t& size) {
  bool ok = false;
  size = text.toLongLong(&ok, 10);
  return ok;
}

// A name that, joined to the listed folder, would name anything but an entry of that folder.
bool escapesFolder(const QString& name) {
  return name == QStringLiteral(".") || name == QStringLiteral("..") || name.trimmed().isEmpty() ||
         name.contains(u'/') || name.contains(u'\\');
}

}  // namespace

FTPList::FTPList(const QString& hostName, const QString& folder, QList<FtpFileInfo>* output,
                 std::shared_ptr<JOVUtil::Lock> completion)
    : m_hostName(hostName), m_folder(folder), m_output(output) {
  m_thread = boost::thread([this, completion] { parseThread(completion); });
}

FTPList::~FTPList() {
  transferFinished();
  if (m_thread.joinable()) m_thread.join();
}

void FTPList::listLine(const QString& line) {
  {
    std::lock_guard guard(m_lineMutex);
    m_lines.append(line);
  }
  m_lineCond.notify_all();
}

void FTPList::transferFinished() {
  {
    std::lock_guard guard(m_lineMutex);
    m_finished = true;
  }
  m_lineCond.notify_all();
}

void FTPList::cancel() {
  {
    std::lock_guard guard(m_lineMutex);
    m_cancelled = true;
  }
  transferFinished();
}

void FTPList::deliver(const QString& line) {
  FtpFileInfo info(m_hostName, m_folder);
  if (!parseLine(line, info)) return;
  if (m_output) {
    // The requester is blocked on the completion lock until the parse is done.
    m_output->append(info);
    return;
  }
  {
    std::lock_guard guard(m_entryMutex);
    m_entries.append(info);
  }
  m_entryCond.notify_all();
}

void FTPList::parseThread(std::shared_ptr<JOVUtil::Lock> completion) {
  for (;;) {
    QString line;
    {
      std::unique_lock guard(m_lineMutex);
      m_lineCond.wait(guard, [this] { return m_cancelled || m_finished || !m_lines.isEmpty(); });
      if (m_cancelled || m_finished) break;
      line = m_lines.takeFirst();
    }
    deliver(line);
  }
  // The transfer has ended: nobody adds lines any more.
  for (;;) {
    QString line;
    {
      std::lock_guard guard(m_lineMutex);
      if (m_cancelled || m_lines.isEmpty()) break;
      line = m_lines.takeFirst();
    }
    deliver(line);
  }
  {
    std::lock_guard guard(m_entryMutex);
    m_parseDone = true;
  }
  m_entryCond.notify_all();
  if (completion) completion->unlock();
}

bool FTPList::nextEntry(JOVUtil::Lock* callerLock, FtpFileInfo* out) {
  std::unique_lock guard(m_entryMutex);
  m_entryCond.wait(guard, [this] { return m_parseDone || !m_entries.isEmpty(); });
  const bool result = !m_entries.isEmpty();
  if (result && out) *out = m_entries.takeFirst();
  m_lastNext = result;
  if (callerLock) callerLock->unlock();
  return result;
}

bool FTPList::parseLine(const QString& line, FtpFileInfo& info, const QDate& today) {
  const std::string text = line.toStdString();
  boost::smatch match;
  QString name;
  bool folder = false;
  int64_t size = 0;
  QDateTime modified;
  QString permissions;

  if (boost::regex_search(text, match, kUnixTime)) {
    permissions = group(match, 1);
    name = group(match, 7);
    if (!sizeOf(group(match, 4), size)) return false;
    modified = unixDateWithTime(group(match, 5).simplified(), group(match, 6), today);
  } else if (boost::regex_match(text, match, kUnixYear)) {
    permissions = group(match, 1);
    name = group(match, 6);
    if (!sizeOf(group(match, 4), size)) return false;
    modified = unixDateWithYear(group(match, 5).simplified());
  } else if (boost::regex_search(text, match, kDosSize) || boost::regex_search(text, match, kDosAny)) {
    name = group(match, 4);
    const QString third = group(match, 3);
    if (match.size() > 3 && !third.isEmpty() && std::all_of(third.begin(), third.end(), [](QChar c) { return c.isDigit(); })) {
      if (!sizeOf(third, size)) return false;
    } else {
      folder = third == QStringLiteral("<DIR>");
    }
    modified = dosDate(group(match, 1), group(match, 2));
  } else {
    return false;
  }

  if (escapesFolder(name)) {
    FTP_LOG(u"FTPList::parseLine", QStringLiteral("A listing line naming no entry of the folder was left out: %1").arg(line));
    return false;
  }
  uint32_t attributes = 0;
  if (!permissions.isEmpty()) {
    if (permissions.front() == u'l') return false;  // symbolic links are not listed
    folder = permissions.front() == u'd';
    // The owner's write and execute places of the permission digits.
    const int owner = Valdorn::CFtpAccess::AttrStrToNumber(permissions.toStdWString()) >> 8;
    if (!(owner & 2)) attributes |= FtpFileInfo::kAttrReadOnly;
    if (owner & 1) attributes |= FtpFileInfo::kAttrExecute;
  }
  if (folder) attributes |= FtpFileInfo::kAttrFolder;
  info.name = name;
  info.dir = folder;
  info.fileSize = size;
  info.modified = modified;
  info.attributes = attributes;
  return true;
}
