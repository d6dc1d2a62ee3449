// Shows the wait dialog as a job list load shows it, and creates the file named by the first argument
// once it is on screen (for the screenshot script).
#include <QApplication>
#include <QFile>
#include <QTimer>

#include "JOVProgressMessageDialog.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  JOVProgressMessageDialog dialog;
  dialog.setMessageText(JOVProgressMessageDialog::tr("Please Wait ..."));
  const QString ready = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  QObject::connect(&dialog, &JOVProgressMessageDialog::start, [&] {
    QTimer::singleShot(300, [ready] {
      QFile file(ready);
      if (!ready.isEmpty()) file.open(QIODevice::WriteOnly);
    });
  });
  dialog.move(40, 40);
  return dialog.exec();
}
