#include "JOVExplorerApplication.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <optional>

#include "DivarLog.h"
#include "JOVExplorerEnginePort.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"
#include "MainWindow.h"
#include "OpenWithDialog.h"
#include "win32/sessions.h"

static void initCatalogues() { Q_INIT_RESOURCE(divar_catalogues); }

namespace {

constexpr const char16_t* kSource = u"JOVExplorerApplication";
constexpr QByteArrayView kGenericMessage = "windows_generic_MSG";

void pollDescriptors(pollfd* fds, nfds_t count) {
  while (poll(fds, count, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

// ---- ExplorerWatcher --------------------------------------------------------------------------------

ExplorerWatcher::ExplorerWatcher(uint32_t sessionId) : sessionId_(sessionId), stopEvent_(eventfd(0, EFD_CLOEXEC)) {}

ExplorerWatcher::~ExplorerWatcher() {
  stop();
  thread.quit();
  thread.wait();
  if (stopEvent_ >= 0) close(stopEvent_);
  DIVAR_LOG(DivarLog::kDebug, kSource, u"ExplorerWatcher::~ExplorerWatcher", u"ExplorerWatcher finish");
}

void ExplorerWatcher::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  acknowledged_.notify_all();
  const uint64_t one = 1;
  if (stopEvent_ >= 0) (void)!write(stopEvent_, &one, sizeof one);
}

void ExplorerWatcher::acknowledge() {
  {
    std::lock_guard lock(mutex_);
    ++acknowledgements_;
  }
  acknowledged_.notify_all();
}

void ExplorerWatcher::callInterfaceThread(void (ExplorerWatcher::*signal)()) {
  // A blocking call into the user-interface thread could wait for ever while that thread waits for
  // this one to end: the wait gives up once the watcher stops.
  uint64_t request;
  {
    std::lock_guard lock(mutex_);
    request = ++requests_;
  }
  emit(this->*signal)();
  std::unique_lock lock(mutex_);
  acknowledged_.wait(lock, [&] { return stop_ || acknowledgements_ >= request; });
}

pid_t ExplorerWatcher::findExplorerProcess() {
  constexpr const char16_t* kFunction = u"ExplorerWatcher::findExplorerProcess";
  std::optional<jov::win32::LogonSession> session;
  for (const auto& s : jov::win32::EnumerateSessions()) {
    if (s.id == sessionId_) session = s;
  }
  if (!session) return 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string program;
    std::getline(comm, program);
    std::error_code exeError;
    const std::string image = std::filesystem::read_symlink(entry.path() / "exe", exeError).filename().string();
    if (program != session->shell && image != session->shell) continue;
    struct stat owner {};
    if (stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != session->uid) continue;
    const pid_t pid = static_cast<pid_t>(std::stoi(name));
    DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"explorer.exe(sid:%d) is find. pid=%d", static_cast<int>(sessionId_),
              static_cast<int>(pid));
    return pid;
  }
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"explorer.exe(sid:%d) is not found.", static_cast<int>(sessionId_));
  return 0;
}

void ExplorerWatcher::doWork() {
  constexpr const char16_t* kFunction = u"ExplorerWatcher::doWork";
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"ExplorerWatcher start");
  while (!stop_) {
    pid_t pid = 0;
    while (!stop_ && (pid = findExplorerProcess()) == 0) {
      pollfd wait{stopEvent_, POLLIN, 0};
      while (poll(&wait, 1, 1000) < 0 && errno == EINTR) {
      }
    }
    if (stop_) break;
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"findExplorerProcess OK [sid=%d HANDLE=0x%08X]",
              static_cast<int>(sessionId_), static_cast<unsigned>(process));
    callInterfaceThread(&ExplorerWatcher::setupSHChangeNotifyRegister);
    if (process < 0) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"WaitForMultipleObjects error result GetLastError=0x%08X",
                static_cast<unsigned>(errno));
      continue;
    }
    pollfd waits[2] = {{stopEvent_, POLLIN, 0}, {process, POLLIN, 0}};
    pollDescriptors(waits, 2);
    close(process);
    if (waits[0].revents) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"stopReceived");
      break;
    }
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"Explorer terminated");
    callInterfaceThread(&ExplorerWatcher::terminateSHChangeNotifyRegister);
  }
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"ExplorerWatcher end");
  thread.quit();
}

