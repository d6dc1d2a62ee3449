// Operation threads on a drive of the machine: bodies started through execOperation with the drive's
// operator, the operator lock that keeps their library calls apart while exclusive mode is on, the
// routing of the library's progress to the listener in its slot, the start gate, a body that throws,
// and the drive check that leaves a drive alone while an operation is inside a library call.
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "OperationFrame.h"
#include "utility_machine.h"

namespace utility_test {
namespace {

class OperationThreads : public UtilityMachine {
 protected:
  void SetUp() override {
    UtilityMachine::SetUp();
    Boot();
    ScannedManager();
  }
};

// A recovery window: its progress and its end.
class RecoveryRecorder : public RecoveryFileListener {
 public:
  void notifyProgressRecoveryFile(uint8_t percentage) override {
    std::lock_guard lock(m_mutex);
    m_progress.push_back(percentage);
  }
  void notifyEndRecoveryFile(uint32_t result, const std::u16string&) override {
    m_result = result;
    m_ended.count_down();
  }
  std::vector<uint8_t> progress() {
    std::lock_guard lock(m_mutex);
    return m_progress;
  }
  std::atomic<uint32_t> m_result{0xDEAD};
  std::latch m_ended{1};

 private:
  std::mutex m_mutex;
  std::vector<uint8_t> m_progress;
};

// Waiting for the operation threads waits until each has ended, its thread-local records freed: a
// program that waited exits with none of them still running.
TEST_F(OperationThreads, WaitingForTheThreadsWaitsUntilTheyHaveEnded) {
  static std::atomic<int> recordsFreed{0};
  struct ThreadRecord {
    ~ThreadRecord() {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++recordsFreed;
    }
  };
  const auto body = [](std::shared_ptr<driveOperator>) {
    thread_local ThreadRecord record;
    static_cast<void>(&record);
  };
  ASSERT_TRUE(m_manager->execOperation(u'E', body));
  ASSERT_TRUE(m_manager->execOperation(u'E', body));
  m_manager->waitForOperationThreads();
  EXPECT_EQ(recordsFreed, 2);
}

TEST_F(OperationThreads, ALetterWithoutOperatorStartsNothing) {
  utillib_test::LogTail log;
  std::atomic<bool> ran{false};
  EXPECT_FALSE(m_manager->execOperation(u'Z', [&](std::shared_ptr<driveOperator>) { ran = true; }));
  EXPECT_TRUE(log.contains("pDriveOperator is null *****"));
  EXPECT_FALSE(log.contains("execOperation [targetDrive=Z]"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ran);
}

// Two bodies on one drive under the operator lock: while exclusive mode is on their library calls never
// overlap; with it off (a dialog's flow) both are inside at once.
TEST_F(OperationThreads, ExclusiveModeKeepsTheCallsOfOneDriveApart) {
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "not exclusive");
    std::optional<driveOperator::DisableExclusiveMode> shared;
    if (!exclusive) shared.emplace(m_manager->m_driveOperators.find(u'E'));
    std::atomic<int> inside{0}, most{0};
    std::latch ended{2};
    auto body = [&](std::shared_ptr<driveOperator> op) {
      {
        OperatorCall call(*op);
        most = std::max(most.load(), ++inside);
        // Without exclusion the other body comes in meanwhile; with it this wait ends unmet.
        for (int i = 0; i < 40 && inside < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (exclusive) {
          YqeUtilityLib::YQEUtility::InformationRequest request;
          request.identity = true;
          DriveInformation info;
          EXPECT_EQ(op->utility->getInformation(request, info, std::nullopt), 0u);
          EXPECT_EQ(info.modelName.value_or(""), "VMT-K310F");
        }
        --inside;
      }
      ended.count_down();
    };
    ASSERT_TRUE(m_manager->execOperation(u'E', body));
    ASSERT_TRUE(m_manager->execOperation(u'E', body));
    ended.wait();
    EXPECT_EQ(most, exclusive ? 1 : 2);
  }
}

TEST_F(OperationThreads, ProgressReachesTheListenerInItsSlotOnly) {
  std::shared_ptr<driveOperator> op = m_manager->m_driveOperators.find(u'E');
  RecoveryRecorder recovery;
  // The body takes its slot only after the first notice was sent, so that notice finds none.
  std::latch sent{1}, inSlot{1}, release{1};
  ASSERT_TRUE(m_manager->execOperation(u'E', [&](std::shared_ptr<driveOperator> bound) {
    ListenerEnd end([&](uint32_t result) { recovery.notifyEndRecoveryFile(result, u""); });
    guardBody(u"recovery", bound->driveLetter, end, [&] {
      KeepAwake awake;
      OperatorCall call(*bound);
      sent.wait();
      ListenerSlot slot(bound->recoveryFileListener, static_cast<RecoveryFileListener*>(&recovery));
      inSlot.count_down();
      release.wait();
      end(0);
      return true;
    });
  }));
  op->notifyProgress(10, 4);  // before the body's slot: dropped
  sent.count_down();
  inSlot.wait();
  op->notifyProgress(40, 4);
  op->notifyProgress(41, 0);  // another slot, empty
  op->notifyProgress(42, 6);  // no such kind
  release.count_down();
  recovery.m_ended.wait();
  EXPECT_EQ(recovery.m_result, 0u);
  ASSERT_TRUE(eventually([&] { return op->recoveryFileListener.load() == nullptr; }));
  op->notifyProgress(50, 4);  // after the run
  EXPECT_EQ(recovery.progress(), std::vector<uint8_t>{40});
}

TEST_F(OperationThreads, TheStartGateHoldsTheBodyUntilTheWindowIsReady) {
  CEvent start(FALSE, FALSE);
  std::atomic<bool> passed{false};
  std::latch ended{1};
  ASSERT_TRUE(m_manager->execOperation(u'E', [&](std::shared_ptr<driveOperator>) {
    passStartGate(&start);
    passed = true;
    ended.count_down();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(passed);
  start.SetEvent();
  ended.wait();
  EXPECT_TRUE(passed);
  EXPECT_EQ(WaitForSingleObject(start, 0), DWORD(WAIT_TIMEOUT)) << "the body took the signal";
}

// A body that throws ends its listener with the internal-error code and its thread, not the program;
// one that throws outside its guard ends at the thread's top.
TEST_F(OperationThreads, AThrowingBodyEndsItsListener) {
  RecoveryRecorder recovery;
  ASSERT_TRUE(m_manager->execOperation(u'E', [&](std::shared_ptr<driveOperator> op) {
    ListenerEnd end([&](uint32_t result) { recovery.notifyEndRecoveryFile(result, u""); });
    guardBody(u"thrower", op->driveLetter, end, [&]() -> bool {
      KeepAwake awake;
      OperatorCall call(*op);
      throw std::runtime_error("broken body");
    });
  }));
  recovery.m_ended.wait();
  EXPECT_EQ(recovery.m_result, 0x00010001u);

  utillib_test::LogTail log;
  ASSERT_TRUE(m_manager->execOperation(u'E', [](std::shared_ptr<driveOperator>) { throw 7; }));
  EXPECT_TRUE(eventually([&] { return log.contains("operation ended by exception [targetDrive=E]"); }));
  // The operator lock was given back on both ways out.
  CCriticalSection& lock = m_manager->m_driveOperators.find(u'E')->exclusiveLock;
  ASSERT_TRUE(eventually([&] { return TryEnterCriticalSection(&lock.m_sect) != FALSE; }));
  LeaveCriticalSection(&lock.m_sect);
}

// The refresh leaves a drive alone while an operation is inside a library call on it; the refresh
// follows the end of the operation.
TEST_F(OperationThreads, TheDriveCheckWaitsForTheOperationsLibraryCall) {
  m_manager->startProcessing(u'E', DriveManager::OperationFormat);
  std::latch inCall{1}, release{1}, ended{1};
  ASSERT_TRUE(m_manager->execOperation(u'E', [&](std::shared_ptr<driveOperator> op) {
    {
      OperatorCall call(*op);
      inCall.count_down();
      release.wait();
    }
    ended.count_down();
  }));
  inCall.wait();
  utillib_test::LogTail log;
  const size_t tables = m_listener.count();
  m_manager->postDriveUpdate(u'E', 0);
  SettleRefresh();
  EXPECT_TRUE(log.contains("E:(VMT-K310F) Operation running cannot getInformation")) << log.text();
  EXPECT_EQ(m_listener.count(), tables);
  release.count_down();
  ended.wait();
  m_manager->endProcessing(u'E', DriveManager::OperationFormat);
  EXPECT_TRUE(m_listener.waitFor(tables + 1)) << "refreshed after the end";
}

// A media check's window that keeps the check's end waiting (the run is told its end while it still
// holds the facade) until the test lets it go.
class HeldMediaCheck : public MediaCheckListener, public YqeUtilityLib::YQEUtility::MediaCheckCallback {
 public:
  bool isCancel() override { return false; }
  void notifyEndMediaCheck(uint32_t, uint32_t) override {
    told.count_down();
    release.wait();
  }
  std::latch told{1}, release{1};
};

// The scan with clear set (a session unlock, the Update command) while an operation holds the facade:
// the busy drive keeps the record it had, beside the drives asked afresh. A format's mark brings the
// refresh at its end; the media check, which has no mark, asks for it itself.
TEST_F(OperationThreads, AClearScanKeepsABusyDrivesRecord) {
  m_manager.reset();
  Halt();
  BootUnits({{"unit0", kVmtK12U, "1234567", "g0"}, {"unit1", kVmtK310F, "7654321", "f0"}});
  const size_t seen = m_listener.count();
  ScannedManager();
  ASSERT_TRUE(m_listener.waitFor(seen + 1));
  const DriveInfoMap before = m_listener.last();
  ASSERT_EQ(before.count(u'E'), 1u);
  ASSERT_EQ(before.count(u'F'), 1u);
  auto clearScanKeepsE = [&](const char* during) {
    SCOPED_TRACE(during);
    utillib_test::LogTail log;
    const size_t tables = m_listener.count();
    m_manager->postAllUpdate(true);
    ASSERT_TRUE(m_listener.waitFor(tables + 1));
    EXPECT_TRUE(log.contains(") Operation running cannot getInformation")) << log.text();
    const DriveInfoMap table = m_listener.last();
    ASSERT_EQ(table.count(u'E'), 1u) << "the busy drive is still listed";
    EXPECT_EQ(table.at(u'E').getSerialNumber(), before.at(u'E').getSerialNumber());
    EXPECT_EQ(table.count(u'F'), 1u);
    EXPECT_EQ(m_manager->getDriveStatus(u'E', nullptr), 2u) << "its cartridge with it";
  };

  // A format inside its library call.
  m_manager->startProcessing(u'E', DriveManager::OperationFormat);
  std::latch inCall{1}, release{1}, ended{1};
  ASSERT_TRUE(m_manager->execOperation(u'E', [&](std::shared_ptr<driveOperator> op) {
    {
      OperatorCall call(*op);
      inCall.count_down();
      release.wait();
    }
    ended.count_down();
  }));
  inCall.wait();
  clearScanKeepsE("a format");
  release.count_down();
  ended.wait();
  {
    utillib_test::LogTail log;
    m_manager->endProcessing(u'E', DriveManager::OperationFormat);
    EXPECT_TRUE(eventually([&] { return log.contains("OnUpdate [wParam=69 lParam=0]"); })) << "refreshed at the end";
  }
  SettleRefresh();

  // A media check inside its run.
  HeldMediaCheck check;
  CEvent start(TRUE, TRUE);
  ASSERT_TRUE(m_manager->execMediaCheck(u'E', &check, &check, &start, false));
  check.told.wait();
  clearScanKeepsE("a media check");
  utillib_test::LogTail log;
  check.release.count_down();
  EXPECT_TRUE(eventually([&] { return log.contains("OnUpdate [wParam=69 lParam=0]"); }))
      << "the refresh the check missed follows its end";
  m_manager->waitForOperationThreads();
}

}  // namespace
}  // namespace utility_test
