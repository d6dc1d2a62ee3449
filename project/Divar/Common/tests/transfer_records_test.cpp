// Progress estimates at their borders and guards, and the transfer records: destination paths, item
// counts, clearing and copies.
#include <gtest/gtest.h>

#include "JobGroupProgress.h"
#include "TransferInfo.h"

namespace {

TEST(ProgressEstimateTest, SizeClassesRatesAndTexts) {
  struct Case {
    uint64_t size;
    JobGroupProgress::Rate rate;
    uint64_t estimate;
  } cases[] = {
      {131072, {210, 1}, 3 + static_cast<uint64_t>(131072 / 0.14 / 210 / 125.0)},      // class 5
      {131071, {210, 1}, 3 + static_cast<uint64_t>(131071 / 0.05 / 210 / 125.0)},      // class 6
      {134217728, {210, 13}, 3 + static_cast<uint64_t>(134217728 / 1.03 / 210 / 125.0)},  // class 0
      {134217727, {210, 13}, 3 + static_cast<uint64_t>(134217727 / 0.69 / 210 / 125.0)},  // class 1
      {5ull << 30, {210, 21}, 3 + static_cast<uint64_t>((5ull << 30) / 1.03 / 210 / 125.0)},
      // A drive that knows no rate: the base estimate.
      {1 << 20, {0, 22}, 3},
      {1 << 20, {210, 22}, 3},
      {1 << 20, {-5, 1}, 3},
      {1 << 20, {210, -1}, 3},
  };
  for (const Case& c : cases) {
    JobGroupProgress progress;
    progress.setEstimatedTime(c.rate, c.size, {});
    EXPECT_EQ(progress.getEstimatedTime(), c.estimate) << c.size << " column " << c.rate.column;
  }
  // A thousand hours and more widen the hours.
  EXPECT_EQ(JobGroupProgress::timeText(3600000ull * 1000 + 61000), QStringLiteral("1000:01:01 "));
  EXPECT_EQ(JobGroupProgress::timeText(0), QStringLiteral("  0:00:00 "));
}

TEST(ProgressEstimateTest, GuardsOfAMissingEstimateAndAnOverrun) {
  JobGroupProgress progress;
  progress.addElapsedTime(500);
  EXPECT_EQ(progress.getPercent(), 0) << "no estimate: no percentage";
  progress.set(10, 20);
  EXPECT_EQ(progress.getPercent(), 0);
  progress.setEstimatedTimeValue(1000);
  progress.set(0, 1500);
  EXPECT_EQ(progress.getPercent(), 150);
  EXPECT_EQ(progress.getRemainingTimeText(), QStringLiteral("  0:00:00 ")) << "past the estimate nothing remains";
  progress.set(0, 400);
  EXPECT_EQ(progress.getRemainingTimeText(), QStringLiteral("  0:00:00 "));
  progress.setEstimatedTimeValue(61000);
  EXPECT_EQ(progress.getRemainingTimeText(), QStringLiteral("  0:01:00 "));
}

TEST(TransferInfoTest, DestinationPathAndItemCount) {
  TransferInfo info;
  EXPECT_EQ(info.getItemCount(), 0u);
  info.destRoot_ = u"E:";
  info.destDir_ = u"\\";
  EXPECT_EQ(info.getDestinationPath(), u"E:\\");
  info.destDir_ = u"\\Backup";
  info.newFolderName_ = u"12345";
  EXPECT_EQ(info.getDestinationPath(), u"E:\\Backup\\12345");
  EXPECT_EQ(info.getItemCount(), 1u) << "a whole cartridge with nothing found";
  info.newFolderName_.clear();
  info.representSubPath_ = u"Old\\Part";
  EXPECT_EQ(info.getDestinationPath(), u"E:\\Backup\\Old\\Part");
  info.destDir_ = u"\\";
  EXPECT_EQ(info.getDestinationPath(), u"E:\\Old\\Part");

  info.files_ = {{u"", u"b.txt", u"", u"", false, 5, 0, 11, false}, {u"d", u"a.txt", u"d", u"", false, 7, 8, 25, true}};
  info.folders_ = {{u"d", u"d", 25}};
  info.bWholeDriveSource_ = true;
  const TransferInfo copy = info;
  EXPECT_EQ(copy, info);
  EXPECT_EQ(copy.files_[0].name_, u"b.txt");
  EXPECT_EQ(copy.files_[0].addedInfo_, 11);
  EXPECT_EQ(copy.getItemCount(), 3u);

  info.clear();
  EXPECT_EQ(info, TransferInfo());
  EXPECT_EQ(info.files_.capacity(), 0u);
  EXPECT_EQ(TransferFileEntry().addedInfo_, 25);
}

TEST(TransferInfoTest, AClearedStatusIsUnchecked) {
  TransferStatus status;
  EXPECT_EQ(status.status_, TransferStatus::T_UNCHECKED);
  status.status_ = TransferStatus::T_OK;
  status.illegalChars_.append({QStringLiteral("C:\\a:b"), {u':'}});
  status.tooLongNames_.append(QStringLiteral("x"));
  status.maxJobCount_ = 1000000;
  const TransferStatus copy = status;
  EXPECT_EQ(copy, status);
  status.clear();
  EXPECT_EQ(status.status_, 14);
  EXPECT_TRUE(status.illegalChars_.isEmpty());
  EXPECT_EQ(status, TransferStatus());
}

}  // namespace
