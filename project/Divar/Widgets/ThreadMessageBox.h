// Shows the job store's fatal-error message on the user-interface thread for any thread, and lets that
// thread wait until the user has closed it. The message runs through the application object's signal
// doDBPanicMessageBox(); on the user-interface thread itself it runs at once.
#pragma once

#include <QObject>

#include <semaphore>

class ThreadMessageBox : public QObject {
  Q_OBJECT

 public:
  ThreadMessageBox() = default;

  // Caller's thread: starts the message.
  void run();
  // Caller's thread: blocks until the user has closed the message.
  void wait();

  // The store's recovery message: shown on the user-interface thread, returns once it is closed.
  static void showDatabasePanicMessage();

 public slots:
  void doMessage();

 private:
  std::binary_semaphore semaphore_{1};
};
