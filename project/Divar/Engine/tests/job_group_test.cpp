// Job groups and jobs: numbering, the added-information rule, cartridge sizes with and without parity,
// reserved space through status changes, estimates, and the progress record under them.
#include <gtest/gtest.h>

#include "JobGroup.h"

namespace {

JobGroupPtr makeGroup(int32_t jobs, std::vector<JobPtr>* added = nullptr, uint64_t fileSize = 0) {
  auto group = std::make_shared<JobGroup>(u"L:", u"E:", u"\\src", u"\\dst");
  group->setNextJobId(jobs);
  for (int32_t i = 0; i < jobs; ++i) {
    auto job = std::make_shared<Job>(u"", u"", u"f" + QString::number(i).toStdU16String(), false);
    job->setFileSize(fileSize);
    job->setStatus(JobCode::Registered);
    group->addJob(job);
    if (added) added->push_back(job);
  }
  return group;
}

TEST(JobGroupTest, JobsAreNumberedFromTheCountDownAndAddJobNeedsANumber) {
  std::vector<JobPtr> jobs;
  auto group = makeGroup(3, &jobs);
  EXPECT_EQ(jobs[0]->getJobID(), 3u);
  EXPECT_EQ(jobs[1]->getJobID(), 2u);
  EXPECT_EQ(jobs[2]->getJobID(), 1u);
  EXPECT_EQ(group->getNextJobId(), 0);
  EXPECT_EQ(group->getJobNumber(), 3u);
  EXPECT_EQ(jobs[1]->getGroup(), group.get());
  EXPECT_EQ(group->getStatusCount(JobCode::Registered), 3);

  // No number left, or never set: refused, nothing added.
  EXPECT_THROW(group->addJob(std::make_shared<Job>(u"", u"", u"x", false)), EngineException);
  JobGroup fresh(u"L:", u"E:", u"", u"");
  EXPECT_THROW(fresh.addJob(std::make_shared<Job>(u"", u"", u"x", false)), EngineException);
  EXPECT_EQ(group->getJobNumber(), 3u);
  EXPECT_EQ(fresh.getJobNumber(), 0u);

  JobPtr out;
  EXPECT_THROW(group->getJob(out, 3), std::out_of_range);
  group->getJob(out, 2);
  EXPECT_EQ(out, jobs[2]);
}

TEST(JobGroupTest, AddedInformationErrorsWinThenTheLowerJob) {
  struct Offer {
    int32_t code;
    uint32_t job;
    int32_t expectCode;
    uint32_t expectJob;
  };
  const Offer offers[] = {
      {23, 9, 23, 9},           // first offer replaces "none"
      {22, 4, 22, 4},           // same kind, lower job
      {24, 6, 22, 4},           // same kind, higher job
      {12, 5, 12, 5},           // an error beats an informational result
      {23, 1, 12, 5},           // informational never beats an error
      {12, 3, 12, 3},           // lower job among errors
      {15, 7, 12, 3},           // higher job among errors
      {19, 0xFFFFFFFF, 12, 3},  // a group-wide code without a job does not replace an error
  };
  JobGroup group(u"", u"", u"", u"");
  for (const Offer& offer : offers) {
    group.setAddedInformation(offer.code, offer.job);
    EXPECT_EQ(group.getAddedInformation(), offer.expectCode) << offer.code << "/" << offer.job;
    EXPECT_EQ(group.getAddedInformationJob(), offer.expectJob) << offer.code << "/" << offer.job;
  }
  EXPECT_TRUE(group.isAddedInformationError());

  // A job added with a result offers it to the group.
  JobGroup second(u"", u"", u"", u"");
  second.setNextJobId(2);
  auto job = std::make_shared<Job>(u"", u"", u"a", false);
  job->setAddedInformation(AddedCode::NoFreeSpace);
  second.addJob(job);
  EXPECT_EQ(second.getAddedInformation(), AddedCode::NoFreeSpace);
  second.clearNoSpaceAddedInformation();
  EXPECT_EQ(second.getAddedInformation(), AddedCode::NoFreeSpace) << "only with cartridge spanning";
  second.setCheckedCartridgeSpanning(true);
  second.clearNoSpaceAddedInformation();
  EXPECT_EQ(second.getAddedInformation(), AddedCode::None);
}

TEST(JobGroupTest, CartridgeSizesRoundToBlocksAndAddParity) {
  const CartridgeGeometry drive{2048, 4096};
  WritePolicy plain;
  WritePolicy parity{0x2, 0, 0, 10, 2};  // D = 4096 * 8 = 32768, P = 8192
  struct Case {
    uint64_t size;
    const WritePolicy* policy;
    uint64_t expect;
  };
  const Case cases[] = {
      {0, &plain, 0},
      {1, &plain, 2048},
      {5000, &plain, 6144},
      {2048, &plain, 2048},
      {32768, &parity, 32768 + 8192},                 // exactly one stripe of data: one stripe of parity
      {32768 + 2048, &parity, 32768 + 2048 + 8192 + 2048},     // remainder below P adds the remainder
      {32768 + 10240, &parity, 32768 + 10240 + 8192 + 8192},  // remainder above P adds P
      {(5ull << 40) + 1, &plain, (5ull << 40) + 2048},  // 64-bit sizes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JobGroup::cartridgeSizeOf(c.size, drive, *c.policy), c.expect) << c.size;
  }

  std::vector<JobPtr> jobs;
  auto group = makeGroup(3, &jobs, 5000);
  jobs[2]->setStatus(JobCode::Failed);
  jobs[1]->setStatus(JobCode::Finished);
  ASSERT_TRUE(group->calcCartridgeSize(drive, plain));
  EXPECT_EQ(group->getTotalCartridgeSize(), 2 * 6144u) << "failed jobs take no space";
  EXPECT_EQ(group->getReservedJOVSize(), 6144u) << "only waiting jobs reserve";

  // Policies the drive cannot mean are refused before any division.
  EXPECT_FALSE(group->calcCartridgeSize(drive, WritePolicy{0x2, 0, 0, 2, 2}));
  EXPECT_FALSE(group->calcCartridgeSize(drive, WritePolicy{0x2, 0, 0, 0, 0}));
  EXPECT_FALSE(group->calcCartridgeSize(drive, WritePolicy{0x2, 0, 0, 2, 3}));
  EXPECT_FALSE(group->calcCartridgeSize(CartridgeGeometry{2048, 0}, parity));
  EXPECT_FALSE(group->calcCartridgeSize(CartridgeGeometry{0, 0}, plain));
  EXPECT_EQ(group->getTotalCartridgeSize(), 2 * 6144u) << "unchanged";
}

TEST(JobGroupTest, ReservedSpaceFollowsStatusChanges) {
  std::vector<JobPtr> jobs;
  auto group = makeGroup(2, &jobs, 5000);
  ASSERT_TRUE(group->calcCartridgeSize(CartridgeGeometry{2048, 0}, WritePolicy{}));
  EXPECT_EQ(group->getReservedJOVSize(), 12288u);
  jobs[0]->setStatus(JobCode::Processing);
  EXPECT_EQ(group->getReservedJOVSize(), 12288u);
  jobs[0]->setStatus(JobCode::Finished);
  EXPECT_EQ(group->getReservedJOVSize(), 6144u);
  jobs[0]->setStatus(JobCode::Failed);
  EXPECT_EQ(group->getReservedJOVSize(), 6144u) << "completed to completed releases nothing";
  EXPECT_EQ(group->getStatusCount(JobCode::Failed), 1);
  EXPECT_EQ(group->getStatusCount(JobCode::Finished), 0);
  EXPECT_EQ(group->getStatusCount(JobCode::Registered), 1);

  // Releasing more than is reserved is refused and changes nothing.
  EXPECT_THROW(group->releaseReserved(6145), EngineException);
  EXPECT_EQ(group->getReservedJOVSize(), 6144u);

  group->countJobStatus();
  EXPECT_EQ(group->getStatusCounts(), (std::array<int32_t, 6>{1, 0, 0, 0, 1, 0}));
}

TEST(JobGroupTest, EstimatesSpreadTheAllowanceOverTheCountedJobs) {
  std::vector<JobPtr> jobs;
  auto group = makeGroup(3, &jobs, 0);
  auto folder = std::make_shared<Job>(u"", u"", u"dir", true);
  JobGroup withFolder(u"L:", u"E:", u"", u"");
  withFolder.setNextJobId(1);
  withFolder.addJob(folder);
  withFolder.setEstimatedTime({210, 1}, std::nullopt, std::nullopt, {});
  EXPECT_EQ(folder->progress().getEstimatedTime(), 140u);
  EXPECT_EQ(withFolder.getProgress().getEstimatedTime(), 140u);

  ASSERT_TRUE(group->calcCartridgeSize(CartridgeGeometry{1, 0}, WritePolicy{}));
  group->setEstimatedTime({210, 1}, 0, std::nullopt, {});
  EXPECT_EQ(group->getProgress().getEstimatedTime(), 9u) << "3 ms per empty job, no allowance for capacity 0";

  jobs[0]->setFileSize(1);
  ASSERT_TRUE(group->calcCartridgeSize(CartridgeGeometry{1, 0}, WritePolicy{}));
  group->setEstimatedTime({0, 22}, uint64_t{3}, std::nullopt, {});
  // Allowance (1 * 11 / 3) * 29000 = 87000 over three jobs of 3 ms each.
  EXPECT_EQ(group->getProgress().getEstimatedTime(), 9u + 87000u);
  EXPECT_EQ(jobs[0]->progress().getEstimatedTime(), 3u + 29000u);

  // Every job failed: the allowance stays the group's, with no job to spread it over.
  for (auto& job : jobs) job->setStatus(JobCode::Failed);
  group->setEstimatedTime({210, 1}, uint64_t{3}, uint64_t{3}, {});
  EXPECT_EQ(group->getProgress().getEstimatedTime(), 3u * 29000 + 3u * 45000);
}

TEST(JobGroupTest, ProcessedBytesCarryTheJobsElapsedTimeToTheGroup) {
  std::vector<JobPtr> jobs;
  auto group = makeGroup(1, &jobs, 1000);
  jobs[0]->progress().setEstimatedTimeValue(1000);
  group->progress().setEstimatedTimeValue(1000);
  group->addProcessedBytes(*jobs[0], 500);
  EXPECT_EQ(jobs[0]->progress().getPercent(), 50);
  EXPECT_EQ(group->getProgress().getElapsedTime(), 500u);
  group->addJobElapsedTime(*jobs[0], &JobGroupProgress::advanceToFull);
  EXPECT_EQ(group->getProgress().getElapsedTime(), 1000u);
  EXPECT_EQ(group->getProgress().getPercent(), 100);
  EXPECT_TRUE(group->getCartridgeLogText().empty());
  group->setDestinationCartridgeInfo({u"L", u"M", u"VMT", u"ZV1", u"P"});
  EXPECT_EQ(group->getCartridgeLogText(), u" DSTJOV=ZV1");
  EXPECT_TRUE(group->addUsedCartridge({"M", "P"}));
  EXPECT_FALSE(group->addUsedCartridge({"M", "P"}));
  group->setRepresentDestinationPath(u"dst");
  EXPECT_EQ(group->getRepresentDestinationPath(), u"\\dst");
}

TEST(JobGroupProgressTest, StepsAndEstimates) {
  JobGroupProgress progress(1000, 0);
  progress.setWriteShare(80);
  EXPECT_EQ(progress.addProcessedBytes(500), 0);
  EXPECT_EQ(progress.getPercent(), 40);
  progress.advanceToWriteShare();
  EXPECT_EQ(progress.getPercent(), 80);
  progress.advanceToWriteSharePlus10();
  progress.advanceToWriteSharePlus20();
  EXPECT_EQ(progress.getPercent(), 100);
  EXPECT_EQ(progress.advanceToFull(), 0);

  JobGroupProgress timed;
  timed.setEstimatedTimeValue(1001);
  {
    std::lock_guard<std::recursive_mutex> guard(JobGroupProgress::lock());
    EXPECT_EQ(timed.advanceTo(33), 331);
    EXPECT_EQ(timed.advanceTo(1), -320);
  }
  JobGroupProgress none;
  EXPECT_EQ(none.addProcessedBytes(10), 0) << "total 0";

  JobGroupProgress estimate;
  estimate.setEstimatedTime({210, 1}, 1073741824, {});
  EXPECT_EQ(estimate.getEstimatedTime(), 41742u);
  estimate.setEstimatedTime({210, 1}, 1073741824, {true, {350, 1}});
  EXPECT_EQ(estimate.getEstimatedTime(), 66785u);
  estimate.setEstimatedTime({210, 1}, 102400, {});
  EXPECT_EQ(estimate.getEstimatedTime(), 81u);
  estimate.setEstimatedTime({210, 1}, 0, {true, {350, 1}});
  EXPECT_EQ(estimate.getEstimatedTime(), 3u);
  estimate.setEstimatedTimeValue(3725000);
  EXPECT_EQ(estimate.getEstimatedTimeText(), QStringLiteral("  1:02:05 "));
  EXPECT_EQ(estimate.getRemainingTimeText(), estimate.getEstimatedTimeText());
}

}  // namespace
