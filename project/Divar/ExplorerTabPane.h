// The explorer tab of the main window: the local tree (desktop, local drives, FTP hosts), the cartridge
// tree with the drive-information area of the selected cartridge drive, the file list, the path line
// with back and forward, and the search line. The pane wires the views to each other, keeps the
// history of shown folders, and carries out the context menu's file, drive and FTP host operations
// on the selection of the focused view. Its menu state goes to the main window with on_menuEnableChange.
#pragma once

#include <QMap>
#include <QPoint>
#include <QString>
#include <QThread>

#include <map>
#include <memory>
#include <thread>

#include "ExplorerContextMenuState.h"
#include "JOVFilerGUICommon.h"
#include "JOVTabPane.h"
#include "JOVUtil.h"

class CustomLineEdit;
class CustomLineEdit_Search;
class ExplorerTreeView;
class FtpProxy;
class JOVDriveObjectProxy;
class JOVFilerFileListView;
class JOVTreeView;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSplitter;
class QTimer;
class QVBoxLayout;

// Ejects (unmounts) a local drive in the background; the result is not reported.
class Thread_ejectDrive : public QThread {
  Q_OBJECT
 public:
  using QThread::QThread;
  QString drive;

 protected:
  void run() override;
};

// Refreshes one cartridge drive's cached media record on a worker thread and reports the end with
// finishedEx (queued to the pane). The pane keeps at most one per drive; a refresh asked for while
// one runs sets restartRequested, and one more run follows.
class JOVMediaCacheThread : public QObject {
  Q_OBJECT
 public:
  explicit JOVMediaCacheThread(std::shared_ptr<JOVDriveObjectProxy> proxy) : driveProxy(std::move(proxy)) {}
  ~JOVMediaCacheThread() override;

  // On the worker thread: waits until the starter has stored the worker, then refreshes the record.
  void run(std::shared_ptr<JOVUtil::Lock> startLock);
  // Waits for the worker thread (none: nothing).
  void join();

  std::shared_ptr<JOVDriveObjectProxy> driveProxy;
  bool restartRequested = false;
  std::unique_ptr<std::thread> worker;

 signals:
  void finishedEx(JOVMediaCacheThread* thread);
};

class ExplorerTabPane : public JOVTabPane {
  Q_OBJECT

 public:
  using ContextMenuState = ExplorerContextMenuState;

  // The operations as their messages name them.
  enum ExplorerOperation {
    Open = 0,
    Eject = 1,
    Copy = 2,
    Paste = 3,
    Delete = 4,
    Rename = 5,
    NewFolder = 6,
    OpenWith = 7,
    OpenFileLocation = 8,
    CreateFileList = 9,
    Format = 10,
    Finalize = 11
  };
  enum ConfirmKind { ConfirmDelete = 0, ConfirmMultiDiscOpen = 1, ConfirmCreateFileList = 2, ConfirmFormat = 3,
                     ConfirmFinalize = 4 };

  // One FTP login (mode 0) or logout (mode 1). The dialog that waits for it and the worker share it,
  // so a worker that outlives the wait writes into a live item.
  struct LoginLogoutItem {
    std::shared_ptr<FtpProxy> ftpProxy;
    int mode = 0;
    bool success = false;
    QString message;
  };

  // The desktop is the user's unless a Linux folder is given (the tests give one).
  explicit ExplorerTabPane(QWidget* parent = nullptr, const QString& desktopHostFolder = QString());
  ~ExplorerTabPane() override;

  // The menu may open at the point (in the focused view's coordinates).
  bool canShowContextMenu(const QPoint& point) const;
  // "New Folder" may be offered for the popup: empty space of a folder list.
  bool canShowNewFolder() const;
  void restoreDefaultWindowLayout();

  // ---- Shared steps of the operations ----
  // The selection of the focused view (file list, else local tree, else cartridge tree).
  void getSelectedFileInfoList(QList<JOVFilerGUICommon::FilerFileInfo>& list) const;
  // True while no job group runs (the job manager's state no backlog or suspended); else the
  // "during job processing" box and false.
  bool checkJobProcessing(ExplorerOperation operation);
  void showFileOperationError(ExplorerOperation operation, int reason);
  // False only when No was chosen (closing the box counts as No).
  bool confirmOperation(ConfirmKind kind);
  // The translated menu text of an operation.
  static QString operationName(ExplorerOperation operation);

  // ---- Views and state, for the main window and the tests ----
  ExplorerTreeView* localTree() const { return treeView_explorer; }
  JOVTreeView* cartridgeTree() const { return treeView_JOV; }
  JOVFilerFileListView* fileList() const { return treeView_details; }
  CustomLineEdit* pathLine() const { return lineEdit_path; }
  CustomLineEdit_Search* searchLine() const { return lineEdit_search; }
  const ContextMenuState& getMenuState() const { return menuState; }
  const JOVUtil::PathHistory& getPathHistory() const { return pathHistory; }
  bool isDriveInfoShown() const;
  bool isDriveInfoTimerActive() const;
  int mediaCacheThreadCount() const { return static_cast<int>(mediaCacheThreads.size()); }

