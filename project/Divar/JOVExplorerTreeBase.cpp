#include "JOVExplorerTreeBase.h"

#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include "CustSortFilterProxyModel.h"
#include "DivarLog.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerShell.h"
#include "JOVMessageBox.h"
#include "JOVTransferDialogManager.h"
#include "JOVWidgetUtil.h"
#include "ftpimpl.h"

namespace {

template <typename... A>
void logTree(const char16_t* function, const char16_t* format, const A&... args) {
  DIVAR_LOG(DivarLog::kInfo, u"JOVExplorerTreeBase", function, format, args...);
}

const char16_t* text(const QString& value) { return reinterpret_cast<const char16_t*>(value.utf16()); }

bool isWriteOnceMedium(int32_t type) { return type == 1 || type == 2 || type == 3 || type == 7 || type == 8; }

// "ftp://host/" and nothing more.
bool isFtpHostRoot(const QString& path) {
  return path.startsWith(u"ftp://") && path.endsWith(u'/') && path.mid(6).count(u'/') == 1;
}

}  // namespace

bool isJOVPath(const QString& path) {
  if (path == u":JOVDriveRoot:") return true;
  if (path == u":LocalDriveRoot:" || path == u":DesktopRoot:") return false;
  std::shared_ptr<JOVDriveObjectProxy> drive;
  return isJOVDrivePath(path, drive);
}

JOVExplorerTreeBase::JOVExplorerTreeBase(QWidget* parent) : QTreeView(parent) {
  normalPalette = palette();
  const QColor highlight = normalPalette.color(QPalette::Active, QPalette::Highlight);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    normalPalette.setColor(group, QPalette::Highlight, highlight);
    normalPalette.setColor(group, QPalette::HighlightedText, Qt::white);
  }
  jovPalette = normalPalette;
  jovPalette.setColor(QPalette::Base, QColor(240, 240, 240));
  setDropIndicatorShown(true);
  // Items are dragged out and drops are taken in; what a drop does is decided here.
  setDragDropMode(QAbstractItemView::DragDrop);
  connect(this, &QTreeView::activated, this, &JOVExplorerTreeBase::on_activated);
  connect(this, &QTreeView::clicked, this, &JOVExplorerTreeBase::on_clicked);
}

JOVFilerGUICommon::FilerFileInfo JOVExplorerTreeBase::getFileInfo(const QModelIndex& index) const {
  JOVFilerGUICommon::FilerFileInfo info;
  info.path = getPath(index);
  info.isDir = true;
  info.index = index;
  return info;
}

void JOVExplorerTreeBase::restoreDropCurrentIndex() {
  if (dropCurrentIndex.isValid()) setCurrentIndex(dropCurrentIndex);
  dropCurrentIndex = QModelIndex();
}

QModelIndex JOVExplorerTreeBase::getProxyIndex(const QString& path) { return mapToProxy(getSrcIndex(path)); }

QModelIndex JOVExplorerTreeBase::mapToProxy(const QModelIndex& sourceIndex) {
  if (!sourceIndex.isValid()) return {};
  return getProxyModel()->mapFromSource(sourceIndex);
}

JOVPath JOVExplorerTreeBase::getJOVPath(const QModelIndex&) const { return JOVPath(); }

void JOVExplorerTreeBase::collapseChildren(const QModelIndex& index) {
  const QString path = getPath(index);
  if (path != u":LocalDriveRoot:" && path != u":JOVDriveRoot:" && path != u":FTPRoot:") return;
  for (int row = 0; row < model()->rowCount(index); ++row) {
    const QModelIndex child = model()->index(row, 0, index);
    if (isExpanded(child)) collapse(child);
  }
}

int JOVExplorerTreeBase::preDetectSymLink(const QModelIndex&) const { return 0; }

void JOVExplorerTreeBase::mousePressEvent(QMouseEvent* event) {
  rightPressed = event->button() == Qt::RightButton;
  QTreeView::mousePressEvent(event);
}

void JOVExplorerTreeBase::mouseDoubleClickEvent(QMouseEvent* event) {
  doubleClicked = true;
  QTreeView::mouseDoubleClickEvent(event);
}

void JOVExplorerTreeBase::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  emit on_contextMenuChange();
}

void JOVExplorerTreeBase::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  emit on_contextMenuChange();
}

void JOVExplorerTreeBase::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTreeView::selectionChanged(selected, deselected);
  emit on_contextMenuChange();
}

void JOVExplorerTreeBase::startDrag(Qt::DropActions supportedActions) {
  QTreeView::startDrag(supportedActions | Qt::CopyAction | Qt::MoveAction);
}

