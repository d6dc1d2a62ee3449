#include "JOVFilerInformationBroadcaster.h"

#include <QCoreApplication>

#include <mutex>

#include "DivarLog.h"

JOVFilerInformationBroadcaster* JOVFilerInformationBroadcaster::getInstance() {
  static JOVFilerInformationBroadcaster* instance = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    instance = new JOVFilerInformationBroadcaster;
    // Made on an engine thread, it still belongs to the user-interface thread.
    if (QCoreApplication* application = QCoreApplication::instance()) instance->moveToThread(application->thread());
  });
  return instance;
}

void JOVFilerInformationBroadcaster::PathVanish(const QString& path) {
  DIVAR_LOG(DivarLog::kDebug, u"JOVFilerInformationBroadcaster", u"JOVFilerInformationBroadcaster::PathVanish",
            u"path=%s", path.toStdU16String().c_str());
  emit PathVanishNotify(path);
}

void JOVFilerInformationBroadcaster::ConnectFTPHost(const QString& hostname) { emit ConnectFTPHostNotify(hostname); }

void JOVFilerInformationBroadcaster::DisconnectFTPHost(const QString& hostname) { emit DisconnectFTPHostNotify(hostname); }

void JOVFilerInformationBroadcaster::refreshFTPHost() { emit refreshFTPHostNotify(); }
