// The loader of a stored group's job list: a thread that reads the group's job rows from the job
// store into the group's pre-sized list. Whoever needs the list waits for the loader to be done,
// whether it has started yet or not.
#pragma once

#include <QThread>

#include <condition_variable>
#include <mutex>

class JobGroup;

class JobListThreadManager : public QThread {
 public:
  explicit JobListThreadManager(JobGroup* group) : group_(group) {}
  ~JobListThreadManager() override;

  // Asks the load to stop between two rows.
  void on_cancel();
  // Blocks until the load has run to its end (or stopped).
  void waitDone();

 protected:
  void run() override;

 private:
  JobGroup* group_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool done_ = false;
};
