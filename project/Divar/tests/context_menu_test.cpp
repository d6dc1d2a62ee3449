// The menu entries the file list offers for its selection, location by location.
#include <QItemSelectionModel>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ExplorerContextMenuState.h"
#include "JobManager.h"
#include "view_fixture.h"

namespace divar_testing {
namespace {

using State = ExplorerContextMenuState;

// A drive of the drive list (not a Fibre Channel unit, which the list leaves out).
class ListedDrive : public FakeDrive {
 public:
  bool isFibreChannelDrive() override { return false; }
};

class ContextMenuTest : public FileListViewTest {
 protected:
  void SetUp() override {
    FileListViewTest::SetUp();
    auto listed = std::make_shared<ListedDrive>();
    listed->folders = drive_->folders;
    drive_ = listed;
    PlayedDrive() = drive_;
    JOVFilerShell::setDriveList({drive_});
    // The job manager answers which folders queued job groups use (none): the rows are operable.
    engine_ = JOVExplorerEngine::getJOVExplorerEngine()->getEngineImpl();
    engine_->setJobManager(std::make_shared<JobManager>(engine_.get(), JOVExplorerMasterSetting{}, nullptr));
  }
  void TearDown() override {
    engine_->setJobManager(nullptr);
    FileListViewTest::TearDown();
  }
  // Selects the rows of the given names (none: an empty selection) and reads the menu state.
  static State Offered(JOVFilerFileListView& view, const QStringList& names) {
    view.clearSelection();
    for (int row = 0; row < view.proxy()->rowCount(); ++row) {
      const QModelIndex index = view.proxy()->index(row, 0);
      if (names.contains(index.data().toString())) {
        view.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
    }
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), names.size());
    State state;
    view.updateExplorerContextMenu(state);
    return state;
  }

  static std::set<State::Flag> Set(const State& state) {
    std::set<State::Flag> set;
    for (int flag = 0; flag < State::kFlagCount; ++flag) {
      if (state[State::Flag(flag)]) set.insert(State::Flag(flag));
    }
    return set;
  }

  std::shared_ptr<JOVExplorerEngineImpl> engine_;
};

TEST_F(ContextMenuTest, EntriesFollowTheSelectionAndTheLocation) {
  MakeFolder("data/inner");
  MakeFile("data/x.txt", 3);
  MakeFile("data/y.txt", 3);
  auto second = std::make_shared<ListedDrive>();
  second->root = u"F:/";
  second->label = u"SECOND";
  JOVFilerShell::setDriveList({drive_, second});
  drive_->mediaType = 1;

  using enum State::Flag;
  struct Case {
    const char* what;
    QString location;
    QStringList selected;
    std::function<void()> setUp;
    std::set<State::Flag> offered;
  };
  const Case cases[] = {
      {"nothing in a local folder", "L:/data", {}, nullptr, {Paste, NewFolder, Writable}},
      {"a local file", "L:/data", {"x.txt"}, nullptr, {Open, Copy, Delete, Rename, OpenWith, Writable}},
      {"a local folder", "L:/data", {"inner"}, nullptr, {Open, Copy, Delete, Rename, Paste, Writable}},
      {"two local rows", "L:/data", {"x.txt", "inner"}, nullptr, {Copy, Delete, Writable}},
      {"a file on a write-protected cartridge", "E:/", {"a.txt"}, [&] { drive_->writable = false; },
       {Open, Copy, Delete, Rename, OpenWith}},
      {"nothing on a write-protected cartridge", "E:/", {}, [&] { drive_->writable = false; }, {Paste, NewFolder}},
      {"an idle cartridge drive with a write-once medium", ":JOVDriveRoot:", {"ARCHIVE (E:/)"}, nullptr,
       {Open, Eject, Copy, Rename, CreateFileList, Format, Finalize, Writable}},
      {"a rewritable medium", ":JOVDriveRoot:", {"ARCHIVE (E:/)"}, [&] { drive_->mediaType = 4; },
       {Open, Eject, Copy, Rename, CreateFileList, Format, Writable}},
      {"a drive being formatted", ":JOVDriveRoot:", {"ARCHIVE (E:/)"}, [&] { drive_->formatting = true; }, {Writable}},
      {"two drives", ":JOVDriveRoot:", {"ARCHIVE (E:/)", "SECOND (F:/)"}, nullptr, {Writable}},
      {"nothing in the drive list", ":JOVDriveRoot:", {}, nullptr, {Writable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive_->writable = true;
    drive_->formatting = false;
    drive_->mediaType = 1;
    if (c.setUp) c.setUp();
    JOVFilerFileListView view;
    Show(view, c.location);
    const State state = Offered(view, c.selected);
    EXPECT_EQ(Set(state), c.offered);
    EXPECT_EQ(state.driveProxy != nullptr, c.offered.count(Format) == 1);
  }
}

TEST_F(ContextMenuTest, FtpSitesSearchHitsAndChangeSets) {
  auto manager = std::make_shared<FtpManager>();
  FtpHostInfo host;
  host.registrationName = "site";
  host.hostName = "ftp.example";
  manager->setHosts({host});
  JOVFilerShell::setFtpManager(manager);
  JOVFilerFileListView view;
  Show(view, ":FTPRoot:");
  using enum State::Flag;
  EXPECT_EQ(Set(Offered(view, {"ftp.example"})), (std::set<State::Flag>{Connect, Writable}));
  manager->stopAll();
  JOVFilerShell::setFtpManager(nullptr);

  MakeFolder("data/inner");
  MakeFile("data/inner/hit.txt", 3);
  MakeFile("data/other.txt", 3);
  Show(view, "L:/data");
  QSignalSpy finished(&view, &JOVFilerFileListView::searchFinished);
  view.setSearchPath("*.txt");
  ASSERT_TRUE(WaitFor([&] { return finished.count() == 1 && view.proxy()->rowCount() == 2; }));
  EXPECT_EQ(Set(Offered(view, {"hit.txt"})),
            (std::set<State::Flag>{Open, Copy, Delete, Rename, OpenFileLocation, OpenWith, Writable}));
  EXPECT_EQ(Set(Offered(view, {"hit.txt", "other.txt"})), (std::set<State::Flag>{Copy, Delete, Writable}));
  EXPECT_EQ(Set(Offered(view, {})), (std::set<State::Flag>{Writable}));

  // While a change set is applied the state stays as it was.
  State state;
  state[Format] = true;
  {
    DiffApplyingScope applying;
    view.updateExplorerContextMenu(state);
  }
  EXPECT_EQ(Set(state), (std::set<State::Flag>{Format, Writable}));
}

}  // namespace
}  // namespace divar_testing
