// Shows one of the shell's dialogs ("wait", "about", "format", "delete", "exclusive") for the
// screenshot script, and creates the file named by the last argument once it is on screen.
#include <QApplication>
#include <QFile>
#include <QTimer>

#include "AboutBox.h"
#include "ConfirmDialogs.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVMessageBox.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString which = argc > 2 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("wait");
  const QString ready = argc > 1 ? QString::fromLocal8Bit(argv[argc - 1]) : QString();
  std::unique_ptr<QDialog> dialog;
  if (which == QLatin1String("about")) {
    dialog = std::make_unique<AboutBox>();
  } else if (which == QLatin1String("format")) {
    dialog = std::make_unique<FormatConfirmDialogREMedia>();
  } else if (which == QLatin1String("delete")) {
    auto confirm = std::make_unique<ForceDeleteConfirmDialog>();
    confirm->setFullPath(QStringLiteral("C:/Users/alice/Documents/Projects/2026/Archive/Quarterly reports/"
                                        "Final versions/read-only/summary of the year.xlsx"));
    dialog = std::move(confirm);
  } else if (which == QLatin1String("exclusive")) {
    auto box = std::make_unique<JOVMessageBox>();
    box->setIcon(QMessageBox::Warning);
    box->setText(QObject::tr("Velarion Divar cannot start because the service of another archive program that uses "
                             "the Velarion drive volumes is running.\nStop that service in the maintenance settings "
                             "of that program, then start Velarion Divar again."));
    box->setStandardButtons(QMessageBox::Close);
    dialog = std::move(box);
  } else {
    auto wait = std::make_unique<JOVEngineTerminatorDialog>(false);
    wait->setMessage(QObject::tr("Please Wait ..."));
    wait->setWindowTitle(QObject::tr("Velarion Divar"));
    dialog = std::move(wait);
  }
  dialog->move(40, 40);
  dialog->show();
  QTimer::singleShot(500, [ready] {
    QFile file(ready);
    if (!ready.isEmpty()) file.open(QIODevice::WriteOnly);
  });
  return application.exec();
}
