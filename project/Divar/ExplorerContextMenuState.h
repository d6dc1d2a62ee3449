// The explorer's menu state: which entries of the context menu (and the main window's menu) the
// selection of the focused view offers, and the drive the drive actions apply to. The explorer tab pane
// keeps one as ExplorerTabPane::ContextMenuState, the name it carries through queued signals; the file
// list and the trees fill it, the main window applies it to the ExplorerTabPaneMenu.
#pragma once

#include <QString>

#include <memory>

class JOVDriveObjectProxy;

struct ExplorerContextMenuState {
  // The flags by number, in their order.
  enum Flag {
    Open,
    Eject,
    Paste,
    Copy,
    Delete,
    Rename,
    NewFolder,
    OpenWith,
    OpenFileLocation,
    CreateFileList,
    Format,
    Finalize,
    Writable,
    Connect,
    Disconnect,
    ClipboardPastable,
    kFlagCount
  };

  bool canOpen = false;
  bool canEject = false;
  bool canPaste = false;
  bool canCopy = false;
  bool canDelete = false;
  bool canRename = false;
  bool canNewFolder = false;
  bool canOpenWith = false;
  bool canOpenFileLocation = false;
  bool canCreateFileList = false;
  bool canFormat = false;
  bool canFinalize = false;
  // The target may be changed: Delete, Rename, New Folder, and Paste with isPasteAccepted.
  bool isWritable = true;
  bool canConnect = false;
  bool canDisconnect = false;
  // The clipboard's data may be registered into the destination.
  bool isPasteAccepted = false;
  std::shared_ptr<JOVDriveObjectProxy> driveProxy;

  bool& operator[](Flag flag) { return this->*kMembers[flag]; }
  bool operator[](Flag flag) const { return this->*kMembers[flag]; }
  // Sets Paste; when it is set, the clipboard's data decides whether it may be pasted into the
  // destination. Unset, the former isPasteAccepted stays.
  void setCanPaste(bool can, const QString& destination);
  // Registers the type for queued signals as "ExplorerTabPane::ContextMenuState".
  static void registerMetaType();

 private:
  static constexpr bool ExplorerContextMenuState::* kMembers[kFlagCount] = {
      &ExplorerContextMenuState::canOpen,           &ExplorerContextMenuState::canEject,
      &ExplorerContextMenuState::canPaste,          &ExplorerContextMenuState::canCopy,
      &ExplorerContextMenuState::canDelete,         &ExplorerContextMenuState::canRename,
      &ExplorerContextMenuState::canNewFolder,      &ExplorerContextMenuState::canOpenWith,
      &ExplorerContextMenuState::canOpenFileLocation, &ExplorerContextMenuState::canCreateFileList,
      &ExplorerContextMenuState::canFormat,         &ExplorerContextMenuState::canFinalize,
      &ExplorerContextMenuState::isWritable,        &ExplorerContextMenuState::canConnect,
      &ExplorerContextMenuState::canDisconnect,     &ExplorerContextMenuState::isPasteAccepted};
};
