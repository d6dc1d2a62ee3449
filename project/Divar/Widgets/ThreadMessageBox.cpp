#include "ThreadMessageBox.h"

#include <QCoreApplication>
#include <QThread>

#include "DivarLog.h"
#include "JOVMessageBox.h"

namespace {
constexpr const char16_t* kSource = u"ThreadMessageBox";
}

void ThreadMessageBox::run() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ThreadMessageBox::run", u"setup start");
  QCoreApplication* application = QCoreApplication::instance();
  moveToThread(application->thread());
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ThreadMessageBox::run", u"mutex is lock.");
  semaphore_.acquire();
  // The application object carries the signal; a program without it gets the message straight away.
  if (application->metaObject()->indexOfSignal("doDBPanicMessageBox()") >= 0) {
    connect(application, SIGNAL(doDBPanicMessageBox()), this, SLOT(doMessage()));
    QMetaObject::invokeMethod(application, "doDBPanicMessageBox", Qt::DirectConnection);
  } else {
    QMetaObject::invokeMethod(this, "doMessage",
                              QThread::currentThread() == application->thread() ? Qt::DirectConnection : Qt::QueuedConnection);
  }
}

void ThreadMessageBox::wait() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ThreadMessageBox::wait", u"wait..");
  semaphore_.acquire();
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ThreadMessageBox::wait", u"wait to exit");
  semaphore_.release();
}

void ThreadMessageBox::doMessage() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ThreadMessageBox::doMessage", u"msg box QMessageBox start.");
  JOVMessageBox box;
  box.setObjectName(QStringLiteral("DatabasePanicMessage"));
  box.setWindowTitle(JOVMessageBox::tr("Velarion Divar"));
  box.setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ThreadMessageBox::doMessage", u"msg box setText start.");
  box.setText(QCoreApplication::translate("JobGroupDataBase",
                                          "An error has occurred when reading the database.\nAfter creating a new "
                                          "database, the Velarion Divar will be restarted."));
  box.setIcon(QMessageBox::Warning);
  box.setStandardButtons(QMessageBox::Close);
  box.run();
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ThreadMessageBox::doMessage", u"mutex is unlock.");
  semaphore_.release();
}

void ThreadMessageBox::showDatabasePanicMessage() {
  // Lives until the user-interface thread has shown the message: the object is deleted there.
  auto* box = new ThreadMessageBox;
  box->run();
  box->wait();
  box->deleteLater();
}
