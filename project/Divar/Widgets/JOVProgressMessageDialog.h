// The Divar's modal wait dialog in its plain form: a message and a Cancel button under a title bar
// only. It emits start() when it is shown and emit_reject() when the user cancels; the operation it
// waits for closes it through reject().
#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

class JOVProgressMessageDialog : public QDialog {
  Q_OBJECT

 public:
  explicit JOVProgressMessageDialog(QWidget* parent = nullptr);

  void setMessageText(const QString& text);
  // The shared pointer that owns the dialog, kept while it is shown.
  void setLockObject(const std::shared_ptr<JOVProgressMessageDialog>& self) { self_ = self; }

 signals:
  void start();
  void emit_reject();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* message_;
  QPushButton* cancel_;
  bool started_ = false;
  std::shared_ptr<JOVProgressMessageDialog> self_;
};

class JobListThreadManager;

// Installs the wait dialog as the way the user-interface thread waits for a job list: the loader starts
// when the dialog is shown, the dialog closes when the loader ends, and Cancel stops the loader.
void installJobListWaitDialog();
void runJobListWaitDialog(JobListThreadManager& loader);
