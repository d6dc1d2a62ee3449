#include "LogExporter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "DivarLog.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"
#include "YQEUtilityLib.h"
#include "base/time.h"
#include "minidump_names.h"
#include "registry/winreg.h"
#include "win32/fci.h"
#include "win32/windows.h"

namespace {

constexpr const WCHAR* kSource = u"LogExporter";
constexpr const WCHAR* kCompresser = u"YQECompresser";
constexpr const WCHAR kRequestEvent[] = u"Global\\YqeGetMinidumpFromFilerEvent";
constexpr const WCHAR kEndEvent[] = u"Global\\YqeGetMinidumpFromFilerEndEvent";

std::string utf8(const QString& text) { return text.toStdString(); }
QString baseName(const QString& path) {
  return path.mid(std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1);
}

// ---- The cabinet's file callbacks, on Linux files ---------------------------------------------------

// The export's own folder for the cabinet's temporary data and the copies of held files.
struct PackContext {
  QString tempFolder;
};

int filePlaced(PCCAB, char*, long, BOOL, void*) { return 0; }
void* allocate(ULONG cb) { return std::malloc(cb); }
void release(void* memory) { std::free(memory); }

// Read and write without truncation; created when missing.
INT_PTR openFile(char* name, int, int, int* err, void*) {
  int fd = ::open(name, O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) *err = errno;
  return fd;
}
UINT readFile(INT_PTR file, void* memory, UINT cb, int* err, void*) {
  const ssize_t n = ::read(static_cast<int>(file), memory, cb);
  if (n < 0) *err = errno;
  return static_cast<UINT>(n);
}
UINT writeFile(INT_PTR file, void* memory, UINT cb, int* err, void*) {
  size_t done = 0;
  while (done < cb) {
    const ssize_t n = ::write(static_cast<int>(file), static_cast<char*>(memory) + done, cb - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return static_cast<UINT>(-1);
    }
    done += static_cast<size_t>(n);
  }
  return cb;
}
int closeFile(INT_PTR file, int* err, void*) {
  const int rc = ::close(static_cast<int>(file));
  if (rc != 0) *err = errno;
  return rc;
}
long seekFile(INT_PTR file, long distance, int method, int* err, void*) {
  const off_t at = ::lseek(static_cast<int>(file), distance, method);
  if (at < 0) *err = errno;
  return static_cast<long>(at);
}
int deleteFile(char* name, int* err, void*) {
  if (::unlink(name) != 0) *err = errno;
  return 0;
}
BOOL tempFile(char* name, int size, void* pv) {
  const std::string pattern = utf8(static_cast<PackContext*>(pv)->tempFolder) + "/xxXXXXXX";
  if (static_cast<int>(pattern.size()) >= size) return FALSE;
  std::memcpy(name, pattern.c_str(), pattern.size() + 1);
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}
// Opens a file to pack. A file another program holds locked (an exclusive flock) is refused, as a file
// opened without sharing is.
INT_PTR openInfo(char* name, USHORT* date, USHORT* time, USHORT* attribs, int* err, void*) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat info{};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    *err = fd < 0 || errno != EWOULDBLOCK ? errno : EBUSY;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  WORD dosDate = 0, dosTime = 0;
  jov::TimeToDosDateTime(jov::SystemTimeToLocalTime(jov::FromUnixTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)),
                         &dosDate, &dosTime);
  *date = dosDate;
  *time = dosTime;
  const char* base = std::strrchr(name, '/');
  *attribs = kCabAttribArchive;
  if ((info.st_mode & S_IWUSR) == 0) *attribs |= kCabAttribReadOnly;
  if ((base ? base[1] : name[0]) == '.') *attribs |= kCabAttribHidden;
  return fd;
}

// The name a file enters the cabinet under: its own, or "<stem> (n)<suffix>" when a file of that name
// (letter case aside, as extraction on Windows sees it) is already in.
QString uniqueName(const QString& name, std::set<QString>& used) {
  QString candidate = name;
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString suffix = dot > 0 ? name.mid(dot) : QString();
  for (int n = 2; used.count(candidate.toLower()) != 0; ++n) candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
  used.insert(candidate.toLower());
  return candidate;
}

bool addFile(HFCI fci, const QString& hostPath, const QString& name) {
  std::string source = utf8(hostPath), entry = utf8(name);
  return FCIAddFile(fci, source.data(), entry.data(), FALSE, nullptr, nullptr, openInfo, tcompTYPE_MSZIP) != FALSE;
}

