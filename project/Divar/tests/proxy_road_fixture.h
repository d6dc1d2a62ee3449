// The job-store road with the engine's real job manager over the cartridge drive E:, attached to the
// engine's job manager proxy as the windows find it.
#pragma once

#include <functional>
#include <memory>

#include "JOVExplorerEngine.h"
#include "JobManager.h"
#include "JobManagerProxy.h"
#include "drive_road_fixture.h"

namespace divar_testing {

class ProxyRoadFixture : public JobStoreRoadFixture {
 protected:
  // Makes a manager of type M over E:, with `user` as its user setting, and attaches it to the proxy.
  template <class M = JobManager>
  void StartManager(std::function<JOVExplorerUserSetting()> user = [] { return JOVExplorerUserSetting{}; }) {
    manager_ = std::make_shared<M>(&drives_, JOVExplorerMasterSetting{}, std::move(user));
    ASSERT_TRUE(manager_->initialize());
    JOVExplorerEngine::registerMetaTypes();
    jobs_ = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
    jobs_->setJobManager(manager_);
    manager_->setEventHandler(jobs_.get());
  }

  // Ends the manager's thread and detaches it from the proxy.
  void StopManager() {
    if (manager_) {
      manager_->threadEnd();
      manager_->setEventHandler(nullptr);
    }
    if (jobs_) jobs_->setJobManager(nullptr);
    manager_.reset();
  }

  // The engine's user setting that decides whether a registration asks its confirmation first.
  static void SetConfirmationSetting(bool on) {
    JOVExplorerUserSetting setting = JOVExplorerEngine::getJOVExplorerEngine()->getUserSetting();
    setting.CallConfirmationDialog = on;
    JOVExplorerEngine::getJOVExplorerEngine()->setUserSetting(setting);
  }

  OneDrive drives_;
  std::shared_ptr<JobManager> manager_;
  std::shared_ptr<JobManagerProxy> jobs_;
};

}  // namespace divar_testing