// ---- JOVExplorerApplication -------------------------------------------------------------------------

JOVExplorerApplication::JOVExplorerApplication(int& argc, char** argv) : QApplication(argc, argv) {}

JOVExplorerApplication::~JOVExplorerApplication() { stopExplorerWatcher(); }

void JOVExplorerApplication::stopExplorerWatcher() {
  if (deviceSink_) jov::win32::RemoveDeviceChangeSink(deviceSink_);
  deviceSink_ = 0;
  if (registration_) jov::win32::SHChangeNotifyDeregister(registration_);
  registration_ = 0;
  if (watcher_) {
    watcher_->stop();
    delete watcher_;
    watcher_ = nullptr;
  }
}

void JOVExplorerApplication::post(const jov::win32::NotifyMessage& message) {
  QMetaObject::invokeMethod(
      this,
      [message = jov::win32::NotifyMessage(message)]() mutable {
        if (message.message == jov::win32::WM_DEVICECHANGE) message.lParam = reinterpret_cast<intptr_t>(&message.volume);
        qintptr result = 0;
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
          dispatcher->filterNativeEvent(kGenericMessage.toByteArray(), &message, &result);
        }
      },
      Qt::QueuedConnection);
}

bool JOVExplorerApplication::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType == kGenericMessage || eventType == "windows_dispatcher_MSG") {
    winEventFilter(static_cast<const jov::win32::NotifyMessage*>(message));
  }
  return false;
}

bool JOVExplorerApplication::winEventFilter(const jov::win32::NotifyMessage* message) {
  constexpr const char16_t* kFunction = u"JOVExplorerApplication::winEventFilter";
  if (message->message == jov::win32::WM_DEVICECHANGE) {
    const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(message->lParam);
    if (!volume || volume->dbcv_devicetype != DBT_DEVTYP_VOLUME) return false;
    const bool arrival = message->wParam == jov::win32::DBT_DEVICEARRIVAL;
    if (!arrival && message->wParam != jov::win32::DBT_DEVICEREMOVECOMPLETE) return false;
    const auto& post = arrival ? engineCalls().postDriveConnected : engineCalls().postDriveDisconnected;
    for (const QChar letter : JOVUtil::convertUnitMaskToDriveLetters(*volume)) {
      if (post) post(std::u16string(1, letter.unicode()) + u":");
    }
  } else if (message->message == kShellNotifyMessage) {
    const std::u16string& path = message->item;
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"DISKEVENTS lParam=0x%08X Path=%hs",
              static_cast<unsigned>(message->lParam), QString::fromStdU16String(path).toLocal8Bit().constData());
    const std::function<void(const std::u16string&)>* post = nullptr;
    switch (message->lParam) {
      case jov::win32::SHCNE_MEDIAINSERTED: post = &engineCalls().postMediaInject; break;
      case jov::win32::SHCNE_MEDIAREMOVED: post = &engineCalls().postMediaEject; break;
      case jov::win32::SHCNE_RENAMEFOLDER: post = &engineCalls().postVolumeLabelChanged; break;
      default: break;
    }
    if (post && *post) (*post)(path);
  }
  return false;
}

void JOVExplorerApplication::startExplorerWatcher(MainWindow* window) {
  constexpr const char16_t* kFunction = u"JOVExplorerApplication::startExplorerWatcher";
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"start ExplorerWatcher");
  window_ = window;
  registration_ = 0;
  firstSetup_ = true;
  // Device changes reach the program's windows from now on, as they reach every top-level window.
  if (!deviceSink_) {
    deviceSink_ = jov::win32::AddDeviceChangeSink([this](const jov::win32::NotifyMessage& message) { post(message); });
  }
  connect(window, &MainWindow::changeMainWindow, this, &JOVExplorerApplication::changeMainWindow);
  uint32_t session = 0;
  if (!JOVUtil::getActiveSessionId(session)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"cannot get active session. not run explorer watcher");
    setupSHChangeNotifyRegister();
    return;
  }
  watcher_ = new ExplorerWatcher(session);
  watcher_->moveToThread(&watcher_->thread);
  watcher_->thread.start();
  connect(watcher_, &ExplorerWatcher::setupSHChangeNotifyRegister, this, [this] {
    setupSHChangeNotifyRegister();
    watcher_->acknowledge();
  });
  connect(watcher_, &ExplorerWatcher::terminateSHChangeNotifyRegister, this, [this] {
    terminateSHChangeNotifyRegister();
    watcher_->acknowledge();
  });
  QTimer::singleShot(0, watcher_, &ExplorerWatcher::doWork);
}

