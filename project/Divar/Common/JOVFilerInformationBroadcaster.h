// The process-wide notices between the Divar's views and its engine: a shown path vanished, an FTP
// host was logged in to or out of, the registered FTP hosts changed. One object per process, made on
// first use by whichever thread asks first and living on the thread of the application object;
// signals sent from other threads reach the views queued.
#pragma once

#include <QObject>
#include <QString>

class JOVFilerInformationBroadcaster : public QObject {
  Q_OBJECT
 public:
  static JOVFilerInformationBroadcaster* getInstance();

  void PathVanish(const QString& path);
  void ConnectFTPHost(const QString& hostname);
  void DisconnectFTPHost(const QString& hostname);
  void refreshFTPHost();

 signals:
  void PathVanishNotify(QString path);
  void ConnectFTPHostNotify(QString hostname);
  void DisconnectFTPHostNotify(QString hostname);
  void refreshFTPHostNotify();

 private:
  JOVFilerInformationBroadcaster() = default;
};
