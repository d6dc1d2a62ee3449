#include "MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenuBar>
#include <QProgressBar>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "AboutBox.h"
#include "Dialog_Setting.h"
#include "DivarLog.h"
#include "ExplorerTabPaneMenu.h"
#include "ExplorerTreeView.h"
#include "FTPHostDialogs.h"
#include "JOVDriveObject.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "JOVExplorerEnginePort.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVHostPath.h"
#include "JOVMessageBox.h"
#include "JOVTransferDialogManager.h"
#include "JOVShellOpener.h"
#include "JOVUtil.h"
#include "JOVUtilityFunctionManager.h"
#include "JOVWidgetUtil.h"
#include "LogTabPane.h"
#include "SingleApplication.h"
#include "win32/desktop.h"
#include "win32/process.h"

namespace {

constexpr const char16_t* kSource = u"MainWindow";
constexpr const char* kGenericMessage = "windows_generic_MSG";

QList<MainWindow*>& openWindows() {
  static QList<MainWindow*> list;
  return list;
}

int& numOpeningWindow() {
  static int count = 0;
  return count;
}

std::shared_ptr<JOVExplorerEngine> engine() { return JOVExplorerEngine::getJOVExplorerEngine(); }

std::shared_ptr<JobManagerProxy> jobManager() { return engine()->getJobManagerProxy(); }

int32_t overallStatus() {
  const auto manager = jobManager();
  return manager && manager->jobManager() ? manager->getStatus() : 0;
}

void setNewWindowEnabledEverywhere(bool enabled) {
  for (MainWindow* window : openWindows()) {
    if (auto* action = window->findChild<QAction*>(QStringLiteral("actionNew_Window"))) action->setEnabled(enabled);
  }
}

}  // namespace

bool MainWindow::NativeHook::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
  return window_->nativeEvent(eventType, message, result);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  initDivarWidgetResources();
  setupForm();

  // 3, 4: the second starts, the about box, the deletion on close and the tab changes.
  if (QLocalServer* server = SingleApplication::server()) {
    connect(server, &QLocalServer::newConnection, this, &MainWindow::on_connect);
    // A second start that connected while the program was still coming up.
    if (server->hasPendingConnections()) QTimer::singleShot(0, this, &MainWindow::on_connect);
  }
  connect(actionAbout, &QAction::triggered, this, &MainWindow::about);
  setAttribute(Qt::WA_DeleteOnClose);
  connect(tabWidget_explorer, &QTabWidget::currentChanged, this, &MainWindow::tabCurrentChanged);

  // 5-7: the explorer's context menu; its file actions work anywhere in the window.
  contextMenu_ = std::make_shared<ExplorerTabPaneMenu>(this);
  QList<QAction*> fileActions;
  contextMenu_->appendFileActions(fileActions);
  addActions(fileActions);
  connectExplorer();
  // Queued: an entry chosen in the menu is triggered before a deferred state changes it.
  connect(contextMenu_.get(), &QMenu::aboutToHide, this, [this] {
    if (const auto state = std::exchange(deferredMenuState_, std::nullopt)) on_menuEnableChange(*state);
  }, Qt::QueuedConnection);
  ExplorerTabPane::ContextMenuState defaults;
  defaults.isWritable = true;
  on_menuEnableChange(defaults);

  // 8: the job manager's requests.
  if (const auto manager = jobManager()) {
    connect(manager.get(), &JobManagerProxy::on_updateRequestForJob, this, &MainWindow::on_actionUpdate_triggered);
    connect(manager.get(), &JobManagerProxy::on_displayWarning_JobTab, this, &MainWindow::on_displayWarning_JobTab);
    connect(manager.get(), &JobManagerProxy::on_notifyJobResult, this, &MainWindow::on_notifyJobResult);
  }

  // 9, 10: the job list and the Operations menu.
  connect(jobListTabPane_.get(), &JobListTabPane::on_updateJGTotalProgress, this, &MainWindow::on_updateJGTotalProgress);
  connect(jobListTabPane_.get(), &JobListTabPane::operationsContextMenuRequested, this,
          &MainWindow::operationsContextMenuRequested);
  connect(jobListTabPane_.get(), &JobListTabPane::on_changeEnableJGOperations, this,
          &MainWindow::on_changeEnableJGOperations);
  on_updateJGTotalProgress();
  connect(actionReport_Job_Groups, &QAction::triggered, jobListTabPane_.get(), &JobListTabPane::on_reportJobGroup);
  connect(actionCancel_Job_Groups, &QAction::triggered, jobListTabPane_.get(), &JobListTabPane::on_cancelJobGroup);
  connect(actionDelete_Job_Groups, &QAction::triggered, jobListTabPane_.get(), &JobListTabPane::on_deleteJobGroup);
  connect(actionReregister_Job_Groups, &QAction::triggered, jobListTabPane_.get(), &JobListTabPane::on_reregistJobGroup);
  menuOperations->setEnabled(false);

  // 11: the about box.
  aboutBox_ = new AboutBox;

  // 12: the window set.
  openWindows().append(this);
  inWindowSet_ = true;
  ++numOpeningWindow();
  closing_ = false;
  if (numOpeningWindow() >= kMaxWindows) setNewWindowEnabledEverywhere(false);

  // 13, 14: the stored size and the previous results.
  const JOVWindowSize size = engine()->getWindowSize();
  resize(static_cast<int>(size.width), static_cast<int>(size.height));
  showPreviousResult(engine()->getPreviousJGResult());

  // 15: the process-wide drive-operation manager and broadcaster.
  JOVUtilityFunctionManager::getInstance();
  JOVFilerInformationBroadcaster::getInstance();

  if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->installNativeEventFilter(&nativeHook_);
}

