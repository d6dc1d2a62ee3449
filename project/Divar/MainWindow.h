// The Divar's main window: the previous results and the progress row, the explorer, job list and log
// tabs, the menu bar, the explorer's context menu and the device-change hook that reports removable
// disks. Up to four windows are open at once; they share the engine, and the last one to close stops
// it behind the terminating wait dialog.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QMainWindow>
#include <QPoint>

#include <memory>
#include <optional>

#include "ExplorerTabPane.h"
#include "JobListTabPane.h"

class AboutBox;
class ExplorerTabPaneMenu;
class JOVTabPane;
class LogTabPane;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QTabWidget;

namespace jov::win32 {
struct NotifyMessage;
}

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kMaxWindows = 4;
  static constexpr int kJobListTab = 1;

  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Another window when fewer than four are open; otherwise the minimised windows come back when all
  // four are minimised.
  void createNewWindow();
  // The open windows, oldest first, and their count.
  static QList<MainWindow*> windows();
  static int openingWindows();

  // A device change of the platform: volumes arriving that are no cartridge drive and volumes removed
  // are reported through the two signals. Always false, so the message goes on.
  bool winEvent(const jov::win32::NotifyMessage* message);

  ExplorerTabPane* explorerTabPane() const { return explorerTabPane_.get(); }
  JobListTabPane* jobListTabPane() const { return jobListTabPane_.get(); }
  ExplorerTabPaneMenu* explorerContextMenu() const { return contextMenu_.get(); }

 signals:
  void on_connect_removable_disk(QString driveName);
  void on_disconnect_removable_disk(QString driveName);
  void changeMainWindow(MainWindow* window);

 public slots:
  void about();
  void on_actionSettings_triggered();
  void on_updateJGTotalProgress();
  void on_actionUpdate_triggered();
  void on_actionRestore_Default_Window_Size_triggered();
  void on_actionRestore_Default_Window_Layout_triggered();
  void on_actionClose_triggered();
  void on_actionNew_Window_triggered();
  void operationsContextMenuRequested(QPoint pos);
  void on_changeEnableJGOperations(JobListTabPane::JobOperationState state);
  void tabCurrentChanged(int index);
  void on_actionMinimize_triggered();
  void on_actionHelp_Velarion_Filer_triggered();
  void on_menuEnableChange(const ExplorerTabPane::ContextMenuState& state);
  void explorerContextMenuRequested(QPoint pos);
  void on_displayWarning_JobTab();
  void on_notifyJobResult(uint32_t numOK, uint32_t numNG);
  // A second start connected to the single-instance pipe.
  void on_connect();
  void on_actionRegister_Hosts_triggered();
  void on_actionConnect_triggered();
  void on_actionDisconnect_triggered();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  // The platform's device changes come to the application's event dispatcher as
  // "windows_generic_MSG"; every window hears them, as every top-level window does on the desktop.
  class NativeHook : public QAbstractNativeEventFilter {
   public:
    explicit NativeHook(MainWindow* window) : window_(window) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

   private:
    MainWindow* window_;
  };

  void setupForm();
  // The context menu's entries call the explorer pane; the pane's menu state and menu requests come
  // here; removable disks go to its local tree.
  void connectExplorer();
  QMenu* addMenu(const char* objectName, const QString& title);
  QAction* addAction(QMenu* menu, const char* objectName, const QString& text);
  QLabel* addLabel(const char* objectName, const QString& text);
  JOVTabPane* tabPane(int index) const;
  void showPreviousResult(const JOVPreviousJGResult& result);
  void showConfirmJobList(bool shown);
  // The last window's close: the quit question, the drive operations that keep it open, then the
  // engine stopped behind the terminating wait dialog. False when the close is refused.
  bool stopEngineForLastWindow();
  // The window leaves the set of open windows (once).
  void leaveWindowSet();

  std::shared_ptr<ExplorerTabPane> explorerTabPane_;
  std::shared_ptr<ExplorerTabPaneMenu> contextMenu_;
  // A menu state that came while the context menu was open, applied once it has closed.
  std::optional<ExplorerTabPane::ContextMenuState> deferredMenuState_;
  std::shared_ptr<JobListTabPane> jobListTabPane_;
  std::shared_ptr<LogTabPane> logTabPane_;
  AboutBox* aboutBox_ = nullptr;
  bool closing_ = false;
  bool inWindowSet_ = false;
  NativeHook nativeHook_{this};

  // The form.
  QTabWidget* tabWidget_explorer = nullptr;
  QLabel* label_numFinished = nullptr;
  QLabel* label_numFailed = nullptr;
  QLabel* label_confirmJobList_icon = nullptr;
  QLabel* label_confirmJobList = nullptr;
  QLabel* label_AllJgStatus = nullptr;
  QProgressBar* progressBar_operation = nullptr;
  QLabel* label_progress = nullptr;
  QLabel* label_percent = nullptr;
  QLabel* label_remain = nullptr;
  QMenu* menuOperations = nullptr;
  QMenu* menuFTP = nullptr;
  QAction* actionNew_Window = nullptr;
  QAction* actionClose = nullptr;
  QAction* actionUpdate = nullptr;
  QAction* actionRestore_Default_Window_Size = nullptr;
  QAction* actionRestore_Default_Window_Layout = nullptr;
  QAction* actionSettings = nullptr;
  QAction* actionReport_Job_Groups = nullptr;
  QAction* actionCancel_Job_Groups = nullptr;
  QAction* actionDelete_Job_Groups = nullptr;
  QAction* actionReregister_Job_Groups = nullptr;
  QAction* actionRegister_Hosts = nullptr;
  QAction* actionConnect = nullptr;
  QAction* actionDisconnect = nullptr;
  QAction* actionMinimize = nullptr;
  QAction* actionHelp_Velarion_Filer = nullptr;
  QAction* actionAbout = nullptr;
};
