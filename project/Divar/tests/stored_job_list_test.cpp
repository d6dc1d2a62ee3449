// A stored group's job list in the program: asked for on the user-interface thread, it loads behind the
// "Please Wait ..." dialog, which cancels it, and the job views are told while it loads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <semaphore>

#include "JOVExplorerEngine.h"
#include "JOVFilerEngine.h"
#include "JOVProgressMessageDialog.h"
#include "JobManagerProxy.h"
#include "stored_job_group.h"

namespace {

constexpr int kJobs = 100000;

class StoredJobList : public divar_testing::StoredGroupTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreGroup(4, kJobs));
    // The program's own binding.
    bindFilerEngine();
  }
};

TEST_F(StoredJobList, LoadsBehindTheWaitDialogWhichCancelsIt) {
  JobManagerProxy* proxy = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy().get();
  // The loader holds at its first notice until Cancel was pressed.
  std::binary_semaphore pressed(0);
  QString shown;
  auto holding = QObject::connect(proxy, &JobManagerProxy::on_jobStatusChanged, proxy, [&] { pressed.acquire(); },
                                  Qt::DirectConnection);
  QTimer press;
  QObject::connect(&press, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<JOVProgressMessageDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    press.stop();
    for (const QLabel* label : dialog->findChildren<QLabel*>()) shown += label->text();
    dialog->findChild<QPushButton*>()->click();
    pressed.release();
  });
  press.start(10);
  std::shared_ptr<JobList> list;
  group_->getJobList(list, false);
  EXPECT_TRUE(shown.contains("Please Wait ...")) << shown.toStdString();
  EXPECT_FALSE(list) << "a cancelled load leaves no list";
  QObject::disconnect(holding);

  // Loaded to its end: the views are told every 2048 jobs and at the last one.
  int notices = 0;
  QObject::connect(proxy, &JobManagerProxy::on_jobStatusChanged, proxy, [&] { ++notices; }, Qt::DirectConnection);
  group_->getJobList(list, false);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), size_t{kJobs});
  EXPECT_TRUE(std::all_of(list->begin(), list->end(), [](const JobPtr& job) { return job != nullptr; }));
  EXPECT_EQ(notices, kJobs / 2048 + 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog closed";
  proxy->disconnect(proxy);
}

}  // namespace
