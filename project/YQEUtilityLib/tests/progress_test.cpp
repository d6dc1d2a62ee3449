// The progress timer on a manual clock: the reports of a start, a set and a stop, as the operations
// see them through their ProcessCallback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "Progress.h"
#include "base/time.h"

namespace YqeUtilityLib {
namespace {

constexpr int64_t kSecond = jov::kTicksPerSecond;

class Recorder : public ProcessCallback {
 public:
  void notifyProgress(uint32_t percent, uint32_t context) override {
    if (onReport) onReport();
    std::lock_guard lock(mutex_);
    reports_.push_back(percent);
    contexts_.push_back(context);
    changed_.notify_all();
  }
  // Waits until `count` reports have come; the reports so far.
  std::vector<uint32_t> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reports_.size() >= count; });
    return reports_;
  }
  std::vector<uint32_t> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<uint32_t> contexts() {
    std::lock_guard lock(mutex_);
    return contexts_;
  }
  std::function<void()> onReport;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> reports_;
  std::vector<uint32_t> contexts_;
};

class ProgressTest : public ::testing::Test {
 protected:
  void Advance(int64_t seconds) {
    clock_.Advance(seconds * kSecond);
    Progress::clockChanged();
  }
  jov::ManualClock clock_{133'000'000'000'000'000};
  Recorder recorder_;
};

TEST_F(ProgressTest, AStartReportsAtOnceThenOneValuePerInterval) {
  Progress progress(&recorder_, 2);
  progress.start(0, 40, 1, 10);
  EXPECT_EQ(recorder_.waitFor(1), (std::vector<uint32_t>{0})) << "the first report goes out although it is 0";
  Advance(9);
  Advance(1);
  EXPECT_EQ(recorder_.waitFor(2), (std::vector<uint32_t>{0, 1}));
  Advance(10);
  EXPECT_EQ(recorder_.waitFor(3), (std::vector<uint32_t>{0, 1, 2}));
  progress.setProgress(40);
  EXPECT_EQ(recorder_.reports(), (std::vector<uint32_t>{0, 1, 2, 40}));
  EXPECT_EQ(recorder_.contexts(), (std::vector<uint32_t>(4, 2)));
  Advance(100);
  EXPECT_EQ(recorder_.reports().size(), 4u) << "the set ended the thread";
}

TEST_F(ProgressTest, ASetAfterTwentyFiveSecondsEndsTheTimer) {
  Progress progress(&recorder_, 0);
  progress.start(80, 98, 1, 10);
  recorder_.waitFor(1);
  Advance(25);
  recorder_.waitFor(3);
  progress.setProgress(98);
  EXPECT_EQ(recorder_.reports(), (std::vector<uint32_t>{80, 81, 82, 98}));
}

TEST_F(ProgressTest, NothingFollowsAStartWhoseFirstStepReachesItsEnd) {
  Progress progress(&recorder_, 0);
  progress.start(39, 40, 1, 10);
  Advance(1000);
  progress.setProgress(39);  // joins the thread; the value was reported already
  EXPECT_EQ(recorder_.reports(), (std::vector<uint32_t>{39}));
  progress.start(30, 40, 20, 10);
  Advance(1000);
  progress.stop();
  EXPECT_EQ(recorder_.reports(), (std::vector<uint32_t>{39, 30}));
}

TEST_F(ProgressTest, TheSameValueIsReportedOnce) {
  Progress progress(&recorder_, 0);
  progress.setProgress(40);
  progress.setProgress(40);
  progress.start(40, 41, 1, 10);  // starts at the value last reported
  progress.setProgress(41);
  EXPECT_EQ(recorder_.reports(), (std::vector<uint32_t>{40, 41}));
}

TEST_F(ProgressTest, ANullCallbackOnlyKeepsTheValue) {
  Progress progress(nullptr, 0);
  progress.start(0, 10, 1, 1);
  Advance(3);
  progress.setProgress(50);
  progress.stop();
  progress.stop();
}

TEST_F(ProgressTest, AStopFromTheProgressThreadIsRefused) {
  Progress progress(&recorder_, 0);
  bool refused = false;
  progress.start(0, 10, 1, 10);
  recorder_.waitFor(1);
  recorder_.onReport = [&] {
    try {
      progress.stop();
    } catch (const std::logic_error&) {
      refused = true;
    }
  };
  Advance(10);
  recorder_.waitFor(2);
  recorder_.onReport = nullptr;
  progress.stop();
  EXPECT_TRUE(refused);
}

TEST_F(ProgressTest, DestructionEndsARunningTimer) {
  {
    Progress progress(&recorder_, 0);
    progress.start(0, 100, 1, 10);
  }
  Advance(100);
  EXPECT_EQ(recorder_.reports(), (std::vector<uint32_t>{0}));
}

}  // namespace
}  // namespace YqeUtilityLib
