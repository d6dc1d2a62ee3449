// The job list tab's operations over the engine's job manager with a job store in a temporary folder:
// cancel followed until each suspended group has ended (or gone), delete until each waiting group is
// unregistered, the reports as text and CSV with their file dialog, and re-registration with its
// dialog, the failed-jobs check and the choice of destination. The questions are answered from the
// modal windows' own event loops; a watchdog ends a hang.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "JOVEngineTerminatorDialog.h"
#include "JOVHostPath.h"
#include "JOVTransferDialogManager.h"
#include "JobListTabPane.h"
#include "JobReregistingDialog.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "job_manager_fixture.h"
#include "watchdog.h"

namespace {

using divar_testing::WhenModalOf;
using divar_testing::storedGroup;
using divar_testing::WaitFor;

// Answers the next message box with `button`, after `then` has run (and keeps its text).
void answerBox(QMessageBox::StandardButton button, QString* text = nullptr, std::function<void()> then = {}) {
  WhenModalOf<QMessageBox>([=](QMessageBox* box) {
    if (text) *text = box->text();
    if (then) then();
    box->button(button)->click();
  });
}

const QDate kDay{2024, 3, 5};

class JobGroupOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(jobs_.ok());
    tab_ = std::make_unique<JobListTabPane>();
  }
  void TearDown() override { tab_.reset(); }

  JOVJobTableView& view() { return *tab_->tableView(); }
  void select(std::initializer_list<jg_id_type> ids) { divar_testing::selectGroups(view(), ids); }
  // Two waiting groups (9 and 10) queued, the job manager suspended so that several rows can be selected.
  void queueTwoAndSuspend() {
    jobs_.manager->queueingJobGroup(storedGroup(9, GroupCode::Waiting, u"D", kDay, 1));
    jobs_.manager->queueingJobGroup(storedGroup(10, GroupCode::Waiting, u"D", kDay, 1));
    ASSERT_TRUE(WaitFor([&] { return jobs_.manager->getStatus() == JobManager::Processing; }));
    jobs_.manager->suspendAllJobGroup();
    ASSERT_TRUE(WaitFor([&] {
      return jobs_.manager->getStatus() == JobManager::Suspended && view().model()->rowCount() == 5 &&
             view().selectionMode() == QAbstractItemView::ExtendedSelection;
    }));
  }
  // The "Create Report" button: all groups shown.
  void createReport() { tab_->findChild<QPushButton*>(QStringLiteral("pushButton_createReport"))->click(); }
  bool held(jg_id_type id) { return jobs_.group(id) != nullptr; }

  divar_testing::Watchdog watchdog_{"job group operations hang"};
  divar_testing::JobManagerFixture jobs_{{storedGroup(1, GroupCode::Finished, u"A", kDay, 2),
                                          storedGroup(2, GroupCode::Failed, u"B", kDay, 2, JobCode::Failed, u"S:"),
                                          storedGroup(3, GroupCode::Finished, u"C", kDay, 1, JobCode::Finished, u"S:")}};
  std::unique_ptr<JobListTabPane> tab_;
};

TEST_F(JobGroupOperationsTest, CancelFollowsSuspendedGroupsUntilEachHasEnded) {
  queueTwoAndSuspend();
  const JobGroupPtr first = jobs_.group(1), second = jobs_.group(2);
  first->setStatus(GroupCode::Suspended);
  second->setStatus(GroupCode::Suspended);
  select({1, 2, 9});
  bool stillWaiting = false;
  answerBox(QMessageBox::Yes, nullptr, [&] {
    // The job manager's notices: the first group ends, the second is unregistered before it reports an end.
    WhenModalOf<JOVEngineTerminatorDialog>([&](JOVEngineTerminatorDialog* wait) {
      first->setStatus(GroupCode::Canceled);
      jobs_.proxy->jmev_jobGroupStatusChanged(first);
      QCoreApplication::processEvents();
      stillWaiting = wait->isVisible();
      jobs_.proxy->jmev_jobGroupUnRegistered(second);
    });
  });
  tab_->on_cancelJobGroup();
  EXPECT_TRUE(stillWaiting) << "the dialog waits for both groups";
  EXPECT_EQ(jobs_.group(9)->getStatus(), GroupCode::Waiting) << "a waiting group is not cancelled";

  // Nothing suspended in the selection, or the answer No: the wait ends at once or never starts.
  select({9});
  answerBox(QMessageBox::Yes);
  tab_->on_cancelJobGroup();
  answerBox(QMessageBox::No);
  tab_->on_cancelJobGroup();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(JobGroupOperationsTest, DeleteFollowsWaitingGroupsUntilUnregistered) {
  queueTwoAndSuspend();
  const std::string line = "Delete of job group operation was performed.";
  const size_t before = divar_testing::LogCount(line);
  select({1, 9, 10});
  answerBox(QMessageBox::Yes);
  tab_->on_deleteJobGroup();
  EXPECT_FALSE(held(9));
  EXPECT_FALSE(held(10));
  EXPECT_TRUE(held(1)) << "an ended group is not deleted";
  ASSERT_TRUE(WaitFor([&] { return view().model()->rowCount() == 3; }));

  // None waiting: the wait dialog closes at once, the line is still written.
  select({1});
  answerBox(QMessageBox::Yes);
  tab_->on_deleteJobGroup();
  EXPECT_TRUE(WaitFor([&] { return divar_testing::LogCount(line) == before + 2; }));
}

TEST_F(JobGroupOperationsTest, ReportsAsTextAndCsv) {
  QTemporaryDir out;
  const QString folder = out.path();
  auto engine = JOVExplorerEngine::getJOVExplorerEngine();
  const QString storedFolder = engine->getReportDestination();
  auto chooseFile = [](const QString& name, bool csv) {
    WhenModalOf<QFileDialog>([=](QFileDialog* dialog) {
      EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(
          QStringLiteral("Report_%1.txt").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))));
      if (csv) {
        dialog->selectNameFilter(QStringLiteral("CSV Files(*.csv)"));
        emit dialog->filterSelected(QStringLiteral("CSV Files(*.csv)"));
      }
      dialog->selectFile(name);
      static_cast<QDialog*>(dialog)->accept();
    });
  };

  // Cancelled file dialog: nothing written, the folder kept.
  answerBox(QMessageBox::Yes, nullptr, [] { WhenModalOf<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); }); });
  createReport();
  EXPECT_EQ(engine->getReportDestination(), storedFolder);

  // The selected groups as text, then all shown groups as CSV (a name typed without suffix).
  select({1, 2});
  answerBox(QMessageBox::Yes, nullptr, [&] { chooseFile(folder + QStringLiteral("/selected"), false); });
  tab_->on_reportJobGroup();
  answerBox(QMessageBox::Yes, nullptr, [&] { chooseFile(folder + QStringLiteral("/shown"), true); });
  createReport();
  QFile text(folder + QStringLiteral("/selected.txt")), csv(folder + QStringLiteral("/shown.csv"));
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_GT(text.size(), 0);
  EXPECT_GT(csv.size(), 0);
  EXPECT_EQ(JOVUtil::toHostPath(engine->getReportDestination()), folder);

  // A file that cannot be written: the error box.
  QFile(folder + QStringLiteral("/plain")).open(QIODevice::WriteOnly);
  QString error;
  answerBox(QMessageBox::Yes, nullptr, [&] {
    chooseFile(folder + QStringLiteral("/plain/report"), false);
    answerBox(QMessageBox::Close, &error);
  });
  createReport();
  ASSERT_TRUE(WaitFor([&] { return !error.isEmpty(); }));
  EXPECT_EQ(error, QStringLiteral("Unable to generate a job report because an internal error occurred."));
  engine->setReportDestination(storedFolder);
}

