// The job list tab over the engine's job manager with a job store in a temporary folder: the
// operations a selection allows (never in job mode nor while the job manager processes), the suspend
// button through processing, changing to suspended and suspended, the filter entries kept in step with
// the groups, and the summary of a selection.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "JOVDisplayText.h"
#include "JobListTabPane.h"
#include "SizeText.h"
#include "divar_qt.h"
#include "job_manager_fixture.h"

namespace {

using divar_testing::JobManagerFixture;
using divar_testing::storedGroup;
using divar_testing::WaitFor;

QString dateText(QDate date) {
  QString text;
  dateToLocaleString(date, text);
  return text;
}

QStringList entries(const QComboBox* combo) {
  QStringList list;
  for (int i = 0; i < combo->count(); ++i) list.append(combo->itemText(i));
  return list;
}

class JobListTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(jobs_.ok());
    tab_ = std::make_unique<JobListTabPane>();
    QObject::connect(tab_.get(), &JobListTabPane::on_changeEnableJGOperations,
                     [this](JobListTabPane::JobOperationState state) { published_ = state; });
  }
  void TearDown() override { tab_.reset(); }

  JOVJobTableView& view() { return *tab_->tableView(); }
  template <typename T>
  T* child(const char* name) {
    return tab_->findChild<T*>(QLatin1String(name));
  }
  void select(std::initializer_list<jg_id_type> ids) { divar_testing::selectGroups(view(), ids); }

  const QDate day1_{2024, 3, 1};
  const QDate day5_{2024, 3, 5};
  JobManagerFixture jobs_{{storedGroup(1, GroupCode::Finished, u"A", day5_, 2),
                           storedGroup(2, GroupCode::Failed, u"B", day5_, 3),
                           storedGroup(3, GroupCode::Finished, u"A > C", day1_, 5)}};
  std::unique_ptr<JobListTabPane> tab_;
  JobListTabPane::JobOperationState published_;
};

TEST_F(JobListTabTest, OperationsTheSelectionAllows) {
  ASSERT_EQ(view().model()->rowCount(), 3);
  jobs_.group(3)->setStatus(GroupCode::Waiting);
  JobGroupPtr suspended = jobs_.group(1);
  const struct {
    std::initializer_list<jg_id_type> ids;
    int32_t firstStatus;
    JobListTabPane::JobOperationState expected;
  } cases[] = {
      {{1, 2}, GroupCode::Finished, {false, false, true, false}},  // failed and finished: report only
      {{2}, GroupCode::Finished, {false, false, true, true}},      // failed alone: report and re-register
      {{1, 3}, GroupCode::Suspended, {}},                          // waiting and suspended: neither
      {{3}, GroupCode::Finished, {false, true, false, false}},
      {{1}, GroupCode::Suspended, {true, false, false, false}},
      {{}, GroupCode::Finished, {}},
  };
  for (const auto& each : cases) {
    suspended->setStatus(each.firstStatus);
    select(each.ids);
    EXPECT_EQ(published_, each.expected) << each.ids.size() << " groups, first " << *each.ids.begin();
  }
  // The jobs of a group: nothing is offered, the report button is off.
  select({2});
  view().itemClicked(view().model()->index(1, JobTableModel::kHandle));
  ASSERT_EQ(view().mode(), JOVJobTableView::JobList);
  EXPECT_EQ(published_, JobListTabPane::JobOperationState{});
  EXPECT_FALSE(child<QPushButton>("pushButton_createReport")->isEnabled());
  view().itemClicked(view().model()->index(0, JobTableModel::kHandle));
  ASSERT_EQ(view().mode(), JOVJobTableView::JGList);

  // A queued group sets the job manager processing: nothing is offered, one row at most is selected.
  select({2});
  ASSERT_TRUE(published_.enableReport);
  jobs_.manager->queueingJobGroup(storedGroup(9, GroupCode::Waiting, u"D", day1_, 1));
  ASSERT_TRUE(WaitFor([&] { return jobs_.manager->getStatus() == JobManager::Processing && !published_.any(); }));
  EXPECT_EQ(view().selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(child<QPushButton>("pushButton_createReport")->isEnabled());
}

// The table keeps its highlight brushes; a selected row's text reads on each of them (a contrast of
// at least 4.5 to 1, the highlight laid over the table's base where it is translucent).
TEST_F(JobListTabTest, SelectedRowsReadOnTheirHighlight) {
  const QPalette palette = view().palette();
  const auto luminance = [](const QColor& colour) {
    const auto channel = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
  };
  const struct {
    QPalette::ColorGroup group;
    QColor highlight;
  } groups[] = {{QPalette::Active, QColor(51, 153, 255, 150)},
                {QPalette::Inactive, QColor(200, 200, 200)},
                {QPalette::Disabled, QColor(51, 153, 255)}};
  for (const auto& each : groups) {
    SCOPED_TRACE(each.group);
    EXPECT_EQ(palette.color(each.group, QPalette::Highlight), each.highlight);
    const QColor base = palette.color(each.group, QPalette::Base);
    const double alpha = each.highlight.alphaF();
    const QColor shown = QColor::fromRgbF(each.highlight.redF() * alpha + base.redF() * (1 - alpha),
                                          each.highlight.greenF() * alpha + base.greenF() * (1 - alpha),
                                          each.highlight.blueF() * alpha + base.blueF() * (1 - alpha));
    const double a = luminance(shown), b = luminance(palette.color(each.group, QPalette::HighlightedText));
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5);
  }
}

