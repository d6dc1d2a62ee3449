#include "JOVEngineTypes.h"

#include <QCoreApplication>

#include <ctime>
#include <mutex>
#include <sstream>

#include "DivarLog.h"

namespace {

constexpr const char16_t* kSource = u"JOVEngineTypes";
// The line the Divar's logs have always shown for an entry without a path.
constexpr int kEmptyPathLine = 90;

// The part of a source path after its last backslash, else after its last slash.
std::string baseName(const char* path) {
  const std::string text = path ? path : "";
  size_t cut = text.find_last_of('\\');
  if (cut == std::string::npos) cut = text.find_last_of('/');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

template <size_t N>
const char* lookUp(const char* const (&table)[N], int32_t code) {
  return code >= 0 && static_cast<size_t>(code) < N ? table[code] : nullptr;
}

QString translated(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

constexpr const char* kJobStatusTexts[] = {"Registered", "Processing", "Suspended", "Finished", "Failed", "Canceled"};

constexpr const char* kJobGroupStatusTexts[] = {"Waiting", "Finished", "Partially finished", "Processing",
                                                "Failed",  "Canceled", "Suspended"};

constexpr const char* kJobManagerStatusTexts[] = {"NoExecutableJob", "Processing", "Suspended", "TransitionToSuspended",
                                                  "TransitionToProcessing"};

constexpr const char* kMediaShortTexts[] = {nullptr, "SL-WO", "DL-WO", "QL-WO", "SL-RE",
                                            "DL-RE", "TL-RE", "TL-WO", "TL-WO(G3)"};
constexpr const char* kMediaLongTexts[] = {nullptr,
                                           "Velarion 1 Write-Once  300GB",
                                           "Velarion 1 Write-Once  600GB",
                                           "Velarion 1 Write-Once 1500GB",
                                           "Velarion 1 Rewritable  300GB",
                                           "Velarion 1 Rewritable  600GB",
                                           "Velarion 1 Rewritable 1200GB",
                                           "Velarion 2 Write-Once 3300GB",
                                           "Velarion 3 Write-Once 5500GB"};

struct AddedInfoText {
  const char* log;
  const char* user;
};
constexpr AddedInfoText kAddedInfoTexts[] = {
    {"No file access rights to the transfer destination.",
     "Failed to complete the operation.\nCheck your access rights to the transfer destination. Then try again."},
    {"No file access rights to the transfer source.",
     "Failed to complete the operation.\nCheck your access rights to the transfer source. Then try again."},
    {"The transfer destination is write-protected.",
     "Failed to complete the operation:The transfer destination is write-protected.\nCheck to see it's writable, and try "
     "again."},
    {"The transfer destination is write-protected.",
     "Failed to complete the operation: The transfer destination is write-protected.\nUse Velarion Utility, and check "
     "write operations of media information. Then try again."},
    {"A file with the same name exists.", "Failed to complete the operation: A file with the same name exists."},
    {"A folder with the same name exists.", "Failed to complete the operation: A folder with the same name exists."},
    {"Reached the maximum number of files limit.",
     "Failed to complete the operation.\nReached the file number limit. Please use another cartridge."},
    {"No file in the transfer source.",
     "Failed to complete the operation. Some files are not found in the transfer source.\nAny change in the transfer "
     "source since the job group registration? Please check, and try again."},
    {"The transfer destination does not have enough free space.",
     "Failed to complete the operation.\nCheck if the destination has enough free space. Then try again."},
    {"The file name length exceeds the limit.",
     "Failed to complete the operation.\nThe file name is too long. Please make it shorter."},
    {"The folder name length exceeds the limit.",
     "Failed to complete the operation.\nThe folder name is too long. Please make it shorter."},
    {"Illegal characters are used in the file name.",
     "Failed to complete the operation.\nIllegal characters are found in some file names."},
    {"Illegal characters are used in the folder name.",
     "Failed to complete the operation.\nIllegal characters are found in some folder names."},
    {"Violates the file naming rules.", "Failed to complete the operation.\nFile names violating rules are found."},
    {"Violates the folder naming rules.", "Failed to complete the operation.\nFolder names violating rules are found."},
    {"Read-error occurred.", "Read error: Failed to complete the operation."},
    {"Read-error occurred.", "Read error: Failed to complete the operation.\nUse Velarion Utility, and restore the file."},
    {"The transfer destination is lost.",
     "Failed to complete the operation.  The transfer destination is not found.\nCheck the connection status of the "
     "transfer destination, and try again."},
    {"The transfer source is lost.",
     "Failed to complete the operation. The transfer source is not found.\nCheck the connection status of the transfer "
     "source, and try again."},
    {"Internal error occurred.", "Internal error: Failed to complete the operation."},
    {"Write-error occurred.", "Write error: Failed to complete the operation."},
    {"Another program is using Velarion Drive.",
     "Failed to complete the operation. Another program is using Velarion Drive."},
    {"The file is saved by overwiting the exising one having the same name.",
     "A file having the same name already exists. Overwrote the existing file."},
    {"The files have been saved under a different name in the existing file having the same name.",
     "Saved the file under a different name, because an existing file has the same name."},
    {"The new folder has been merged in the existing folder having the same name.",
     "Merged the folder with an existing one having the same name."},
};
constexpr int32_t kInternalErrorCode = 19;

}  // namespace

// ---- EngineException ------------------------------------------------------------------------------

std::string EngineException::makeMessage(const char* sourceFile, int line, const char* expression,
                                         const std::string& message) {
  std::ostringstream out;
  if (!message.empty()) out << " (" << (expression ? expression : "") << ":" << message << ")";
  out << " @" << baseName(sourceFile) << ":" << line;
  return out.str();
}

EngineException::EngineException(const char* sourceFile, int line, const char* expression, const std::string& message)
    : std::runtime_error(makeMessage(sourceFile, line, expression, message)) {}

// ---- JOVPath --------------------------------------------------------------------------------------

JOVPath::JOVPath(const std::u16string& path) : path_(path) {
  if (path_.empty()) throw EngineException(__FILE__, kEmptyPathLine, "! path.empty()", "path is null!");
}

void JOVPath::setSymLinkTarget(const std::u16string& raw, const std::u16string& resolved) {
  linkPath_ = raw;
  linkTarget_ = resolved;
}

void JOVPath::setShortcutTarget(const QString& raw, const QString& resolved) {
  auto native = [](QString text) { return text.replace(u'/', u'\\').toStdU16String(); };
  linkPath_ = native(raw);
  linkTarget_ = native(resolved);
}

// ---- JOVFileAttribute -----------------------------------------------------------------------------

bool JOVFileAttribute::fileTimeToLocal(uint64_t fileTime, QDateTime* out) {
  constexpr uint64_t kTicksPerSecond = 10000000;
  constexpr int64_t kUnixEpochSeconds = 11644473600;
  const time_t utc = static_cast<time_t>(static_cast<int64_t>(fileTime / kTicksPerSecond) - kUnixEpochSeconds);
  struct tm local {};
  if (!localtime_r(&utc, &local)) return false;
  time_t seconds = 0;
  if (local.tm_year >= 0) {
    // Back through the runtime's local-time conversion, daylight saving decided by it. A wall-clock
    // time that occurs once converts back to the same instant, so only one that the change back from
    // daylight saving repeats needs the conversion (which reads the time-zone file at every call).
    auto sameWallClock = [&](time_t other) {
      struct tm near {};
      return localtime_r(&other, &near) && near.tm_year == local.tm_year && near.tm_yday == local.tm_yday &&
             near.tm_hour == local.tm_hour && near.tm_min == local.tm_min && near.tm_sec == local.tm_sec;
    };
    seconds = utc;
    bool repeated = false;
    for (const time_t shift : {1800, 3600, 7200}) repeated = repeated || sameWallClock(utc - shift) || sameWallClock(utc + shift);
    if (repeated) {
      local.tm_isdst = -1;
      seconds = mktime(&local);
      if (seconds == static_cast<time_t>(-1)) return false;
    }
  }
  // One conversion to local time for the whole instant, milliseconds included: every local-time
  // conversion of QDateTime resets the time zone, which makes the runtime check the zone file again.
  const qint64 milliseconds = static_cast<qint64>((fileTime / 10000) % 1000);
  *out = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds) * 1000 + milliseconds, Qt::LocalTime);
  return true;
}

