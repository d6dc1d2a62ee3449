// One Divar per machine. The first Divar holds the instance lock ('$') for its whole life and listens
// on the single-instance pipe; a later start by the same user hands itself over through the pipe (the
// running Divar opens another window) and ends. The checks of starting Divars run one after the other
// under the guard lock ('@').
//
// The pipe is a local socket in the machine's runtime folder, in a folder of its user that only the
// user may enter; the running Divar takes a peer's word only when the socket's credentials show the
// same user.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class JOVLockObject;
class MainWindow;
class QCoreApplication;
class QLocalServer;
class QLocalSocket;

namespace JOVUtil {
class LockObject;
}

class SingleApplication {
 public:
  static constexpr const char* kPipeName = "\\\\.\\pipe\\JOVFiler_SingleApplication";
  static constexpr const char* kUnknownUser = "@@@@@@@@@@@@@@";

  SingleApplication() = default;
  // Unlocks the instance lock and closes the pipe.
  ~SingleApplication();

  // True when another Divar runs (after handing this start over); false when this process is now the
  // first Divar and listens on the pipe.
  bool isRunning(QCoreApplication* application);

  // The process's object, and its server while it is the first Divar.
  static std::shared_ptr<SingleApplication>& instance();
  static QLocalServer* server();
  // Where the pipe of this machine and user lives.
  static QString socketPath();
  // The current user's name, empty when it cannot be read.
  static QString userName();

 private:
  QLocalServer* server_ = nullptr;
  std::shared_ptr<JOVLockObject> instanceLock_;
};

// Serves one connection of a second start: reads the user name it sends and opens another window of
// the accepting one when the name is this user's.
class SocketObject : public QObject {
  Q_OBJECT

 public:
  // Null (and the socket closed) when the peer is another user.
  static std::shared_ptr<SocketObject> create(QLocalSocket* socket, MainWindow* window);

 public slots:
  void on_readData();

 private:
  SocketObject(QLocalSocket* socket, MainWindow* window);
  void release();

  std::weak_ptr<SocketObject> weakSelf_;
  QLocalSocket* socket_;
  MainWindow* window_;
  QString userName_;
  std::shared_ptr<SocketObject> self_;
};

// The exclusive mutex of the running Divar (set by the start-up, given up by a restart).
void setExclusiveLock(JOVUtil::LockObject* lock);
// Starts a new Divar and ends this one at once, without the shut-down.
[[noreturn]] void restartApp();
// A restarted Divar waits here until the Divar that started it has ended.
void waitForRestartingParent();
