// The file list's user interaction: activation, renames and new folders in place, the press that
// decides whether a row may be dragged, keys, drags out of the list and drops into it.
#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QStyleOption>

#include "DivarLog.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListView.h"
#include "JOVMessageBox.h"
#include "JOVProgressMessageDialog.h"
#include "JOVTransferDialogManager.h"
#include "JOVUtil.h"

namespace {

constexpr const char16_t* kSource = u"JOVFilerFileListView";
constexpr int kDragAndDropFlags = Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;

void logText(const char16_t* function, const char16_t* format, const QString& text) {
  DIVAR_LOG(DivarLog::kInfo, kSource, function, format, text.toStdU16String().c_str());
}

bool isLinkKind(int kind) { return kind == 1 || kind == 4; }

}  // namespace

// ---- Activation, renames and new folders -------------------------------------------------------------

void JOVFilerFileListView::on_active_item_changed(const QModelIndex& index) {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::on_active_item_changed";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"row=%d", index.row());
  if (!model_) return;
  const QModelIndex source = proxy_->mapToSource(index);
  if (!source.isValid()) return;
  bool isDir = false;
  QString path = model_->getFilePath(source, isDir);
  logText(kFunction, u"path=%s", path);
  if (path.isEmpty()) return;
  if (!isDir) {
    if (!path.startsWith(u"ftp://")) emit on_execute_file();
    return;
  }
  const JOVFileItemPtr row = model_->getItem(source);
  if (row && isLinkKind(row->kind())) {
    const JOVUtil::LinkInfo link = JOVUtil::getLinkInfo(path);
    if ((link.symbolicLink || link.shortcut) && link.targetIsFolder) path = link.target;
  }
  setRootPath(path, true, true);
}

QString JOVFilerFileListView::fileOperationErrorText(int status, bool newFolder) {
  const QString operation = newFolder ? tr("New Folder") : tr("Rename");
  switch (status) {
    case 3:
      return tr("Unable to perform \"%1\" because some length of file names are over the limitation.").arg(operation);
    case 4:
      return tr("Unable to perform \"%1\" because some file name use illegal characters.").arg(operation);
    case 5:
      return tr("Unable to perform \"%1\" because some file names violate the naming rules.").arg(operation);
    default:
      return tr("Unable to perform \"%1\" because an internal error occurred.").arg(operation);
  }
}

void JOVFilerFileListView::showFileOperationError(int status, bool newFolder) {
  JOVMessageBox box;
  box.setWindowTitle(tr("File Operation"));
  box.setText(fileOperationErrorText(status, newFolder));
  box.setIconPixmap(QPixmap(QStringLiteral(":/Resources/warnning.png")).scaled(32, 32));
  box.setStandardButtons(QMessageBox::Close);
  box.setDefaultButton(QMessageBox::Close);
  box.run();
}

void JOVFilerFileListView::commitData(QWidget* editor) {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::commitData";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"JOVFilerFileListView::commitData");
  const auto* line = qobject_cast<QLineEdit*>(editor);
  if (!line || !model_) return;
  const QString newName = line->text();
  logText(kFunction, u"newName=%s", newName);
  const QModelIndex index = currentIndex();
  if (!index.isValid()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"index invalid(model for view)");
    return;
  }
  const QModelIndex source = proxy_->mapToSource(index);
  if (!source.isValid()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"index invalid(model for sortModel)");
    return;
  }
  bool wasNewFolder = false;
  const JOVFilerFileListModel::RenameResult result = model_->executeRename(source, newName, wasNewFolder);
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"executeRename() result=%d", result.status);
  if (result.status == 0) return;
  closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
  showFileOperationError(result.status, wasNewFolder);
}

void JOVFilerFileListView::createNewFolder() {
  if (!model_) return;
  const QModelIndex source = model_->createNewFolder();
  if (!source.isValid()) {
    showFileOperationError(2, true);
    return;
  }
  const QModelIndex index = proxy_->mapFromSource(source);
  if (!index.isValid()) return;
  setCurrentIndex(index);
  edit(index);
}

void JOVFilerFileListView::connectDeleteList(JOVProgressMessageDialog* sender) {
  if (!model_) return;
  model_->addIgnorePath(rootPath);
  connect(sender, &JOVProgressMessageDialog::deleteListSignal, model_.get(), &JOVFilerFileListModel::deleteListSlot);
}