 signals:
  void on_contextMenuRequested(const QPoint& pos);
  void on_menuEnableChange(const ExplorerTabPane::ContextMenuState& state);
  void beginEditFolder(const QString& path, JOVUtil::Lock* lock);
  void beginSearchFile(QString searchStr);
  void interruptSearchFile();
  void setPathToList(QString rootPath);
  void prevNextButton(QString path);
  void finishLoginLogout();
  void emit_refreshJOVDriveInfo(bool noThread);

 public slots:
  void on_tabActived() override;
  void on_tabDeactived() override;
  void on_tabUpdate() override;
  void on_contextMenu_open();
  void on_contextMenu_eject();
  void on_contextMenu_paste();
  void on_contextMenu_copy();
  void on_contextMenu_del();
  void on_contextMenu_rename();
  void on_contextMenu_newFolder();
  void on_contextMenu_open_with();
  void on_contextMenu_open_file_location();
  void on_contextMenu_create_file_list();
  void on_contextMenu_format();
  void on_contextMenu_finalize();
  void on_contextMenu_connect();
  void on_contextMenu_disconnect();
  void on_contextMenuChange();
  void refreshJOVDriveInfo(bool noThread);
  void refreshJOVDriveInfo() { refreshJOVDriveInfo(false); }
  void on_pathLocationChanged_detail(QString path);
  void on_pathLocationBlink_start();
  void on_pathLocationBlink_stop();
  void on_treeItemClicked(QString path);
  void on_searching_timeout();
  void on_pathLocationBlink_timeout();
  void on_executeToAskFormatAndExec(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy);
  void on_PathVanishNotify(QString path);
  // The item is a std::shared_ptr<LoginLogoutItem>* that stays valid while the call runs.
  void startLoginLogout(void* item);
  void on_searchEdit_iniaialized();

 private slots:
  void on_lineEdit_path_returnPressed();
  void on_lineEdit_search_returnPressed();
  void on_searchFile_started();
  void on_searchFile_finished();
  void on_searchFile_interrupted();
  void on_pushButton_clicked();
  void on_pushButton_prevPath_clicked();
  void on_pushButton_nextPath_clicked();
  void on_newPathSet(QString path);
  void on_disconnectFTPHost(QString host);
  void on_lineEdit_search_textChanged(QString text);
  void cahceFinished(JOVMediaCacheThread* pThread);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void setupUi(const QString& desktopHostFolder);
  void connectViews();
  void updateHistoryButtons();
  void resetSearchLine();
  void hideJOVDriveInfo();
  void stopBlinkTimer();
  void startMediaCacheThread(const std::shared_ptr<JOVDriveObjectProxy>& proxy);
  // The one selected root item of a drive operation that passed its job check; false otherwise.
  bool getDriveOperationItem(ExplorerOperation operation, JOVFilerGUICommon::FilerFileInfo& item);
  void executeCreateFileList(const std::shared_ptr<JOVDriveObjectProxy>& proxy);
  void LoginLogout_FTPHost(int mode);
  static void loginLogoutWorker(ExplorerTabPane* pane, std::shared_ptr<LoginLogoutItem> item);
  void joinLoginLogoutThread();
  void showFtpConnectionError(const QString& detail);
  void showFtpDisconnectionError();
  // A folder path with a shortcut or a link to a folder replaced by its target.
  static QString followFolderLink(const QString& path);

  // The form.
  QGridLayout* gridLayout = nullptr;
  QWidget* widget = nullptr;
  QGridLayout* gridLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QWidget* widget_3 = nullptr;
  QPushButton* pushButton_prevPath = nullptr;
  QPushButton* pushButton_nextPath = nullptr;
  QSplitter* splitter_3 = nullptr;
  CustomLineEdit* lineEdit_path = nullptr;
  CustomLineEdit_Search* lineEdit_search = nullptr;
  QWidget* widget_2 = nullptr;
  QPushButton* pushButton = nullptr;
  QSplitter* splitter_2 = nullptr;
  QSplitter* splitter = nullptr;
  ExplorerTreeView* treeView_explorer = nullptr;
  JOVTreeView* treeView_JOV = nullptr;
  QWidget* layoutWidget = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label_JOVVolumes = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QLabel* label_volumelabel = nullptr;
  JOVThreeValueProgressWidget* threeValueProgressWidget_registered = nullptr;
  QLabel* label_used = nullptr;
  JOVFilerFileListView* treeView_details = nullptr;

  ContextMenuState menuState;
  Thread_ejectDrive ejectThread;
  QString currentListPath;
  std::unique_ptr<std::thread> loginLogoutThread;
  std::unique_ptr<QTimer> driveInfoTimer;
  std::unique_ptr<QTimer> blinkTimer;
  JOVUtil::PathHistory pathHistory;
  std::map<std::shared_ptr<JOVDriveObjectProxy>, JOVMediaCacheThread*,
           std::owner_less<std::shared_ptr<JOVDriveObjectProxy>>>
      mediaCacheThreads;
};
