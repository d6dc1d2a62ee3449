// The explorer's trees offscreen: the local tree over a temporary drive L: (its desktop there) with a
// drop that moves a file inside the drive and a drop onto the file's own folder that is refused, the
// separator row without menu; the cartridge tree over played drives with its paths, its menu state, a
// collapse that stops watching, and renames that fail with their texts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDragMoveEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <utility>

#include "ExplorerTreeView.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListView.h"
#include "JOVTreeView.h"
#include "JobGroupDataBase.h"
#include "JobManager.h"
#include "JovFileWatchManager.h"
#include "testsupport/temp_machine.h"
#include "divar_qt.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

std::unique_ptr<QMimeData> Drag(const QString& path) {
  auto data = std::make_unique<QMimeData>();
  data->setData(JOVFilerGUICommon::NAME_KEY, JOVFilerGUICommon::NAME_VALUE);
  data->setData(JOVFilerGUICommon::FILELIST_KEY, QUrl("file:///" + path).toEncoded(QUrl::FullyEncoded));
  return data;
}

// Moves the drag over the row and drops it there; whether the move was accepted.
bool DragAndDrop(JOVExplorerTreeBase& view, const QModelIndex& row, const QMimeData& data) {
  const QPoint point = view.visualRect(row).center();
  // Qt delivers moves and the drop to the widget that took the drag's entry.
  QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view.viewport(), &enter);
  QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view.viewport(), &move);
  if (!move.isAccepted()) return false;
  QDropEvent drop(QPointF(point), move.dropAction(), &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view.viewport(), &drop);
  return true;
}

// Answers the next modal box with Close; its text lands in `text`.
void CloseBox(QString& text) {
  WhenModal(nullptr, [&text](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_TRUE(box);
    text = box->text();
    box->button(QMessageBox::Close)->click();
  });
}

class LocalTreeViewTest : public LocalDriveTest {};

