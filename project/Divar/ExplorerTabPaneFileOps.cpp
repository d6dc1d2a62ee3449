// The explorer's file operations on the selection of the focused view: open, open with, open file
// location, copy, paste, delete, rename and new folder, and the steps every menu operation shares.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QPixmap>

#include "DivarLog.h"
#include "ExplorerTabPane.h"
#include "ExplorerTreeView.h"
#include "JOVExplorerApplication.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListView.h"
#include "JOVMessageBox.h"
#include "JOVProgressMessageDialog.h"
#include "JOVShellOpener.h"
#include "JOVTransferDialogManager.h"
#include "JOVTreeView.h"
#include "MyLineEdit.h"

namespace {

constexpr const char16_t* kSource = u"ExplorerTabPane";
// Paths that are never put on the clipboard (the whole path, case-sensitive).
const QStringList kForbiddenCopyPaths = {QStringLiteral("/Volumes")};

int jobManagerStatus() {
  const std::shared_ptr<JobManagerProxy> jobs = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
  return jobs && jobs->jobManager() ? jobs->getStatus() : 0;
}

QPixmap warningPicture() { return QPixmap(QStringLiteral(":/Resources/warnning.png")).scaled(32, 32); }

void showFileOperationBox(const QString& text) {
  JOVMessageBox box;
  box.setWindowTitle(QObject::tr("File Operation"));
  box.setText(text);
  box.setIconPixmap(warningPicture());
  box.setStandardButtons(QMessageBox::Close);
  box.run();
}

}  // namespace

// ---- Shared steps ---------------------------------------------------------------------------------

QString ExplorerTabPane::operationName(ExplorerOperation operation) {
  // Marked for the catalogues; translated in the QObject context where they are shown.
  static const char* const kNames[] = {
      QT_TRANSLATE_NOOP("QObject", "Open"),
      QT_TRANSLATE_NOOP("QObject", "Eject"),
      QT_TRANSLATE_NOOP("QObject", "Copy"),
      QT_TRANSLATE_NOOP("QObject", "Paste"),
      QT_TRANSLATE_NOOP("QObject", "Delete"),
      QT_TRANSLATE_NOOP("QObject", "Rename"),
      QT_TRANSLATE_NOOP("QObject", "New Folder"),
      QT_TRANSLATE_NOOP("QObject", "Open with"),
      QT_TRANSLATE_NOOP("QObject", "Open file location"),
      QT_TRANSLATE_NOOP("QObject", "Create File List"),
      QT_TRANSLATE_NOOP("QObject", "Format"),
      QT_TRANSLATE_NOOP("QObject", "Finalize"),
  };
  const int index = static_cast<int>(operation);
  return index >= 0 && index < static_cast<int>(std::size(kNames)) ? QObject::tr(kNames[index]) : QString();
}

void ExplorerTabPane::getSelectedFileInfoList(QList<JOVFilerGUICommon::FilerFileInfo>& list) const {
  if (treeView_details->hasFocus()) {
    if (QItemSelectionModel* selection = treeView_details->selectionModel()) {
      for (const QModelIndex& row : selection->selectedRows(0)) list << treeView_details->getFilerFileInfo(row);
    }
    return;
  }
  JOVExplorerTreeBase* tree = treeView_explorer->hasFocus() ? static_cast<JOVExplorerTreeBase*>(treeView_explorer)
                                                            : static_cast<JOVExplorerTreeBase*>(treeView_JOV);
  if (QItemSelectionModel* selection = tree->selectionModel()) {
    for (const QModelIndex& row : selection->selectedRows(0)) list << tree->getFileInfo(row);
  }
}

bool ExplorerTabPane::checkJobProcessing(ExplorerOperation operation) {
  const int status = jobManagerStatus();
  if (status == 0 || status == 2) return true;
  showFileOperationBox(QObject::tr("Unable to perform \"%1\" during job processing.")
                           .arg(operationName(operation)));
  return false;
}

void ExplorerTabPane::showFileOperationError(ExplorerOperation operation, int reason) {
  const QString name = operation == OpenWith || operation == OpenFileLocation ? QString() : operationName(operation);
  const char* text = QT_TRANSLATE_NOOP("QObject", "Unable to perform \"%1\" because an internal error occurred.");
  if (operation == Rename || operation == NewFolder) {
    if (reason == 3) {
      text = QT_TRANSLATE_NOOP("QObject",
                               "Unable to perform \"%1\" because some length of file names are over the limitation.");
    }
    if (reason == 4) {
      text = QT_TRANSLATE_NOOP("QObject", "Unable to perform \"%1\" because some file name use illegal characters.");
    }
    if (reason == 5) {
      text = QT_TRANSLATE_NOOP("QObject", "Unable to perform \"%1\" because some file names violate the naming rules.");
    }
  }
  showFileOperationBox(QObject::tr(text).arg(name));
}