void JOVFilerFileListView::disconnectDeleteList(JOVProgressMessageDialog* sender) {
  if (!model_) return;
  model_->removeIgnorePath(rootPath);
  disconnect(sender, &JOVProgressMessageDialog::deleteListSignal, model_.get(), &JOVFilerFileListModel::deleteListSlot);
}

// ---- Mouse, keys and focus ---------------------------------------------------------------------------

void JOVFilerFileListView::mousePressEvent(QMouseEvent* event) {
  pressedOnItemText = false;
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  if (model_) {
    model_->setExtraItemFlags(kDragAndDropFlags);
    const QModelIndex index = indexAt(event->position().toPoint());
    const QPoint corner = mapToGlobal(visualRect(index).topLeft());
    const QModelIndex source = proxy_->mapToSource(index);
    const QString text = index.isValid() && source.isValid() ? index.data().toString() : QString();
    if (!text.isEmpty()) {
      const QFontMetricsF metrics(font());
      const QRectF bounds = metrics.boundingRect(text);
      qreal width = bounds.width() - bounds.x();
      qreal shift = 0;
      if (index.column() == 0) {
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (!icon.isNull() && icon.availableSizes().size() == 1) width += icon.availableSizes().first().width() + 9;
      } else if (index.column() == 3) {
        // As the size delegate lines up the decimal points.
        const qsizetype point = text.indexOf(u'.');
        shift = point == 1 ? 6 + 2 + metrics.boundingRect(QStringLiteral("00")).width()
              : point == 2 ? 6 + 2 + metrics.boundingRect(QStringLiteral("0")).width()
                           : 6;
      } else {
        width += 5;
      }
      const qreal x = event->globalPosition().x();
      pressedOnItemText = x >= corner.x() + shift && x <= corner.x() + shift + width;
    }
  }
  QTableView::mousePressEvent(event);
}

void JOVFilerFileListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  if (!model_) return QTableView::selectionChanged(selected, deselected);
  // A press beside the text selects without starting a drag.
  if (!pressedOnItemText) model_->setExtraItemFlags(0);
  QTableView::selectionChanged(selected, deselected);
  emit on_contextMenuChange();
}

void JOVFilerFileListView::keyPressEvent(QKeyEvent* event) {
  // Selecting everything while rows still arrive would select a part of the folder.
  if (searcher && listingActive && event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier) return;
  QTableView::keyPressEvent(event);
}

void JOVFilerFileListView::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  emit on_contextMenuChange();
}

void JOVFilerFileListView::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  emit on_contextMenuChange();
}

// ---- Drag and drop -----------------------------------------------------------------------------------

int JOVFilerFileListView::countSourceCartridgeDrives(const QMimeData* data) {
  if (!data || !data->hasFormat(JOVFilerGUICommon::NAME_KEY) || !data->hasFormat(JOVFilerGUICommon::FILELIST_KEY)) {
    return 0;
  }
  QStringList roots;
  for (const auto& drive : JOVFilerShell::getDriveList()) {
    QString root = QString::fromStdU16String(drive->getDriveRoot());
    if (!root.endsWith(u'/')) root += u'/';
    roots << root;
  }
  QSet<QString> found;
  for (const QString& part : QString::fromLocal8Bit(data->data(JOVFilerGUICommon::FILELIST_KEY)).split(u' ')) {
    const QString path = JOVFilerGUICommon::localPathOfUrl(QUrl::fromEncoded(part.toLocal8Bit(), QUrl::TolerantMode));
    for (const QString& root : roots) {
      if (path.startsWith(root)) {
        found.insert(root);
        break;
      }
    }
  }
  return int(found.size());
}

QString JOVFilerFileListView::dropTargetPath(const QModelIndex& index) const {
  if (!model_) return {};
  if (!index.isValid()) return model_->getRootPath();
  const QModelIndex source = proxy_->mapToSource(index);
  if (!source.isValid()) return {};
  bool isDir = false;
  const QString path = model_->getFilePath(source, isDir);
  return isDir ? path : model_->getRootPath();
}

int JOVFilerFileListView::dropTargetKind(const QModelIndex& index) const {
  const QModelIndex source = model_ && index.isValid() ? proxy_->mapToSource(index) : QModelIndex();
  const JOVFileItemPtr row = source.isValid() ? model_->getItem(source) : nullptr;
  return row && isLinkKind(row->kind()) ? 1 : 2;
}