void JOVExplorerApplication::setupSHChangeNotifyRegister() {
  constexpr const char16_t* kFunction = u"JOVExplorerApplication::setupSHChangeNotifyRegister";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"setupSHChangeNotifyRegister start");
  if (firstSetup_) {
    firstSetup_ = false;
  } else {
    QThread::msleep(1000);  // the shell has just restarted
  }
  registration_ = jov::win32::SHChangeNotifyRegister(
      [this](const jov::win32::NotifyMessage& message) { post(message); }, kShellNotifyEvents, kShellNotifyMessage);
  if (registration_ == 0) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"SHChangeNotifyRegister return=0x%08X", static_cast<unsigned>(registration_));
  }
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"code_=0x%08X", static_cast<unsigned>(registration_));
}

void JOVExplorerApplication::terminateSHChangeNotifyRegister() {
  constexpr const char16_t* kFunction = u"JOVExplorerApplication::terminateSHChangeNotifyRegister";
  DIVAR_LOG(DivarLog::kDebug, kSource, kFunction, u"code_=0x%08X", static_cast<unsigned>(registration_));
  if (registration_ != 0 && !jov::win32::SHChangeNotifyDeregister(registration_)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"SHChangeNotifyDeregister result %d", 0);
  }
}

void JOVExplorerApplication::changeMainWindow(MainWindow* window) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVExplorerApplication::changeMainWindow", u"MainWindow %p => %p",
            static_cast<void*>(window_), static_cast<void*>(window));
  terminateSHChangeNotifyRegister();
  registration_ = 0;
  window_ = window;
  connect(window, &MainWindow::changeMainWindow, this, &JOVExplorerApplication::changeMainWindow, Qt::UniqueConnection);
  firstSetup_ = true;
  setupSHChangeNotifyRegister();
}

QLocale JOVExplorerApplication::localeOfLanguage(LANGID id) {
  switch (PRIMARYLANGID(id)) {
    case 0x11: return QLocale(QLocale::Japanese);
    case 0x04:
      if (id == 0x0404 || id == 0x0C04 || id == 0x1404) return QLocale(QLocale::Chinese, QLocale::Taiwan);
      if (id == 0x0804 || id == 0x1004) return QLocale(QLocale::Chinese);
      return QLocale(QLocale::English);
    case 0x12: return QLocale(QLocale::Korean);
    case 0x07: return QLocale(QLocale::German);
    case 0x0A: return QLocale(QLocale::Spanish);
    case 0x0C: return QLocale(QLocale::French);
    default: return QLocale(QLocale::English);
  }
}

QLocale JOVExplorerApplication::interfaceLocale(const QLocale& system) {
  switch (system.language()) {
    case QLocale::Japanese:
      if (system.territory() == QLocale::Japan) return system;
      break;
    case QLocale::Chinese:
    case QLocale::Korean:
    case QLocale::French:
    case QLocale::German:
    case QLocale::Spanish: return system;
    default: break;
  }
  return QLocale(QLocale::English, QLocale::UnitedStates);
}

QLocale JOVExplorerApplication::getSystemLocal() {
  static const QLocale locale = [] {
    const LANGID id = GetUserDefaultUILanguage();
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVExplorerApplication::getSystemLocal", u"langid=%d(0x%08x)",
              static_cast<int>(id), static_cast<unsigned>(id));
    return localeOfLanguage(id);
  }();
  return locale;
}

void JOVExplorerApplication::showOpenWithDialog(const QString& path) {
  OpenWithDialog dialog(path);
  dialog.exec();
}

void JOVExplorerApplication::initCatalogueResources() { initCatalogues(); }
