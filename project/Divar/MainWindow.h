// The Divar's main window as far as the start-up needs it: the window of the product's name with its
// two tabs (their contents come with the explorer and the job list), the hand-over of a second start
// to a new window, and the notice to the application when the window that receives the shell
// notifications closes while others remain.
#pragma once

#include <QMainWindow>

class QLocalServer;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kMaxWindows = 4;

  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Another window when fewer than four are open; otherwise the minimised windows come back.
  void createNewWindow();
  static QList<MainWindow*> windows();

 signals:
  void changeMainWindow(MainWindow* window);

 public slots:
  // A second start connected to the single-instance pipe.
  void on_connect();

 protected:
  void closeEvent(QCloseEvent* event) override;
};