void JOVFileAttribute::setCreationTime(uint64_t fileTime) { fileTimeToLocal(fileTime, &creationTime); }

void JOVFileAttribute::setLastWriteTime(uint64_t fileTime) { fileTimeToLocal(fileTime, &lastWriteTime); }

void JOVFileAttribute::setDiscNumbers(uint16_t discBits) {
  firstDisc = 0;
  lastDisc = 0;
  for (int disc = 1; disc <= 12; ++disc) {
    if (!(discBits & (1u << (disc - 1)))) continue;
    if (firstDisc == 0) firstDisc = disc;
    lastDisc = disc;
  }
  if (firstDisc < lastDisc) {
    spansDiscs = true;
    discText = QString::asprintf("%d-%d", firstDisc, lastDisc);
    return;
  }
  spansDiscs = false;
  if (firstDisc != 0) discText = QString::asprintf("%d", firstDisc);
}

void JOVFileAttribute::setAttributeBits(uint32_t attributes) {
  readOnly = attributes & 0x1;
  hidden = attributes & 0x2;
  reparsePoint = attributes & 0x400;
}

// ---- Status-like records --------------------------------------------------------------------------

QString JobStatus::toQString() const {
  if (const char* text = lookUp(kJobStatusTexts, code)) return translated("JobStatus", text);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobStatus::toQString", u"unknown job status %d", code);
  return {};
}