MainWindow::~MainWindow() {
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->removeNativeEventFilter(&nativeHook_);
  disconnect(tabWidget_explorer, nullptr, this, nullptr);
  leaveWindowSet();
  delete aboutBox_;
  // The panes are the tab widget's pages: they go before the window's children do.
  for (auto* pane : {static_cast<QWidget*>(explorerTabPane_.get()), static_cast<QWidget*>(jobListTabPane_.get()),
                     static_cast<QWidget*>(logTabPane_.get())}) {
    pane->setParent(nullptr);
  }
  jobListTabPane_.reset();
  logTabPane_.reset();
  explorerTabPane_.reset();
  contextMenu_.reset();
}

// ---- The form ---------------------------------------------------------------------------------------

QLabel* MainWindow::addLabel(const char* objectName, const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QLatin1String(objectName));
  return label;
}

QMenu* MainWindow::addMenu(const char* objectName, const QString& title) {
  QMenu* menu = menuBar()->addMenu(title);
  menu->setObjectName(QLatin1String(objectName));
  return menu;
}

QAction* MainWindow::addAction(QMenu* menu, const char* objectName, const QString& text) {
  auto* action = new QAction(text, this);
  action->setObjectName(QLatin1String(objectName));
  if (menu) menu->addAction(action);
  return action;
}

