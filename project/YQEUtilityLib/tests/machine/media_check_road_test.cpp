// The media check on a cartridge of files written with parity: the scans cover every recorded range
// of the files and their parity streams once, the record in the cartridge memory, a check cancelled
// and resumed leaves nothing unscanned, and an unreadable range lists its file as needing recovery.
#include <regex>
#include <set>

#include "MediaCheck.h"
#include "parity_cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;
using Blocks = std::set<std::pair<uint32_t, uint64_t>>;  // (disc, block)

class CancelAfter : public YQEUtility::MediaCheckCallback {
 public:
  explicit CancelAfter(int calls) : calls_(calls) {}
  bool isCancel() override { return ++asked > calls_; }
  int asked = 0;

 private:
  int calls_;
};

class MediaCheckRoad : public ParityCartridge {
 protected:
  void SetUp() override {
    ParityCartridge::SetUp();
    files_ = {{u"a.bin", writer_testing::Pattern(size_t{rub_} * 20 + 5, 1)},
              {u"b.bin", writer_testing::Pattern(size_t{rub_} * 3, 2)},
              {u"c.bin", writer_testing::Pattern(777, 3)},
              {u"empty.bin", {}}};
    ASSERT_NO_FATAL_FAILURE(WriteAndRemount(files_));
  }

  // Every recorded block of the files and of their streams; of the named files only when given.
  Blocks Recorded(const std::set<std::u16string>& only = {}) {
    Blocks blocks;
    for (const auto& [name, bytes] : files_) {
      if (!only.empty() && !only.count(name)) continue;
      for (const bool stream : {false, true}) {
        if (bytes.empty()) continue;
        std::u16string path = u"E:\\" + name;
        if (stream) path += u":" + ParityConstant::streamName(n_, k_);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        uint32_t count = 0;
        std::unique_ptr<uint8_t[]> answer;
        EXPECT_EQ(YqeUtilityLib::getFileAlloc(!stream, count, file, answer), 0u);
        CloseHandle(file);
        for (uint32_t e = 0; e < count; ++e) {
          uint32_t x[3];
          std::memcpy(x, answer.get() + 4 + e * 12, 12);
          for (uint32_t b = 0; b < x[2]; ++b) blocks.insert({x[0], uint64_t{x[1]} + b});
        }
      }
    }
    return blocks;
  }
  // The scans the check asked for, from its log; `twice` counts blocks scanned more than once.
  static Blocks Scanned(const std::string& log, size_t* twice = nullptr) {
    Blocks blocks;
    const std::regex line("scanRange ZoneId=(\\d+) BlockOffset=0x([0-9A-F]+) NumberOfBlocks=0x([0-9A-F]+)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
      const uint32_t disc = std::stoul((*it)[1]);
      const uint64_t start = std::stoull((*it)[2], nullptr, 16), count = std::stoull((*it)[3], nullptr, 16);
      for (uint64_t b = start; b < start + count; ++b) {
        if (!blocks.insert({disc, b}).second && twice) ++*twice;
      }
    }
    return blocks;
  }
  std::vector<uint8_t> Attribute(uint16_t id) {
    YqeUtilityLib::DriveCtrl drive(u"E:", false);
    EXPECT_EQ(drive.open(), 0u);
    uint8_t format = 0;
    std::vector<uint8_t> value;
    EXPECT_EQ(drive.readCMAttribute(id, &format, &value), 0u);
    return value;
  }

  std::map<std::u16string, Bytes> files_;
};

TEST_F(MediaCheckRoad, EveryRecordedRangeIsScannedOnceAndTheVerdictRecorded) {
  const Blocks recorded = Recorded();
  ASSERT_FALSE(recorded.empty());
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  uint32_t verdict = 99;
  ASSERT_EQ(utility.doMediaCheck(false, verdict, nullptr), 0u) << log.text();
  EXPECT_EQ(verdict, 0u);
  size_t twice = 0;
  EXPECT_EQ(Scanned(log.text(), &twice), recorded);
  EXPECT_EQ(twice, 0u);
  // The record of the last judgement: the cartridge's identity, today's date, the position after the
  // last scan.
  const auto record = Attribute(0x1505);
  ASSERT_GE(record.size(), YqeUtilityLib::MediaCheck::kRecordSize);
  const auto identity = Attribute(0x020A);
  ASSERT_GE(identity.size(), 40u);
  EXPECT_TRUE(std::equal(identity.begin(), identity.begin() + 40, record.begin()));
  EXPECT_GE((record[40] << 8 | record[41]), 2024);
  EXPECT_EQ(record[44], 0u);
  EXPECT_EQ(record[45], 1u) << "disc 1";
  const uint32_t next = uint32_t{record[46]} << 24 | uint32_t{record[47]} << 16 | uint32_t{record[48]} << 8 | record[49];
  EXPECT_EQ(next, recorded.rbegin()->second + 1);
}

