// The log manager: process-wide logger state, creation on the first line, the log4cxx logger with one
// file appender for the current file, and the writing of every line.
//
// Each line is written under the cross-process lock of the program's profile. The decision whether
// the current file must change (new day, file full, file gone) is taken on a copy of the current-file
// record without that lock and confirmed under it, so two threads that both see a full file change
// it once. No size is cached: every line looks at the file again, so files that other processes
// changed or deleted are noticed at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <log4cxx/consoleappender.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/loglog.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include "base/machine.h"
#include "base/status.h"
#include "base/text.h"
#include "base/time.h"
#include "logger/log_file_manager.h"
#include "win32/shell.h"

namespace DRULLogger {
namespace {

struct Profile {
  const char16_t* filePrefix;
  const char16_t* registryKey;
  const char16_t* sourceName;
  const char* lockName;
};

constexpr Profile kFilerProfile = {u"JOVF_", u"", u"JOVFiler", "JOV_Filer_Logger_Mutex"};
constexpr Profile kUtilityProfile = {u"JOVUTILITY_", u"SOFTWARE\\Zarv Corporation\\Velarion Software\\utility",
                                     u"JOVUtility", "JOV_Utility_Logger_Mutex"};
constexpr Profile kServiceProfile = {u"JOVSVC_", u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc",
                                     u"JOVSVC", "JOV_SVC_Logger_Mutex"};

constexpr char16_t kDefaultFolder[] = u".\\log\\";
constexpr char kDebugAppenderName[] = "JOV_OutputDebugStringAppender";
constexpr int64_t kTicksPerDay = 86400 * jov::kTicksPerSecond;

// The machine's folder for data of all users (%ProgramData%, with the machine's default), where the
// Divar's log tab reads the logs too.
std::u16string programData() {
  WCHAR value[4096];
  const DWORD n = GetEnvironmentVariableW(u"ProgramData", value, 4096);
  return std::u16string(value, n < 4096 ? n : 0);
}

const Profile& profileOf(int kind) {
  if (kind == ProgramFiler) return kFilerProfile;
  if (kind == ProgramUtility) return kUtilityProfile;
  return kServiceProfile;
}

std::mutex g_stateMutex;  // the program kind and the manager's creation
int g_programKind = ProgramService;
std::mutex g_configMutex;
LogConfig g_config;
std::once_flag g_once;
std::shared_ptr<LogFileManager> g_manager;
std::atomic<bool> g_closed{false};

// Log lines are mostly ASCII: those are copied as they are.
std::string utf8(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0x80) return jov::Utf16ToUtf8(text);
    out[i] = static_cast<char>(text[i]);
  }
  return out;
}

}  // namespace

bool setProgramKind(int kind) {
  std::lock_guard lock(g_stateMutex);
  if (g_manager) return false;
  g_programKind = kind;
  return true;
}

void setLogConfig(const LogConfig& config) {
  std::lock_guard lock(g_configMutex);
  if (&config != &g_config) g_config = config;
}

void writeLogV(int, int level, int, const WCHAR* sourceFile, const WCHAR* functionName, int line,
               const WCHAR* format, const jov::FormatArg* args, size_t argCount) {
  if (g_closed) return;
  const DWORD lastError = GetLastError();
  try {
    const std::shared_ptr<LogFileManager> manager = LogFileManager::getInstance();
    if (manager->isLevelEnabled(level, 0)) {
      // The clock is read only for a line that is written (a local time costs a time-zone conversion).
      const int64_t now = jov::Clock::LocalTime();
      manager->outputLog(now, makeLogLine(now, level, sourceFile, functionName, line, format, args, argCount));
    }
  } catch (...) {
    // A manager that cannot be created now is tried again by the next line.
  }
  SetLastError(lastError);
}

// ---- Creation and settings ---------------------------------------------------------------------

LogFileManager::LogFileManager(int programKind, std::u16string sourceName, std::u16string registryKey,
                               std::u16string defaultFolder, std::u16string filePrefix)
    : sourceName_(std::move(sourceName)),
      registryKey_(std::move(registryKey)),
      defaultFolder_(std::move(defaultFolder)),
      filePrefix_(std::move(filePrefix)),
      programKind_(programKind) {}

LogFileManager::~LogFileManager() { g_closed = true; }

