#include "ExplorerTabPane.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "CustomLineEdit.h"
#include "DivarLog.h"
#include "JOVHostPath.h"
#include "ExplorerTreeView.h"
#include "JOVDisplayText.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListView.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVTreeView.h"
#include "SizeText.h"

static void initExplorerResources() { Q_INIT_RESOURCE(divar_explorer); }

namespace {

constexpr int kDriveInfoInterval = 2000;
constexpr int kBlinkInterval = 100;

void setTreeSettings(QAbstractItemView* view) {
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  view->setFocusPolicy(Qt::StrongFocus);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  view->setAcceptDrops(true);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setDragEnabled(true);
  view->setDragDropOverwriteMode(true);
  view->setDragDropMode(QAbstractItemView::DragDrop);
  view->setDefaultDropAction(Qt::CopyAction);
}

bool isFtpPath(const QString& path) { return path.startsWith(u"ftp://"); }

// The Windows form of a path shown to the user, and the "/" form the views use.
QString backslashes(QString path) { return path.replace(u'/', u'\\'); }
QString forwardSlashes(QString path) { return path.replace(u'\\', u'/'); }

}  // namespace

ExplorerTabPane::ExplorerTabPane(QWidget* parent, const QString& desktopHostFolder) : JOVTabPane(parent) {
  static const bool resources = (initExplorerResources(), true);
  Q_UNUSED(resources);
  ContextMenuState::registerMetaType();
  setupUi(desktopHostFolder);
  connectViews();

  splitter->setStretchFactor(0, 70);
  splitter->setStretchFactor(1, 30);
  splitter_2->setStretchFactor(0, 30);
  splitter_2->setStretchFactor(1, 70);
  splitter_3->setStretchFactor(0, 80);
  splitter_3->setStretchFactor(1, 20);
  hideJOVDriveInfo();
  pushButton_prevPath->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  pushButton_nextPath->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  pushButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  pushButton->hide();
  updateHistoryButtons();

  connect(JOVFilerInformationBroadcaster::getInstance(), &JOVFilerInformationBroadcaster::PathVanishNotify, this,
          &ExplorerTabPane::on_PathVanishNotify);
}

ExplorerTabPane::~ExplorerTabPane() {
  // The views report to the pane while they are taken down (focus, selection): not any more.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
  // Workers still running report into this pane: wait for them before its parts go.
  joinLoginLogoutThread();
  ejectThread.wait();
  for (auto& [proxy, thread] : mediaCacheThreads) {
    thread->join();
    delete thread;
  }
  mediaCacheThreads.clear();
}

