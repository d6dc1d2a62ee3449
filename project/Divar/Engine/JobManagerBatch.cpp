// The batch's remaining time: groups on different cartridge drives run side by side, groups sharing a
// drive one after the other, so the batch lasts as long as its longest chain of groups that wait for
// one another through shared drives. Every sum and difference is unsigned and never wraps: a group
// past its estimate has nothing left, and the window never shows a wrapped remaining time.
#include <algorithm>
#include <limits>

#include "DivarLog.h"
#include "JobManager.h"

namespace {

uint64_t lessOrZero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

void JobManager::setTotalProgress(const JobGroupProgress& progress) {
  std::lock_guard lock(progressMutex_);
  totalProgress_ = progress;
}

void JobManager::setJobGroupCounter(std::pair<int32_t, int32_t> counter) {
  std::lock_guard lock(counterMutex_);
  queuedCount_ = counter.first;
  completedCount_ = counter.second;
}

std::vector<jg_id_type> JobManager::getProgressQueue() {
  std::lock_guard lock(managerMutex_);
  std::vector<jg_id_type> ids;
  for (const JobGroupPtr& group : progressQueue_) ids.push_back(group->getJobGroupID());
  return ids;
}

std::pair<uint64_t, uint64_t> JobManager::getBatchTimes() {
  std::lock_guard lock(managerMutex_);
  return {batchEstimated_, batchFinished_};
}

int JobManager::chooseDriveLane(const std::u16string& root, const DriveLanes& lanes, int excluded) {
  for (size_t i = 0; i < lanes.size(); ++i) {
    if (lanes[i].root == root) return static_cast<int>(i);
  }
  int chosen = -1;
  uint64_t best = std::numeric_limits<uint64_t>::max();
  for (size_t i = 0; i < lanes.size(); ++i) {
    if (static_cast<int>(i) == excluded) continue;
    if (chosen < 0 || lanes[i].busy < best) {
      chosen = static_cast<int>(i);
      best = lanes[i].busy;
    }
  }
  return chosen;
}

void JobManager::resetRemainingTime() {
  std::lock_guard lock(managerMutex_);
  DriveLanes lanes;
  bool allDone = true;
  for (const JobGroupPtr& group : batchList_) {
    const JobGroupProgress progress = group->getProgress();
    if (progress.getPercent() >= 100) continue;
    allDone = false;
    const std::u16string sourceRoot = group->getSourceVolume(), destinationRoot = group->getDestinationVolume();
    const bool sourceTakesPart = getJOV(sourceRoot) != nullptr, destinationTakesPart = getJOV(destinationRoot) != nullptr;
    int s = -1, d = -1;
    if (sourceTakesPart) {
      s = chooseDriveLane(sourceRoot, lanes, -1);
      lanes[s].root = sourceRoot;
    }
    if (destinationTakesPart) {
      d = chooseDriveLane(destinationRoot, lanes, s);
      lanes[d].root = destinationRoot;
    }
    // The group starts when both of its drives are free: the less busy lane waits for the other.
    if (s >= 0 && d >= 0 && s != d) {
      DriveLane& source = lanes[s];
      DriveLane& destination = lanes[d];
      if (source.busy < destination.busy && !destination.entries.empty()) {
        source.entries.push_back({nullptr, static_cast<uint32_t>(d), static_cast<uint32_t>(destination.entries.size() - 1)});
        source.busy = destination.busy;
      } else if (destination.busy < source.busy && !source.entries.empty()) {
        destination.entries.push_back({nullptr, static_cast<uint32_t>(s), static_cast<uint32_t>(source.entries.size() - 1)});
        destination.busy = source.busy;
      }
    }
    const uint64_t remaining = lessOrZero(progress.getEstimatedTime(), progress.getElapsedTime());
    for (int lane : {s, d}) {
      if (lane < 0) continue;
      lanes[lane].entries.push_back({group, 0, 0});
      lanes[lane].busy += remaining;
    }
  }
  if (allDone) return;

  size_t busiest = 0;
  for (size_t i = 1; i < lanes.size(); ++i) {
    if (lanes[i].busy > lanes[busiest].busy) busiest = i;
  }
  const uint64_t total = lanes[busiest].busy;
  if (lanes[busiest].entries.empty()) {
    DIVAR_LOG(DivarLog::kInfo, u"JobManager", u"JobManager::resetRemainingTime", u"no JOV JG");
    return;
  }
  std::vector<JobGroupPtr> path;
  size_t lane = busiest, index = lanes[busiest].entries.size() - 1;
  for (;;) {
    path.insert(path.begin(), lanes[lane].entries[index].group);
    if (index == 0) break;
    --index;
    const LaneEntry& previous = lanes[lane].entries[index];
    if (!previous.group) {
      lane = previous.lane;
      index = previous.index;
    }
  }

  const JobGroupPtr& first = path.front();
  const uint64_t firstElapsed = first->getProgress().getElapsedTime();
  if (!progressQueue_.empty() && progressQueue_.front()->getJobGroupID() != first->getJobGroupID()) {
    // The front changes: what the old front did so far stays counted as finished.
    const JobGroupProgress front = progressQueue_.front()->getProgress();
    uint64_t done = batchFinished_;
    if (front.getTotalBytes() != 0) done += front.getElapsedTime();
    batchEstimated_ = done + total;
    if (done >= firstElapsed) done -= firstElapsed;
    batchFinished_ = done;
  } else {
    batchEstimated_ = batchFinished_ + firstElapsed + total;
  }
  progressQueue_ = std::move(path);
  updateTotalProgress(progressQueue_.front()->getJobGroupID());
}

void JobManager::updateTotalProgress(jg_id_type id) {
  std::lock_guard lock(managerMutex_);
  if (progressQueue_.empty() || progressQueue_.front()->getJobGroupID() != id) return;
  const JobGroupProgress front = progressQueue_.front()->getProgress();
  uint64_t done = batchFinished_;
  if (front.getPercent() >= 100) {
    batchFinished_ += front.getEstimatedTime();
    progressQueue_.erase(progressQueue_.begin());
    done = batchFinished_;
  } else {
    done += front.getElapsedTime();
  }
  JobGroupProgress total;
  total.setEstimatedTimeValue(lessOrZero(batchEstimated_, done));
  const uint64_t percent = batchEstimated_ == 0 ? 0 : std::min<uint64_t>(done, batchEstimated_) * 100 / batchEstimated_;
  total.setPercent(static_cast<int32_t>(percent));
  setTotalProgress(total);
}
