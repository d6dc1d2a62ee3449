// The parser of an FTP folder listing (see FTPList.h).
#include "FTPList.h"

#include <QLocale>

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

QDateTime parseDate(const QString& text, std::initializer_list<const char*> formats) {
  const QLocale c = QLocale::c();
  for (const char* format : formats) {
    const QDateTime value = c.toDateTime(text, QString::fromLatin1(format));
    if (value.isValid()) return value;
  }
  return {};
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
    const QString monthDay = group(match, 5).simplified();
    const QString time = group(match, 6);
    const auto dated = [&](int year) {
      return parseDate(QStringLiteral("%1 %2 %3").arg(year).arg(monthDay, time).simplified(),
                       {"yyyy MMM dd hh:mm", "yyyy MMM d hh:mm"});
    };
    modified = dated(today.year());
    if (!modified.isValid() || modified.date().month() >= today.month() + 2) modified = dated(today.year() - 1);
  } else if (boost::regex_match(text, match, kUnixYear)) {
    permissions = group(match, 1);
    name = group(match, 6);
    if (!sizeOf(group(match, 4), size)) return false;
    modified = parseDate(group(match, 5).simplified(), {"MMM dd yyyy", "MMM d yyyy"});
  } else if (boost::regex_search(text, match, kDosSize) || boost::regex_search(text, match, kDosAny)) {
    name = group(match, 4);
    const QString third = group(match, 3);
    if (match.size() > 3 && !third.isEmpty() && std::all_of(third.begin(), third.end(), [](QChar c) { return c.isDigit(); })) {
      if (!sizeOf(third, size)) return false;
    } else {
      folder = third == QStringLiteral("<DIR>");
    }
    modified = parseDate(QStringLiteral("%1 %2").arg(group(match, 1), group(match, 2)).simplified(), {"MM-dd-yy hh:mmAP"});
    if (modified.isValid() && modified.date().year() <= 1970) modified = modified.addYears(100);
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