void ExplorerTabPane::setupUi(const QString& desktopHostFolder) {
  if (objectName().isEmpty()) setObjectName("ExplorerTabPane");
  resize(1269, 651);
  setWindowTitle(QStringLiteral("Form"));

  gridLayout = new QGridLayout(this);
  gridLayout->setObjectName("gridLayout");
  gridLayout->setVerticalSpacing(3);

  widget = new QWidget(this);
  widget->setObjectName("widget");
  widget->setMaximumHeight(32);
  gridLayout_2 = new QGridLayout(widget);
  gridLayout_2->setObjectName("gridLayout_2");
  gridLayout_2->setContentsMargins(0, 2, 0, 2);
  horizontalLayout_2 = new QHBoxLayout();
  horizontalLayout_2->setObjectName("horizontalLayout_2");
  horizontalLayout_2->setSpacing(0);

  widget_3 = new QWidget(widget);
  widget_3->setObjectName("widget_3");
  widget_3->setMinimumWidth(50);
  pushButton_prevPath = new QPushButton(widget_3);
  pushButton_prevPath->setObjectName("pushButton_prevPath");
  pushButton_prevPath->setGeometry(0, 0, 24, 24);
  pushButton_prevPath->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  pushButton_nextPath = new QPushButton(widget_3);
  pushButton_nextPath->setObjectName("pushButton_nextPath");
  pushButton_nextPath->setGeometry(24, 0, 24, 24);
  pushButton_nextPath->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  horizontalLayout_2->addWidget(widget_3);

  splitter_3 = new QSplitter(Qt::Horizontal, widget);
  splitter_3->setObjectName("splitter_3");
  lineEdit_path = new CustomLineEdit(splitter_3);
  lineEdit_path->setObjectName("lineEdit_path");
  lineEdit_path->setMinimumHeight(24);
  lineEdit_search = new CustomLineEdit_Search(splitter_3);
  lineEdit_search->setObjectName("lineEdit_search");
  lineEdit_search->setMinimumHeight(24);
  lineEdit_search->setText(tr("Search"));
  splitter_3->addWidget(lineEdit_path);
  splitter_3->addWidget(lineEdit_search);
  horizontalLayout_2->addWidget(splitter_3);

  widget_2 = new QWidget(widget);
  widget_2->setObjectName("widget_2");
  widget_2->setFixedSize(24, 24);
  pushButton = new QPushButton(widget_2);
  pushButton->setObjectName("pushButton");
  pushButton->setGeometry(0, 0, 24, 24);
  pushButton->setFixedSize(24, 24);
  horizontalLayout_2->addWidget(widget_2);
  gridLayout_2->addLayout(horizontalLayout_2, 0, 0);
  gridLayout->addWidget(widget, 0, 0);

  splitter_2 = new QSplitter(Qt::Horizontal, this);
  splitter_2->setObjectName("splitter_2");
  splitter = new QSplitter(Qt::Vertical, splitter_2);
  splitter->setObjectName("splitter");
  treeView_explorer = new ExplorerTreeView(splitter, desktopHostFolder);
  treeView_explorer->setObjectName("treeView_explorer");
  setTreeSettings(treeView_explorer);
  treeView_explorer->setSelectionMode(QAbstractItemView::SingleSelection);
  treeView_JOV = new JOVTreeView(splitter);
  treeView_JOV->setObjectName("treeView_JOV");
  setTreeSettings(treeView_JOV);
  treeView_JOV->setSelectionMode(QAbstractItemView::SingleSelection);
  splitter->addWidget(treeView_explorer);
  splitter->addWidget(treeView_JOV);

  layoutWidget = new QWidget(splitter);
  layoutWidget->setObjectName("layoutWidget");
  horizontalLayout = new QHBoxLayout(layoutWidget);
  horizontalLayout->setObjectName("horizontalLayout");
  horizontalLayout->setContentsMargins(0, 0, 0, 0);
  label_JOVVolumes = new QLabel(layoutWidget);
  label_JOVVolumes->setObjectName("label_JOVVolumes");
  QFont font = label_JOVVolumes->font();
  font.setPointSize(10);
  font.setWeight(QFont::Bold);
  label_JOVVolumes->setFont(font);
  label_JOVVolumes->setText(tr("Velarion Drives"));
  horizontalLayout->addWidget(label_JOVVolumes);
  verticalLayout = new QVBoxLayout();
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(3);
  verticalLayout->setContentsMargins(2, 2, 2, 2);
  label_volumelabel = new QLabel(layoutWidget);
  label_volumelabel->setObjectName("label_volumelabel");
  label_volumelabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label_volumelabel->setText(QStringLiteral("****"));
  verticalLayout->addWidget(label_volumelabel);
  threeValueProgressWidget_registered = new JOVThreeValueProgressWidget(layoutWidget);
  threeValueProgressWidget_registered->setObjectName("threeValueProgressWidget_registered");
  threeValueProgressWidget_registered->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
  threeValueProgressWidget_registered->setMinimumSize(145, 19);
  threeValueProgressWidget_registered->setMaximumSize(220, 19);
  verticalLayout->addWidget(threeValueProgressWidget_registered);
  label_used = new QLabel(layoutWidget);
  label_used->setObjectName("label_used");
  label_used->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label_used->setText(tr("<html><head/><body><p>Using : </p><p><br/></p></body></html>"));
  verticalLayout->addWidget(label_used);
  horizontalLayout->addLayout(verticalLayout);
  horizontalLayout->setStretch(1, 1);
  splitter->addWidget(layoutWidget);
  splitter_2->addWidget(splitter);

  treeView_details = new JOVFilerFileListView(splitter_2);
  treeView_details->setObjectName("treeView_details");
  treeView_details->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  QPalette palette = treeView_details->palette();
  palette.setBrush(QPalette::Active, QPalette::Highlight, QColor(51, 153, 255, 150));
  palette.setBrush(QPalette::Inactive, QPalette::Highlight, QColor(196, 196, 196, 150));
  palette.setBrush(QPalette::Disabled, QPalette::Highlight, QColor(51, 153, 255, 255));
  treeView_details->setPalette(palette);
  treeView_details->setFocusPolicy(Qt::StrongFocus);
  treeView_details->setContextMenuPolicy(Qt::CustomContextMenu);
  treeView_details->setAcceptDrops(true);
  treeView_details->setEditTriggers(QAbstractItemView::NoEditTriggers);
  treeView_details->setTabKeyNavigation(false);
  treeView_details->setDragEnabled(true);
  treeView_details->setDragDropOverwriteMode(true);
  treeView_details->setDragDropMode(QAbstractItemView::DragDrop);
  treeView_details->setDefaultDropAction(Qt::CopyAction);
  treeView_details->setSelectionMode(QAbstractItemView::ExtendedSelection);
  treeView_details->setSelectionBehavior(QAbstractItemView::SelectRows);
  treeView_details->setShowGrid(false);
  treeView_details->setSortingEnabled(true);
  treeView_details->setWordWrap(false);
  treeView_details->setCornerButtonEnabled(false);
  treeView_details->horizontalHeader()->setMinimumSectionSize(15);
  treeView_details->horizontalHeader()->setHighlightSections(false);
  treeView_details->verticalHeader()->setVisible(false);
  treeView_details->verticalHeader()->setMinimumSectionSize(21);
  treeView_details->verticalHeader()->setDefaultSectionSize(20);
  treeView_details->verticalHeader()->setHighlightSections(false);
  splitter_2->addWidget(treeView_details);
  gridLayout->addWidget(splitter_2, 1, 0);

  setTabOrder(treeView_explorer, treeView_JOV);
  setTabOrder(treeView_JOV, treeView_details);

  // The slots named after a form object and its signal.
  connect(lineEdit_path, &QLineEdit::returnPressed, this, &ExplorerTabPane::on_lineEdit_path_returnPressed);
  connect(lineEdit_search, &QLineEdit::returnPressed, this, &ExplorerTabPane::on_lineEdit_search_returnPressed);
  connect(lineEdit_search, &QLineEdit::textChanged, this, &ExplorerTabPane::on_lineEdit_search_textChanged);
  connect(pushButton, &QPushButton::clicked, this, &ExplorerTabPane::on_pushButton_clicked);
  connect(pushButton_prevPath, &QPushButton::clicked, this, &ExplorerTabPane::on_pushButton_prevPath_clicked);
  connect(pushButton_nextPath, &QPushButton::clicked, this, &ExplorerTabPane::on_pushButton_nextPath_clicked);
}