std::shared_ptr<LogFileManager> LogFileManager::getInstance() {
  std::call_once(g_once, [] { createInstance(); });
  return g_manager;
}

std::shared_ptr<LogFileManager> LogFileManager::createInstance() {
  std::lock_guard lock(g_stateMutex);
  const Profile& profile = profileOf(g_programKind);
  auto manager = std::make_shared<LogFileManagerWin>(g_programKind, profile.sourceName, profile.registryKey,
                                                     kDefaultFolder, profile.filePrefix);
  manager->lock_ = std::make_unique<CrossProcessLock>(profile.lockName);
  manager->initialize();
  if (manager->isAvailable()) {
    manager->setupLogger();
    std::atexit(closeLoggerAtExit);
  }
  g_manager = manager;
  return manager;
}

LogFileManagerWin::LogFileManagerWin(int programKind, std::u16string sourceName, std::u16string registryKey,
                                     std::u16string defaultFolder, std::u16string filePrefix)
    : LogFileManager(programKind, std::move(sourceName), std::move(registryKey), std::move(defaultFolder),
                     std::move(filePrefix)) {}

void LogFileManagerWin::initialize() {
  // The Divar and the Utility take their version from their executable's version resource, which
  // Linux programs do not carry; their headers show an empty version.
  std::u16string version;
  if (programKind_ != ProgramUtility && programKind_ != ProgramFiler) {
    readProductVersion(u"DisplayVersion", &version);
  }
  LogSettings settings;
  settings.folder = defaultFolder_;
  if (programKind_ == ProgramFiler) {
    // Without that folder the default one.
    if (const std::u16string common = programData(); !common.empty()) {
      settings.folder = common + u"\\Zarv Corporation\\Velarion Software\\Log\\";
    }
    std::lock_guard lock(g_configMutex);
    settings.MaxLogFileNum = g_config.MaxLogFileNum;
    settings.levelWord = g_config.levelWord;
    settings.MaxLogFileSize = g_config.MaxLogFileSize;
  } else {
    readLogSettings(registryKey_, defaultFolder_, &settings);
  }
  version_ = std::move(version);
  applySettings(settings);
}

bool LogFileManagerWin::isLevelEnabled(int level, int) const {
  if (!isDebugOutputEnabled() && !isFileOutputEnabled()) return false;
  const uint32_t threshold = levelWord_ & 0xF;
  return threshold != 0 && !(level == LogDebug && threshold == 1);
}

void LogFileManager::applySettings(const LogSettings& settings) {
  folder_ = settings.folder;
  MaxLogFileNum_ = settings.MaxLogFileNum;
  levelWord_ = settings.levelWord;
  MaxLogFileSize_ = settings.MaxLogFileSize;
  hostFolder_ = hostPath(folder_);
}

std::filesystem::path LogFileManager::pathOf(const std::u16string& name) const {
  if (hostFolder_.empty()) return {};
  return hostFolder_ / utf8(name);
}

// ---- The logger ----------------------------------------------------------------------------------

void LogFileManager::setupLogger() {
  // Failures of the back end are handled here (a lost line), not reported on standard error.
  log4cxx::helpers::LogLog::setQuietMode(true);
  logger_ = log4cxx::Logger::getLogger("JOV_LOGGER");
  logger_->setAdditivity(false);
  // The line as formatted, ended by CR LF: the log readers split lines there.
  layout_ = std::make_shared<log4cxx::PatternLayout>("%m\r\n");
  if (isDebugOutputEnabled()) addDebugStringAppender();
  std::lock_guard cross(*lock_);
  deleteOldLogFiles();
}

// The debugger output of the platform becomes the process's standard error.
void LogFileManager::addDebugStringAppender() {
  if (logger_->getAppender(kDebugAppenderName)) return;
  auto appender = std::make_shared<log4cxx::ConsoleAppender>(layout_, log4cxx::ConsoleAppender::getSystemErr());
  appender->setName(kDebugAppenderName);
  logger_->addAppender(appender);
}

