#include "flush_debt.h"

#include <algorithm>

namespace jov::host {

void FlushDebt::Note() {
  bool began;
  {
    std::lock_guard lock(mutex_);
    began = marked_ == covered_;
    last_ = std::chrono::steady_clock::now();
    if (began) began_ = last_;
    ++marked_;
  }
  if (began) changed_.notify_all();
}

uint64_t FlushDebt::Begin(bool* owed) const {
  std::lock_guard lock(mutex_);
  if (owed) *owed = marked_ != covered_;
  return marked_;
}

void FlushDebt::Covered(uint64_t mark) {
  std::lock_guard lock(mutex_);
  if (mark <= covered_) return;
  covered_ = mark;
  if (covered_ < marked_) began_ = std::chrono::steady_clock::now();
}

void FlushDebt::CoveredUnlessHeld(uint64_t mark) {
  std::lock_guard lock(mutex_);
  coveredUnlessHeld_ = std::max(coveredUnlessHeld_, mark);
}

uint64_t FlushDebt::BeginOwed(bool* owed, const std::function<bool()>& noContainer) {
  uint64_t held;
  {
    std::lock_guard lock(mutex_);
    held = coveredUnlessHeld_ > covered_ ? coveredUnlessHeld_ : 0;
  }
  if (held && noContainer()) Covered(held);
  return Begin(owed);
}

uint64_t FlushDebt::CoveredSoFar() const {
  std::lock_guard lock(mutex_);
  return covered_;
}

uint64_t FlushDebt::Owed() const {
  std::lock_guard lock(mutex_);
  return marked_ - covered_;
}

void FlushDebt::SetRun(uint64_t files, std::chrono::milliseconds time) {
  std::lock_guard lock(mutex_);
  runFiles_ = std::max<uint64_t>(1, files);
  runTime_ = time;
}

bool FlushDebt::RunEndsAtNextMark() const {
  std::lock_guard lock(mutex_);
  return runFiles_ <= 1 || (marked_ != covered_ && (marked_ + 1 - covered_ >= runFiles_ ||
                                                     std::chrono::steady_clock::now() - began_ >= runTime_));
}

FlushDebt::Flushed FlushDebt::FlushRun(const std::function<Flushed()>& flush, uint64_t* owed) {
  uint64_t mark;
  {
    std::lock_guard lock(mutex_);
    if (owed) *owed = marked_ - covered_;
    if (flushing_ || marked_ == covered_) return Flushed::kDone;
    flushing_ = true;
    mark = marked_;
  }
  const Flushed result = flush();
  if (result == Flushed::kDone) Covered(mark);
  std::lock_guard lock(mutex_);
  flushing_ = false;
  if (owed) *owed = marked_ - covered_;
  return result;
}

void FlushDebt::RunFlusher(const std::function<bool()>& closesFlush, const std::function<bool()>& present,
                           const std::function<Flushed()>& flush, const std::function<void(uint64_t)>& went) {
  std::unique_lock lock(mutex_);
  while (!end_) {
    if (marked_ == covered_) {
      changed_.wait(lock);
      continue;
    }
    if (!closesFlush()) {
      changed_.wait_for(lock, runTime_, [&] { return end_; });
      continue;
    }
    if (flushing_) {
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      continue;
    }
    const auto due = std::max(began_ + runTime_, last_ + kRunIdle);
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    if (!present()) {
      // The volume went: its eject closed it on the disc, else what the driver held went with it.
      const uint64_t forgiven = marked_ - covered_;
      covered_ = marked_;
      lock.unlock();
      went(forgiven);
      lock.lock();
      continue;
    }
    lock.unlock();
    const Flushed result = FlushRun(flush);
    lock.lock();
    if (result != Flushed::kDone) {
      const auto again = result == Flushed::kRefused ? std::chrono::milliseconds(100) : runTime_;
      changed_.wait_for(lock, again, [&] { return end_; });
    }
  }
}

bool FlushDebt::End() {
  {
    std::lock_guard lock(mutex_);
    if (end_) return false;
    end_ = true;
  }
  changed_.notify_all();
  return true;
}

}  // namespace jov::host