void ExplorerTabPane::connectViews() {
  JOVExplorerTreeBase* const trees[] = {treeView_explorer, treeView_JOV};
  JOVFilerFileListView* const list = treeView_details;
  for (JOVExplorerTreeBase* tree : trees) {
    connect(tree, &JOVExplorerTreeBase::on_click_node, list, &JOVFilerFileListView::setJOVPath);
    connect(tree, &JOVExplorerTreeBase::on_active_dir_change, list, &JOVFilerFileListView::setRootPath);
    for (JOVExplorerTreeBase* other : trees) {
      connect(tree, &JOVExplorerTreeBase::on_active_dir_change, other,
              [other](const QString& path, bool always, bool) { other->on_active_dir_changed_myself(path, always); });
      connect(tree, &JOVExplorerTreeBase::on_followSymlink, other,
              &JOVExplorerTreeBase::on_update_rootPath_detailView);
    }
    connect(tree, &JOVExplorerTreeBase::on_active_dir_change, this,
            [this](const QString& path) { on_treeItemClicked(path); });
    connect(this, &ExplorerTabPane::beginEditFolder, tree, &JOVExplorerTreeBase::on_edit_folder);
    connect(tree, &JOVExplorerTreeBase::on_interest_dir_change, list, &JOVFilerFileListView::on_interest_dir_change);
    connect(tree, &JOVExplorerTreeBase::on_disappear_volume, list, &JOVFilerFileListView::on_disappear_volume);
    connect(list, &JOVFilerFileListView::on_update_rootPath, tree, &JOVExplorerTreeBase::on_update_rootPath_detailView);
    connect(tree, &JOVExplorerTreeBase::on_contextMenuChange, this, &ExplorerTabPane::on_contextMenuChange);
    connect(tree, &QWidget::customContextMenuRequested, this, &ExplorerTabPane::on_contextMenuRequested);
    connect(tree, &JOVExplorerTreeBase::on_active_dir_change, this,
            [this](const QString& path) { on_newPathSet(path); });
  }
  connect(treeView_JOV, &JOVTreeView::refreshJOVDriveInfo, this, qOverload<>(&ExplorerTabPane::refreshJOVDriveInfo));
  connect(this, &ExplorerTabPane::emit_refreshJOVDriveInfo, this, qOverload<bool>(&ExplorerTabPane::refreshJOVDriveInfo));
  connect(list, &JOVFilerFileListView::on_execute_file, this, &ExplorerTabPane::on_contextMenu_open);
  connect(this, &ExplorerTabPane::beginEditFolder, list, &JOVFilerFileListView::on_edit_folder);
  connect(list, &JOVFilerFileListView::on_contextMenuChange, this, &ExplorerTabPane::on_contextMenuChange);
  connect(list, &QWidget::customContextMenuRequested, this, &ExplorerTabPane::on_contextMenuRequested);
  connect(this, &ExplorerTabPane::setPathToList, list, [list](const QString& path) { list->setRootPath(path); });
  connect(list, &JOVFilerFileListView::pathLocationChanged, this, &ExplorerTabPane::on_pathLocationChanged_detail);
  connect(list, &JOVFilerFileListView::directoryListBySearch_start, this, &ExplorerTabPane::on_pathLocationBlink_start);
  connect(list, &JOVFilerFileListView::directoryListBySearch_finish, this, &ExplorerTabPane::on_pathLocationBlink_stop);
  connect(this, &ExplorerTabPane::beginSearchFile, list, &JOVFilerFileListView::setSearchPath);
  connect(this, &ExplorerTabPane::interruptSearchFile, list, &JOVFilerFileListView::interruptCurrentSearch);
  connect(list, &JOVFilerFileListView::searchStarted, this, &ExplorerTabPane::on_searchFile_started);
  connect(list, &JOVFilerFileListView::searchFinished, this, &ExplorerTabPane::on_searchFile_finished);
  connect(list, &JOVFilerFileListView::searchInterrupted, this, &ExplorerTabPane::on_searchFile_interrupted);
  connect(list, &JOVFilerFileListView::on_update_rootPath, this, &ExplorerTabPane::on_newPathSet);
  connect(this, &ExplorerTabPane::setPathToList, this, &ExplorerTabPane::on_newPathSet);
  connect(this, &ExplorerTabPane::prevNextButton, list, &JOVFilerFileListView::setRootPath_listViewOnly);

  // A drive's mount record read anew on the engine's threads (the windows only read the cached one)
  // can change what the menus offer: writable, Format, Finalize.
  connect(JOVExplorerEngine::getJOVExplorerEngine().get(), &JOVExplorerEngine::on_mountInformationChange, this,
          &ExplorerTabPane::on_contextMenuChange);

  JOVFilerInformationBroadcaster* broadcaster = JOVFilerInformationBroadcaster::getInstance();
  connect(broadcaster, &JOVFilerInformationBroadcaster::ConnectFTPHostNotify, treeView_explorer,
          &ExplorerTreeView::on_connectFTPHost);
  connect(broadcaster, &JOVFilerInformationBroadcaster::DisconnectFTPHostNotify, treeView_explorer,
          &ExplorerTreeView::on_disconnectFTPHost);
  connect(broadcaster, &JOVFilerInformationBroadcaster::DisconnectFTPHostNotify, this,
          &ExplorerTabPane::on_disconnectFTPHost);
  connect(lineEdit_search, &CustomLineEdit_Search::on_initialized, this, &ExplorerTabPane::on_searchEdit_iniaialized);
}

