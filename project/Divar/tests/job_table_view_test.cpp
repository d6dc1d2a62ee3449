// The job table view on the offscreen platform: the stored column layout applied and kept, a column
// hidden and shown again from the header menu keeps its width and place, the default layout restored
// without touching the file list's columns, a stored list of another length reset, the handle click
// between the two modes, and the selection kept across a refresh that adds rows before it.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include "JOVExplorerEngine.h"
#include "JOVJobTableView.h"

namespace {

JOVExplorerEngine& Engine() { return *JOVExplorerEngine::getJOVExplorerEngine(); }

JobGroupPtr makeGroup(jg_id_type id) {
  auto group = std::make_shared<JobGroup>(u"C:", u"E:", u"\\in", u"\\out");
  group->setJobGroupID(id);
  group->setStatus(GroupCode::Waiting);
  group->setNextJobId(2);
  for (int i = 0; i < 2; ++i) group->addJob(std::make_shared<Job>(u"", u"", u"f", false));
  return group;
}

class JobTableViewTest : public ::testing::Test {
 protected:
  void SetUp() override { Engine().setColumnsSetting(Engine().getDefaultColumnsSetting()); }
  void TearDown() override { Engine().setColumnsSetting(Engine().getDefaultColumnsSetting()); }
  JobGroupProxyPtr add(jg_id_type id) {
    groups_.push_back(makeGroup(id));
    auto proxy = JobGroupProxy::findOrCreateProxy(groups_.back());
    model_->addJobGroup(proxy);
    return proxy;
  }
  std::shared_ptr<JGListTableModel> model_ = std::make_shared<JGListTableModel>(nullptr);
  std::vector<JobGroupPtr> groups_;
};

TEST_F(JobTableViewTest, StoredLayoutAppliedAndKept) {
  ColumnsSetting stored = Engine().getDefaultColumnsSetting();
  stored.JGListViewColumnsWidth[8] = QStringLiteral("321");
  stored.JGListColumnsShow[12] = QStringLiteral("0");
  stored.JGListViewColumnsOrder.swapItemsAt(2, 3);
  stored.FileListViewColumnsWidth[0] = QStringLiteral("111");
  Engine().setColumnsSetting(stored);
  JOVJobTableView view;
  view.setJGListTableModel(model_);
  EXPECT_EQ(view.columnWidth(8), 321);
  EXPECT_TRUE(view.isColumnHidden(12));
  EXPECT_FALSE(view.headerMenu()->getHeaderActions().at(8)->isChecked());
  EXPECT_EQ(view.horizontalHeader()->logicalIndex(2), 3);
  EXPECT_EQ(Engine().getColumnsSetting(), stored);

  // Hidden and shown again from the menu: the same width and place; the change is stored.
  view.headerMenu()->getHeaderActions().at(4)->trigger();  // Source
  EXPECT_TRUE(view.isColumnHidden(8));
  EXPECT_EQ(Engine().getColumnsSetting().JGListColumnsShow[8], QStringLiteral("0"));
  EXPECT_EQ(Engine().getColumnsSetting().JGListViewColumnsWidth[8], QStringLiteral("321"));
  view.headerMenu()->getHeaderActions().at(4)->trigger();
  EXPECT_FALSE(view.isColumnHidden(8));
  EXPECT_EQ(view.columnWidth(8), 321);
  EXPECT_EQ(view.horizontalHeader()->visualIndex(8), 8);
  view.setColumnWidth(9, 99);
  view.horizontalHeader()->moveSection(9, 0);
  EXPECT_EQ(Engine().getColumnsSetting().JGListViewColumnsWidth[9], QStringLiteral("99"));
  EXPECT_EQ(Engine().getColumnsSetting().JGListViewColumnsOrder.first(), QStringLiteral("9"));

  // The default layout: every column back, the file list's columns left alone.
  view.on_restore_default_window_layout();
  const ColumnsSetting defaults = Engine().getDefaultColumnsSetting();
  const ColumnsSetting now = Engine().getColumnsSetting();
  EXPECT_EQ(now.JGListViewColumnsOrder, defaults.JGListViewColumnsOrder);
  EXPECT_EQ(now.JGListViewColumnsWidth, defaults.JGListViewColumnsWidth);
  EXPECT_EQ(now.JGListColumnsShow, defaults.JGListColumnsShow);
  EXPECT_EQ(now.FileListViewColumnsWidth[0], QStringLiteral("111"));
  for (int column = 0; column < 15; ++column) {
    EXPECT_FALSE(view.isColumnHidden(column)) << column;
    EXPECT_EQ(view.horizontalHeader()->visualIndex(column), column);
  }
  EXPECT_EQ(view.columnWidth(8), 150);
  for (QAction* action : view.headerMenu()->getHeaderActions()) EXPECT_TRUE(action->isChecked());
}

TEST_F(JobTableViewTest, StoredListOfAnotherLengthResetsAll) {
  ColumnsSetting broken = Engine().getDefaultColumnsSetting();
  broken.JGListColumnsShow.removeLast();
  broken.FileListViewColumnsWidth[0] = QStringLiteral("111");
  Engine().setColumnsSetting(broken);
  JOVJobTableView view;
  view.setJGListTableModel(model_);
  EXPECT_EQ(Engine().getColumnsSetting(), Engine().getDefaultColumnsSetting());
}

TEST_F(JobTableViewTest, ModesAndSelectionAcrossRefresh) {
  JOVJobTableView view;
  std::vector<JOVJobTableView::JobTableMode> modes;
  QObject::connect(&view, &JOVJobTableView::on_jobTableModeChange, [&](auto mode) { modes.push_back(mode); });
  view.setJGListTableModel(model_);
  add(1);
  const JobGroupProxyPtr second = add(2);
  view.refreshDisplay();
  ASSERT_EQ(view.model()->rowCount(), 2);
  view.selectRow(0);  // group 2
  std::vector<JobGroupProxyPtr> selected;
  view.getSelectedJobGroup(selected);
  ASSERT_EQ(selected, std::vector<JobGroupProxyPtr>{second});

  // Two groups added before it: the same group stays selected.
  add(3);
  add(4);
  view.refreshDisplay();
  selected.clear();
  view.getSelectedJobGroup(selected);
  EXPECT_EQ(selected, std::vector<JobGroupProxyPtr>{second});
  EXPECT_EQ(view.currentIndex().row(), 2);

  // The handle of a group opens its jobs; any handle in job mode goes back.
  view.itemClicked(view.model()->index(2, 1));
  EXPECT_EQ(view.mode(), JOVJobTableView::JGList) << "only the handle column opens";
  view.itemClicked(view.model()->index(2, 0));
  EXPECT_EQ(view.mode(), JOVJobTableView::JobList);
  EXPECT_EQ(view.model()->rowCount(), 3);
  view.setRegistrationFilter(QStringLiteral("01/01/2024"));
  EXPECT_EQ(view.model()->rowCount(), 3) << "no date filter on jobs";
  view.itemClicked(view.model()->index(1, 0));
  EXPECT_EQ(view.mode(), JOVJobTableView::JGList);
  EXPECT_EQ(view.model()->rowCount(), 4);
  // The job-group delay adapter's batch: one group added, one removed.
  groups_.push_back(makeGroup(5));
  auto added = std::make_shared<holder_container_type>();
  added->insert(std::make_shared<TypedParameterHolder<JobGroupProxyPtr>>(JobGroupProxy::findOrCreateProxy(groups_.back())));
  auto removed = std::make_shared<holder_container_type>();
  removed->insert(std::make_shared<TypedParameterHolder<JobGroupProxyPtr>>(JobGroupProxy::findOrCreateProxy(groups_[0])));
  view.delayed_signal(added, removed, nullptr);
  std::vector<JobGroupProxyPtr> shown;
  view.getJobGroups(shown);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown.front()->getJobGroupID(), 5u);
  EXPECT_EQ(shown.back()->getJobGroupID(), 2u);
  EXPECT_EQ(modes, (std::vector<JOVJobTableView::JobTableMode>{JOVJobTableView::JGList, JOVJobTableView::JobList,
                                                               JOVJobTableView::JGList}));
}

}  // namespace

