// The explorer's menu state: which entries of the context menu and the main window's menu are
// offered for the current selection, and the drive the drive actions apply to. The explorer tab pane
// keeps one (as ExplorerTabPane::ContextMenuState); the file list view fills it.
#pragma once

#include <QString>

#include <array>
#include <memory>

class JOVDriveObjectProxy;

struct ExplorerContextMenuState {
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

  std::array<bool, kFlagCount> flags{};
  std::shared_ptr<JOVDriveObjectProxy> driveProxy;

  bool& operator[](Flag flag) { return flags[flag]; }
  bool operator[](Flag flag) const { return flags[flag]; }
  // Sets Paste; when it is set, the clipboard's drag data decides whether it may be registered into
  // the destination (Clipboard pastable).
  void setCanPaste(bool can, const QString& destination);
};
