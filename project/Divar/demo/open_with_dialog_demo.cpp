// Shows the "Open with" chooser for a text file in a desktop of the demo's own (a text editor
// associated with the type, two other programs), until killed, for scripts/divar-screenshot.sh.
// Usage: divar_open_with_dialog_demo <ready file>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdlib>
#include <fstream>

#include "OpenWithDialog.h"
#include "base/dos_path.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  // A fixed folder, emptied first: the screenshot script ends the demo without its clean-up.
  const std::string root = (QDir::tempPath() + QStringLiteral("/divar-open-with-demo")).toStdString();
  QDir(QString::fromStdString(root)).removeRecursively();
  for (const char* folder : {"/share/applications", "/share/mime", "/config", "/docs"}) QDir().mkpath(QString::fromStdString(root + folder));
  std::ofstream(root + "/share/mime/globs2") << "50:text/plain:*.txt\n";
  const std::pair<const char*, const char*> entries[] = {
      {"editor", "Text Editor"}, {"pendrix", "Velarion Pendrix"}, {"viewer", "Image Viewer"}};
  for (const auto& [id, name] : entries) {
    std::ofstream(root + "/share/applications/" + id + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true %f\n";
  }
  std::ofstream(root + "/config/mimeapps.list") << "[Default Applications]\ntext/plain=editor.desktop\n";
  std::ofstream(root + "/docs/report.txt") << "report\n";
  setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root + "/none").c_str(), 1);
  jov::SetDriveRoot(u'T', root + "/docs");
  OpenWithDialog dialog(QStringLiteral("T:\\report.txt"));
  dialog.move(20, 20);
  const QString ready = QString::fromLocal8Bit(argv[1]);
  QTimer::singleShot(800, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  dialog.exec();
  return 0;
}
