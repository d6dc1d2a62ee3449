// The job table view on the offscreen platform: the stored column layout applied and kept, a column
// hidden and shown again from the header menu keeps its width and place, the default layout restored
// without touching the file list's columns, a stored list of another length reset, the handle click
// between the two modes, and the selection kept across a refresh that adds rows before it.
#include <gtest/gtest.h>

#include <QHeaderView>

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
