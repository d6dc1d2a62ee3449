// Rollback, salvage, media check and duplication through the drive manager on the machine's cartridges:
// the engines' results and verdicts reach their listeners, the duplication's result word is set before
// its end, an abandoned duplication closes on the calling thread, and the windows' queries.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "operation_recorder.h"
#include "utility_machine.h"

namespace utility_test {
namespace {

using YqeUtilityLib::YQEUtility;

// Answers every question of the rollback and of the salvage with "cancel".
class Cancel : public YQEUtility::RollbackCallback, public YQEUtility::SalvageCallback {
 public:
  uint32_t notifyStatus(uint32_t, const std::vector<uint32_t>*, uint32_t*, bool*) override { return 0; }
  void notifyCloseOther(uint32_t) override {}
  void notifyRollbackPoint(const YQEUtility::RollbackPointInfo&) override {}
  void notifyError(uint32_t) override {}
  uint32_t notifyStatus(uint32_t, const std::vector<uint32_t>*, uint32_t*) override { return 0; }
  void notifySalvageCloseOther(uint32_t) override {}
  void notifySalvageInfo(const std::u16string&, const std::u16string&) override {}
  void notifySalvageError(uint32_t) override {}
};

class VolumeOperations : public OperationMachine {
 protected:
  void SetUp() override {
    OperationMachine::SetUp();
    BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}, {"unit1", kVmtK12U, "7654321", ""}});
    ScannedManager();
  }
};

