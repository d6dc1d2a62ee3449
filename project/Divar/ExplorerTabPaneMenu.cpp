#include "ExplorerTabPaneMenu.h"

#include <QAction>
#include <QMetaType>

#include "JOVDriveObjectProxy.h"

void ExplorerContextMenuState::registerMetaType() {
  qRegisterMetaType<ExplorerContextMenuState>("ExplorerTabPane::ContextMenuState");
}

ExplorerTabPaneMenu::ExplorerTabPaneMenu(QWidget* parent) : QMenu(parent) {
  const struct {
    QString text;
    QKeySequence shortcut;
  } entries[14] = {
      {tr("Open"), QKeySequence(Qt::CTRL | Qt::Key_O)},
      {tr("Eject"), QKeySequence(Qt::CTRL | Qt::Key_J)},
      {tr("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V)},
      {tr("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C)},
      {tr("Delete"), QKeySequence(Qt::Key_Delete)},
      {tr("Rename"), QKeySequence(Qt::Key_F2)},
      {tr("New Folder"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
      {tr("Open with"), {}},
      {tr("Open file location"), {}},
      {tr("Create File List"), {}},
      {tr("Format"), {}},
      {tr("Finalize"), {}},
      {tr("Connect"), {}},
      {tr("Disconnect"), {}},
  };
  for (int i = 0; i < 14; ++i) {
    actions_[i] = addAction(entries[i].text);
    actions_[i]->setShortcut(entries[i].shortcut);
  }
}

void ExplorerTabPaneMenu::appendFileActions(QList<QAction*>& list) const {
  for (int i = 0; i < 8; ++i) list.append(actions_[i]);
}

void ExplorerTabPaneMenu::applyState(const ExplorerContextMenuState& state) {
  using Flag = ExplorerContextMenuState::Flag;
  // Enabled when any entry is offered (isWritable offers none: a default state leaves it disabled).
  bool any = false;
  for (int flag = 0; flag <= Flag::Disconnect; ++flag) any = any || (flag != Flag::Writable && state[Flag(flag)]);
  setEnabled(any);
  // Entries 1 to 12 follow flags 0 to 11, Connect and Disconnect flags 13 and 14.
  for (int i = 0; i < 14; ++i) actions_[i]->setVisible(state[Flag(i < 12 ? i : i + 1)]);
  if (state.canFormat) getFormatAction()->setEnabled(state.driveProxy && state.driveProxy->isFormattable());
  if (state.canFinalize) getFinalizeAction()->setEnabled(state.driveProxy && state.driveProxy->isFinalizable());
  getPasteAction()->setEnabled(state.isWritable && state.isPasteAccepted);
  for (QAction* action : {getDeleteAction(), getRenameAction(), getNewFolderAction()}) {
    action->setEnabled(state.isWritable);
  }
}
