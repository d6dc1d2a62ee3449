// Which menu entries the file list's selection offers.
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>

#include "DivarLog.h"
#include "ExplorerContextMenuState.h"
#include "JOVDriveObjectProxy.h"
#include "JOVFilerFileListView.h"
#include "JOVUtil.h"
#include "ftpimpl.h"

using MenuState = ExplorerContextMenuState;

void ExplorerContextMenuState::setCanPaste(bool can, const QString& destination) {
  canPaste = can;
  if (!can) return;
  const int mode = JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(QApplication::clipboard()->mimeData(),
                                                                        destination, 0);
  isPasteAccepted = mode == 3;
  DIVAR_LOG(DivarLog::kInfo, u"ExplorerTabPane", u"ExplorerTabPane::ContextMenuState::setCanPaste",
            u"isValidMimeDataToExecuteJobRegist:destination=%s. dndmode=%d, paste=%hs",
            destination.toStdU16String().c_str(), mode, mode == 3 ? "Enable" : "Disable");
}

namespace {

bool isPlaceList(const QString& rootPath) {
  return rootPath.isEmpty() || rootPath == u":JOVDriveRoot:" || rootPath == u":LocalDriveRoot:" ||
         rootPath == u":DesktopRoot:" || rootPath == u"/Volumes";
}

bool isWriteOnceMedium(int32_t type) { return type == 1 || type == 2 || type == 3 || type == 7 || type == 8; }

// A selected entry on a write-protected cartridge makes the destination unwritable.
void takeWritable(MenuState& state, JOVFilerGUICommon::FilerFileInfo& info) {
  if (info.isOnJOVDrive() && !info.getDriveProxy()->isWritable()) state[MenuState::Writable] = false;
}

}  // namespace

void JOVFilerFileListView::updateExplorerContextMenu(ExplorerContextMenuState& state) {
  if (isDiffApplying()) return;
  const bool pastable = state.isPasteAccepted;
  state = MenuState{};
  state.isPasteAccepted = pastable;
  if (!model_ || !selectionModel()) return;
  const QModelIndexList selected = selectionModel()->selectedRows(0);
  const QString root = model_->getRootPath();
  const bool places = isPlaceList(root);
  const int mode = viewMode;

  if (selected.size() > 1) {
    JOVFilerGUICommon::FilerFileInfo first = getFilerFileInfo(selected.first());
    takeWritable(state, first);
    if (isSearchResultMode()) {
      state[MenuState::Copy] = enableToOperate(selected);
      state[MenuState::Delete] = true;
      return;
    }
    if (places || (!first.path.isEmpty() && first.isRoot()) || mode == FtpSites) return;
    state[MenuState::Copy] = enableToOperate(selected);
    if (mode != FtpFolder) state[MenuState::Delete] = true;
    return;
  }

  if (selected.size() == 1) {
    JOVFilerGUICommon::FilerFileInfo info = getFilerFileInfo(selected.first());
    takeWritable(state, info);
    const QModelIndex source = proxy_->mapToSource(selected.first());
    if (isSearchResultMode()) {
      state[MenuState::Open] = state[MenuState::Delete] = state[MenuState::Rename] = true;
      state[MenuState::Copy] = enableToOperate(selected);
      state[MenuState::OpenFileLocation] = true;
      bool isDir = false;
      state[MenuState::OpenWith] = source.isValid() && !model_->getFilePath(source, isDir).isEmpty() && !isDir;
      return;
    }
    if (places) {
      state[MenuState::NewFolder] = false;
      if (!info.path.isEmpty() && info.isOnJOVDrive() && info.getDriveProxy()->isMediaInjected()) {
        const std::shared_ptr<JOVDriveObjectProxy> drive = info.getDriveProxy();
        if (drive->isFormatting() || drive->isFinalizing()) return;
        state[MenuState::Open] = state[MenuState::Eject] = state[MenuState::Rename] = true;
        state[MenuState::CreateFileList] = state[MenuState::Format] = true;
        state.driveProxy = drive;
        state[MenuState::Copy] = true;
        state[MenuState::Finalize] = isWriteOnceMedium(drive->getMediaType().code);
      } else if (mode == FtpSites) {
        const QStringList parts = info.path.split(u'/', Qt::SkipEmptyParts);
        std::shared_ptr<FtpProxy> host;
        if (parts.size() >= 2 && getFtpProxyByHost(parts[1], host)) {
          state[host->isLoggedIn() ? MenuState::Disconnect : MenuState::Connect] = true;
        }
      } else {
        state[MenuState::Eject] = JOVUtil::isMediaEjectable(info.path);
      }
      return;
    }
    state[MenuState::Copy] = enableToOperate(selected);
    if (mode == FtpFolder) {
      state[MenuState::Open] = info.isDir;
      return;
    }
    state[MenuState::Open] = state[MenuState::Delete] = state[MenuState::Rename] = true;
    if (!source.isValid()) return;
    state[MenuState::OpenFileLocation] = false;
    if (info.isDir) {
      state.setCanPaste(true, info.path);
    } else {
      state[MenuState::OpenWith] = true;
    }
    return;
  }

  if (isSearchResultMode() || places) return;
  if (mode != FtpSites && mode != FtpFolder) {
    state.setCanPaste(true, root);
    state[MenuState::NewFolder] = true;
  }
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (isJOVDrivePath(root, drive)) state[MenuState::Writable] = drive->isWritable();
}