QPixmap JOVFilerFileListView::dragPixmap(const QString& count) const {
  QFont labelFont;
  labelFont.setPointSize(15);
  labelFont.setWeight(QFont::Bold);
  const QRect bounds = QFontMetrics(labelFont).boundingRect(count);
  QPixmap picture(bounds.width() + 40, bounds.height() + 6);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(0, 0, 0, picture.height());
  gradient.setColorAt(0, palette().color(QPalette::Light));
  gradient.setColorAt(1, palette().color(QPalette::Midlight));
  painter.setPen(QPen(palette().brush(QPalette::WindowText), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(gradient);
  painter.drawRect(QRect(QPoint(0, 0), picture.size()));
  painter.setFont(labelFont);
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(picture.rect(), Qt::AlignCenter, count);
  return picture;
}

void JOVFilerFileListView::startDrag(Qt::DropActions supportedActions) {
  constexpr const char16_t* kFunction = u"JOVFilerFileListView::startDrag";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"JOVFilerFileListView::startDrag");
  if (!model_) return;
  const QModelIndexList indexes = proxy_->mapSelectionToSource(selectionModel()->selection()).indexes();
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"fileListModel_->mimeData(indexes)");
  QMimeData* data = model_->mimeData(indexes);
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"fileListModel_->mimeData(indexes) end.");
  if (!data) return;

  auto* drag = new QDrag(this);
  drag->setPixmap(dragPixmap(QString::fromUtf8(data->data("application-x-jovfiler-numfiles"))));
  drag->setMimeData(data);
  Qt::DropAction defaultAction = Qt::IgnoreAction;
  if (this->defaultDropAction() != Qt::IgnoreAction && (supportedActions & this->defaultDropAction())) {
    defaultAction = this->defaultDropAction();
  } else if ((supportedActions & Qt::CopyAction) && dragDropMode() != QAbstractItemView::InternalMove) {
    defaultAction = Qt::CopyAction;
  }
  drag->exec(supportedActions | Qt::CopyAction | Qt::MoveAction, defaultAction);
}

void JOVFilerFileListView::dragEnterEvent(QDragEnterEvent* event) {
  dropHighlight = QRect();
  QTableView::dragEnterEvent(event);
}

void JOVFilerFileListView::dragLeaveEvent(QDragLeaveEvent* event) {
  dropHighlight = QRect();
  setState(NoState);
  QTableView::dragLeaveEvent(event);
}

void JOVFilerFileListView::dragMoveEvent(QDragMoveEvent* event) {
  // The standard handling for its auto-scroll and indicator only; the verdict is taken below.
  QDragMoveEvent probe(event->position().toPoint(), Qt::IgnoreAction, event->mimeData(), event->buttons(),
                       event->modifiers());
  QTableView::dragMoveEvent(&probe);
  dropHighlight = QRect();
  const QModelIndex index = indexAt(event->position().toPoint());
  viewport()->update();
  if (isSearchResultMode()) return event->ignore();
  const QString destination = dropTargetPath(index);
  if (destination.isEmpty()) return event->ignore();
  // Files of several cartridges: the drop decides.
  if (countSourceCartridgeDrives(event->mimeData()) >= 2) return event->acceptProposedAction();
  const QModelIndex source = index.isValid() ? proxy_->mapToSource(index) : QModelIndex();
  bool isDir = false;
  if (source.isValid()) model_->getFilePath(source, isDir);
  if (source.isValid() && isDir) dropHighlight = visualRect(index);
  if (source.isValid() && !isDir) return event->ignore();
  switch (JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(event->mimeData(), destination, dropTargetKind(index))) {
    case 1:
    case 2:
      event->setDropAction(Qt::MoveAction);
      event->accept();
      return;
    case 3:
      event->acceptProposedAction();
      return;
    default:
      event->ignore();
  }
}

void JOVFilerFileListView::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  dropHighlight = QRect();
  setState(NoState);
  viewport()->update();
  const QModelIndex index = indexAt(event->position().toPoint());
  const QString destination = dropTargetPath(index);
  if (destination.isEmpty()) return;
  const std::shared_ptr<JOVTransferDialogManager> manager = JOVTransferDialogManager::getInstance();
  switch (JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(event->mimeData(), destination, dropTargetKind(index))) {
    case 0:
      return;
    case 1:
      manager->executeLocalDriveOperation(event->mimeData(), destination);
      return;
    case 2:
      manager->executeJOVDriveOperation(event->mimeData(), destination);
      return;
    default:
      manager->executeToRegist(event->mimeData(), destination);
  }
}

void JOVFilerFileListView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (dropHighlight.isEmpty()) return;
  QPainter painter(viewport());
  QStyleOption option;
  option.initFrom(viewport());
  option.rect = dropHighlight;
  style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, this);
}