bool copyCabName(char* field, size_t size, const std::string& text) {
  if (text.size() >= size) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// ---- YQECompresser --------------------------------------------------------------------------------

namespace YQECompresser {

bool getLogFolder(const QString& subkey, QString& folder) {
  const std::u16string key = u"SOFTWARE\\Zarv Corporation\\Velarion Software\\" + subkey.toStdU16String();
  WCHAR value[32768] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"LogFolder", RRF_RT_REG_SZ, nullptr, value, &size) ==
      ERROR_SUCCESS) {
    folder = QString::fromStdU16String(value);
    return true;
  }
  folder = QStringLiteral("C:\\Program Files\\Zarv\\Velarion Software\\log");
  return true;
}

void getFileList(const QString& folder, const QString& pattern, QStringList& list) {
  QDir dir(JOVUtil::toHostPath(folder));
  dir.setNameFilters(QStringList{pattern});
  dir.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  dir.setSorting(QDir::Name | QDir::IgnoreCase);
  for (const QString& name : dir.entryList()) list.append(folder + u'/' + name);
}

PackResult pack(const QString& path, const QStringList& files) {
  constexpr const WCHAR* kFunction = u"YQECompresser::doCompressedMSZip";
  PackResult result;
  QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/jov-log-export-XXXXXX"));
  if (!temp.isValid()) {
    DIVAR_LOG(DivarLog::kInfo, kCompresser, kFunction, u"temporary folder error");
    return result;
  }
  PackContext context{temp.path()};
  // The cabinet grows under a name of its own in the chosen folder and takes the chosen name only once
  // complete, so an interrupted export never leaves a file that looks like an export.
  const QString hostPath = JOVUtil::toHostPath(path);
  const qsizetype slash = hostPath.lastIndexOf(u'/');
  const QString folder = hostPath.left(slash + 1);
  const QString name = hostPath.mid(slash + 1);
  const QString partName = QStringLiteral(".%1.%2.part").arg(name).arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
  CCAB ccab{};
  ERF erf{};
  if (!copyCabName(ccab.szCab, sizeof ccab.szCab, utf8(partName)) ||
      !copyCabName(ccab.szCabPath, sizeof ccab.szCabPath, utf8(folder))) {
    DIVAR_LOG(DivarLog::kInfo, kCompresser, kFunction, u"cabinet path too long %s", path.toStdU16String());
    return result;
  }
  HFCI fci = FCICreate(&erf, filePlaced, allocate, release, openFile, readFile, writeFile, closeFile, seekFile,
                       deleteFile, tempFile, &ccab, &context);
  if (!fci) {
    DIVAR_LOG(DivarLog::kInfo, kCompresser, kFunction, u"export error. operation(%d) errorcode(%d)", erf.erfOper,
              erf.erfType);
    return result;
  }
  std::set<QString> used;
  int copies = 0;
  for (const QString& file : files) {
    const QString source = JOVUtil::toHostPath(file);
    const QString base = baseName(file);
    QString entry = uniqueName(base, used);
    if (entry != base) {
      DIVAR_LOG(DivarLog::kInfo, kCompresser, u"YQECompresser::AddFile", u"%hs enters the cabinet as %hs",
                utf8(file).c_str(), utf8(entry).c_str());
      result.renamed.push_back(utf8(entry));
    }
    if (addFile(fci, source, entry)) continue;
    DIVAR_LOG(DivarLog::kDebug, kCompresser, u"YQECompresser::AddFile", u"FCIAddFile error GetLastError=%d", erf.erfType);
    // A copy in the export's own folder, never beside the source: the source's folder belongs to
    // other programs.
    const QString copyFolder = temp.path() + QStringLiteral("/copy%1").arg(++copies);
    const QString copy = copyFolder + u'/' + base + QStringLiteral(".tmp");
    if (QDir().mkpath(copyFolder) && QFile::copy(source, copy)) {
      DIVAR_LOG(DivarLog::kInfo, kCompresser, u"YQECompresser::AddFile", u"CopyFile(%hs, %hs)", utf8(file).c_str(),
                utf8(copy).c_str());
      used.erase(entry.toLower());
      entry = uniqueName(base + QStringLiteral(".tmp"), used);
      // A copy that cannot be packed either leaves the file out, and the result says so.
      if (addFile(fci, copy, entry)) {
        result.copied.push_back(utf8(entry));
      } else {
        used.erase(entry.toLower());
        result.missing.push_back(utf8(base));
      }
      if (!QFile::remove(copy)) {
        DIVAR_LOG(DivarLog::kInfo, kCompresser, u"YQECompresser::AddFile", u"DeleteFile(%hs) error", utf8(copy).c_str());
      }
    } else {
      DIVAR_LOG(DivarLog::kInfo, kCompresser, u"YQECompresser::AddFile", u"CopyFile(%hs, %hs) error GetLastError=%d",
                utf8(file).c_str(), utf8(copy).c_str(), errno);
      used.erase(entry.toLower());
      result.missing.push_back(utf8(base));
    }
  }
  result.completed = FCIFlushCabinet(fci, FALSE, nullptr, nullptr) != FALSE;
  FCIDestroy(fci);
  const std::filesystem::path part = std::filesystem::path(utf8(folder)) / utf8(partName);
  std::error_code ec;
  if (result.completed) {
    std::filesystem::rename(part, utf8(hostPath), ec);
    if (ec) {
      DIVAR_LOG(DivarLog::kInfo, kCompresser, kFunction, u"rename to %s error %d", path.toStdU16String(), ec.value());
      result.completed = false;
    }
  } else {
    DIVAR_LOG(DivarLog::kInfo, kCompresser, kFunction, u"export error. operation(%d) errorcode(%d)", erf.erfOper,
              erf.erfType);
  }
  if (!result.completed) std::filesystem::remove(part, ec);
  return result;
}

