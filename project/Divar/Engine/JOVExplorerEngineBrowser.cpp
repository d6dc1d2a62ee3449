// The media browser Pendrix: a cartridge path opened in it, and the instance the engine started moved
// off the cartridges so that a drive can be taken into exclusive access.
#include "DivarLog.h"
#include "JOVExplorerEngineImpl.h"
#include "win32/file.h"

namespace {

constexpr const char16_t* kSource = u"JOVExplorerEngineImpl";

std::u16string wide(const QString& text) { return text.toStdU16String(); }

// The short form of a local path, or the path itself when it has none.
QString shortPathOf(const QString& path) {
  const std::u16string from = wide(path);
  std::vector<WCHAR> buffer(MAX_PATH);
  DWORD length = GetShortPathNameW(from.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length >= buffer.size()) {
    buffer.resize(length);
    length = GetShortPathNameW(from.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  }
  if (length == 0 || length >= buffer.size()) return path;
  return QString::fromUtf16(buffer.data(), length);
}

void closeHandles(PROCESS_INFORMATION& information) {
  if (information.hThread) CloseHandle(information.hThread);
  if (information.hProcess) CloseHandle(information.hProcess);
  information = PROCESS_INFORMATION{};
}

}  // namespace

bool JOVExplorerEngineImpl::openPendrix(bool& startFailed, const QString& path) {
  constexpr const char16_t* kFunction = u"JOVExplorerEngineImpl::openPendrix";
  std::lock_guard lock(browserMutex);
  startFailed = false;
  // The Windows form whatever the host's separator is.
  const QStringList components = QString(path).replace(u'/', u'\\').split(u'\\');
  QString candidate = components.join(u'\\');
  QString prefix = components.front();
  for (qsizetype next = 1;; ++next) {
    QString program;
    const bool found = JOVUtil::getApplicationName(candidate, program);
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"getApplicationName %d '%s' '%s'", found ? 1 : 0,
              wide(program).c_str(), wide(candidate).c_str());
    if (found) {
      if (!program.endsWith(QStringLiteral("\\Pendrix.exe"), Qt::CaseSensitive)) return false;
      browserPath = program;
      PROCESS_INFORMATION started{};
      if (!JOVUtil::execProcess(program, {QStringLiteral("\\\\?\\") + candidate, QStringLiteral("--viewonly")}, started)) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"execProcess error");
        startFailed = true;
        return true;
      }
      // A running instance shows the new path itself: the one remembered stays.
      if (browserStarted && JOVUtil::existProcess(browserProcess.hProcess)) {
        closeHandles(started);
        return true;
      }
      if (browserStarted) closeHandles(browserProcess);
      browserStarted = true;
      browserProcess = started;
      return true;
    }
    if (next >= components.size()) return false;
    // The association lookup may fail on long names: one more leading folder in its short form.
    prefix = shortPathOf(prefix + u'\\' + components[next]);
    candidate = (QStringList{prefix} + components.mid(next + 1)).join(u'\\');
  }
}

bool JOVExplorerEngineImpl::closePendrix() {
  constexpr const char16_t* kFunction = u"JOVExplorerEngineImpl::closePendrix";
  std::lock_guard lock(browserMutex);
  if (!browserStarted) return false;
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"Pendrix already started");
  if (!JOVUtil::existProcess(browserProcess.hProcess)) return false;
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"Pendrix already exist");
  PROCESS_INFORMATION started{};
  if (!JOVUtil::execProcess(browserPath, {QStringLiteral("C:\\"), QStringLiteral("--viewonly")}, started)) return false;
  closeHandles(started);
  return true;
}