QString JobStatus::toReportString() const {
  if (const char* text = lookUp(kJobStatusTexts, code)) return QString::fromLatin1(text);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobStatus::toReportString", u"unknown job status %d", code);
  return {};
}

QString JobGroupStatus::toQString() const {
  if (const char* text = lookUp(kJobGroupStatusTexts, code)) return translated("JobGroupStatus", text);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobGroupStatus::toQString", u"unknown job group status %d", code);
  return {};
}

QString JobGroupStatus::getLogString() const {
  if (const char* text = lookUp(kJobGroupStatusTexts, code)) return QString::fromLatin1(text);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobGroupStatus::getLogString", u"unknown job group status %d", code);
  return {};
}

QString JobManagerStatus::toString() const {
  const char* text = lookUp(kJobManagerStatusTexts, code);
  return text ? QString::fromLatin1(text) : QString();
}

void MediaType::toQString(QString& result, bool shortForm) const {
  const char* text = shortForm ? lookUp(kMediaShortTexts, code) : lookUp(kMediaLongTexts, code);
  if (text) {
    result = QString::fromLatin1(text);
    return;
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, u"MediaType::toQString", u"unknown MediaType %d", code);
  result.clear();
}

QString JobAddedInfo::getLogString() const {
  if (code == kNone) return {};
  if (code >= 0 && code < kNone) return translated("QObject", kAddedInfoTexts[code].log);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobAddedInfo::getLogString", u"unknown added information status=%d", code);
  return translated("JobAddedInfo", kAddedInfoTexts[kInternalErrorCode].user);
}

QString JobAddedInfo::toQString() const {
  if (code == kNone) return {};
  if (code >= 0 && code < kNone) return translated("JobAddedInfo", kAddedInfoTexts[code].user);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JobAddedInfo::toQString", u"unknown added information status=%d", code);
  return translated("JobAddedInfo", kAddedInfoTexts[kInternalErrorCode].user);
}

QString LogMessage::typeToQString() const {
  switch (type) {
    case Information: return translated("LogMessage", "Information");
    case Warning: return translated("LogMessage", "Warning");
    case Error: return translated("LogMessage", "Error");
    default: return {};
  }
}

QIcon LogMessage::getTypeIcon() const {
  // Each icon is read once, by whichever thread asks first.
  struct Icon {
    std::once_flag once;
    QIcon icon;
    QIcon get(const char* resource) {
      std::call_once(once, [&] { icon = QIcon(QString::fromLatin1(resource)); });
      return icon;
    }
  };
  static Icon information, warning, error;
  switch (type) {
    case Information: return information.get(":Resources/information18x18.png");
    case Warning: return warning.get(":Resources/warnning18x18.png");
    case Error: return error.get(":Resources/error18x18.png");
    default: return {};
  }
}