// The open-files query needs the system's openfiles program and an elevated start in the user's
// session; neither exists here, so the query only logs that it could not run.
bool getopenfiles(const QStringList&) {
  DIVAR_LOG(DivarLog::kInfo, kCompresser, u"YQECompresser::getopenfiles", u"LunchAppWithElevation(%hs) error",
            "openfiles /query /v");
  return false;
}

}  // namespace YQECompresser

// ---- The standard sources -------------------------------------------------------------------------

LogExportSources LogExportSources::standard() {
  LogExportSources s;
  s.diskpartLogOutput = [] { YqeUtilityLib::YQEUtility::diskpartLogOutput(true); };
  // The engine's producers: an engine that is not running has no drives and still writes the reports.
  s.driveLog = [](std::vector<std::u16string>& paths, const std::u16string& folder, LogExporter* exporter) {
    if (auto engine = JOVExplorerEngineImpl::getJOVExplorerEngineImpl()) paths = engine->driveLog(folder, exporter);
  };
  s.systemInformationLog = [](std::vector<std::u16string>& paths, const std::u16string& folder) {
    if (auto engine = JOVExplorerEngineImpl::getJOVExplorerEngineImpl()) paths = engine->systemInformationLog(folder);
  };
  s.systemEventLog = [](std::vector<std::u16string>& paths, const std::u16string& folder) {
    if (auto engine = JOVExplorerEngineImpl::getJOVExplorerEngineImpl()) paths = engine->systemEventLog(folder);
  };
  s.systemSettingLog = [](std::vector<std::u16string>& paths, const std::u16string& folder) {
    if (auto engine = JOVExplorerEngineImpl::getJOVExplorerEngineImpl()) paths = engine->systemSettingLog(folder);
  };
  s.logFolder = YQECompresser::getLogFolder;
  return s;
}

// ---- LogExporter ----------------------------------------------------------------------------------

LogExporter::LogExporter(LogExportSources sources, QString logFolder)
    : sources_(std::move(sources)), logFolder_(logFolder.isEmpty() ? JOVUtil::getLogPath() : std::move(logFolder)) {}

LogExporter::~LogExporter() {
  thread.exit(0);
  thread.wait();
}

void LogExporter::doExportLogAsync() {
  const LogExportResult result = doExportLog(path, includeDriveLog);
  emit on_finish();
  emit on_finished_logExport(result);
}