// ---- Menu state -----------------------------------------------------------------------------------

void ExplorerTabPane::on_contextMenuChange() {
  if (treeView_details->hasFocus()) {
    treeView_details->updateExplorerContextMenu(menuState);
  } else if (treeView_explorer->hasFocus()) {
    treeView_explorer->updateExplorerContextMenu(menuState);
  } else if (treeView_JOV->hasFocus()) {
    treeView_JOV->updateExplorerContextMenu(menuState);
  } else {
    for (int flag = ContextMenuState::Open; flag <= ContextMenuState::CreateFileList; ++flag)
      menuState[static_cast<ContextMenuState::Flag>(flag)] = false;
  }
  emit on_menuEnableChange(menuState);
}

bool ExplorerTabPane::canShowContextMenu(const QPoint& point) const {
  if (treeView_explorer->hasFocus()) return treeView_explorer->canShowContextMenu(point);
  if (treeView_JOV->hasFocus()) {
    const QModelIndex index = treeView_JOV->indexAt(point);
    return index.isValid() && index.model() != nullptr;
  }
  return true;
}

bool ExplorerTabPane::canShowNewFolder() const {
  if (!treeView_details->hasFocus() || !treeView_details->model()) return false;
  const QString root = treeView_details->getRootPath();
  if (root.isEmpty() || root == u":JOVDriveRoot:" || root == u":LocalDriveRoot:" || root == u":DesktopRoot:")
    return false;
  return !isFtpPath(root) && !treeView_details->isSearchResultMode() && !treeView_details->isPressedOnItemText();
}