TEST_F(JobListTabTest, SuspendButtonFollowsTheJobManager) {
  auto* button = child<QPushButton>("pushButton_JGOpration");
  EXPECT_FALSE(button->isEnabled()) << "idle";
  EXPECT_EQ(button->text(), QStringLiteral("Suspend Job"));
  jobs_.manager->queueingJobGroup(storedGroup(9, GroupCode::Waiting, u"D", day1_, 1));
  ASSERT_TRUE(WaitFor([&] { return button->isEnabled(); }));
  EXPECT_EQ(button->text(), QStringLiteral("Suspend Job"));

  button->click();
  EXPECT_FALSE(button->isEnabled());
  auto wait = [] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Suspend Job")) return true;
    return false;
  };
  EXPECT_TRUE(wait()) << "the wait dialog shows";
  ASSERT_TRUE(WaitFor([&] { return button->isEnabled() && button->text() == QStringLiteral("Resume Job"); }));
  EXPECT_FALSE(wait());
  EXPECT_EQ(jobs_.manager->getStatus(), JobManager::Suspended);
  EXPECT_EQ(view().selectionMode(), QAbstractItemView::ExtendedSelection);

  button->click();
  EXPECT_FALSE(button->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return jobs_.manager->getStatus() != JobManager::Suspended; }));
}

TEST_F(JobListTabTest, FilterEntriesKeptInStep) {
  auto* dates = child<QComboBox>("comboBox_registration");
  auto* cartridges = child<QComboBox>("comboBox_drives");
  EXPECT_EQ(entries(dates), (QStringList{"All", dateText(day5_), dateText(day1_)}));
  EXPECT_EQ(entries(cartridges), (QStringList{"All", "A", "B", "C"})) << "a spanning group's cartridges split";

  // Two groups registered today: the date once, right after "All"; their cartridge likewise.
  JobGroupPtr first = storedGroup(10, GroupCode::Waiting, u"E", day1_, 1);
  jobs_.manager->queueingJobGroup(first);
  jobs_.manager->queueingJobGroup(storedGroup(11, GroupCode::Waiting, u"E", day1_, 1));
  const QString today = dateText(QDate::currentDate());
  ASSERT_TRUE(WaitFor([&] { return view().model()->rowCount() == 5 && dates->count() == 4; }));
  EXPECT_EQ(entries(dates), (QStringList{"All", today, dateText(day5_), dateText(day1_)}));
  EXPECT_EQ(entries(cartridges), (QStringList{"All", "E", "A", "B", "C"}));

  // Today's date chosen, then both of its groups removed: the date goes and the filter is "All" again.
  dates->setCurrentIndex(1);
  EXPECT_EQ(view().model()->rowCount(), 2);
  for (const JobGroupPtr& group : jobs_.manager->getJobGroupList())
    if (group->getStatus() == GroupCode::Waiting) jobs_.proxy->req_removeJobGroup(JobManagerProxy::proxyOf(group));
  ASSERT_TRUE(WaitFor([&] { return dates->count() == 3; }));
  EXPECT_EQ(dates->currentIndex(), 0);
  EXPECT_EQ(entries(dates), (QStringList{"All", dateText(day5_), dateText(day1_)}));
  EXPECT_EQ(entries(cartridges), (QStringList{"All", "A", "B", "C"}));
  ASSERT_TRUE(WaitFor([&] { return view().model()->rowCount() == 3; }));

  // A rebuild on a drive event keeps a choice that is still listed.
  cartridges->setCurrentIndex(cartridges->findText(QStringLiteral("C")));
  EXPECT_EQ(view().model()->rowCount(), 1);
  emit JOVExplorerEngine::getJOVExplorerEngine()->on_mediaInject(u"E:\\");
  EXPECT_EQ(cartridges->currentText(), QStringLiteral("C"));
  EXPECT_EQ(view().model()->rowCount(), 1);
}

TEST_F(JobListTabTest, SummaryOfTheSelection) {
  select({1, 2, 3});
  uint64_t total = 0;
  for (jg_id_type id : {1, 2, 3}) total += JobManagerProxy::proxyOf(jobs_.group(id))->getProgress().getTotalBytes();
  EXPECT_EQ(child<QLabel>("label_jobNum")->text(), QStringLiteral("10"));
  EXPECT_EQ(child<QLabel>("label_totalSize")->text(), makeSizeText(total, false));
  select({});
  EXPECT_EQ(child<QLabel>("label_jobNum")->text(), QString());
  EXPECT_EQ(child<QLabel>("label_totalSize")->text(), QString());
}

}  // namespace