namespace {

// A press on a cell's content arms the drag; one beside it that changes the selection disarms it.
TEST_F(JobTableViewTest, PressOnContentArmsTheDrag) {
  JOVJobTableView view;
  view.setJGListTableModel(model_);
  add(1);
  add(2);
  view.refreshDisplay();
  view.resize(900, 200);
  view.show();
  const auto press = [&](int row, int column, int dx) {
    const QRect cell = view.visualRect(view.model()->index(row, column));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cell.left() + dx, cell.center().y()));
    return bool(model_->flags(model_->index(0, 0)) & Qt::ItemIsDragEnabled);
  };
  EXPECT_TRUE(press(0, JobTableModel::kJobGroupId, 3)) << "on the id's text";
  EXPECT_FALSE(press(1, JobTableModel::kJobGroupId, 80)) << "beside the text, another row";
  EXPECT_TRUE(press(0, JobTableModel::kHandle, 3));
  EXPECT_FALSE(press(1, JobTableModel::kFile, 20)) << "an empty cell";
}

}  // namespace

// ---- Reorder by drag and drop, decided by a job manager with a job store in a temporary folder ----

#include <QCursor>
#include <QDragMoveEvent>
#include <QMimeData>

#include <filesystem>

#include "JOVExplorerEngineImpl.h"
#include "JobGroupDataBase.h"
#include "base/dos_path.h"
#include "divar_qt.h"
#include "testsupport/temp_machine.h"