TEST_F(MediaCheckRoad, ACancelledCheckResumedLeavesNoRangeUnscanned) {
  const Blocks recorded = Recorded();
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  uint32_t verdict = 99;
  // Asked before each file is opened, then as the scan reaches each file: cancelled at the second.
  const int files = static_cast<int>(files_.size());
  CancelAfter cancel(files + 1);
  EXPECT_EQ(utility.doMediaCheck(false, verdict, &cancel), 0x0700FFFFu);
  EXPECT_EQ(cancel.asked, files + 2);
  EXPECT_FALSE(Scanned(log.text()).empty());
  EXPECT_EQ(utility.doMediaCheck(true, verdict, nullptr), 0u) << log.text();
  EXPECT_EQ(Scanned(log.text()), recorded);
  // A check resumed after a whole one scans nothing again below its position.
  LogTail again;
  EXPECT_EQ(utility.doMediaCheck(true, verdict, nullptr), 0u);
  EXPECT_TRUE(Scanned(again.text()).empty()) << again.text();
}

// The user is asked before each file is opened: a cancel at the second file scans nothing.
TEST_F(MediaCheckRoad, ACheckIsCancelledBeforeItHasOpenedEveryFile) {
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  uint32_t verdict = 99;
  CancelAfter cancel(1);
  EXPECT_EQ(utility.doMediaCheck(false, verdict, &cancel), 0x0700FFFFu);
  EXPECT_EQ(cancel.asked, 2);
  EXPECT_TRUE(Scanned(log.text()).empty()) << log.text();
}

// A file that cannot be opened ends the check with its code once the files before it were scanned.
TEST_F(MediaCheckRoad, AFileThatCannotBeOpenedEndsTheCheckAfterTheFilesBeforeIt) {
  const Blocks before = Recorded({u"a.bin"});
  ASSERT_FALSE(before.empty());
  HANDLE held = CreateFileW(u"E:\\b.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  uint32_t verdict = 99;
  EXPECT_EQ(utility.doMediaCheck(false, verdict, nullptr), 0x07000007u) << log.text();
  CloseHandle(held);
  EXPECT_NE(log.text().find("CreateFile(\\\\?\\E:\\b.bin) error"), std::string::npos) << log.text();
  EXPECT_EQ(Scanned(log.text()), before);
}

// A record stored at a judgement (disc 1, a block in the middle of the files): the resumed check scans
// exactly the recorded blocks from there on, and keeps the stored verdict.
TEST_F(MediaCheckRoad, AResumedCheckStartsAtTheStoredPosition) {
  const Blocks recorded = Recorded();
  auto middle = recorded.begin();
  std::advance(middle, recorded.size() / 2);
  const uint32_t next = static_cast<uint32_t>(middle->second);
  std::vector<uint8_t> record(68, 0);
  record[44] = 1;  // the verdict so far
  record[45] = 1;
  for (int i = 0; i < 4; ++i) record[46 + i] = static_cast<uint8_t>(next >> (24 - 8 * i));
  {
    YqeUtilityLib::DriveCtrl drive(u"E:", false);
    ASSERT_EQ(drive.open(), 0u);
    ASSERT_EQ(drive.writeCMAttribute(0x1505, 0, 68, record.data()), 0u);
  }
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  uint32_t verdict = 99;
  ASSERT_EQ(utility.doMediaCheck(true, verdict, nullptr), 0u) << log.text();
  EXPECT_EQ(verdict, 1u);
  EXPECT_EQ(Scanned(log.text()), Blocks(middle, recorded.end()));
}

TEST_F(MediaCheckRoad, AnUnreadableRangeListsItsFile) {
  Damage(RubLba(u"a.bin", false, 7));
  YQEUtility utility(u"E:", nullptr);
  uint32_t verdict = 99;
  LogTail log;
  EXPECT_EQ(utility.doMediaCheck(false, verdict, nullptr), 0u) << log.text();
  Drive().ClearFaults();
  std::vector<YQEUtility::RequiredFileInformation> listed;
  ASSERT_EQ(utility.getRecoveryRequiredFile(listed), 0u) << log.text();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, u"\\a.bin");
}

}  // namespace
}  // namespace utillib_test
