// Shows one of the FTP host dialogs with sample hosts until killed, for the screenshots of
// scripts/divar-screenshot.sh. Usage: divar_dialogs_demo <hosts|settings> <ready file>
#include <QApplication>
#include <QFile>
#include <QTimer>

#include "FTPHostDialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  QList<FtpHostInfo> hosts;
  for (const auto& [name, host] : {std::pair<const char*, const char*>{"Archive server", "ftp.example.org"},
                                   {"Studio NAS", "192.168.10.20"},
                                   {"Mirror", "mirror.example.net"}}) {
    FtpHostInfo info;
    info.registrationName = name;
    info.hostName = host;
    info.userName = "archivist";
    info.password = "kept";
    hosts.append(info);
  }
  std::unique_ptr<QDialog> dialog;
  if (QString(argv[1]) == "settings") {
    auto* settings = new FTPHostInfoSetupDialog;
    settings->setHostInfo(hosts.front());
    dialog.reset(settings);
  } else {
    dialog = std::make_unique<FTPHostRegistrationDialog>(hosts);
  }
  dialog->move(40, 40);
  dialog->show();
  const QString ready = QString::fromLocal8Bit(argv[2]);
  QTimer::singleShot(500, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  return app.exec();
}