void MainWindow::setupForm() {
  setObjectName(QStringLiteral("MainWindow"));
  resize(1300, 800);
  setMinimumSize(800, 600);
  setWindowTitle(tr("Velarion Divar"));
  setWindowIcon(QIcon(QStringLiteral(":/Resources/app_icon.png")));

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralWidget"));
  auto* layout = new QVBoxLayout(central);

  // The previous results and the progress of the job groups.
  auto* row = new QHBoxLayout;
  auto icon = [this](const char* objectName, const char* resource) {
    QLabel* label = addLabel(objectName, QString());
    label->setPixmap(QPixmap(QLatin1String(resource)));
    return label;
  };
  row->addWidget(addLabel("label_prevResult", tr(" Previous results   ")));
  row->addWidget(icon("label_finish_icon", ":/Resources/task_complete.png"));
  row->addWidget(addLabel("label_finished", tr("Finished:")));
  row->addWidget(label_numFinished = addLabel("label_numFinished", QStringLiteral("0")));
  row->addWidget(addLabel("label_resultSpacer", QString()));
  row->addWidget(icon("label_failed_icon", ":/Resources/task_error.png"));
  row->addWidget(addLabel("label_failed", tr("Failed:")));
  row->addWidget(label_numFailed = addLabel("label_numFailed", QStringLiteral("0")));
  row->addWidget(addLabel("label_confirmSpacer", QString()));
  row->addWidget(label_confirmJobList_icon = icon("label_confirmJobList_icon", ":/Resources/warnning18x18.png"));
  row->addWidget(label_confirmJobList = addLabel("label_confirmJobList", tr("Please confirm the job list.")));
  row->addStretch(1);
  row->addWidget(label_AllJgStatus = addLabel("label_AllJgStatus", QString()));
  label_AllJgStatus->setMinimumWidth(240);
  progressBar_operation = new QProgressBar;
  progressBar_operation->setObjectName(QStringLiteral("progressBar_operation"));
  progressBar_operation->setMinimumSize(170, 16);
  progressBar_operation->setValue(0);
  progressBar_operation->setTextVisible(false);
  row->addWidget(progressBar_operation);
  row->addWidget(label_progress = addLabel("label_progress", QString()));
  label_progress->setMinimumWidth(104);
  QFont normal = label_progress->font();
  normal.setBold(false);
  label_progress->setFont(normal);
  row->addWidget(label_percent = addLabel("label_percent", QString()));
  label_percent->setMinimumWidth(40);
  label_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(label_remain = addLabel("label_remain", QStringLiteral("00:00:00")));
  layout->addLayout(row);

  // The tabs.
  tabWidget_explorer = new QTabWidget(central);
  tabWidget_explorer->setObjectName(QStringLiteral("tabWidget_explorer"));
  layout->addWidget(tabWidget_explorer);
  setCentralWidget(central);
  explorerTabPane_ = std::make_shared<ExplorerTabPane>();
  jobListTabPane_ = std::make_shared<JobListTabPane>();
  logTabPane_ = std::make_shared<LogTabPane>();
  tabWidget_explorer->addTab(explorerTabPane_.get(), tr("Main"));
  tabWidget_explorer->addTab(jobListTabPane_.get(), tr("Job List"));
  tabWidget_explorer->addTab(logTabPane_.get(), tr("Log"));

  // The menus.
  menuBar()->setObjectName(QStringLiteral("menuBar"));
  QMenu* menuFile = addMenu("menuFile", tr("File"));
  actionNew_Window = addAction(menuFile, "actionNew_Window", tr("New Window"));
  actionNew_Window->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
  actionClose = addAction(menuFile, "actionClose", tr("Close"));
  actionClose->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
  QMenu* menuView = addMenu("menu", tr("View"));
  actionUpdate = addAction(menuView, "actionUpdate", tr("Update"));
  actionUpdate->setShortcut(QKeySequence::Refresh);
  actionRestore_Default_Window_Size =
      addAction(menuView, "actionRestore_Default_Window_Size", tr("Restore Default Window Size"));
  actionRestore_Default_Window_Layout =
      addAction(menuView, "actionRestore_Default_Window_Layout", tr("Restore Default Window Layout"));
  QMenu* menuTools = addMenu("menu_2", tr("Tools"));
  actionSettings = addAction(menuTools, "actionSettings", tr("Settings"));
  menuOperations = addMenu("menuOperations", tr("Operations"));
  const struct {
    QAction** action;
    const char* name;
    QString text;
    const char* shortcut;
  } operations[] = {
      {&actionReport_Job_Groups, "actionReport_Job_Groups", tr("Create Job Group Report"), "Ctrl+1"},
      {&actionCancel_Job_Groups, "actionCancel_Job_Groups", tr("Cancel Job Groups "), "Ctrl+2"},
      {&actionDelete_Job_Groups, "actionDelete_Job_Groups", tr("Delete Job Groups"), "Ctrl+3"},
      {&actionReregister_Job_Groups, "actionReregister_Job_Groups", tr("Re-register Job Groups"), "Ctrl+4"},
  };
  for (const auto& each : operations) {
    *each.action = addAction(menuOperations, each.name, each.text);
    (*each.action)->setShortcut(QKeySequence(QLatin1String(each.shortcut)));
    (*each.action)->setEnabled(false);
  }
  menuFTP = addMenu("menuFTP", tr("FTP"));
  actionRegister_Hosts = addAction(menuFTP, "actionRegister_Hosts", tr("Register Hosts"));
  actionConnect = addAction(menuFTP, "actionConnect", tr("Connect"));
  actionDisconnect = addAction(menuFTP, "actionDisconnect", tr("Disconnect"));
  // The Window menu is declared by the form and removed again: the window has no menu of that name.
  QMenu* menuWindow = addMenu("menuWindow", tr("Window"));
  actionMinimize = addAction(menuWindow, "actionMinimize", tr("Minimize"));
  actionMinimize->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
  QMenu* menuHelp = addMenu("menu_3", tr("Help"));
  actionHelp_Velarion_Filer = addAction(menuHelp, "actionHelp_Velarion_Filer", tr("Help Velarion Divar For Win"));
  actionHelp_Velarion_Filer->setShortcut(QKeySequence(QStringLiteral("F1")));
  actionAbout = addAction(menuHelp, "actionAbout", QCoreApplication::translate("AboutStringForWin", "About Velarion Divar"));
  // Declared by the form and in no menu: the context menu has its own.
  for (const auto& [name, text] : {std::pair{"actionOpen", tr("Open")}, {"actionEject", tr("Eject")},
                                   {"actionPaste", tr("Paste")}, {"actionCopy", tr("Copy")},
                                   {"actionDelete", tr("Delete")}, {"actionRename", tr("Rename")},
                                   {"actionNew_Folder", tr("New Folder")}}) {
    addAction(nullptr, name, text);
  }

  // 2: no Window menu; no status bar either (the window never asks for one, so none is made).
  menuBar()->removeAction(menuWindow->menuAction());
  delete menuWindow;

  // The slots named on_action..._triggered follow their actions.
  for (const auto& [action, slot] :
       {std::pair{actionNew_Window, &MainWindow::on_actionNew_Window_triggered},
        {actionClose, &MainWindow::on_actionClose_triggered},
        {actionUpdate, &MainWindow::on_actionUpdate_triggered},
        {actionRestore_Default_Window_Size, &MainWindow::on_actionRestore_Default_Window_Size_triggered},
        {actionRestore_Default_Window_Layout, &MainWindow::on_actionRestore_Default_Window_Layout_triggered},
        {actionSettings, &MainWindow::on_actionSettings_triggered},
        {actionRegister_Hosts, &MainWindow::on_actionRegister_Hosts_triggered},
        {actionConnect, &MainWindow::on_actionConnect_triggered},
        {actionDisconnect, &MainWindow::on_actionDisconnect_triggered},
        {actionMinimize, &MainWindow::on_actionMinimize_triggered},
        {actionHelp_Velarion_Filer, &MainWindow::on_actionHelp_Velarion_Filer_triggered}}) {
    connect(action, &QAction::triggered, this, slot);
  }
}

