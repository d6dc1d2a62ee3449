// Shows the small widgets (the three-segment bar, the Enter button, the pulsing line and the search
// line with its hint) for the screenshot script, and creates the file named by the last argument once
// they are on screen.
#include <QApplication>
#include <QFile>
#include <QFormLayout>
#include <QTimer>

#include "CustomLineEdit.h"
#include "JOVTabPane.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString ready = argc > 1 ? QString::fromLocal8Bit(argv[argc - 1]) : QString();
  JOVTabPane pane;
  auto* form = new QFormLayout(&pane);
  auto* bar = new JOVThreeValueProgressWidget;
  bar->setMinimumSize(300, 18);
  bar->setFirstValue(35);
  bar->setSecondValue(25);
  bar->setThirdValue(15);
  form->addRow(QObject::tr("Usage"), bar);
  auto* path = new CustomLineEdit;
  path->setText("E:/archive/2026");
  for (int i = 0; i < 8; ++i) path->blinkStep();  // in the middle of a pulse
  form->addRow(QObject::tr("Path"), path);
  auto* search = new CustomLineEdit_Search;
  search->showSearchHint();
  form->addRow(QString(), search);
  form->addRow(QString(), new PushButton_EnterTrigger(QObject::tr("Search")));
  pane.resize(420, 150);
  pane.move(40, 40);
  pane.show();
  QTimer::singleShot(500, [ready] {
    QFile file(ready);
    if (!ready.isEmpty()) file.open(QIODevice::WriteOnly);
  });
  return application.exec();
}