void ExplorerTabPane::restoreDefaultWindowLayout() { treeView_details->on_restore_default_window_layout(); }

// ---- Tab ------------------------------------------------------------------------------------------

void ExplorerTabPane::on_tabActived() {
  on_contextMenuChange();
  if (driveInfoTimer) driveInfoTimer->start();
}

void ExplorerTabPane::on_tabDeactived() {
  if (driveInfoTimer) driveInfoTimer->stop();
  on_contextMenuChange();
}

void ExplorerTabPane::on_tabUpdate() {
  treeView_details->refreshDisplay();
  emit treeView_JOV->refreshJOVDriveInfo();
  treeView_explorer->localModel().updateDrives();
  treeView_explorer->getProxyModel()->refreshDriveRoots();
  treeView_explorer->getProxyModel()->invalidate();
}

void ExplorerTabPane::closeEvent(QCloseEvent* event) {
  joinLoginLogoutThread();
  if (ejectThread.isRunning()) ejectThread.wait();
  JOVTabPane::closeEvent(event);
}

// ---- Path line and history ------------------------------------------------------------------------

void ExplorerTabPane::updateHistoryButtons() {
  pushButton_prevPath->setEnabled(pathHistory.size() > 0 && !pathHistory.isFirst());
  pushButton_nextPath->setEnabled(pathHistory.size() > 0 && !pathHistory.isLast());
}

void ExplorerTabPane::resetSearchLine() { lineEdit_search->showSearchHint(); }

void ExplorerTabPane::on_pathLocationChanged_detail(QString path) {
  lineEdit_search->setEnabled(!isFtpPath(path) && path != u":FTPRoot:");
  currentListPath = path;
  bool hidden = JOVFilerGUICommon::isRootNodeItemPathName(path);
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (!hidden && isJOVDrivePath(path, drive)) hidden = drive->isUnavailable();
  if (hidden)
    lineEdit_path->setText(QString());
  else
    lineEdit_path->setText(isFtpPath(path) ? path : backslashes(path));
}

void ExplorerTabPane::on_newPathSet(QString path) {
  if (pathHistory.size() > 0 && pathHistory.getCurrent().compare(path, Qt::CaseInsensitive) == 0) return;
  pathHistory.push(path);
  updateHistoryButtons();
}

void ExplorerTabPane::on_pushButton_prevPath_clicked() {
  const QString path = pathHistory.getPrevious();
  updateHistoryButtons();
  emit prevNextButton(path);
  resetSearchLine();
}

void ExplorerTabPane::on_pushButton_nextPath_clicked() {
  const QString path = pathHistory.getNext();
  updateHistoryButtons();
  emit prevNextButton(path);
  resetSearchLine();
}

void ExplorerTabPane::on_disconnectFTPHost(QString) {
  pathHistory.clear();
  updateHistoryButtons();
}

QString ExplorerTabPane::followFolderLink(const QString& path) {
  const JOVUtil::LinkInfo link = JOVUtil::getLinkInfo(path);
  if ((link.shortcut || link.symbolicLink) && link.targetIsFolder) return forwardSlashes(link.target);
  return path;
}

void ExplorerTabPane::on_lineEdit_path_returnPressed() {
  const QString text = lineEdit_path->text();
  if (isFtpPath(text)) {
    emit setPathToList(forwardSlashes(text));
    resetSearchLine();
    return;
  }
  if (text.isEmpty()) return;
  emit setPathToList(followFolderLink(forwardSlashes(text)));
  resetSearchLine();
}