void MainWindow::connectExplorer() {
  ExplorerTabPane* pane = explorerTabPane_.get();
  ExplorerTabPaneMenu* menu = contextMenu_.get();
  for (const auto& [action, slot] : {std::pair{menu->getOpenAction(), &ExplorerTabPane::on_contextMenu_open},
                                     {menu->getEjectAction(), &ExplorerTabPane::on_contextMenu_eject},
                                     {menu->getPasteAction(), &ExplorerTabPane::on_contextMenu_paste},
                                     {menu->getCopyAction(), &ExplorerTabPane::on_contextMenu_copy},
                                     {menu->getDeleteAction(), &ExplorerTabPane::on_contextMenu_del},
                                     {menu->getRenameAction(), &ExplorerTabPane::on_contextMenu_rename},
                                     {menu->getNewFolderAction(), &ExplorerTabPane::on_contextMenu_newFolder},
                                     {menu->getOpenWithAction(), &ExplorerTabPane::on_contextMenu_open_with},
                                     {menu->getOpenFileLocationAction(), &ExplorerTabPane::on_contextMenu_open_file_location},
                                     {menu->getCreateFileListAction(), &ExplorerTabPane::on_contextMenu_create_file_list},
                                     {menu->getFormatAction(), &ExplorerTabPane::on_contextMenu_format},
                                     {menu->getFinalizeAction(), &ExplorerTabPane::on_contextMenu_finalize},
                                     {menu->getConnectAction(), &ExplorerTabPane::on_contextMenu_connect},
                                     {menu->getDisconnectAction(), &ExplorerTabPane::on_contextMenu_disconnect}}) {
    connect(action, &QAction::triggered, pane, slot);
  }
  connect(pane, &ExplorerTabPane::on_menuEnableChange, this, &MainWindow::on_menuEnableChange);
  connect(pane, &ExplorerTabPane::on_contextMenuRequested, this, &MainWindow::explorerContextMenuRequested);
  // The local tree's own slots (not public) take the disks to the engine.
  connect(this, SIGNAL(on_connect_removable_disk(QString)), pane->localTree(),
          SLOT(on_connect_removable_disk_fromMainWindow(QString)));
  connect(this, SIGNAL(on_disconnect_removable_disk(QString)), pane->localTree(),
          SLOT(on_disconnect_removable_disk_fromMainWindow(QString)));
}

