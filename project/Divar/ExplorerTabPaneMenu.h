// The explorer's context menu: fourteen actions with their shortcuts, owned by the main window. A
// menu state shows, hides, enables and disables them; each action triggers one of the explorer tab
// pane's menu slots.
#pragma once

#include <QList>
#include <QMenu>

#include "ExplorerContextMenuState.h"

class QAction;

class ExplorerTabPaneMenu : public QMenu {
  Q_OBJECT

 public:
  explicit ExplorerTabPaneMenu(QWidget* parent = nullptr);

  QAction* getOpenAction() const { return actions_[0]; }
  QAction* getEjectAction() const { return actions_[1]; }
  QAction* getPasteAction() const { return actions_[2]; }
  QAction* getCopyAction() const { return actions_[3]; }
  QAction* getDeleteAction() const { return actions_[4]; }
  QAction* getRenameAction() const { return actions_[5]; }
  QAction* getNewFolderAction() const { return actions_[6]; }
  QAction* getOpenWithAction() const { return actions_[7]; }
  QAction* getOpenFileLocationAction() const { return actions_[8]; }
  QAction* getCreateFileListAction() const { return actions_[9]; }
  QAction* getFormatAction() const { return actions_[10]; }
  QAction* getFinalizeAction() const { return actions_[11]; }
  QAction* getConnectAction() const { return actions_[12]; }
  QAction* getDisconnectAction() const { return actions_[13]; }

  // Appends Open to Open with, in that order, for the main window's own commands.
  void appendFileActions(QList<QAction*>& list) const;
  // Shows, enables and hides the actions for a state: the menu is enabled when any entry is offered;
  // Format and Finalize need the drive to allow them; Paste, Delete, Rename and New Folder need a
  // writable target, Paste also acceptable data.
  void applyState(const ExplorerContextMenuState& state);

 private:
  QAction* actions_[14];
};