bool ExplorerTabPane::confirmOperation(ConfirmKind kind) {
  struct Confirmation {
    bool warning;
    const char* title;
    const char* text;
    QMessageBox::StandardButton defaultButton;
  };
  static const Confirmation kConfirmations[] = {
      {true, QT_TR_NOOP("Delete"), QT_TR_NOOP("Are you sure you want to delete the selected item?"), QMessageBox::No},
      {true, QT_TR_NOOP("File Operation"),
       QT_TR_NOOP("This is the file recorded across the multiple disks.\nIt may take longer to open the file.\nAre you "
                  "sure you want to open it?"),
       QMessageBox::Yes},
      {false, QT_TR_NOOP("Create File List"), QT_TR_NOOP("Are you sure you want to create a file list?"),
       QMessageBox::No},
      {true, QT_TR_NOOP("Format"),
       QT_TR_NOOP("Are you sure you want to format the media?\nIf you format it, all files saved on it are deleted. "),
       QMessageBox::No},
      {true, QT_TR_NOOP("Finalize"),
       QT_TR_NOOP("Are you sure you want to finalize the media?\nIf you finalize it, it is altered to be read-only. "
                  "Once started finalizing, it is irreversible. "),
       QMessageBox::No}};
  const Confirmation& confirmation = kConfirmations[kind];
  JOVMessageBox box;
  box.setWindowTitle(tr(confirmation.title));
  box.setText(tr(confirmation.text));
  box.setIcon(confirmation.warning ? QMessageBox::Warning : QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(confirmation.defaultButton);
  box.setEscapeButton(QMessageBox::No);
  return box.run() != QMessageBox::No;
}

// ---- Open -----------------------------------------------------------------------------------------

void ExplorerTabPane::on_contextMenu_open() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_open", u"");
  QList<JOVFilerGUICommon::FilerFileInfo> selection;
  getSelectedFileInfoList(selection);
  if (selection.size() != 1 || selection.first().path.isEmpty()) return;
  JOVFilerGUICommon::FilerFileInfo& item = selection.first();
  if (treeView_details->getFileKind(item.path) == 1) {
    treeView_details->setRootPath(QString(JOVUtil::getLinkInfo(item.path).target).replace(u'\\', u'/'), false, true);
    return;
  }
  if (item.isDir) {
    treeView_details->setRootPath(item.path, false, true);
    return;
  }
  if (!checkJobProcessing(Open)) return;
  if (!item.isOnJOVDrive()) {
    const std::shared_ptr<JOVExplorerEngineImpl> engine = JOVExplorerEngine::getJOVExplorerEngine()->getEngineImpl();
    bool startFailed = false;
    const bool taken = engine && engine->openPendrix(startFailed, item.path);
    const bool opened =
        taken ? !startFailed
              : JOVUtil::startShellOpener(QStringLiteral("\\\\?\\") + item.path,
                                          u"ExplorerTabPane::on_contextMenu_open");
    if (!opened) showFileOperationError(Open, 6);
    return;
  }
  if (item.isMultiDisc && !confirmOperation(ConfirmMultiDiscOpen)) return;
  const std::shared_ptr<JobManagerProxy> jobs = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
  const int status = jobs && jobs->jobManager() ? jobs->openWithExplorer(item.path.toStdU16String()).code
                                                : static_cast<int>(JobManager::FileOpRefused);
  if (status != 0) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_open", u"[JOV]status=%d", status);
    showFileOperationError(Open, 6);
  }
}

void ExplorerTabPane::on_contextMenu_open_with() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_open_with", u"");
  QList<JOVFilerGUICommon::FilerFileInfo> selection;
  getSelectedFileInfoList(selection);
  if (selection.size() != 1 || selection.first().path.isEmpty()) return;
  const JOVFilerGUICommon::FilerFileInfo& item = selection.first();
  if (item.isDir) {
    treeView_details->setRootPath(item.path, true, treeView_details->getFileKind(item.path) != 1);
    return;
  }
  if (!checkJobProcessing(OpenWith)) return;
  JOVExplorerApplication::showOpenWithDialog(QString(item.path).replace(u'/', u'\\'));
}

void ExplorerTabPane::on_contextMenu_open_file_location() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_open_file_location", u"");
  if (!checkJobProcessing(OpenFileLocation)) return;
  QList<JOVFilerGUICommon::FilerFileInfo> selection;
  getSelectedFileInfoList(selection);
  if (selection.size() != 1 || selection.first().path.isEmpty()) return;
  const QString path = selection.first().path;
  const int slash = path.lastIndexOf(u'/');
  QString folder = slash <= 0 ? path : path.left(slash);
  if (folder.size() == 2 && folder.endsWith(u':')) folder += u'/';
  emit setPathToList(followFolderLink(folder));
}

// ---- Copy and paste -------------------------------------------------------------------------------