JOVTabPane* MainWindow::tabPane(int index) const {
  return qobject_cast<JOVTabPane*>(tabWidget_explorer->widget(index));
}

void MainWindow::showConfirmJobList(bool shown) {
  label_confirmJobList_icon->setVisible(shown);
  label_confirmJobList->setVisible(shown);
}

void MainWindow::showPreviousResult(const JOVPreviousJGResult& result) {
  label_numFinished->setText(QString::number(result.finished));
  label_numFailed->setText(QString::number(result.failed));
  showConfirmJobList(result.failed != 0);
}

// ---- Windows ----------------------------------------------------------------------------------------

QList<MainWindow*> MainWindow::windows() { return openWindows(); }

int MainWindow::openingWindows() { return numOpeningWindow(); }

void MainWindow::createNewWindow() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"MainWindow::createNewWindow", u"createNewWindow windows=%d", numOpeningWindow());
  if (closing_) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"MainWindow::createNewWindow", u"Now Closing Last Window.");
    return;
  }
  if (numOpeningWindow() < kMaxWindows) {
    on_actionNew_Window_triggered();
    return;
  }
  const QList<MainWindow*> all = openWindows();
  if (std::all_of(all.begin(), all.end(), [](MainWindow* window) { return window->isMinimized(); })) {
    for (MainWindow* window : all) window->showNormal();
  }
}

void MainWindow::on_actionNew_Window_triggered() {
  if (numOpeningWindow() > kMaxWindows - 1) return;
  auto* window = new MainWindow;
  window->show();
}

void MainWindow::on_actionClose_triggered() { close(); }

void MainWindow::on_actionMinimize_triggered() { showMinimized(); }

void MainWindow::on_connect() {
  QLocalServer* server = SingleApplication::server();
  if (!server) return;
  QLocalSocket* socket = server->nextPendingConnection();
  if (!socket) return;
  SocketObject::create(socket, this);
}

void MainWindow::leaveWindowSet() {
  if (!inWindowSet_) return;
  inWindowSet_ = false;
  openWindows().removeAll(this);
  --numOpeningWindow();
  if (numOpeningWindow() == kMaxWindows - 1) setNewWindowEnabledEverywhere(true);
  if (!openWindows().isEmpty()) {
    emit changeMainWindow(openWindows().first());
    return;
  }
  // The last window: its size and the column layout are kept for the next start.
  const auto facade = engine();
  facade->setWindowSize({static_cast<uint32_t>(height()), static_cast<uint32_t>(width())});
  facade->saveColumnsSetting(facade->getColumnsSetting());
}