void LogExporter::requestMinidumps() {
  constexpr const WCHAR* kFunction = u"LogExporter::doExportLog";
  HANDLE request = OpenEventW(EVENT_MODIFY_STATE, TRUE, kRequestEvent);
  if (!request) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"--- OpenEventW(%ls)  error[%d]---", kRequestEvent, GetLastError());
    return;
  }
  HANDLE end = OpenEventW(EVENT_ALL_ACCESS, FALSE, kEndEvent);
  if (!end) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"--- OpenEventW(%ls)  error[%d]---", kEndEvent, GetLastError());
    CloseHandle(request);
    return;
  }
  emit addMessage(QStringLiteral("\n\n    MiniDump"));
  ResetEvent(end);
  if (!SetEvent(request)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"--- SetEvent(%ls)  error[%d]---", kRequestEvent, GetLastError());
  } else {
    const DWORD wait = WaitForSingleObject(end, sources_.minidumpWaitMs);
    if (wait != WAIT_OBJECT_0) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"--- WaitForSingleObject(%ls) %hs error[%d]---", kEndEvent,
                wait == WAIT_TIMEOUT ? "TIMEOUT" : "ABANDONED", GetLastError());
    }
  }
  emit addMessage(QStringLiteral("\n\n"));
  CloseHandle(request);
  CloseHandle(end);
}

QStringList LogExporter::collect(bool withDriveLog) {
  const std::u16string folder = logFolder_.toStdU16String();
  QStringList files;
  const auto append = [&files](const std::vector<std::u16string>& paths) {
    for (const std::u16string& p : paths) files.append(QString::fromStdU16String(p));
  };
  if (sources_.diskpartLogOutput) sources_.diskpartLogOutput();
  if (withDriveLog && sources_.driveLog) {
    std::vector<std::u16string> written;
    sources_.driveLog(written, folder, this);
  }
  requestMinidumps();
  const std::pair<const char*, decltype(sources_.systemEventLog)*> reports[] = {
      {"\n\n    System Information", &sources_.systemInformationLog},
      {"\n\n    System Event", &sources_.systemEventLog},
      {"\n\n    System Settings", &sources_.systemSettingLog},
  };
  for (const auto& [message, producer] : reports) {
    emit addMessage(QString::fromLatin1(message));
    std::vector<std::u16string> paths;
    if (*producer) (*producer)(paths, folder);
    append(paths);
    emit addMessage(QStringLiteral("\n\n"));
  }
  QString other;
  if (sources_.logFolder && sources_.logFolder(QStringLiteral("utility"), other)) {
    for (const char* program : {MinidumpNames::kUtility, MinidumpNames::kDivar}) {
      files << other + u'/' + QString::fromStdString(MinidumpNames::dumpFileName(false, program));
    }
    YQECompresser::getFileList(other, QStringLiteral("JOVUTILITY_*.log"), files);
    YQECompresser::getFileList(other, QStringLiteral("V?T-K*_*.log"), files);
  }
  const std::pair<const char*, const char*> programs[] = {
      {"jovsvc", "JOVSVC_*.log"}, {"jovmf", "JOVMF_*.log"}, {"jovudfsr", "JOVUDFSR_*.log"}};
  for (const auto& [subkey, pattern] : programs) {
    if (!sources_.logFolder || !sources_.logFolder(QString::fromLatin1(subkey), other)) continue;
    YQECompresser::getFileList(other, QString::fromLatin1(pattern), files);
    if (std::strcmp(subkey, "jovudfsr") == 0) YQECompresser::getFileList(other, QStringLiteral("ERROR_LCF"), files);
  }
  YQECompresser::getFileList(logFolder_, QStringLiteral("JOVF_*.log"), files);
  YQECompresser::getFileList(logFolder_, QStringLiteral("V?T-K*_*.log"), files);
  // The driver set-up log of the system (this system counts as Windows 8 or later).
  const QString systemRoot = QString::fromLocal8Bit(qgetenv("SystemRoot"));
  YQECompresser::getFileList(systemRoot + QStringLiteral("\\Inf"), QStringLiteral("setupapi.setup.log"), files);
  return files;
}

LogExportResult LogExporter::doExportLog(const QString& destination, bool withDriveLog) {
  const QStringList files = collect(withDriveLog);
  const YQECompresser::PackResult packed = YQECompresser::pack(destination, files);
  // A cabinet that was not written is a failure, whatever else happened.
  LogExportResult result = packed.completed ? 0 : 2;
  if (!packed.missing.empty() || !packed.copied.empty()) {
    if (result == 0) result = 1;
    YQECompresser::getopenfiles(files);
    if (!packed.missing.empty()) {
      std::string names;
      for (const std::string& n : packed.missing) names += (names.empty() ? "" : ",") + n;
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LogExporter::doExportLog", u"Logs export failed. unable to get %hs",
                names.c_str());
    }
  }
  return result;
}