void ExplorerTabPane::on_contextMenu_copy() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_copy", u"");
  QList<JOVFilerGUICommon::FilerFileInfo> selection;
  getSelectedFileInfoList(selection);
  if (selection.isEmpty()) return;
  QList<QUrl> urls;
  for (const JOVFilerGUICommon::FilerFileInfo& item : selection) {
    if (item.path.isEmpty()) continue;
    if (kForbiddenCopyPaths.contains(item.path)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_copy",
                u"Forbidden item is contained in copy target. : %ls", item.path.toStdU16String().c_str());
      QApplication::clipboard()->clear();
      return;
    }
    urls << (item.path.startsWith(u"ftp://") ? QUrl(item.path) : QUrl::fromLocalFile(item.path));
  }
  if (!urls.isEmpty()) {
    auto* data = new QMimeData;
    JOVFilerGUICommon::setUrlsToMimeData(urls, data);
    data->setData(JOVFilerGUICommon::MIMEMODE_KEY, QByteArrayLiteral("CnP"));
    QApplication::clipboard()->setMimeData(data);
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_copy", u"on_contextMenu_copy end");
}

void ExplorerTabPane::on_contextMenu_paste() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_paste", u"");
  QList<JOVFilerGUICommon::FilerFileInfo> selection;
  getSelectedFileInfoList(selection);
  if (selection.size() > 1) return;
  QString destination;
  int mode = 2;
  if (selection.size() == 1) {
    const JOVFilerGUICommon::FilerFileInfo& item = selection.first();
    if (item.path.isEmpty()) return;
    if (!item.isDir) {
      destination = treeView_details->getRootPath();
    } else {
      destination = item.path;
      if (treeView_details->hasFocus())
        mode = treeView_details->getFileKind(item.path) == 1 ? 1 : 2;
      else
        mode = treeView_JOV->hasFocus() ? 2 : 0;
    }
  } else {
    if (!treeView_details->hasFocus()) return;
    destination = treeView_details->getRootPath();
  }
  if (destination.isEmpty()) return;
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_paste",
            u"isValidMimeDataToExecuteJobRegist:destination=%ls", destination.toStdU16String().c_str());
  const QMimeData* data = QApplication::clipboard()->mimeData();
  const int result = data ? JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(data, destination, mode) : 0;
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_paste",
            u"isValidMimeDataToExecuteJobRegist:destination done. dndmode=%d", result);
  if (result == 3) JOVTransferDialogManager::getInstance()->executeToRegist(data, destination);
}

// ---- Delete, rename, new folder -------------------------------------------------------------------

void ExplorerTabPane::on_contextMenu_del() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_del", u"");
  QList<JOVFilerGUICommon::FilerFileInfo> selection;
  getSelectedFileInfoList(selection);
  const bool listFocused = treeView_details->hasFocus();
  if (!confirmOperation(ConfirmDelete) || !checkJobProcessing(Delete) || selection.isEmpty()) return;
  QList<DeleteItem> items;
  for (JOVFilerGUICommon::FilerFileInfo& item : selection) items << DeleteItem{item.path, item.isDir, item.getDriveProxy()};
  auto dialog = std::make_shared<JOVProgressMessageDialog>(items, listFocused, this);
  dialog->setLockObject(dialog);
  if (listFocused) treeView_details->connectDeleteList(dialog.get());
  dialog->exec();
  if (listFocused) treeView_details->disconnectDeleteList(dialog.get());
  dialog->setLockObject(nullptr);
}

void ExplorerTabPane::on_contextMenu_rename() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_rename", u"");
  if (!checkJobProcessing(Rename)) return;
  QAbstractItemView* view = nullptr;
  if (treeView_details->hasFocus()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_rename", u"curent focus is treeView_details");
    view = treeView_details;
  } else if (treeView_explorer->hasFocus()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_rename", u"curent focus is treeView_explorer");
    view = treeView_explorer;
  } else if (treeView_JOV->hasFocus()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_rename", u"curent focus is treeView_JOV");
    view = treeView_JOV;
  } else {
    return;
  }
  QList<JOVFilerGUICommon::FilerFileInfo> selection;
  getSelectedFileInfoList(selection);
  if (!selection.isEmpty()) emit beginEditFolder(selection.first().path, nullptr);
  const QModelIndexList rows = view->selectionModel() ? view->selectionModel()->selectedRows(0) : QModelIndexList();
  if (rows.isEmpty()) return;
  if (view == treeView_details)
    treeView_details->edit(rows.first());
  else
    new MyLineEdit(static_cast<JOVExplorerTreeBase*>(view), rows.first());
}

void ExplorerTabPane::on_contextMenu_newFolder() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_newFolder", u"");
  if (!checkJobProcessing(NewFolder) || !treeView_details->hasFocus()) return;
  treeView_details->createNewFolder();
}