TEST_F(VolumeOperations, RollbackSalvageAndMediaCheckReachTheirListeners) {
  DriveManager& manager = *m_manager;
  Cancel cancel;
  ASSERT_TRUE(manager.execRollback(u'E', &recorder_, &cancel, Ready()));
  EXPECT_EQ(recorder_.ends(1).back(), "rollback 500FFFF") << "cancelled at its first question";
  ASSERT_TRUE(manager.execSalvage(u'E', &recorder_, &cancel, Ready()));
  EXPECT_EQ(recorder_.ends(2).back(), "salvage F00FFFF");

  // Checks that fail before judging the medium: their code with the verdict 0 (the files of this
  // cartridge carry no parity streams; the other drive has no cartridge).
  utillib_test::LogTail log;
  ASSERT_TRUE(manager.execMediaCheck(u'E', &recorder_, nullptr, Ready(), false));
  EXPECT_EQ(recorder_.ends(3).back(), "mediacheck 7000009 0");
  // The run's thread writes this line after it has told the listener of the end.
  const std::string line = "DriveManager::runMediaCheck call doMediaCheckImpl[targetDrive=E] result=0x07000009 *****";
  for (int i = 0; i < 100 && !log.contains(line); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(log.contains(line));
  ASSERT_TRUE(manager.execMediaCheck(u'F', &recorder_, nullptr, Ready(), false));
  EXPECT_EQ(recorder_.ends(4).back(), "mediacheck 220003 0");
  // None of them writes an operation-log line.
  EXPECT_TRUE(OperationLines(log.text()).empty());
}

TEST_F(VolumeOperations, DuplicationToAFolderAndItsClose) {
  DriveManager& manager = *m_manager;
  std::filesystem::create_directories(machine_.root() / "c" / "dup");
  YQEUtility::DuplicateFileSummary summary;
  uint32_t result = 0xFFFF;
  ASSERT_TRUE(manager.doGetFilesDuplicateMedia(u'E', u"\\", false, summary, true, result));
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(summary.files, 2u);
  bool rewritable = false;
  uint32_t check = 99;
  ASSERT_TRUE(manager.doCheckDuplicateMedia(u'E', 1, u"C:\\dup", false, rewritable, check, nullptr, result));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(check, 0u) << "room enough";

  // The window's values: the result word set to "not ended" before the start.
  std::array<uint32_t, 8> counts{};
  std::vector<YQEUtility::DuplicateFileResult> results;
  uint32_t word = 0x600FFFF;
  recorder_.watch(&word);
  ASSERT_TRUE(manager.execDuplicateMedia(u'E', &recorder_, Ready(), 1, 0, 1, u"C:\\dup", &counts, &results, &word,
                                         false, nullptr, nullptr));
  EXPECT_EQ(recorder_.ends(1).back(), "duplicate 0 stored 0") << "the word holds the code when the end comes";
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[1], 2u);
  EXPECT_EQ(results.size(), 2u);
  std::ifstream copy(machine_.root() / "c" / "dup" / "hello.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "hello, cartridge\n");

  // Abandoned: closed on this thread, told before the call returns.
  EXPECT_TRUE(manager.closeDuplicateMedia(u'E', &recorder_, false, nullptr));
  EXPECT_EQ(recorder_.all().back(), "close 0");
  // Committing a duplication that is gone: the library's refusal, from a thread of its own.
  ASSERT_TRUE(manager.closeDuplicateMedia(u'E', &recorder_, true, nullptr));
  EXPECT_NE(recorder_.ends(3).back(), "close 0");

  // A drive without operator: an abandon is no error and tells nobody; a commit does not start.
  utillib_test::LogTail log;
  EXPECT_TRUE(manager.closeDuplicateMedia(u'Z', &recorder_, false, nullptr));
  EXPECT_TRUE(log.contains("already end"));
  EXPECT_FALSE(manager.closeDuplicateMedia(u'Z', &recorder_, true, nullptr));
  EXPECT_TRUE(log.contains("pDriveOperator is null *****"));
  EXPECT_FALSE(manager.doGetFilesDuplicateMedia(u'Z', u"\\", false, summary, true, result));
  EXPECT_EQ(recorder_.all().size(), 3u);
}

TEST_F(VolumeOperations, FilesThatNeedRecovery) {
  DriveManager& manager = *m_manager;
  std::vector<YQEUtility::RequiredFileInformation> files(3);
  utillib_test::LogTail log;
  EXPECT_TRUE(manager.doGetRecoveryRequiredFile(u'E', files, 0));
  EXPECT_TRUE(files.empty()) << "nothing to recover on a sound volume";
  // The salvage's list exists only while a salvage runs: the library refuses, the line is the recovery's.
  EXPECT_FALSE(manager.doGetRecoveryRequiredFile(u'E', files, 1));
  EXPECT_TRUE(log.contains("DriveManager::doGetRecoveryRequiredFile call getRecoveryRequiredFile[targetDrive=E] result=0x0F000103 *****"))
      << log.text();
  files.resize(1);
  EXPECT_FALSE(manager.doGetRecoveryRequiredFile(u'Z', files, 0));
  EXPECT_EQ(files.size(), 1u) << "untouched without an operator";
}

// File recoveries the library turns down (a file without a parity stream, a file the volume does not
// hold): each run ends once with the library's code and no output, the operation-log lines name the
// file, and the drive's recovery slot is empty again.
TEST_F(VolumeOperations, RecoveryRunsEndOnceAndNameTheirFile) {
  DriveManager& manager = *m_manager;
  const std::u16string folder = u"C:\\recovered";
  utillib_test::LogTail log;
  const std::u16string hello = u"\\hello.txt";
  ASSERT_TRUE(manager.execOperation(u'E', [&](std::shared_ptr<driveOperator> op) {
    return manager.runRecoveryFile(op, &recorder_, hello, folder, nullptr, nullptr);
  }));
  const std::string first = recorder_.ends(1).back();
  EXPECT_EQ(first.rfind("recovery ", 0), 0u);
  EXPECT_NE(first, "recovery 0 []");
  EXPECT_TRUE(first.ends_with(" []")) << "no output";

  const YQEUtility::RequiredFileInformation missing{7, u"\\missing.txt"};
  ASSERT_TRUE(manager.execOperation(u'E', [&](std::shared_ptr<driveOperator> op) {
    return manager.runRecoveryFile(op, &recorder_, missing, folder, nullptr, nullptr);
  }));
  EXPECT_EQ(recorder_.ends(2).size(), 2u) << "one end per run";
  const std::vector<std::string> lines = Lines(log, 4);
  ASSERT_EQ(lines.size(), 4u) << log.text();
  const std::string started = "1 E: Recovering files started.  " + UtilityText();
  const std::string failed = "3 E: Recovering files failed.  " + UtilityText() + " Error: 0x";
  EXPECT_EQ(lines[0], started);
  EXPECT_EQ(lines[1].rfind(failed, 0), 0u) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(": File: \\hello.txt")) << lines[1];
  EXPECT_EQ(lines[2], started);
  EXPECT_TRUE(lines[3].ends_with(": File: \\missing.txt")) << lines[3];
  manager.waitForOperationThreads();
  EXPECT_EQ(manager.m_driveOperators.find(u'E')->recoveryFileListener.load(), nullptr);
}

}  // namespace
}  // namespace utility_test