void ExplorerTabPane::on_treeItemClicked(QString) { resetSearchLine(); }

// ---- Blinking and search --------------------------------------------------------------------------

void ExplorerTabPane::stopBlinkTimer() {
  if (!blinkTimer) return;
  blinkTimer->stop();
  blinkTimer->disconnect(this);
}

void ExplorerTabPane::on_pathLocationBlink_start() {
  if (!blinkTimer) blinkTimer = std::make_unique<QTimer>();
  connect(blinkTimer.get(), &QTimer::timeout, this, &ExplorerTabPane::on_pathLocationBlink_timeout,
          Qt::UniqueConnection);
  blinkTimer->start(kBlinkInterval);
}

void ExplorerTabPane::on_pathLocationBlink_timeout() { lineEdit_path->blinkStep(); }

void ExplorerTabPane::on_pathLocationBlink_stop() {
  if (blinkTimer) {
    blinkTimer->stop();
    disconnect(blinkTimer.get(), &QTimer::timeout, this, &ExplorerTabPane::on_pathLocationBlink_timeout);
  }
  lineEdit_path->blinkStop();
}

void ExplorerTabPane::on_lineEdit_search_returnPressed() {
  if (isFtpPath(currentListPath) || currentListPath == u":FTPRoot:" || lineEdit_search->text().isEmpty()) return;
  lineEdit_search->setNormalPalette();
  pushButton->show();
  if (!blinkTimer) blinkTimer = std::make_unique<QTimer>();
  connect(blinkTimer.get(), &QTimer::timeout, this, &ExplorerTabPane::on_searching_timeout, Qt::UniqueConnection);
  blinkTimer->start(kBlinkInterval);
  emit beginSearchFile(lineEdit_search->text());
}

void ExplorerTabPane::on_searching_timeout() { lineEdit_search->blinkStep(); }

void ExplorerTabPane::on_searchFile_started() { pushButton->show(); }

void ExplorerTabPane::on_searchFile_finished() {
  if (blinkTimer) {
    blinkTimer->stop();
    disconnect(blinkTimer.get(), &QTimer::timeout, this, &ExplorerTabPane::on_searching_timeout);
  }
  lineEdit_search->blinkStop();
}

void ExplorerTabPane::on_searchFile_interrupted() { on_searchFile_finished(); }

void ExplorerTabPane::on_pushButton_clicked() {
  if (treeView_details->isSearching())
    emit interruptSearchFile();
  else
    lineEdit_search->clear();
}

void ExplorerTabPane::on_lineEdit_search_textChanged(QString text) {
  pushButton->setVisible(!text.isEmpty() || treeView_details->isSearching());
}

void ExplorerTabPane::on_searchEdit_iniaialized() { pushButton->hide(); }

// ---- Vanished folders -----------------------------------------------------------------------------

void ExplorerTabPane::on_PathVanishNotify(QString path) {
  const QString lineText = forwardSlashes(lineEdit_path->text());
  const QString shown = lineText + u'/';
  const QString gone = path + u'/';
  const QString treePath = treeView_JOV->getCurrentPath() + u'/';
  const bool shownGone = shown.startsWith(gone);
  if (!shownGone && !treePath.startsWith(gone)) return;
  DIVAR_LOG(DivarLog::kInfo, u"ExplorerTabPane", u"ExplorerTabPane::on_PathVanishNotify", u"[%ls] is vanished.",
            path.toStdU16String().c_str());
  QString target = shownGone ? path : lineText;
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (isJOVDrivePath(path, drive)) {
    const QString letter = target.left(2);
    QString rest = target.mid(2);
    while (rest.size() != 1 && !rest.isEmpty()) {
      if (drive->getChildListNodeTest(backslashes(rest).toStdU16String())) break;
      const int slash = rest.lastIndexOf(u'/');
      rest = slash <= 0 ? QStringLiteral("/") : rest.left(slash);
    }
    target = letter + (rest.isEmpty() ? QStringLiteral("/") : rest);
  } else {
    // Up to the drive root at most.
    while (!QFileInfo(JOVUtil::toHostPath(target)).isDir()) {
      const qsizetype slash = target.lastIndexOf(u'/');
      if (slash < 0) break;
      QString parent = target.left(slash);
      if (parent.size() == 2 && parent.endsWith(u':')) parent += u'/';
      if (parent == target) break;
      target = parent;
    }
  }
  DIVAR_LOG(DivarLog::kInfo, u"ExplorerTabPane", u"ExplorerTabPane::on_PathVanishNotify", u"force changedir to [%ls].",
            target.toStdU16String().c_str());
  lineEdit_path->setText(target);
  on_lineEdit_path_returnPressed();
}