bool MainWindow::stopEngineForLastWindow() {
  if (overallStatus() != 0) {
    JOVMessageBox box;
    box.setObjectName(QStringLiteral("QuitConfirmation"));
    box.setWindowTitle(tr("Quit Confirmation"));
    box.setIcon(QMessageBox::Warning);
    box.setText(tr("There are job groups that have not finished yet.\nAre you sure you want to quit Velarion Divar?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    if (box.run() == QMessageBox::No) return false;
  }
  JOVUtilityFunctionManager* operations = JOVUtilityFunctionManager::getInstance();
  if (operations->hasProgressDialog()) {
    operations->raiseProgressDialogs();
    return false;
  }
  closing_ = true;
  JOVEngineTerminatorDialog dialog(true);
  connect(JOVExplorerEngineSignals::instance(), &JOVExplorerEngineSignals::terminateDone, &dialog, &QDialog::reject);
  dialog.setMessage(tr("Please Wait ..."));
  dialog.setWindowTitle(tr("End"));
  DIVAR_LOG(DivarLog::kInfo, kSource, u"MainWindow::closeEvent", u"JOVEngineTerminatorDialog exec start");
  dialog.exec();
  DIVAR_LOG(DivarLog::kInfo, kSource, u"MainWindow::closeEvent", u"JOVEngineTerminatorDialog exec done");
  JOVTransferDialogManager::getInstance()->joinWorkerThread();
  // The engine's threads have ended once the dialog's thread has: none outlives the windows.
  if (dialog.thread && dialog.thread->joinable() && dialog.thread->get_id() != boost::this_thread::get_id()) {
    dialog.thread->join();
  }
  return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (inWindowSet_ && numOpeningWindow() == 1 && !stopEngineForLastWindow()) {
    event->ignore();
    return;
  }
  event->accept();
  leaveWindowSet();
  DIVAR_LOG(DivarLog::kInfo, kSource, u"MainWindow::closeEvent", u"MainWindow::closeEvent end numOpeningWindow_=%d",
            numOpeningWindow());
}

// ---- Menus ------------------------------------------------------------------------------------------

void MainWindow::about() { aboutBox_->exec(); }

void MainWindow::on_actionSettings_triggered() {
  Dialog_Setting dialog;
  dialog.setData(engine()->getUserSetting());
  if (auto* spanning = dialog.findChild<QCheckBox*>(QStringLiteral("checkBox_cartridgeSpanning"))) {
    spanning->setEnabled(overallStatus() == 0);
  }
  dialog.exec();
}

void MainWindow::on_updateJGTotalProgress() {
  const auto manager = jobManager();
  if (!manager || !manager->jobManager()) return;
  switch (manager->getStatus()) {
    case 0:
      label_AllJgStatus->setText(tr("Job Group: No Backlog"));
      actionSettings->setEnabled(true);
      break;
    case 1:
      label_AllJgStatus->setText(tr("Job Group: Processing"));
      progressBar_operation->setStyleSheet(QString());
      actionSettings->setEnabled(false);
      break;
    case 2:
      label_AllJgStatus->setText(tr("Job Group: Suspeded"));
      progressBar_operation->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: #cccccc }"));
      actionSettings->setEnabled(true);
      break;
    default: break;
  }
  const auto [first, second] = manager->getJobGroupCounter();
  label_progress->setText(QStringLiteral("  %1 / %2").arg(second).arg(first));
  const JobGroupProgress progress = manager->getTotalProgress();
  progressBar_operation->setValue(progress.getPercent());
  label_percent->setText(QStringLiteral("%1%").arg(progress.getPercent()));
  label_remain->setText(progress.getEstimatedTimeText());
}

void MainWindow::on_actionUpdate_triggered() {
  if (JOVTabPane* pane = tabPane(tabWidget_explorer->currentIndex())) pane->on_tabUpdate();
}

void MainWindow::on_actionRestore_Default_Window_Size_triggered() {
  const JOVWindowSize size = engine()->getDefaultWindowSize();
  resize(static_cast<int>(size.width), static_cast<int>(size.height));
  engine()->setWindowSize(size);
}

void MainWindow::on_actionRestore_Default_Window_Layout_triggered() {
  explorerTabPane_->restoreDefaultWindowLayout();
  jobListTabPane_->on_reset_window_layout();
}

void MainWindow::operationsContextMenuRequested(QPoint) {
  if (menuOperations->isEnabled()) menuOperations->popup(QCursor::pos());
}

void MainWindow::on_changeEnableJGOperations(JobListTabPane::JobOperationState state) {
  actionCancel_Job_Groups->setEnabled(state.enableCancel);
  actionDelete_Job_Groups->setEnabled(state.enableDelete);
  actionReport_Job_Groups->setEnabled(state.enableReport);
  actionReregister_Job_Groups->setEnabled(state.enableReregist);
  menuOperations->setEnabled(state.any());
}

void MainWindow::tabCurrentChanged(int index) {
  if (index == kJobListTab) {
    tabWidget_explorer->setTabIcon(kJobListTab, QIcon());
    showConfirmJobList(false);
  }
  for (int i = 0; i < tabWidget_explorer->count(); ++i) {
    if (JOVTabPane* pane = tabPane(i)) i == index ? pane->on_tabActived() : pane->on_tabDeactived();
  }
  if (index != 0) {
    actionConnect->setEnabled(false);
    actionDisconnect->setEnabled(false);
  }
}

void MainWindow::on_actionHelp_Velarion_Filer_triggered() {
  constexpr const char16_t* kFunction = u"MainWindow::on_actionHelp_Velarion_Filer_triggered";
  const QString file = QStringLiteral("JOV_Filer_Help_") + tr("en") + QStringLiteral(".pdf");
  if (JOVUtil::startShellOpener(JOVUtil::fromHostPath(JOVUtil::getHelpPath()) + u'/' + file, kFunction)) return;
  JOVMessageBox box;
  box.setWindowTitle(tr("File Operation"));
  box.setText(tr("Unable to perform \"%1\" because an internal error occurred.").arg(tr("Open")));
  box.setIconPixmap(QPixmap(QStringLiteral(":/Resources/warnning.png"))
                        .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  box.setStandardButtons(QMessageBox::Close);
  box.run();
}

void MainWindow::on_menuEnableChange(const ExplorerTabPane::ContextMenuState& state) {
  // The open menu does not change under the pointer; the state waits for its close.
  if (contextMenu_->isVisible()) {
    deferredMenuState_ = state;
    return;
  }
  deferredMenuState_.reset();
  contextMenu_->applyState(state);
  actionConnect->setEnabled(state.canConnect);
  actionDisconnect->setEnabled(state.canDisconnect);
  bool loggedIn = false;
  if (const auto ftp = engine()->getFtpManager()) {
    for (const auto& proxy : ftp->getProxyList()) loggedIn = loggedIn || (proxy && proxy->isLoggedIn());
  }
  actionRegister_Hosts->setEnabled(!loggedIn);
}

void MainWindow::explorerContextMenuRequested(QPoint pos) {
  constexpr const char16_t* kFunction = u"MainWindow::explorerContextMenuRequested";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"");
  if (!contextMenu_->isEnabled() || !explorerTabPane_->canShowContextMenu(pos)) return;
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"enable.");
  if (explorerTabPane_->canShowNewFolder()) contextMenu_->getNewFolderAction()->setVisible(true);
  contextMenu_->popup(QCursor::pos());
}

void MainWindow::on_displayWarning_JobTab() {
  if (tabWidget_explorer->currentIndex() == kJobListTab) return;
  tabWidget_explorer->setTabIcon(kJobListTab, QIcon(QStringLiteral(":/Resources/error18x18.png")));
  showConfirmJobList(true);
}

void MainWindow::on_notifyJobResult(uint32_t numOK, uint32_t numNG) {
  const JOVPreviousJGResult result{static_cast<int32_t>(numOK), static_cast<int32_t>(numNG)};
  engine()->setPreviousJGResult(result);
  label_numFinished->setText(QString::number(numOK));
  label_numFailed->setText(QString::number(numNG));
}

void MainWindow::on_actionRegister_Hosts_triggered() {
  FTPHostRegistrationDialog dialog(engine()->getUserSetting().ftpHosts);
  dialog.exec();
  const bool saved = engine()->setFtpHostList(dialog.getHostList());
  JOVFilerInformationBroadcaster::getInstance()->refreshFTPHost();
  if (!saved) {
    JOVMessageBox::warn(tr("Host Registration"),
                        tr("A password could not be saved.\nThe password saved before is kept for the next start."));
  }
}

void MainWindow::on_actionConnect_triggered() { explorerTabPane_->on_contextMenu_connect(); }

void MainWindow::on_actionDisconnect_triggered() { explorerTabPane_->on_contextMenu_disconnect(); }

// ---- Device changes ---------------------------------------------------------------------------------

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (eventType != kGenericMessage || !message) return false;
  (void)result;
  return winEvent(static_cast<const jov::win32::NotifyMessage*>(message));
}

