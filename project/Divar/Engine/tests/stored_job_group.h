// A job store in a folder of the test's own (drive S:) and a stored group of finished jobs in it, read
// back as the program reads it at its start (the group without its job list).
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>
#include <filesystem>

#include "JobGroupDataBase.h"
#include "base/dos_path.h"
#include "testsupport/temp_machine.h"

namespace divar_testing {

class StoreFolder {
 public:
  StoreFolder() {
    jov::SetDriveRoot(u'S', dir_.path());
    setenv("LOCALAPPDATA", "S:\\appdata", 1);
    std::filesystem::create_directories(dir_.path() / "appdata" / "Zarv Corporation" / "Velarion Software");
  }
  ~StoreFolder() { jov::SetDriveRoot(u'S', {}); }
  StoreFolder(const StoreFolder&) = delete;
  StoreFolder& operator=(const StoreFolder&) = delete;

 private:
  jov::testing::TempDir dir_;
};

// A job store in a folder of its own with one stored group of finished jobs, `group_` as the store
// reads it back; the job-list hooks a test installs are taken away at its end.
class StoredGroupTest : public ::testing::Test {
 protected:
  void StoreGroup(jg_id_type id, int jobs) {
    ASSERT_TRUE(JobGroupDataBase::open());
    auto group = std::make_shared<JobGroup>(u"C:", u"E:", u"\\src", u"\\dst");
    group->setJobGroupID(id);
    group->setRegistrationDateTime(QDateTime::currentDateTime());
    group->setStatus(GroupCode::Finished);
    group->setNextJobId(jobs);
    for (int i = 0; i < jobs; ++i) {
      auto job = std::make_shared<Job>(u"", u"", u"f" + QString::number(i).toStdU16String(), false);
      job->setStatus(JobCode::Finished);
      group->addJob(job);
    }
    ASSERT_TRUE(JobGroupDataBase::getInstance()->insertJobGroup(group));
    auto groups = JobGroupDataBase::getInstance()->readAllJobGroup();
    ASSERT_EQ(groups->size(), 1u);
    group_ = (*groups)[0];
  }
  void TearDown() override {
    JobGroup::setWaitDialogRunner({});
    JobGroup::setJobListNotifier({});
    JobGroupDataBase::close();
  }

  StoreFolder store_;
  JobGroupPtr group_;
};

}  // namespace divar_testing