TEST_F(LocalTreeViewTest, DropMovesInsideTheDriveAndRefusesTheOwnFolder) {
  MakeFolder("desk/dest");
  MakeFolder("desk/src");
  MakeFile("desk/src/a.txt", 3);
  ExplorerTreeView view(nullptr, QString::fromStdString(Host("desk").string()));
  view.resize(400, 600);
  view.show();
  LocalTreeModel& model = view.localModel();
  const QModelIndex desktop = view.mapToProxy(model.index(LocalTreeModel::DesktopRow, 0));
  view.expand(desktop);
  // The first separator row offers no menu; the desktop row does.
  EXPECT_FALSE(view.canShowContextMenu(view.visualRect(view.mapToProxy(model.index(1, 0))).center()));
  EXPECT_TRUE(view.canShowContextMenu(view.visualRect(desktop).center()));

  const QString deskPath = model.desktopPath();
  ASSERT_TRUE(WaitFor([&] {
    return model.index_desktop(deskPath + "/dest").isValid() && model.index_desktop(deskPath + "/src").isValid();
  }));
  const QModelIndex dest = view.mapToProxy(model.index_desktop(deskPath + "/dest"));
  const QModelIndex src = view.mapToProxy(model.index_desktop(deskPath + "/src"));
  ASSERT_TRUE(dest.isValid() && src.isValid());
  // Onto the file's own folder: refused, nothing moves.
  auto data = Drag(deskPath + "/src/a.txt");
  EXPECT_FALSE(DragAndDrop(view, src, *data));
  // Onto another folder of the same drive: moved, and the drop folder is shown.
  view.setCurrentIndex(src);
  std::vector<QModelIndex> clicked;
  QObject::connect(&view, &QTreeView::clicked, [&clicked](const QModelIndex& index) { clicked.push_back(index); });
  ASSERT_TRUE(DragAndDrop(view, dest, *data));
  EXPECT_TRUE(std::filesystem::exists(Host("desk/dest/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(Host("desk/src/a.txt")));
  // The tree is told to show the destination (a desktop folder is looked up under Computer: no row).
  EXPECT_EQ(clicked.size(), 1u);
  EXPECT_EQ(view.getDropCurrentIndex(), src);
  view.restoreDropCurrentIndex();
  EXPECT_FALSE(view.getDropCurrentIndex().isValid());
  // Renaming to its own name does nothing; a failed rename shows the box.
  view.on_Rename(dest, "dest");
  EXPECT_TRUE(std::filesystem::exists(Host("desk/dest")));
  QString shown;
  CloseBox(shown);
  view.on_Rename(dest, "missing/inside");
  EXPECT_EQ(shown, "Unable to perform \"Rename\" because an internal error occurred.");
}

// A played cartridge drive that can be formatting.
class TreeDrive : public FakeDrive {
 public:
  bool isFibreChannelDrive() override { return false; }
  bool isFormatting() override { return formatting; }
};

// Lists the played drive's folders for the tree's searchers.
class PlayedSearcher : public Searcher {
 public:
  using Searcher::Searcher;
  static inline std::shared_ptr<FakeDrive> drive;

 protected:
  void listFolder(const QString& path, std::vector<JOVEntry>& entries) override {
    entries = drive->folders[QString(path).replace(u'\\', u'/').toStdU16String()];
  }
};

class CartridgeTreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = std::make_shared<TreeDrive>();
    drive_->folders[u"E:/"].push_back({Entry(u"docs", true), Attribute(0)});
    JOVFilerShell::setDriveList({drive_});
    PlayedSearcher::drive = drive_;
    Searcher::setFactory([](const QStringList& paths, const QString& text, int mode) {
      return std::make_shared<PlayedSearcher>(paths, text, mode);
    });
  }
  void TearDown() override {
    Searcher::setFactory(nullptr);
    PlayedSearcher::drive.reset();
    JOVFilerShell::setDriveList({});
  }
  std::shared_ptr<TreeDrive> drive_;
};

TEST_F(CartridgeTreeViewTest, PathsMenuStateAndRenames) {
  JOVTreeView view(JOVExplorerMasterSetting{}, nullptr);
  view.resize(300, 400);
  view.show();
  const QModelIndex top = view.model()->index(0, 0);
  EXPECT_EQ(view.getPath(top), ":JOVDriveRoot:");
  EXPECT_TRUE(view.isExpanded(top));
  ASSERT_EQ(view.model()->rowCount(top), 1);
  const QModelIndex drive = view.model()->index(0, 0, top);
  EXPECT_EQ(view.getPath(drive), "E:/");
  EXPECT_EQ(view.preDetectSymLink(drive), 2);
  EXPECT_EQ(view.preDetectSymLink(QModelIndex()), 0);
  view.updatePalette("C:/Users");
  EXPECT_TRUE(view.isJOVPaletteSet());
  view.updatePalette("E:/docs");
  EXPECT_FALSE(view.isJOVPaletteSet());

  // A loaded rewritable cartridge: eject, rename, file list, format and copy, but no finalize.
  using State = ExplorerContextMenuState;
  drive_->mediaType = 4;
  view.setCurrentIndex(drive);
  State state;
  view.updateExplorerContextMenu(state);
  EXPECT_TRUE(state.canEject && state.canRename && state.canCreateFileList && state.canFormat && state.canCopy);
  EXPECT_FALSE(state.canFinalize || state.canOpen || state.canDelete);
  EXPECT_EQ(state.driveProxy, drive_);
  drive_->mediaType = 1;
  view.updateExplorerContextMenu(state);
  EXPECT_TRUE(state.canFinalize);
  // Formatting: nothing offered.
  drive_->formatting = true;
  view.updateExplorerContextMenu(state);
  for (int flag = 0; flag < State::kFlagCount; ++flag) EXPECT_EQ(state[State::Flag(flag)], flag == State::Writable);
  drive_->formatting = false;
  // The top node offers nothing either.
  view.setCurrentIndex(top);
  view.updateExplorerContextMenu(state);
  EXPECT_FALSE(state.canEject);

  // The drive's label cannot be set (the drive is gone): the internal-error text.
  QString shown;
  CloseBox(shown);
  view.on_Rename(drive, "NEW");
  EXPECT_EQ(shown, "Unable to perform \"Rename\" because an internal error occurred.");

  // Collapsing the top node collapses the drive first and stops watching it.
  view.expand(drive);
  EXPECT_TRUE(view.getExpandedPaths().contains("E:/"));
  view.collapse(top);
  EXPECT_FALSE(view.isExpanded(drive));
  EXPECT_TRUE(view.getExpandedPaths().isEmpty());

  // A change set for a folder not expanded here only logs.
  DirectoryChangedInfomation changes;
  changes.path = u"E:/docs";
  changes.deleted.push_back(Entry(u"x", true));
  QSignalSpy interest(&view, &JOVExplorerTreeBase::on_interest_dir_change);
  view.on_update_dir(changes);
  EXPECT_EQ(interest.count(), 0);
}

// The engine's job manager over a job store in a temporary folder; its thread answers the renames.
class RenameJobManager {
 public:
  RenameJobManager() {
    jov::SetDriveRoot(u'S', store_.path());
    setenv("LOCALAPPDATA", "S:\\appdata", 1);
    std::filesystem::create_directories(store_.path() / "appdata" / "Zarv Corporation" / "Velarion Software");
    EXPECT_TRUE(JobGroupDataBase::open());
    manager_ = std::make_shared<JobManager>(nullptr, JOVExplorerMasterSetting{}, nullptr);
    EXPECT_TRUE(manager_->initialize());
    jobs_->setJobManager(manager_);
  }
  ~RenameJobManager() {
    jobs_->setJobManager(nullptr);
    manager_->exitRequestToMainThread();
    manager_.reset();
    JobGroupDataBase::close();
    unsetenv("LOCALAPPDATA");
    jov::SetDriveRoot(u'S', {});
  }

 private:
  jov::testing::TempDir store_;
  const std::shared_ptr<JobManagerProxy> jobs_ = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
  std::shared_ptr<JobManager> manager_;
};

TEST_F(CartridgeTreeViewTest, FolderRenameRefusedByTheJobManagerShowsItsText) {
  // The job manager's naming check comes before the drive.
  RenameJobManager jobs;
  JOVTreeView view(JOVExplorerMasterSetting{}, nullptr);
  view.show();
  const QModelIndex drive = view.model()->index(0, 0, view.model()->index(0, 0));
  view.expand(drive);
  ASSERT_TRUE(WaitFor([&] { return view.model()->rowCount(drive) == 1 && view.model()->index(0, 0, drive).data() == "docs"; }));
  struct Case {
    QString name;
    QString text;
  };
  const Case cases[] = {
      {"a:b", "Unable to perform \"Rename\" because some file name use illegal characters."},
      {QString(300, u'x'), "Unable to perform \"Rename\" because some length of file names are over the limitation."},
  };
  for (const Case& c : cases) {
    QString shown;
    CloseBox(shown);
    view.on_Rename(view.model()->index(0, 0, drive), c.name);
    EXPECT_EQ(shown, c.text);
  }
}

// No listing or update of the tree's folders is under way: a busy folder takes a notice only after it.
bool NoListingUnderWay(JOVTreeView& view) {
  const auto& states = view.treeModel().requestStates();
  return std::none_of(states.begin(), states.end(), [](const auto& state) { return state.second.busy; });
}

// A folder renamed through the job manager: the parent's change, held back during the rename, comes
// out as one notice that every tree and file list showing the parent takes as one re-listing.
TEST_F(CartridgeTreeViewTest, AGoodFolderRenameReListsTheParentOnceInEveryView) {
  jov::testing::TempDir disc;
  std::filesystem::create_directories(disc.path() / "docs");
  jov::SetDriveRoot(u'E', disc.path());
  const auto unmap = qScopeGuard([] { jov::SetDriveRoot(u'E', {}); });
  // The root as the engine names a drive's ("E:"): a folder renamed right under it announces "E:", the
  // path the trees and the list below show.
  drive_->root = u"E:";
  drive_->folders[u"E:"] = std::exchange(drive_->folders[u"E:/"], {});
  RenameJobManager jobs;
  // Only the Divar's own notice counts here: the drive's change watch is off before anything is watched.
  // (A watch that cannot be armed on the test's folder reports the whole drive once, at any time.)
  const auto watches = JovFileWatchManager::getInstance();
  watches->getDriveWatcher("E:", true)->watchStop();
  JOVTreeView first(JOVExplorerMasterSetting{}, nullptr), second(JOVExplorerMasterSetting{}, nullptr);
  for (JOVTreeView* view : {&first, &second}) {
    view->show();
    const QModelIndex drive = view->model()->index(0, 0, view->model()->index(0, 0));
    view->expand(drive);
    ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount(drive) == 1 && NoListingUnderWay(*view); }));
  }
  JOVFilerFileListView list;
  list.setRootPath("E:", true, false);
  ASSERT_TRUE(WaitFor([&] { return !list.isListingActive() && list.proxy()->rowCount() == 1; }));
  // Connected after the trees: the trees that asked for the listing are known here. The connection ends
  // with `counting` however the test ends.
  int notices = 0;
  size_t trees = 0;
  QObject counting;
  QObject::connect(
      watches.get(), &JovFileWatchManager::isNeedUpdateTreeSignal, &counting,
      [&](QString path, std::vector<const JOVTreeView*>& asking, std::shared_ptr<JOVDriveObjectProxy>) {
        if (path != "E:") return;
        ++notices;
        trees = asking.size();
      },
      Qt::DirectConnection);

  const QModelIndex drive = first.model()->index(0, 0, first.model()->index(0, 0));
  first.on_Rename(first.model()->index(0, 0, drive), "papers");
  EXPECT_TRUE(std::filesystem::is_directory(disc.path() / "papers"));
  ASSERT_TRUE(WaitFor([&] { return notices > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(trees, 2u);
  EXPECT_EQ(drive_->listRequests, 1) << "the file list's one listing";
}

}  // namespace
}  // namespace divar_testing