void JOVExplorerTreeBase::on_clicked(const QModelIndex& index) {
  constexpr const char16_t* kFunction = u"JOVExplorerTreeBase::on_clicked";
  logTree(kFunction, u":Begin");
  if (doubleClicked) {
    doubleClicked = false;
    return;
  }
  const int link = preDetectSymLink(index);
  logTree(kFunction, u"[####]preDetectSymLink=%d", link);
  if (link != 2) {
    const JOVUtil::LinkInfo info = JOVUtil::getLinkInfo(getPath(index));
    if ((info.shortcut || info.symbolicLink) && info.targetIsFolder) {
      if (!rightPressed) {
        emit on_followSymlink(info.target);
        emit on_active_dir_change(info.target, false, false);
      }
      logTree(kFunction, u"Follow Symlink End.");
      return;
    }
  }
  emit on_click_node(getJOVPath(index));
  on_active_item_changed(index);
  logTree(kFunction, u"End.");
}

void JOVExplorerTreeBase::on_activated(const QModelIndex& index) {
  constexpr const char16_t* kFunction = u"JOVExplorerTreeBase::on_activated";
  logTree(kFunction, u":Begin");
  if (doubleClicked) return;
  emit on_click_node(getJOVPath(index));
  on_active_item_changed(index);
  if (!isExpanded(index)) expand(index);
  logTree(kFunction, u"End.");
}

void JOVExplorerTreeBase::on_active_item_changed(const QModelIndex& index) {
  constexpr const char16_t* kFunction = u"JOVExplorerTreeBase::on_active_item_changed";
  const int horizontal = horizontalScrollBar()->value();
  const int vertical = verticalScrollBar()->value();
  if (!model() || !(model()->flags(index) & Qt::ItemIsEnabled)) {
    logTree(kFunction, u"return soon.");
    return;
  }
  const QString path = getPath(index);
  if (path.startsWith(u"ftp://")) {
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    std::shared_ptr<FtpProxy> host;
    if (parts.size() < 2 || !getFtpProxyByHost(parts[1], host)) {
      logTree(kFunction, u"return soon.");
      return;
    }
  }
  logTree(kFunction, u"emit on_active_dir_change(path=%s)", text(path));
  emit on_active_dir_change(path, false, preDetectSymLink(index) != 0);
  scrollTo(index, QAbstractItemView::PositionAtCenter);
  verticalScrollBar()->setValue(vertical);
  horizontalScrollBar()->setValue(horizontal);
  logTree(kFunction, u"done.");
}

void JOVExplorerTreeBase::on_edit_folder(const QString& path, JOVUtil::Lock*) {
  constexpr const char16_t* kFunction = u"JOVExplorerTreeBase::on_edit_folder";
  logTree(kFunction, u"%s", text(path));
  const QModelIndex index = getProxyIndex(path);
  if (!index.isValid()) {
    logTree(kFunction, u"invalid proxyIndex");
  } else if (isExpanded(index)) {
    collapse(index);
  }
}

void JOVExplorerTreeBase::expand_byPath(const QString& path) {
  const QModelIndex index = getProxyIndex(path);
  if (index.isValid() && !isExpanded(index)) expand(index);
}

void JOVExplorerTreeBase::on_active_dir_changed_myself(const QString& path, bool) { updatePalette(path); }

void JOVExplorerTreeBase::on_update_rootPath_detailView(const QString& path) {
  logTree(u"JOVExplorerTreeBase::on_update_rootPath_detailView", u"%s", text(path));
  if (path.isEmpty()) return;
  updatePalette(path);
  const QString slashed = QString(path).replace(u'\\', u'/');
  if (slashed.startsWith(u"//")) return;
  QString parent;
  const int last = slashed.lastIndexOf(u'/');
  if (!slashed.endsWith(u'/') && last > 0) {
    parent = slashed.left(last);
    if (!parent.contains(u'/')) parent += u'/';
  }
  expand_byPath(parent);
  expand_byPath(path);
  QModelIndex index = getProxyIndex(path);
  if (!index.isValid()) index = mapToProxy(getSrcIndex(path));
  if (index.isValid()) setCurrentIndex(index);
}

void JOVExplorerTreeBase::dragEnterEvent(QDragEnterEvent* event) {
  QTreeView::dragEnterEvent(event);
  event->accept();
}

void JOVExplorerTreeBase::dragLeaveEvent(QDragLeaveEvent* event) {
  setState(NoState);
  QTreeView::dragLeaveEvent(event);
}

void JOVExplorerTreeBase::dragMoveEvent(QDragMoveEvent* event) {
  // Drop indicator, auto-expansion and auto-scroll of the view; the decision is ours.
  QTreeView::dragMoveEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  const QString path = index.isValid() ? getPath(index) : QString();
  if (!index.isValid() || JOVFilerGUICommon::isRootNodeItemPathName(path) || getJOVPath(index).isLink()) {
    event->ignore();
    return;
  }
  switch (JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(event->mimeData(), path, 2)) {
    case 1:
    case 2:
      event->setDropAction(Qt::MoveAction);
      event->accept();
      break;
    case 3:
      event->setDropAction(Qt::CopyAction);
      event->accept();
      break;
    default:
      event->ignore();
  }
}

