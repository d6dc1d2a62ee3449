// The engine's real job manager over a job store in a temporary folder, attached to the engine's job
// manager proxy as the windows find it. Groups given at construction are stored first and read back by
// the manager as after a restart (ended groups keep their state); the manager never starts a group, so
// tests set the states of execution (processing, suspended) on the groups it holds.
#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "JOVExplorerEngine.h"
#include "JOVJobTableView.h"
#include "JobTableModel.h"
#include "JobGroupDataBase.h"
#include "JobManagerProxy.h"
#include "base/dos_path.h"

namespace divar_testing {

// A group as the job store keeps it: its jobs are files f0, f1, ... directly in the source folder.
inline JobGroupPtr storedGroup(jg_id_type id, int32_t status, const std::u16string& cartridge, QDate date, int jobs,
                               int32_t jobStatus = JobCode::Finished, const std::u16string& sourceVolume = u"C:") {
  auto group = std::make_shared<JobGroup>(sourceVolume, u"E:", u"\\src", u"\\out");
  group->setJobGroupID(id);
  group->setRepresentSourcePath(u"\\src");
  group->setRepresentDestinationPath(u"\\out");
  group->setDestinationVolumeLabel(cartridge);
  group->setRegistrationDateTime(QDateTime(date, QTime(10, int(id))));
  group->setStatus(status);
  group->progress().setTotalBytes(1000ull * id);
  group->setNextJobId(jobs);
  for (int i = 0; i < jobs; ++i) {
    auto job = std::make_shared<Job>(u"", u"", u"f" + QString::number(i).toStdU16String(), false);
    job->setJobID(uint32_t(i + 1));
    job->setStatus(jobStatus);
    group->addJob(job);
  }
  return group;
}

class HeldJobManager : public JobManager {
 public:
  using JobManager::JobManager;

 protected:
  void checkOfExecutableJobGroup(JobGroupPtr&) override {}
};

class JobManagerFixture {
 public:
  // `folder`: a fixed folder for the store, emptied first (programs that may end without cleaning up);
  // a temporary one by default.
  explicit JobManagerFixture(const std::vector<JobGroupPtr>& stored = {}, const QString& folder = {})
      : fixed_(folder) {
    if (fixed_.isEmpty()) {
      dir_ = std::make_unique<QTemporaryDir>();
    } else {
      QDir(fixed_).removeRecursively();
      QDir().mkpath(fixed_);
    }
    jov::SetDriveRoot(u'S', path().toStdString());
    qputenv("LOCALAPPDATA", "S:\\appdata");
    QDir(path()).mkpath(QStringLiteral("appdata/Zarv Corporation/Velarion Software"));
    ok_ = JobGroupDataBase::open();
    if (!ok_) return;
    for (const JobGroupPtr& group : stored) JobGroupDataBase::getInstance()->insertJobGroup(group);
    manager = std::make_shared<HeldJobManager>(&drives_, JOVExplorerMasterSetting{}, nullptr);
    ok_ = manager->initialize();
    proxy = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
    proxy->setJobManager(manager);
    manager->setEventHandler(proxy.get());
  }
  ~JobManagerFixture() {
    if (manager) {
      manager->setEventHandler(nullptr);
      proxy->setJobManager(nullptr);
      manager.reset();
    }
    JobGroupDataBase::close();
    jov::SetDriveRoot(u'S', {});
  }
  bool ok() const { return ok_; }
  QString path() const { return dir_ ? dir_->path() : fixed_; }
  // The manager's own group of that id.
  JobGroupPtr group(jg_id_type id) const {
    for (const JobGroupPtr& group : manager->getJobGroupList())
      if (group->getJobGroupID() == id) return group;
    return nullptr;
  }

  std::shared_ptr<JobManager> manager;
  std::shared_ptr<JobManagerProxy> proxy;

 private:
  class NoDrives : public LibCallback {
   public:
    std::shared_ptr<JOVDriveObject> getJOV(const std::u16string&) override { return nullptr; }
  } drives_;
  std::unique_ptr<QTemporaryDir> dir_;
  QString fixed_;
  bool ok_ = false;
};

// Selects the rows of the groups `ids` in a job table view, nothing else.
inline void selectGroups(JOVJobTableView& view, std::initializer_list<jg_id_type> ids) {
  view.clearSelection();
  QAbstractItemModel* model = view.model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const uint32_t id = model->data(model->index(row, JobTableModel::kJobGroupId)).toUInt();
    if (std::find(ids.begin(), ids.end(), id) != ids.end())
      view.selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

}  // namespace divar_testing
