// The modal wait dialog of long operations: a message and a busy bar, and no way for the user to close
// it. Callers set emitStartOnShow (and startParameter), connect start to the operation and the
// operation's end signal to reject(), and run it with exec(). In terminating mode the dialog stops the
// engine on a thread of its own when shown; the engine's terminateDone() ends it.
#pragma once

#include <QDialog>

#include <boost/shared_ptr.hpp>
#include <boost/thread.hpp>

class QLabel;
class QProgressBar;

class JOVEngineTerminatorDialog : public QDialog {
  Q_OBJECT

 public:
  JOVEngineTerminatorDialog(bool terminateEngine, QWidget* parent = nullptr);
  ~JOVEngineTerminatorDialog() override;

  void setMessage(const QString& message);
  void closeDialog();
  // Makes every cartridge eject of the program wait behind this dialog ("Please Wait ..." titled
  // "Velarion Divar"), run modally until the eject has ended.
  static void installAsEjectWait();

  void* startParameter = nullptr;
  bool closedByProgram = false;
  const bool terminateEngine;
  // The terminating thread; the caller joins it after the dialog has closed.
  boost::shared_ptr<boost::thread> thread;
  bool emitStartOnShow = false;
  QString message;

 signals:
  void start();
  void start(void* parameter);

 public slots:
  // Shows the message followed by msg; each call replaces the previous addition.
  void on_addMessage(QString msg);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* label;
  QProgressBar* progressBar;
};