namespace {

class NoDrives : public LibCallback {
 public:
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string&) override { return nullptr; }
};

// Queued groups stay waiting: nothing starts.
class HeldManager : public JobManager {
 public:
  using JobManager::JobManager;

 protected:
  void checkOfExecutableJobGroup(JobGroupPtr&) override {}
};

class DragView : public JOVJobTableView {
 public:
  using JOVJobTableView::beginGroupDrag;
  using JOVJobTableView::endGroupDrag;
  using JOVJobTableView::dragMoveEvent;
  using JOVJobTableView::dropEvent;
  using JOVJobTableView::startDrag;
};

class JobTableDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'S', dir_.path());
    setenv("LOCALAPPDATA", "S:\\appdata", 1);
    std::filesystem::create_directories(dir_.path() / "appdata" / "Zarv Corporation" / "Velarion Software");
    ASSERT_TRUE(JobGroupDataBase::open());
    manager_ = std::make_shared<HeldManager>(&drives_, JOVExplorerMasterSetting{}, nullptr);
    ASSERT_TRUE(manager_->initialize());
    proxy_->setJobManager(manager_);
    manager_->setEventHandler(proxy_.get());
    QObject::connect(proxy_.get(), &JobManagerProxy::on_doneReorderJobGroups, &view_,
                     &JOVJobTableView::on_doneReorderJobGroups);
    view_.setJobManagerProxy(proxy_);
    view_.setJGListTableModel(model_);
    for (jg_id_type id : {1u, 2u, 3u, 4u}) {
      JobGroupPtr group = makeGroup(id);
      manager_->queueingJobGroup(group);
      model_->addJobGroup(JobGroupProxy::findOrCreateProxy(group));
    }
    ASSERT_TRUE(divar_testing::WaitFor([&] { return manager_->getJobGroupList().size() == 4; }));
    model_->setExtraItemFlags(Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    view_.resize(800, 300);
    view_.refreshDisplay();
  }
  void TearDown() override {
    manager_->setEventHandler(nullptr);
    proxy_->setJobManager(nullptr);
    manager_.reset();
    JobGroupDataBase::close();
    jov::SetDriveRoot(u'S', {});
  }
  void suspend() {
    manager_->suspendAllJobGroup();
    ASSERT_TRUE(divar_testing::WaitFor([&] { return manager_->getStatus() == 2; }));
  }
  std::vector<uint32_t> shown() const {
    std::vector<uint32_t> ids;
    for (int row = 0; row < model_->rowCount(); ++row) ids.push_back(model_->getJobGroup(row)->getJobGroupID());
    return ids;
  }
  std::vector<uint32_t> queue() const {
    std::vector<uint32_t> ids;
    for (const auto& group : manager_->getJobGroupList()) ids.push_back(group->getJobGroupID());
    return ids;
  }
  QPoint pointAt(int row) const {
    return row >= 0 ? view_.visualRect(view_.model()->index(row, 4)).center() : QPoint(5, view_.viewport()->height() - 3);
  }
  // A move over `row` (-1: the empty space below the rows); whether it was accepted.
  bool moveOver(int row) { return moveTo(pointAt(row)); }
  bool moveTo(QPoint at) {
    QMimeData data;
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    view_.dragMoveEvent(&move);
    return move.isAccepted();
  }
  void dropOn(int row) {
    QMimeData data;
    QDropEvent drop(QPointF(pointAt(row)), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    view_.dropEvent(&drop);
  }
  void selectRows(std::initializer_list<int> rows) {
    view_.clearSelection();
    for (int row : rows)
      view_.selectionModel()->select(view_.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  jov::testing::TempDir dir_;
  NoDrives drives_;
  std::shared_ptr<HeldManager> manager_;
  std::shared_ptr<JobManagerProxy> proxy_ = std::make_shared<JobManagerProxy>();
  std::shared_ptr<JGListTableModel> model_ = std::make_shared<JGListTableModel>(proxy_);
  DragView view_;
};

TEST_F(JobTableDragTest, RefusedWhileProcessingNonAdjacentAndBelowTheLastRow) {
  ASSERT_EQ(shown(), (std::vector<uint32_t>{4, 3, 2, 1}));
  // Processing: refused; the rows come back as they were.
  selectRows({1});
  view_.beginGroupDrag();
  EXPECT_FALSE(moveOver(0));
  dropOn(0);
  view_.endGroupDrag();
  EXPECT_EQ(shown(), (std::vector<uint32_t>{4, 3, 2, 1}));

  ASSERT_NO_FATAL_FAILURE(suspend());
  // Two groups that are not next to each other.
  selectRows({0, 2});
  view_.beginGroupDrag();
  EXPECT_FALSE(moveOver(0));
  view_.endGroupDrag();
  EXPECT_EQ(shown(), (std::vector<uint32_t>{4, 3, 2, 1}));
  // Below the last row.
  selectRows({0});
  view_.beginGroupDrag();
  EXPECT_FALSE(moveOver(-1));
  dropOn(-1);
  view_.endGroupDrag();
  EXPECT_EQ(shown(), (std::vector<uint32_t>{4, 3, 2, 1}));
  EXPECT_EQ(queue(), (std::vector<uint32_t>{1, 2, 3, 4}));
  // A filter set: no drag starts at all.
  view_.setStatusFilter(QStringLiteral("Waiting"));
  selectRows({1});
  view_.startDrag(Qt::MoveAction);
  EXPECT_EQ(shown(), (std::vector<uint32_t>{4, 3, 2, 1}));
}

TEST_F(JobTableDragTest, WaitingGroupMovedWhileSuspended) {
  ASSERT_NO_FATAL_FAILURE(suspend());
  selectRows({2});  // group 2
  view_.beginGroupDrag();
  EXPECT_TRUE(moveOver(0));
  EXPECT_EQ(shown(), (std::vector<uint32_t>{kNoJobGroupId, 4, 3, 1})) << "the placeholder marks the place";
  dropOn(0);
  view_.endGroupDrag();
  // Before group 4 on the screen: behind it in the manager's queue.
  ASSERT_TRUE(divar_testing::WaitFor([&] { return queue() == std::vector<uint32_t>{1, 3, 4, 2}; }));
  ASSERT_TRUE(divar_testing::WaitFor([&] { return model_->dropIndicatorRow() == -1 && shown().size() == 4; }));
}

TEST_F(JobTableDragTest, PointerHeldInTheColumnTheDragBeganIn) {
  ASSERT_NO_FATAL_FAILURE(suspend());
  selectRows({2});  // group 2
  view_.beginGroupDrag();
  const QPoint start = pointAt(1);
  ASSERT_TRUE(moveTo(start));
  // Sideways and up: the pointer goes back to its column, the row under it still decides.
  const QPoint sideways(start.x() + 150, pointAt(0).y());
  EXPECT_TRUE(moveTo(sideways));
  EXPECT_EQ(QCursor::pos(), view_.viewport()->mapToGlobal(QPoint(start.x(), sideways.y())));
  EXPECT_EQ(shown(), (std::vector<uint32_t>{kNoJobGroupId, 4, 3, 1}));
  // Far to the left of the table: still over the row of the start column.
  EXPECT_TRUE(moveTo(QPoint(-400, pointAt(0).y())));
  EXPECT_EQ(QCursor::pos(), view_.viewport()->mapToGlobal(QPoint(start.x(), pointAt(0).y())));
  view_.endGroupDrag();
  EXPECT_EQ(shown(), (std::vector<uint32_t>{4, 3, 2, 1}));
}

}  // namespace