TEST_F(JobGroupOperationsTest, ReregistrationDialogAndDestination) {
  // Group 2's failed jobs are files of S:\src; its previous destination E:\out does not exist.
  QDir(jobs_.path()).mkpath(QStringLiteral("src"));
  for (const char* name : {"f0", "f1"}) QFile(jobs_.path() + QStringLiteral("/src/") + name).open(QIODevice::WriteOnly);

  // No failed jobs: the box is off; No releases the job list.
  select({3});
  bool boxEnabled = true;
  WhenModalOf<JobReregistingDialog>([&](JobReregistingDialog* dialog) {
    boxEnabled = dialog->findChild<QCheckBox*>()->isEnabled();
    dialog->reject();
  });
  tab_->on_reregistJobGroup();
  EXPECT_FALSE(boxEnabled);

  // Failed jobs, only those again; the change of destination declined: the previous one is gone.
  select({2});
  QString gone;
  WhenModalOf<JobReregistingDialog>([&](JobReregistingDialog* dialog) {
    boxEnabled = dialog->findChild<QCheckBox*>()->isEnabled();
    dialog->findChild<QCheckBox*>()->setChecked(true);
    answerBox(QMessageBox::No, nullptr, [&] { answerBox(QMessageBox::Close, &gone); });
    dialog->accept();
  });
  tab_->on_reregistJobGroup();
  EXPECT_TRUE(boxEnabled);
  EXPECT_EQ(gone, QStringLiteral("Unable to re-register the job groups because the previous transfer destination "
                                 "could not be found."));

  // A local folder chosen: refused, the folder dialog again; cancelled, the previous destination.
  QString refused;
  int folderDialogs = 0;
  gone.clear();
  WhenModalOf<JobReregistingDialog>([&](JobReregistingDialog* dialog) {
    answerBox(QMessageBox::Yes, nullptr, [&] {
      WhenModalOf<QFileDialog>([&](QFileDialog* folder) {
        ++folderDialogs;
        answerBox(QMessageBox::Close, &refused, [&] {
          WhenModalOf<QFileDialog>([&](QFileDialog* again) {
            ++folderDialogs;
            answerBox(QMessageBox::Close, &gone);
            again->reject();
          });
        });
        folder->selectFile(jobs_.path() + QStringLiteral("/src"));
        static_cast<QDialog*>(folder)->accept();
      });
    });
    dialog->accept();
  });
  tab_->on_reregistJobGroup();
  EXPECT_EQ(refused, QStringLiteral("Unable to select local volumes."));
  EXPECT_EQ(folderDialogs, 2);
  EXPECT_FALSE(gone.isEmpty());
}

// A group that spans to its next cartridge while its destination is not a cartridge drive: the eject
// fails, and the group is cancelled by error without the spanning dialog.
TEST_F(JobGroupOperationsTest, CartridgeExchangeWithoutACartridgeCancelsByError) {
  const std::string cancel = "Cencel by error request. but JobGroupID=1 is not suspended";
  const size_t before = divar_testing::LogCount(cancel);
  auto transfers = JOVTransferDialogManager::getInstance();
  emit jobs_.proxy->on_beginCartridgeSpanning(1);
  ASSERT_TRUE(WaitFor([&] { return divar_testing::LogCount(cancel) == before + 1; }));
  EXPECT_FALSE(transfers->spanningDialog()->isVisible());
}

}  // namespace