void JOVExplorerTreeBase::dropEvent(QDropEvent* event) {
  event->setDropAction(event->proposedAction());
  event->accept();
  setState(NoState);
  viewport()->update();
  dropCurrentIndex = QModelIndex();
  const QModelIndex index = indexAt(event->position().toPoint());
  const QString destination = index.isValid() ? getPath(index) : QString();
  if (destination.isEmpty()) return;
  const auto transfers = JOVTransferDialogManager::getInstance();
  // The decision table refuses a move onto a source itself, below one or onto its own parent.
  const int mode = JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(event->mimeData(), destination, 2);
  if (mode == 1 || mode == 2) {
    dropCurrentIndex = currentIndex();
    if (mode == 1) {
      transfers->executeLocalDriveOperation(event->mimeData(), destination);
    } else {
      transfers->executeJOVDriveOperation(event->mimeData(), destination);
    }
    // The destination is shown once the pending changes of the move have reached the model.
    QCoreApplication::processEvents();
    emit clicked(mapToProxy(getSrcIndex(destination)));
  } else if (mode == 3) {
    transfers->executeToRegist(event->mimeData(), destination);
  }
}

void JOVExplorerTreeBase::updateExplorerContextMenu(ExplorerContextMenuState& state) {
  constexpr const char16_t* kFunction = u"JOVExplorerTreeBase::updateExplorerContextMenu";
  state = ExplorerContextMenuState{};
  if (!selectionModel()) {
    logTree(kFunction, u"*** selectionModel invalid");
    return;
  }
  const QModelIndexList rows = selectionModel()->selectedRows(0);
  if (rows.size() != 1) return;
  const QModelIndex index = rows.first();
  if (!index.isValid()) {
    logTree(kFunction, u"*** index invalid");
    return;
  }
  JOVFilerGUICommon::FilerFileInfo info = getFileInfo(index);
  if (info.path.isEmpty()) {
    logTree(kFunction, u"*** this->getFileInfo(index) = false");
    return;
  }
  if (JOVFilerGUICommon::isRootNodeItemPathName(info.path)) {
    logTree(kFunction, u"*** JOVFilerGUICommon::isRootNodeItemPathName() = true");
    return;
  }
  if (!index.parent().isValid()) {
    logTree(kFunction, u"*** index.parent invalid");
    return;
  }
  const bool cartridgeRoot = info.isOnJOVDrive() && info.isRoot();
  if (!cartridgeRoot && !isFtpHostRoot(info.path) && !(info.isRoot() && !info.path.startsWith(u"ftp://"))) {
    if (!info.path.startsWith(u"ftp://")) {
      state.setCanPaste(true, info.path);
      state.canDelete = true;
      state.canRename = true;
    }
    QStringList paths;
    for (const QModelIndex& row : rows) paths << getPath(row);
    state.canCopy = JOVExplorerEngine::getJOVExplorerEngine()->enableToOperate(paths);
  } else if (cartridgeRoot) {
    const std::shared_ptr<JOVDriveObjectProxy> drive = info.getDriveProxy();
    if (!drive->isMediaInjected()) return;
    if (drive->isFormatting() || drive->isFinalizing()) return;
    state.canEject = state.canRename = state.canCreateFileList = state.canFormat = state.canCopy = true;
    state.canFinalize = isWriteOnceMedium(drive->getMediaType().code);
    state.driveProxy = drive;
  } else if (getPath(index.parent()) != u":FTPRoot:") {
    state.canEject = JOVUtil::isMediaEjectable(info.path.left(1).toUpper() + QStringLiteral(":/"));
  } else {
    const QStringList parts = info.path.split(u'/', Qt::SkipEmptyParts);
    std::shared_ptr<FtpProxy> host;
    if (parts.size() < 2 || !getFtpProxyByHost(parts[1], host)) {
      logTree(kFunction, u"*** JOVFilerGUICommon::getFtpProxyByFTPUrl() = false");
      return;
    }
    (host->isLoggedIn() ? state.canDisconnect : state.canConnect) = true;
  }
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (isJOVDrivePath(info.path, drive) && !drive->isWritable()) state.isWritable = false;
}

void JOVExplorerTreeBase::showRenameError(const QString& text) {
  JOVMessageBox box;
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  box.setWindowTitle(tr("File Operation"));
  box.setText(text.arg(tr("Rename")));
  box.setIconPixmap(QPixmap(QStringLiteral(":/Resources/warnning.png")).scaled(32, 32));
  box.setStandardButtons(QMessageBox::Close);
  box.run();
}