// ---- Drive information ----------------------------------------------------------------------------

bool ExplorerTabPane::isDriveInfoShown() const { return !label_used->isHidden(); }

bool ExplorerTabPane::isDriveInfoTimerActive() const { return driveInfoTimer && driveInfoTimer->isActive(); }

void ExplorerTabPane::hideJOVDriveInfo() {
  driveInfoTimer.reset();
  threeValueProgressWidget_registered->setFirstValue(0);
  label_JOVVolumes->hide();
  threeValueProgressWidget_registered->hide();
  label_volumelabel->hide();
  label_used->hide();
}

void ExplorerTabPane::refreshJOVDriveInfo(bool noThread) {
  QItemSelectionModel* selection = treeView_JOV->selectionModel();
  const QModelIndexList rows = selection ? selection->selectedRows() : QModelIndexList();
  if (rows.isEmpty()) {
    hideJOVDriveInfo();
    return;
  }
  JOVFilerGUICommon::FilerFileInfo info = treeView_JOV->getFileInfo(rows.first());
  if (info.path == u":JOVDriveRoot:") {
    hideJOVDriveInfo();
    return;
  }
  std::shared_ptr<JOVDriveObjectProxy> proxy;
  if (!isJOVDrivePath(info.path, proxy)) return;
  if (!proxy || !proxy->isMediaInjected()) {
    threeValueProgressWidget_registered->setFirstValue(0);
    hideJOVDriveInfo();
    return;
  }
  if (!noThread) {
    const auto running = mediaCacheThreads.find(proxy);
    if (running == mediaCacheThreads.end())
      startMediaCacheThread(proxy);
    else
      running->second->restartRequested = true;
  }
  const std::optional<JOVDriveObject::MediaCache> cache = proxy->getMediaCache();
  if (!cache) {
    hideJOVDriveInfo();
    return;
  }
  const uint64_t total = cache->capacity;
  const uint64_t freeSize = cache->remaining;
  const uint64_t reserved = proxy->getReservedJOVSize();

  label_JOVVolumes->setPixmap(QPixmap(QStringLiteral(":/Resources/media.png"))
                                  .scaled(50, 50, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  QString displayName;
  formatJOVDriveDisplayName(proxy, displayName, cache->volumeLabel);
  label_volumelabel->setText(displayName);

  int used = 100;
  int registered = 100;
  QString freeText = QStringLiteral("---");
  if (cache->capacityValid) {
    used = (total == 0 || freeSize > total) ? 0 : static_cast<int>((total - freeSize) * 100 / total);
    registered = total == 0 ? 0 : static_cast<int>(reserved * 100 / total);
    freeText = makeSizeText(reserved > freeSize ? 0 : freeSize - reserved, false);
  }
  threeValueProgressWidget_registered->setFirstValue(used);
  threeValueProgressWidget_registered->setSecondValue(registered);

  const auto discText = [&cache](uint8_t number) {
    return cache->discUsageValid && number >= 1 && number <= 12 ? QString::number(number) : QStringLiteral("--");
  };
  QString mediaName;
  MediaType{cache->mediaType}.toQString(mediaName, false);
  label_used->setText(tr("Free space ") + freeText + u'\n' + mediaName + u'\n' +
                      tr("Disc %1 / %3 (Loaded: %2)")
                          .arg(discText(cache->lastWrittenDisc), discText(cache->currentDisc),
                               discText(cache->totalDiscs)));
  label_JOVVolumes->show();
  threeValueProgressWidget_registered->show();
  label_volumelabel->show();
  label_used->show();
  if (!driveInfoTimer) {
    driveInfoTimer = std::make_unique<QTimer>();
    connect(driveInfoTimer.get(), &QTimer::timeout, this, qOverload<>(&ExplorerTabPane::refreshJOVDriveInfo));
    driveInfoTimer->start(kDriveInfoInterval);
  }
}
