#include "SingleApplication.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "DivarLog.h"
#include "JOVLock.h"
#include "MainWindow.h"
#include "base/machine.h"
#include "win32/desktop.h"

namespace {

constexpr const char16_t* kSource = u"SingleApplication";
constexpr int kPipeWaitMs = 30000;
constexpr const char* kRestartVariable = "JOV_FILER_RESTART_OF";

JOVUtil::LockObject* g_exclusive = nullptr;

// The user's folder of the pipe: made on first use, entered by nobody else.
bool preparePipeFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  return chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

std::shared_ptr<SingleApplication>& SingleApplication::instance() {
  static std::shared_ptr<SingleApplication> object;
  return object;
}

QLocalServer* SingleApplication::server() {
  const auto& object = instance();
  return object ? object->server_ : nullptr;
}

QString SingleApplication::socketPath() {
  const auto folder = jov::RuntimeDir() / ("filer-" + std::to_string(geteuid()));
  return QString::fromStdString((folder / "JOVFiler_SingleApplication").string());
}

QString SingleApplication::userName() {
  WCHAR name[257];
  DWORD size = 257;
  if (!GetUserNameW(name, &size)) return {};
  return QString::fromUtf16(name, static_cast<qsizetype>(size) - 1);
}

SingleApplication::~SingleApplication() {
  if (instanceLock_) instanceLock_->unlock();
  instanceLock_.reset();
  delete server_;
}

bool SingleApplication::isRunning(QCoreApplication* application) {
  constexpr const char16_t* kFunction = u"SingleApplication::isRunning";
  bool running = false;
  const auto locks = JOVLock::getInstance();
  const QString path = socketPath();
  {
    const auto guard = locks->getLockObject(u'@');
    JOVScopedLock scoped(guard.get(), guard);
    instanceLock_ = locks->getLockObject(u'$');
    if (!instanceLock_ || instanceLock_->lock()) {
      delete server_;
      server_ = new QLocalServer(application);
      server_->setSocketOptions(QLocalServer::UserAccessOption);
      QLocalServer::removeServer(path);
      if (!preparePipeFolder(QFileInfo(path).path().toStdString()) || !server_->listen(path)) {
        DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"listen error %ls",
                  server_->errorString().toStdU16String().c_str());
      }
    } else {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"Exit already a process running.");
      running = true;
    }
  }
  if (running) {
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (socket.waitForConnected(kPipeWaitMs)) {
      const QString name = userName();
      QDataStream out(&socket);
      out << (name.isEmpty() ? QString::fromLatin1(kUnknownUser) : name);
      socket.waitForBytesWritten(kPipeWaitMs);
    } else {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"Exit already a process running. but connect error");
    }
  }
  return running;
}

std::shared_ptr<SocketObject> SocketObject::create(QLocalSocket* socket, MainWindow* window) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != geteuid()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"SocketObject::create", u"refused a peer of another user (uid %d)",
              static_cast<int>(peer.uid));
    socket->abort();
    socket->deleteLater();
    return nullptr;
  }
  std::shared_ptr<SocketObject> object(new SocketObject(socket, window));
  object->weakSelf_ = object;
  object->self_ = object;
  return object;
}

SocketObject::SocketObject(QLocalSocket* socket, MainWindow* window)
    : socket_(socket), window_(window), userName_(SingleApplication::userName()) {
  connect(socket_, &QLocalSocket::disconnected, socket_, &QObject::deleteLater);
  // A peer that goes without its text leaves nothing behind.
  connect(socket_, &QLocalSocket::disconnected, this, &SocketObject::release);
  connect(socket_, &QLocalSocket::readyRead, this, &SocketObject::on_readData);
}

void SocketObject::release() {
  // The object goes once the slot that released it has returned.
  QTimer::singleShot(0, QCoreApplication::instance(), [keep = std::move(self_)] {});
}

void SocketObject::on_readData() {
  QDataStream in(socket_);
  in.startTransaction();
  QString name;
  in >> name;
  if (!in.commitTransaction()) return;  // the rest of the text is still on its way
  DIVAR_LOG(DivarLog::kInfo, kSource, u"SocketObject::on_readData", u"second start by %ls",
            name.toStdU16String().c_str());
  if (name == userName_ && window_) window_->createNewWindow();
  disconnect(socket_, nullptr, this, nullptr);
  release();
}

void setExclusiveLock(JOVUtil::LockObject* lock) { g_exclusive = lock; }

void restartApp() {
  using namespace std::chrono_literals;
  constexpr const char16_t* kFunction = u"restartApp";
  static std::atomic<bool> started{false};
  // The instance lock and the exclusive mutex belong to the user-interface thread: the restart runs
  // there. Should that thread not come to it, the new process still starts once this one has ended
  // (it waits for that end), finding the locks abandoned.
  QCoreApplication* application = QCoreApplication::instance();
  if (application && QThread::currentThread() != application->thread()) {
    QMetaObject::invokeMethod(application, [] { restartApp(); }, Qt::QueuedConnection);
    std::this_thread::sleep_for(10s);
  }
  if (started.exchange(true)) {
    for (;;) pause();
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"setjmp handler start.");
  SingleApplication::instance().reset();
  if (g_exclusive) g_exclusive->release();
  const QString program = QCoreApplication::applicationFilePath();
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"applicationFilePath=%ls",
            (QLatin1Char('"') + program + QLatin1Char('"')).toStdU16String().c_str());
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kRestartVariable), QString::number(getpid()));
  process.setProcessEnvironment(environment);
  process.setProgram(program);
  if (!process.startDetached()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"restart error %ls", process.errorString().toStdU16String().c_str());
  }
  raise(SIGINT);
  _exit(1);
}

void waitForRestartingParent() {
  const QByteArray value = qgetenv(kRestartVariable);
  if (value.isEmpty()) return;
  qunsetenv(kRestartVariable);
  const pid_t parent = static_cast<pid_t>(value.toInt());
  DIVAR_LOG(DivarLog::kInfo, kSource, u"waitForRestartingParent", u"waiting for the end of the restarted Divar (pid %d)",
            static_cast<int>(parent));
  const int process = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  if (process < 0) return;  // already gone
  pollfd wait{process, POLLIN, 0};
  while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
  close(process);
}
