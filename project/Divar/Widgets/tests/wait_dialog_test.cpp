// The wait dialog on the offscreen platform: a stored group's job list loaded on the user-interface
// thread behind it, and the load cancelled from its Cancel button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <semaphore>

#include "JOVProgressMessageDialog.h"
#include "JobGroupDataBase.h"
#include "JobListThreadManager.h"
#include "stored_job_group.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "divar_widgets_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QApplication> application_;
};
const auto* const kApplication = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

class WaitDialogTest : public divar_testing::StoredGroupTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreGroup(3, 5000));
    installJobListWaitDialog();
  }
};

bool complete(const std::shared_ptr<JobList>& list) {
  return list && std::all_of(list->begin(), list->end(), [](const JobPtr& job) { return job != nullptr; });
}

TEST_F(WaitDialogTest, AJobListLoadsBehindTheDialog) {
  std::atomic<int> notices{0};
  JobGroup::setJobListNotifier([&] { ++notices; });
  std::shared_ptr<JobList> list;
  group_->getJobList(list, false);
  EXPECT_TRUE(complete(list));
  EXPECT_EQ(list->size(), 5000u);
  EXPECT_EQ(notices, 3);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog closed";
}

TEST_F(WaitDialogTest, CancelStopsTheLoadAndALaterLoadIsComplete) {
  // The loader holds at its first notice until Cancel was pressed.
  std::binary_semaphore pressed(0);
  JobGroup::setJobListNotifier([&] { pressed.acquire(); });
  QTimer press;
  QObject::connect(&press, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<JOVProgressMessageDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    press.stop();
    dialog->findChild<QPushButton*>()->click();
    pressed.release();
  });
  press.start(10);
  std::shared_ptr<JobList> list;
  group_->getJobList(list, false);
  EXPECT_FALSE(list) << "a cancelled load leaves no list";
  JobGroup::setJobListNotifier({});
  group_->getJobList(list, true);
  EXPECT_TRUE(complete(list));
}

}  // namespace
