// The explorer's context menu and its state: the fourteen actions, a state applied to the menu, the
// paste flag, and the state passed through the meta-type system.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMetaType>
#include <QVariant>

#include "ExplorerTabPaneMenu.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

using State = ExplorerContextMenuState;

QStringList Visible(const ExplorerTabPaneMenu& menu) {
  QStringList texts;
  for (QAction* action : menu.actions()) {
    if (action->isVisible()) texts << action->text();
  }
  return texts;
}

TEST(ExplorerMenu, ActionsShortcutsAndFileActions) {
  ExplorerTabPaneMenu menu;
  QStringList texts, shortcuts;
  for (QAction* action : menu.actions()) {
    texts << action->text();
    shortcuts << action->shortcut().toString();
  }
  EXPECT_EQ(texts, (QStringList{"Open", "Eject", "Paste", "Copy", "Delete", "Rename", "New Folder", "Open with",
                                "Open file location", "Create File List", "Format", "Finalize", "Connect",
                                "Disconnect"}));
  EXPECT_EQ(shortcuts, (QStringList{"Ctrl+O", "Ctrl+J", "Ctrl+V", "Ctrl+C", "Del", "F2", "Ctrl+Shift+N", "", "", "",
                                    "", "", "", ""}));
  EXPECT_EQ(menu.getFormatAction()->text(), "Format");
  EXPECT_EQ(menu.getDisconnectAction()->text(), "Disconnect");
  QList<QAction*> list{nullptr};
  menu.appendFileActions(list);
  ASSERT_EQ(list.size(), 9);
  EXPECT_EQ(list[1], menu.getOpenAction());
  EXPECT_EQ(list[8], menu.getOpenWithAction());
}

TEST(ExplorerMenu, StateAppliedToTheMenu) {
  ExplorerTabPaneMenu menu;
  State state;
  for (int flag = 0; flag < State::kFlagCount; ++flag) EXPECT_EQ(state[State::Flag(flag)], flag == State::Writable);
  menu.applyState(state);
  EXPECT_FALSE(menu.isEnabled());
  EXPECT_TRUE(Visible(menu).isEmpty());

  // A drive whose cartridge cannot be formatted: Format shown but disabled. Paste needs accepted data,
  // the changing entries a writable target.
  state.canFormat = state.canConnect = state.canPaste = state.canDelete = true;
  state.driveProxy = std::make_shared<FakeDrive>();
  menu.applyState(state);
  EXPECT_TRUE(menu.isEnabled());
  EXPECT_EQ(Visible(menu), (QStringList{"Paste", "Delete", "Format", "Connect"}));
  EXPECT_FALSE(menu.getFormatAction()->isEnabled());
  EXPECT_FALSE(menu.getPasteAction()->isEnabled());
  EXPECT_TRUE(menu.getDeleteAction()->isEnabled());
  state.isPasteAccepted = true;
  menu.applyState(state);
  EXPECT_TRUE(menu.getPasteAction()->isEnabled());
  state.isWritable = false;
  menu.applyState(state);
  EXPECT_FALSE(menu.getPasteAction()->isEnabled());
  EXPECT_FALSE(menu.getDeleteAction()->isEnabled());
  EXPECT_FALSE(menu.getNewFolderAction()->isEnabled());
}

TEST(ExplorerMenu, PasteFlagAndTheRegisteredType) {
  QApplication::clipboard()->clear();
  State state;
  state.isPasteAccepted = true;
  // Unset, Paste leaves the former answer; set, the (empty) clipboard is asked.
  state.setCanPaste(false, "E:/dir");
  EXPECT_FALSE(state.canPaste);
  EXPECT_TRUE(state.isPasteAccepted);
  state.setCanPaste(true, "E:/dir");
  EXPECT_TRUE(state.canPaste);
  EXPECT_FALSE(state.isPasteAccepted);

  State::registerMetaType();
  const QMetaType type = QMetaType::fromName("ExplorerTabPane::ContextMenuState");
  ASSERT_TRUE(type.isValid());
  state.driveProxy = std::make_shared<FakeDrive>();
  const QVariant carried(type, &state);
  const State copy = carried.value<State>();
  EXPECT_EQ(copy.driveProxy, state.driveProxy);
  EXPECT_TRUE(copy.canPaste);
  EXPECT_FALSE(copy.isWritable && copy.canFormat);
}

}  // namespace
}  // namespace divar_testing
