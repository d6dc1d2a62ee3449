// Shows the progress dialog's deletion form with its count, stopped at the question about a read-only
// file, until killed, for scripts/divar-screenshot.sh.
// Usage: divar_deletion_dialog_demo <ready file>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <sys/stat.h>

#include "JOVProgressMessageDialog.h"
#include "base/dos_path.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  // A fixed folder, emptied first: the screenshot script ends the demo without its clean-up.
  const QString root = QDir::tempPath() + QStringLiteral("/divar-deletion-dialog-demo");
  QDir(root).removeRecursively();
  jov::SetDriveRoot(u'T', root.toStdString());
  QDir(root).mkpath(QStringLiteral("Scans"));
  for (int i = 0; i < 9; ++i) QFile(root + QStringLiteral("/Scans/page%1.tif").arg(i)).open(QIODevice::WriteOnly);
  const QString locked = root + QStringLiteral("/Scans/page9.tif");
  QFile(locked).open(QIODevice::WriteOnly);
  chmod(QFile::encodeName(locked).constData(), 0444);
  JOVProgressMessageDialog dialog({DeleteItem{QStringLiteral("T:/Scans"), true, {}}}, false);
  dialog.move(20, 410);
  const QString ready = QString::fromLocal8Bit(argv[1]);
  QTimer::singleShot(800, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  dialog.exec();
  return 0;
}