bool MainWindow::winEvent(const jov::win32::NotifyMessage* message) {
  constexpr const char16_t* kFunction = u"MainWindow::winEvent";
  if (message->message != jov::win32::WM_DEVICECHANGE) return false;
  const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(message->lParam);
  if (!volume || volume->dbcv_devicetype != DBT_DEVTYP_VOLUME) return false;
  if (message->wParam == jov::win32::DBT_DEVICEARRIVAL) {
    for (const QChar letter : JOVUtil::convertUnitMaskToDriveLetters(*volume)) {
      const QString drive = QString(letter) + u':';
      // A cartridge drive is the engine's; any other volume is a removable disk of the local tree.
      const JOVDriveObject probe(drive.toStdU16String(), nullptr);
      if (probe.isSupportedModel()) continue;
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"on_connect_removable_disk(%ls)", drive.toStdU16String().c_str());
      emit on_connect_removable_disk(drive);
    }
  } else if (message->wParam == jov::win32::DBT_DEVICEREMOVECOMPLETE) {
    for (const QChar letter : JOVUtil::convertUnitMaskToDriveLetters(*volume)) {
      const QString drive = QString(letter) + u':';
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"on_disconnect_removable_disk(%ls)",
                drive.toStdU16String().c_str());
      emit on_disconnect_removable_disk(drive);
    }
  }
  return false;
}