void LogFileManager::openFileAppender(const std::filesystem::path& path, const std::u16string& name) {
  const std::string appenderName = utf8(name);
  if (logger_->getAppender(appenderName)) return;
  auto appender = std::make_shared<log4cxx::FileAppender>();
  appender->setLayout(layout_);
  appender->setFile(path.string());
  appender->setAppend(true);
  appender->setEncoding("utf-8");
  appender->setName(appenderName);
  log4cxx::helpers::Pool pool;
  appender->activateOptions(pool);
  // The back end reports a file it cannot open only on its own channel.
  if (::access(path.c_str(), W_OK) != 0) {
    appender->close();
    throw std::runtime_error("log file cannot be opened");
  }
  logger_->addAppender(appender);
  grantUsersAccess(path);
}

void LogFileManager::removeFileAppender(const std::u16string& name) {
  if (log4cxx::AppenderPtr appender = logger_->getAppender(utf8(name))) {
    logger_->removeAppender(appender);
    appender->close();
  }
}

void LogFileManager::doWriteLog(const std::string& line) {
  if (logger_->isErrorEnabled()) {
    logger_->forcedLogLS(log4cxx::Level::getError(), line, log4cxx::spi::LocationInfo::getLocationUnavailable());
  }
}

LogFileManager::CurrentFile::CurrentFile(LogFileName name, int64_t day, const std::filesystem::path& folder)
    : name(std::move(name)),
      day(day),
      fileName(utf8(this->name.name)),
      folder(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

LogFileManager::CurrentFile::~CurrentFile() {
  if (folder >= 0) ::close(folder);
}

// The file still exists and has room. Anything else (a new day aside) asks for a change: the file
// is full, gone, or cannot be examined.
bool LogFileManager::CurrentFile::takesLines(const LogFileManager& manager) const {
  struct stat file{};
  return ::fstatat(folder, fileName.c_str(), &file, 0) == 0 &&
         manager.withinLimit(static_cast<uint64_t>(file.st_size));
}

void LogFileManager::setCurrent(std::shared_ptr<const CurrentFile> file) {
  std::lock_guard record(recordMutex_);
  current_ = std::move(file);
}

void LogFileManager::outputLog(int64_t localTime, std::u16string_view line) {
  const DWORD lastError = GetLastError();
  try {
    const std::string text = utf8(line);
    const int64_t day = localTime / kTicksPerDay;
    std::shared_ptr<const CurrentFile> seen;
    {
      std::lock_guard record(recordMutex_);
      seen = current_;
    }
    const bool change = !seen || seen->day != day || !seen->takesLines(*this);
    std::lock_guard cross(*lock_);
    if (closed_) {
      SetLastError(lastError);
      return;
    }
    // Another thread may have made the change meanwhile; its file then takes the line.
    if (change && current_ == seen) {
      const LogFileName next = selectLogFile(localTime);
      if (seen) removeFileAppender(seen->name.name);
      // Until the new file is open there is none: a failure makes the next line choose again.
      setCurrent(nullptr);
      const std::filesystem::path path = pathOf(next.name);
      const bool existed = fileExists(path);
      openFileAppender(path, next.name);
      deleteOldLogFiles();
      if (!existed) doWriteLog(utf8(makeFileHeader(localTime)));
      setCurrent(std::make_shared<const CurrentFile>(next, day, hostFolder_));
    }
    doWriteLog(text);
  } catch (...) {
    // The line is lost; the next line tries again.
  }
  SetLastError(lastError);
}

// ---- Shut-down -------------------------------------------------------------------------------------

void LogFileManager::closeLoggerAtExit() {
  if (g_manager) g_manager->closeLogger();
}

void LogFileManager::closeLogger() {
  std::lock_guard cross(*lock_);
  closed_ = true;
  if (current_) removeFileAppender(current_->name.name);
  // Release the back end's objects while it is still alive; no line is written from now on.
  logger_.reset();
  layout_.reset();
}

// ---- Access ----------------------------------------------------------------------------------------

bool grantUsersAccess(const std::filesystem::path& path) {
  struct stat file{};
  struct stat machine{};
  if (::stat(path.c_str(), &file) != 0) return false;
  bool ok = true;
  if (::stat(jov::MachineRoot().c_str(), &machine) == 0 && machine.st_gid != file.st_gid) {
    ok = ::chown(path.c_str(), static_cast<uid_t>(-1), machine.st_gid) == 0;
  }
  const mode_t mode = ((file.st_mode & 07777) | S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP) & ~S_IWOTH;
  return ::chmod(path.c_str(), mode) == 0 && ok;
}

}  // namespace DRULLogger
