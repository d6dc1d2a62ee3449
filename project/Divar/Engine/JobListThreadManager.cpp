#include "JobListThreadManager.h"

#include "JobGroup.h"
#include "JobGroupDataBase.h"

JobListThreadManager::~JobListThreadManager() { wait(); }

void JobListThreadManager::on_cancel() { group_->stopJobListThread(); }

void JobListThreadManager::waitDone() {
  std::unique_lock<std::mutex> guard(mutex_);
  condition_.wait(guard, [this] { return done_; });
}

void JobListThreadManager::run() {
  group_->resetStatusCounts();
  bool loaded = false;
  if (JobGroupDataBase* store = JobGroupDataBase::getInstance()) loaded = store->readJobList(*group_);
  // A stopped or failed load leaves no half-filled list: the next request loads it again.
  if (!loaded) group_->discardJobList();
  std::lock_guard<std::mutex> guard(mutex_);
  done_ = true;
  condition_.notify_all();
}
