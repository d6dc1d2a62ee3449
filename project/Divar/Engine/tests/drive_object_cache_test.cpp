// The drive object's mount cache against a scripted drive: one background refresh at a time, the
// empty record until it has stored its result, the refresh left pending by a record without a media
// type, and what a third-generation medium gives (file limit, allocation unit, rates).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "JOVDriveObject.h"
#include "divar_test_log.h"
#include "drive_events.h"
#include "LibDriveImpl.h"
#include "testsupport/temp_machine.h"
#include "../../tests/watchdog.h"

namespace {

// A drive that answers from fields; mount-record reads wait until they are released.
class ScriptedDrive : public LibDriveImpl {
 public:
  bool openVolume(const std::u16string&, bool, HANDLE* handle, bool) override {
    *handle = reinterpret_cast<HANDLE>(uintptr_t{0x1000});
    return true;
  }
  void closeVolume(HANDLE* handle) override { *handle = INVALID_HANDLE_VALUE; }
  bool queryInquiry(HANDLE*, std::string& productId) override {
    productId = "VMT-K310U       ";
    return true;
  }
  bool getWritePolicyInformation(HANDLE*, RWKFS_WRITE_POLICY_INFORMATION& policy) override {
    policy = {};
    policy.Words[0] = 1;
    return true;
  }
  bool checkMediaExist(HANDLE*, bool& present) override {
    present = true;
    return true;
  }
  bool lockEject(HANDLE*, bool prevent) override {
    std::lock_guard lock(mutex);
    ejectLocked = prevent;
    return true;
  }
  bool enterExclusiveMode(HANDLE*) override {
    std::lock_guard lock(mutex);
    ++enterAttempts;
    if (refusals > 0) {
      --refusals;
      return false;
    }
    ++enters;
    return true;
  }
  bool exitExclusiveMode(HANDLE*) override {
    std::lock_guard lock(mutex);
    ++exits;
    return true;
  }
  bool getDiscUsageInformation(HANDLE*, RWKFS_DISC_USAGE_INFORMATION& information) override {
    std::lock_guard lock(mutex);
    information = usage;
    return true;
  }
  bool flushVolumeBuffers(HANDLE*) override {
    std::lock_guard lock(mutex);
    ++flushes;
    usage = usageAfterFlush.value_or(usage);
    return true;
  }
  bool commitNewTrack(HANDLE*) override {
    std::lock_guard lock(mutex);
    ++commits;
    return true;
  }
  bool getMountInformation(HANDLE*, RWKFS_MOUNT_INFORMATION& information) override {
    std::unique_lock lock(mutex);
    ++reads;
    changed.notify_all();
    if (blockReads) {
      changed.wait(lock, [&] { return released > 0; });
      --released;
    }
    information = record;
    return true;
  }
  int Reads() {
    std::lock_guard lock(mutex);
    return reads;
  }
  void Release() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  void SetMedium(uint8_t medium) {
    std::lock_guard lock(mutex);
    record.MediumType = medium;
  }
  void WaitForReads(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reads >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  int reads = 0;
  int released = 0;
  RWKFS_MOUNT_INFORMATION record{0, 0, 0, 0xF2, 0x81, 0, 0};
  RWKFS_DISC_USAGE_INFORMATION usage{};
  std::optional<RWKFS_DISC_USAGE_INFORMATION> usageAfterFlush;  // what a flush leaves, when it changes the disc
  int flushes = 0, commits = 0;
  bool blockReads = true;  // mount-record reads wait for Release()
  bool ejectLocked = false;
  int refusals = 0, enterAttempts = 0, enters = 0, exits = 0;
};

TEST(DriveObjectCache, OneBackgroundRefreshAtATime) {
  jov::testing::TempMachine machine;
  auto owned = std::make_unique<ScriptedDrive>();
  ScriptedDrive& drive = *owned;
  JOVDriveObject object(u"E:", nullptr, std::move(owned));
  EXPECT_EQ(object.getJOVGeneration(), 3);

  // Two calls while the first refresh reads: both answer the empty record, one refresh runs.
  EXPECT_EQ(object.getMountInformation(), JOVDriveObject::MountInformation{});
  drive.WaitForReads(1);
  EXPECT_EQ(object.getMountInformation(), JOVDriveObject::MountInformation{});
  drive.Release();
  object.waitMountInformation();
  EXPECT_EQ(drive.Reads(), 1);
  const auto record = object.getMountInformation();  // starts the next refresh
  EXPECT_EQ(record.mediaType, 8);
  EXPECT_EQ(record.maxFileCount, 800000u);
  EXPECT_EQ(object.getAllocationUnit(), 262144u);
  drive.Release();
  object.waitMountInformation();
  EXPECT_EQ(drive.Reads(), 2);

  // A record without a media type leaves the refresh pending: no new one starts until a clear.
  drive.SetMedium(0x10);
  object.getMountInformation();
  drive.Release();
  object.waitMountInformation();
  EXPECT_EQ(drive.Reads(), 3);
  EXPECT_EQ(object.getMountInformation().mediaType, 0);
  object.waitMountInformation();
  EXPECT_EQ(drive.Reads(), 3);
  EXPECT_EQ(object.getMediaType(), 0);

  // Cleared while a refresh reads: the refresh reads once more before it stores.
  drive.SetMedium(0xE7);
  object.clearMountInformationCache();
  object.getMountInformation();
  drive.WaitForReads(4);
  object.clearMountInformationCache();
  drive.SetMedium(0xF2);
  drive.Release();
  drive.WaitForReads(5);
  drive.Release();
  object.waitMountInformation();
  EXPECT_EQ(object.getMediaType(), 8);
  // A third-generation drive with a TL-WO(G3) cartridge, writes verified.
  EXPECT_EQ(object.getTransferRate(false), (JOVDriveObject::TransferRate{2550, 21}));
  EXPECT_EQ(object.getTransferRate(true), (JOVDriveObject::TransferRate{675, 20}));
  drive.Release();  // the refresh getTransferRate started
  object.waitMountInformation();
}

TEST(DriveObjectCache, FormatMinutesAndNewTrackRule) {
  EXPECT_EQ(JOVDriveObject::formatMinutes(12), 10);
  EXPECT_EQ(JOVDriveObject::formatMinutes(1), 1);
  EXPECT_EQ(JOVDriveObject::formatMinutes(0), 0);
  EXPECT_EQ(JOVDriveObject::formatMinutes(11), 9);

  jov::testing::TempMachine machine;
  auto owned = std::make_unique<ScriptedDrive>();
  ScriptedDrive& drive = *owned;
  drive.blockReads = false;
  JOVDriveObject object(u"E:", nullptr, std::move(owned));
  struct Case {
    uint8_t lastWritten, discs;
    uint64_t total, remaining, writeSize;
    bool checkSize, required;
  };
  const Case cases[] = {
      {11, 12, 1000, 0, 5000, true, false},  // the last disc
      {0, 12, 1000, 100, 5000, true, false},  // a tenth left
      {0, 12, 1000, 99, 99, true, true},
      {0, 12, 1000, 99, 98, true, false},     // the write fits
      {0, 12, 1000, 99, 98, false, true},
  };
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (const Case& c : cases) {
    {
      std::lock_guard lock(drive.mutex);
      drive.usage = {c.discs, 0, 0, c.lastWritten, {}, c.total, c.remaining};
    }
    EXPECT_EQ(object.isCommitNewTrackRequired(&handle, c.writeSize, c.checkSize), c.required)
        << int(c.lastWritten) << " " << c.remaining << " " << c.writeSize;
  }
}

// Before a write that would leave too little of a disc: the volume is flushed, and a track committed
// only when the flush did not move the writing to the next disc itself.
TEST(DriveObjectCache, NewTrackCommittedOnlyWhenTheFlushLeftItRequired) {
  jov::testing::TempMachine machine;
  auto owned = std::make_unique<ScriptedDrive>();
  ScriptedDrive& drive = *owned;
  drive.blockReads = false;
  JOVDriveObject object(u"E:", nullptr, std::move(owned));
  const LibDriveIf::RWKFS_DISC_USAGE_INFORMATION nearlyFull{12, 0, 0, 0, {}, 1000, 50};
  const LibDriveIf::RWKFS_DISC_USAGE_INFORMATION nextDisc{12, 1, 0, 1, {}, 1000, 1000};
  struct Case {
    LibDriveIf::RWKFS_DISC_USAGE_INFORMATION before;
    std::optional<LibDriveIf::RWKFS_DISC_USAGE_INFORMATION> afterFlush;
    int flushes, commits;
    const char* line;
  } const cases[] = {
      {nextDisc, std::nullopt, 0, 0, nullptr},                   // room enough: nothing asked of the drive
      {nearlyFull, std::nullopt, 1, 1, "[####] RWKFSCTL_COMMIT_NEW_TRACK"},
      {nearlyFull, nextDisc, 1, 0, "[####] Already CREATE_NEW_TRACK-ed, NOP on here."},
  };
  for (const Case& c : cases) {
    size_t before = 0;
    {
      std::lock_guard lock(drive.mutex);
      drive.usage = c.before;
      drive.usageAfterFlush = c.afterFlush;
      drive.flushes = drive.commits = 0;
    }
    if (c.line) before = divar_testing::LogCount(c.line);
    EXPECT_TRUE(object.commitNewTrackIfRequired(500));
    std::lock_guard lock(drive.mutex);
    EXPECT_EQ(drive.flushes, c.flushes) << c.commits;
    EXPECT_EQ(drive.commits, c.commits);
    if (c.line) EXPECT_EQ(divar_testing::LogCount(c.line), before + 1) << c.line;
  }
}

TEST(DriveObjectCache, ExclusiveAccessAttemptsPausesAndNesting) {
  jov::testing::TempMachine machine;
  auto engine = std::make_shared<divar_testing::FakeEngine>();
  auto receiver = std::make_shared<divar_testing::RecordingReceiver>();
  auto owned = std::make_unique<ScriptedDrive>();
  ScriptedDrive& drive = *owned;
  drive.blockReads = false;
  auto object = std::make_shared<JOVDriveObject>(u"E:", engine, std::move(owned));
  object->setEventHandler(receiver);
  std::vector<uint32_t> pauses;
  object->setSleeper([&](uint32_t milliseconds) { pauses.push_back(milliseconds); });
  struct Case {
    bool pendrix;
    int refusals;
    bool entered;
    std::vector<uint32_t> pauses;
  };
  const Case cases[] = {{true, 2, true, {5000, 100, 5000, 100}},
                        {false, 2, true, {100, 100}},
                        {true, 4, false, {5000, 100, 5000, 100, 30000, 100}},
                        {false, 0, true, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    engine->pendrixRuns = c.pendrix;
    engine->watcherRuns = true;
    {
      std::lock_guard lock(drive.mutex);
      drive.refusals = c.refusals;
    }
    pauses.clear();
    const size_t restarts = receiver->Lines().size();
    bool failed = true;
    EXPECT_EQ(object->prepareExclusiveAccess(failed), c.entered);
    EXPECT_EQ(failed, !c.entered);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(receiver->Lines().size(), restarts + 1) << "the watchers restarted either way";
    EXPECT_EQ(object->isExclusive(), c.entered);
    if (c.entered) EXPECT_TRUE(object->releaseExclusiveAccess());
  }
  EXPECT_GE(divar_testing::LogCount("cannot ENTER_EXCLUSIVE_ACCESS_MODE"), 1u);

  // Nested: the inner release leaves the mode and the medium's lock to the outer holder.
  bool failed = false;
  ASSERT_TRUE(object->prepareExclusiveAccess(failed));
  ASSERT_TRUE(object->prepareExclusiveAccess(failed));
  EXPECT_EQ(object->getExclusiveCount(), 2);
  const int exits = drive.exits;
  EXPECT_TRUE(object->releaseExclusiveAccess());
  EXPECT_TRUE(object->isExclusive());
  EXPECT_EQ(drive.exits, exits);
  EXPECT_TRUE(drive.ejectLocked);
  EXPECT_TRUE(object->releaseExclusiveAccess());
  EXPECT_FALSE(object->isExclusive());
  EXPECT_EQ(drive.exits, exits + 1);
  EXPECT_FALSE(drive.ejectLocked);
}

// The user-interface thread paints the drive's icon, which takes the drive lock, before it stops or
// restarts the drive's watchers; a job that enters exclusive mode meanwhile waits for that thread and
// must not hold the lock.
class PaintingEngine : public divar_testing::FakeEngine {
 public:
  void watchStop(const std::u16string& root, JOVUtil::WatchStop* wait) override {
    paint();
    FakeEngine::watchStop(root, wait);
  }
  // What a paint of the drive's icon asks, from a thread of its own; waited for.
  void paint() {
    std::thread ui([this] {
      drive->isLockedByUtility();
      drive->isStatusChanged();
    });
    ui.join();
  }
  JOVDriveObject* drive = nullptr;
};

class PaintingReceiver : public divar_testing::RecordingReceiver {
 public:
  explicit PaintingReceiver(PaintingEngine& engine) : engine_(engine) {}
  void doev_fileWatchRestart(const std::u16string& root, JOVUtil::Lock* lock) override {
    engine_.paint();
    RecordingReceiver::doev_fileWatchRestart(root, lock);
  }

 private:
  PaintingEngine& engine_;
};

TEST(DriveObjectCache, ExclusiveAccessWaitsForTheUserInterfaceWithoutTheDriveLock) {
  divar_testing::Watchdog watchdog("entering exclusive mode waited for a thread that waited for its drive lock");
  jov::testing::TempMachine machine;
  auto engine = std::make_shared<PaintingEngine>();
  engine->watcherRuns = true;
  engine->pendrixRuns = true;
  auto owned = std::make_unique<ScriptedDrive>();
  ScriptedDrive& drive = *owned;
  drive.blockReads = false;
  drive.refusals = 1;
  auto object = std::make_shared<JOVDriveObject>(u"E:", engine, std::move(owned));
  engine->drive = object.get();
  auto receiver = std::make_shared<PaintingReceiver>(*engine);
  object->setEventHandler(receiver);
  // The media browser's pause: the icon is painted meanwhile.
  object->setSleeper([&](uint32_t) { engine->paint(); });
  bool failed = true;
  EXPECT_TRUE(object->prepareExclusiveAccess(failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(object->isExclusive());
  EXPECT_EQ(receiver->Lines().size(), 1u) << "the watchers restarted";
  EXPECT_TRUE(object->releaseExclusiveAccess());
}

TEST(DriveObjectCache, FormatReconfirmation) {
  jov::testing::TempMachine machine;
  auto owned = std::make_unique<ScriptedDrive>();
  owned->blockReads = false;
  auto object = std::make_shared<JOVDriveObject>(u"E:", nullptr, std::move(owned));
  // Nobody to ask: declined at once.
  EXPECT_FALSE(object->notifyDiscNum(12));
  auto receiver = std::make_shared<divar_testing::RecordingReceiver>();
  receiver->drive = object.get();
  object->setEventHandler(receiver);
  receiver->confirm = false;
  EXPECT_FALSE(object->notifyDiscNum(12));
  EXPECT_EQ(receiver->Steps(), (std::vector<std::string>{"notify 10"}));
  EXPECT_FALSE(object->isFormatting());
  receiver->confirm = true;
  EXPECT_TRUE(object->notifyDiscNum(6));
  EXPECT_TRUE(object->isFormatting());
  EXPECT_EQ(receiver->Steps(), (std::vector<std::string>{"notify 10", "notify 5", "start 1 5"}));
  EXPECT_TRUE(receiver->WaitFor("elapsed 0"));
  object.reset();  // stops the ticker
  // The elapsed seconds count up from 0, one event a second.
  uint32_t next = 0;
  for (const auto& line : receiver->Lines()) {
    if (line.rfind("elapsed ", 0) == 0) EXPECT_EQ(line, "elapsed " + std::to_string(next++));
  }
  EXPECT_GE(next, 1u);
}

}  // namespace
