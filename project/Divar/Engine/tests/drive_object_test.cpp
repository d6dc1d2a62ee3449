// The drive object on the machine booted in this process: the emulated unit's model and identity, the
// medium and its mount record as cartridges come and go (jovcart), the kinds of cartridge, a cartridge
// mounted raw, an alarm set at the unit, the drive lock held by another process, the shared volume
// handle, the folder listings with the child-list cache, and the directory-update threads.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "JOVDriveObject.h"
#include "divar_test_log.h"
#include "drive_road_fixture.h"
#include "drive_events.h"
#include "filer_process.h"

namespace {

using divar_testing::DriveRoadFixture;
using divar_testing::LogCount;

using divar_testing::FakeEngine;
using divar_testing::RecordingReceiver;

// The direct drive access, counting the volume opens of the test's own thread (the object's background
// refresh opens the volume too, whenever it runs) and the child-list reads.
class CountingDrive : public LibDriveImpl {
 public:
  bool openVolume(const std::u16string& volume, bool readOnly, HANDLE* handle, bool noAccess) override {
    if (std::this_thread::get_id() == testThread) ++opens;
    return LibDriveImpl::openVolume(volume, readOnly, handle, noAccess);
  }
  bool getChildListNode(HANDLE* handle, const std::u16string& path, NodeListBuffer& list) override {
    ++childLists;
    return LibDriveImpl::getChildListNode(handle, path, list);
  }
  const std::thread::id testThread = std::this_thread::get_id();
  std::atomic<int> opens{0};
  std::atomic<int> childLists{0};
};

class DriveObjectTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    auto drive = std::make_unique<CountingDrive>();
    counts_ = drive.get();
    object_ = std::make_shared<JOVDriveObject>(u"E:", engine_, std::move(drive));
  }
  void TearDown() override {
    object_.reset();
    DriveRoadFixture::TearDown();
  }
  void Jovcart(const std::vector<std::string>& args) {
    const Run run = Program(Bin("jovcart"), args);
    ASSERT_EQ(run.status, 0) << args[0] << ": " << run.out;
  }
  // The driver's record of the mounted volume, read directly.
  LibDriveIf::RWKFS_MOUNT_INFORMATION DriverRecord() {
    LibDriveIf::RWKFS_MOUNT_INFORMATION record{};
    HANDLE volume = OpenVolume();
    EXPECT_TRUE(drive_.getMountInformation(&volume, record));
    drive_.closeVolume(&volume);
    return record;
  }

  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  CountingDrive* counts_ = nullptr;
  std::shared_ptr<JOVDriveObject> object_;
};

TEST_F(DriveObjectTest, ModelIdentityMediumAndMountRecord) {
  EXPECT_EQ(object_->modelName(), QStringLiteral("VMT-K12U"));
  EXPECT_TRUE(object_->isSupportedModel());
  EXPECT_FALSE(object_->isFibreChannelDrive());
  EXPECT_EQ(object_->getJOVGeneration(), 1);
  EXPECT_EQ(object_->getSerialNumber(), kUnitSerial);
  EXPECT_FALSE(object_->isLockedByUtility());

  EXPECT_TRUE(object_->mediaCheck());
  EXPECT_TRUE(object_->isMediaIn());
  // The cached record: empty at first, filled by the background refresh.
  EXPECT_EQ(object_->getMountInformation(), JOVDriveObject::MountInformation{});
  object_->waitMountInformation();
  const auto record = object_->getMountInformation();
  EXPECT_EQ(record, JOVDriveObject::mountInformationOf(DriverRecord()));
  // The engine hears of a record that changed, not of one read again the same.
  EXPECT_EQ(engine_->mountChanges, 1);
  EXPECT_EQ(object_->refreshMountInformation(), record);
  EXPECT_EQ(engine_->mountChanges, 1);
  EXPECT_TRUE(record.mounted && record.fileSystemAccess && record.writable && record.formattable);
  EXPECT_EQ(record.mediaType, 1);
  EXPECT_EQ(object_->getMediaType(), 1);
  EXPECT_EQ(object_->getAllocationUnit(), 65536u);
  uint64_t nominal = 0;
  EXPECT_TRUE(object_->getNominalCapacity(nominal));
  EXPECT_EQ(nominal, 300'000'000'000u);

  std::string serial, product;
  EXPECT_TRUE(object_->getMediaSerialNumber(serial));
  EXPECT_FALSE(serial.empty());
  EXPECT_TRUE(object_->getMediaProductName(product));
  EXPECT_EQ(product, "KWC300R");
  std::u16string label;
  ASSERT_TRUE(drive_.getVolumeLabel(u"E:", label));
  ASSERT_FALSE(label.empty());
  // The windows' label: empty until read on the drive's thread, which the engine hears of.
  EXPECT_EQ(object_->getCachedVolumeLabel(), u"");
  for (int i = 0; i < 600 && engine_->labelReads == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(engine_->labelReads, 1);
  EXPECT_EQ(object_->getCachedVolumeLabel(), label);
  EXPECT_EQ(object_->getVolumeLabel(), label);

  uint64_t capacity = 0, remaining = 0;
  ASSERT_TRUE(object_->getCapacityBytes(capacity, remaining, true, false));
  EXPECT_GT(capacity, 0u);
  EXPECT_LE(remaining, capacity);
  uint32_t files = 99;
  EXPECT_TRUE(object_->getFileCount(files));
  EXPECT_GE(files, 0u);
  // A K12U with a single-layer write-once cartridge, writes verified.
  EXPECT_EQ(object_->getTransferRate(false), (JOVDriveObject::TransferRate{1000, 3}));
  EXPECT_EQ(object_->getTransferRate(true), (JOVDriveObject::TransferRate{350, 1}));
  object_->updateMediaCache();
  const auto cache = object_->getMediaCache();
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->capacityValid && cache->discUsageValid);
  EXPECT_EQ(cache->totalDiscs, 12);
  EXPECT_EQ(cache->currentDisc, 1);

  // The shared handle: three users open the volume once and close it once.
  const int opens = counts_->opens;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(object_->openVolume());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(object_->closeVolume());
  EXPECT_EQ(counts_->opens - opens, 1);

  bool driveError = true;
  EXPECT_TRUE(object_->checkDrive(driveError));
  EXPECT_FALSE(driveError);
  EXPECT_EQ(object_->getUnavailableReason(), 0);
  EXPECT_EQ(engine_->driveErrors, 0);
  EXPECT_EQ(engine_->iconChanges, 0);
}

TEST_F(DriveObjectTest, MediumOutAndInWithJovcart) {
  bool driveError = false;
  ASSERT_TRUE(object_->checkDrive(driveError));
  ASSERT_TRUE(object_->isMediaIn());
  ASSERT_NO_FATAL_FAILURE(Jovcart({"eject", "unit0"}));
  EXPECT_TRUE(object_->setMediaIn(false));
  EXPECT_FALSE(object_->isMediaIn());
  EXPECT_EQ(object_->getVolumeLabel(), u"");
  // Without a medium the drive's volume still opens (as a raw volume): the drive answers that it holds
  // no medium and stays usable, and the engine hears of no error.
  EXPECT_TRUE(object_->checkDrive(driveError));
  EXPECT_FALSE(driveError);
  EXPECT_FALSE(object_->isMediaIn());
  EXPECT_FALSE(object_->isUnavailable());
  EXPECT_EQ(engine_->driveErrors, 0);

  ASSERT_NO_FATAL_FAILURE(Jovcart({"load", "k300", "unit0"}));
  object_->clearMountInformationCache();
  EXPECT_TRUE(object_->setMediaIn(true));
  EXPECT_TRUE(object_->isMediaIn());
  EXPECT_TRUE(object_->checkDrive(driveError));
  EXPECT_FALSE(object_->isUnavailable());
  EXPECT_EQ(object_->getMediaType(), 1);
}

// A medium that comes or goes with no insertion or removal message (where no desktop shell runs, none
// comes) is found by the engine's check, which marks the status changed once each time, so that the
// windows hear of it; they then read the label of the medium that came. A change the insertion's or
// the removal's handler tells (setMediaIn) is not marked again.
TEST_F(DriveObjectTest, AMediumChangeOnlyTheCheckSeesIsReportedOnce) {
  bool driveError = false;
  const auto check = [&](bool mediumIn, bool marked, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(object_->checkDrive(driveError));
    EXPECT_FALSE(driveError);
    EXPECT_EQ(object_->isMediaIn(), mediumIn);
    EXPECT_EQ(object_->isStatusChanged(), marked);
    EXPECT_TRUE(object_->checkDrive(driveError));
    EXPECT_FALSE(object_->isStatusChanged()) << "marked once";
  };
  check(true, true, "the medium a new drive object finds");
  ASSERT_NO_FATAL_FAILURE(Jovcart({"eject", "unit0"}));
  check(false, true, "the medium gone, no removal told");
  ASSERT_NO_FATAL_FAILURE(Jovcart({"load", "k300", "unit0"}));
  const int reads = engine_->labelReads;
  check(true, true, "the medium back, no insertion told");
  EXPECT_EQ(object_->getCachedVolumeLabel(), u"") << "read in the background";
  for (int i = 0; i < 600 && engine_->labelReads == reads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::u16string label;
  ASSERT_TRUE(drive_.getVolumeLabel(u"E:", label));
  EXPECT_FALSE(label.empty());
  EXPECT_EQ(object_->getCachedVolumeLabel(), label);

  ASSERT_NO_FATAL_FAILURE(Jovcart({"eject", "unit0"}));
  EXPECT_TRUE(object_->setMediaIn(false));
  check(false, false, "the removal told");
  ASSERT_NO_FATAL_FAILURE(Jovcart({"load", "k300", "unit0"}));
  object_->clearMountInformationCache();
  EXPECT_TRUE(object_->setMediaIn(true));
  check(true, false, "the insertion told");
}

TEST_F(DriveObjectTest, CartridgeKinds) {
  struct Kind {
    const char* medium;
    int32_t mediaType;
    uint64_t allocationUnit;
  };
  const Kind kinds[] = {{"KWC300RE", 4, 65536}, {"KWC600R", 2, 65536}, {"KWC1500R", 3, 65536}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.medium);
    const std::string name = std::string("c-") + kind.medium;
    ASSERT_NO_FATAL_FAILURE(Jovcart({"create", name, kind.medium, "SN-" + name, "ZARV", "--capacity",
                                     std::to_string(kDiscSectors)}));
    ASSERT_NO_FATAL_FAILURE(Jovcart({"eject", "unit0"}));
    ASSERT_NO_FATAL_FAILURE(Jovcart({"load", name, "unit0"}));
    ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);  // formats the blank cartridge
    object_->clearMountInformationCache();
    ASSERT_TRUE(object_->setMediaIn(true));
    const auto driver = DriverRecord();
    const auto record = object_->refreshMountInformation();
    EXPECT_EQ(record.mediaType, kind.mediaType);
    EXPECT_EQ(record.maxFileCount, JOVDriveModels::maxFileCountOf(driver));
    EXPECT_TRUE(record.mounted);
    EXPECT_EQ(object_->getAllocationUnit(), kind.allocationUnit);
    std::string product;
    EXPECT_TRUE(object_->getMediaProductName(product));
    EXPECT_EQ(product, kind.medium);
  }
}

TEST_F(DriveObjectTest, ACartridgeMountedRawIsAMountFailure) {
  // A blank cartridge with its write-protect switch set is not formatted: the volume stays raw.
  ASSERT_NO_FATAL_FAILURE(Jovcart({"create", "locked", "KWC300R", "SN-LOCKED", "ZARV", "--capacity",
                                   std::to_string(kDiscSectors)}));
  ASSERT_NO_FATAL_FAILURE(Jovcart({"protect", "locked", "on"}));
  ASSERT_NO_FATAL_FAILURE(Jovcart({"eject", "unit0"}));
  ASSERT_NO_FATAL_FAILURE(Jovcart({"load", "locked", "unit0"}));
  GetFileAttributesW(u"E:\\");
  object_->clearMountInformationCache();
  ASSERT_TRUE(object_->setMediaIn(true));
  bool driveError = false;
  EXPECT_TRUE(object_->checkDrive(driveError));
  EXPECT_TRUE(driveError);
  EXPECT_TRUE(object_->isUnavailable());
  EXPECT_EQ(object_->getUnavailableReason(), 2);
  EXPECT_EQ(engine_->driveErrors, 1);
  const auto record = object_->refreshMountInformation();
  EXPECT_FALSE(record.mounted);
  EXPECT_FALSE(record.fileSystemAccess);
}

TEST_F(DriveObjectTest, AnAlarmSetAtTheUnitChangesTheIconOnce) {
  bool driveError = false;
  ASSERT_TRUE(object_->checkDrive(driveError));
  ASSERT_TRUE(object_->isStatusChanged()) << "the medium the new drive object found, told as the engine tells it";
  HANDLE volume = OpenVolume();
  ASSERT_TRUE(divar_testing::SetUnitAlarm(volume, 0x45));
  drive_.closeVolume(&volume);
  const size_t logged = LogCount("AlarmCode = 21-045");
  EXPECT_TRUE(object_->checkDrive(driveError));
  EXPECT_FALSE(driveError);
  EXPECT_FALSE(object_->isUnavailable());
  EXPECT_EQ(object_->getUnavailableReason(), 1);
  EXPECT_TRUE(object_->isAlarmShown());
  EXPECT_EQ(engine_->iconChanges, 1);
  EXPECT_TRUE(object_->checkDrive(driveError));
  EXPECT_EQ(engine_->iconChanges, 1) << "the icon shows the alarm already";
  EXPECT_EQ(LogCount("AlarmCode = 21-045"), logged + 2);
  EXPECT_EQ(engine_->driveErrors, 0);
}

TEST_F(DriveObjectTest, TheDriveLockHeldByAnotherProcess) {
  divar_testing::FilerProcess utility;
  ASSERT_EQ(utility.Ask("lock E"), "locked=1");
  EXPECT_FALSE(object_->lockCheck());
  EXPECT_TRUE(object_->isLockedByUtility());
  EXPECT_EQ(object_->getUnavailableReason(), 3);
  EXPECT_EQ(LogCount("locked drive E:"), 1u);
  EXPECT_EQ(engine_->driveErrors, 1);
  // Everything on the shared handle is refused meanwhile, and the lock cannot be taken.
  EXPECT_FALSE(object_->openVolume());
  EXPECT_EQ(LogCount("E: locked by Utility openVolume failed"), 1u);
  uint64_t capacity = 0, remaining = 0;
  EXPECT_FALSE(object_->getCapacityBytes(capacity, remaining, true, false));
  EXPECT_FALSE(object_->isFormattable());
  EXPECT_FALSE(object_->lockDrive());
  EXPECT_FALSE(object_->lockCheck());
  EXPECT_EQ(engine_->driveErrors, 1);

  ASSERT_EQ(utility.Ask("unlock E"), "unlocked=1");
  EXPECT_TRUE(object_->lockCheck());
  EXPECT_FALSE(object_->lockCheck()) << "only once";
  EXPECT_FALSE(object_->isLockedByUtility());
  EXPECT_TRUE(object_->isStatusChanged());
  EXPECT_EQ(LogCount("unlocked drive E:"), 1u);

  // Held by this object now, the other process cannot take it.
  EXPECT_TRUE(object_->lockDrive());
  EXPECT_EQ(utility.Ask("lock E"), "locked=0");
  EXPECT_FALSE(object_->lockCheck());
  EXPECT_TRUE(object_->unlockDrive());
  EXPECT_EQ(utility.Ask("lock E"), "locked=1");
  // A drive object made while another process holds the lock starts locked.
  JOVDriveObject second(u"E:", nullptr, std::make_unique<LibDriveImpl>());
  EXPECT_TRUE(second.isLockedByUtility());
}

TEST_F(DriveObjectTest, FormatWithoutRestoringAndFinalize) {
  // As on a running machine: the minifilter is loaded and a writer handler serves the volume, so the
  // filter lets go of its own volume handle and the library's volume lock is taken.
  StartHandler();
  auto receiver = std::make_shared<RecordingReceiver>();
  object_->setEventHandler(receiver);
  ASSERT_TRUE(object_->startFormat(false, 0));
  EXPECT_FALSE(object_->startFinalize()) << "one maintenance at a time";
  ASSERT_TRUE(receiver->WaitFor("end "));
  auto steps = receiver->Steps();
  EXPECT_EQ(steps, (std::vector<std::string>{"start 0 0", "end 0"}));
  auto lines = receiver->Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("progress", 0) == 0; }));
  EXPECT_EQ(engine_->driveErrors, 1);
  EXPECT_EQ(engine_->watchStops, 1);
  for (int i = 0; i < 2000 && engine_->driveOKs == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(engine_->driveOKs, 1);

  // The format's dismount ended the session, and its writer handler with it: a new one serves the
  // volume mounted afresh, as the service starts it.
  EXPECT_EQ(WaitHandler(), 0);
  StartHandler();
  // The finalize waits for its start hand-shake, then runs the library's finalize.
  ASSERT_TRUE(object_->startFinalize());
  ASSERT_TRUE(receiver->WaitFor("finalize end"));
  steps = receiver->Steps();
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[2], "finalize start");
  EXPECT_EQ(steps[3], "finalize end 0");
}

TEST_F(DriveObjectTest, FormatWhileAnotherProcessHoldsTheDriveLock) {
  auto receiver = std::make_shared<RecordingReceiver>();
  receiver->endPause = std::chrono::milliseconds(300);
  object_->setEventHandler(receiver);
  divar_testing::FilerProcess utility;
  ASSERT_EQ(utility.Ask("lock E"), "locked=1");
  ASSERT_TRUE(object_->startFormat(false, 0));
  ASSERT_TRUE(receiver->WaitFor("end "));
  EXPECT_EQ(receiver->Steps(), (std::vector<std::string>{"end 2162695"}));
  EXPECT_TRUE(object_->isLockedByUtility());
  // A run started as soon as the last one's end event came waits for its release of the drive.
  ASSERT_TRUE(object_->startFinalize());
  ASSERT_TRUE(receiver->WaitFor("finalize end"));
  EXPECT_EQ(receiver->Steps().back(), "finalize end 2162695");
}

TEST_F(DriveObjectTest, FormatRestoringTheCapacityAsksFirst) {
  UnloadFilter();
  ASSERT_NO_FATAL_FAILURE(Jovcart({"create", "re", "KWC300RE", "SN-RE", "ZARV", "--capacity",
                                   std::to_string(kDiscSectors)}));
  ASSERT_NO_FATAL_FAILURE(Jovcart({"eject", "unit0"}));
  ASSERT_NO_FATAL_FAILURE(Jovcart({"load", "re", "unit0"}));
  ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
  auto receiver = std::make_shared<RecordingReceiver>();
  receiver->drive = object_.get();
  object_->setEventHandler(receiver);
  // Declined: the reconfirmation event only.
  receiver->confirm = false;
  ASSERT_TRUE(object_->startFormat(true, 0));
  ASSERT_TRUE(receiver->WaitFor("reconfirm"));
  // One disc of the cartridge was written: about a minute.
  EXPECT_EQ(receiver->Steps(), (std::vector<std::string>{"notify 1", "reconfirm"}));
  // Confirmed: started with the minutes, seconds ticked, ended.
  receiver->confirm = true;
  ASSERT_TRUE(object_->startFormat(true, 0));
  ASSERT_TRUE(receiver->WaitFor("end "));
  EXPECT_EQ(receiver->Steps(), (std::vector<std::string>{"notify 1", "reconfirm", "notify 1", "start 1 1", "end 0"}));
  EXPECT_TRUE(receiver->WaitFor("elapsed 0"));
}

// A receiver that records each folder listing it is handed ("list E:\\a 2") and holds the listing
// thread until the gate opens.
class GatedReceiver : public RecordingReceiver {
 public:
  void doev_directoryUpdatedList(const std::shared_ptr<DirectoryInformation>& info, const JOVFilerFileListModel*) override {
    Pass("list", *info);
  }
  void doev_directoryUpdatedTree(const std::shared_ptr<DirectoryInformation>& info, const JOVTreeView*) override {
    Pass("tree", *info);
  }
  void Open() {
    {
      std::lock_guard lock(gate_);
      open_ = true;
    }
    opened_.notify_all();
  }
  size_t Count(const std::string& line) {
    std::lock_guard lock(gate_);
    return std::count(passed_.begin(), passed_.end(), line);
  }
  size_t Total() {
    std::lock_guard lock(gate_);
    return passed_.size();
  }

 private:
  void Pass(const std::string& kind, const DirectoryInformation& info) {
    std::unique_lock lock(gate_);
    passed_.push_back(kind + " " + jov::Utf16ToUtf8(info.path) + " " + std::to_string(info.entries.size()));
    opened_.notify_all();
    opened_.wait(lock, [&] { return open_; });
  }
  std::mutex gate_;
  std::condition_variable opened_;
  bool open_ = false;
  std::vector<std::string> passed_;
};

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 12000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST_F(DriveObjectTest, DirectoryUpdatesRunOneThreadPerFolder) {
  ASSERT_NO_FATAL_FAILURE(StartHandler());
  DWORD error = 0;
  for (const char16_t* folder : {u"E:\\a", u"E:\\a\\x", u"E:\\b"}) {
    ASSERT_EQ(drive_.makeDir(folder, error), LibDriveIf::MakeDirSuccess) << error;
  }
  auto receiver = std::make_shared<GatedReceiver>();
  object_->setEventHandler(receiver);
  const auto* list = reinterpret_cast<const JOVFilerFileListModel*>(0x10);
  const auto* tree = reinterpret_cast<const JOVTreeView*>(0x20);

  // The log is the process's: counts are taken against what it held before.
  const size_t refusedBefore = LogCount("E:\\a already thread started");
  const size_t unlistedBefore = LogCount("E:\\a not listed");
  object_->emitDirectoryUpdate(u"E:\\a", {list}, {tree});
  ASSERT_TRUE(WaitUntil([&] { return receiver->Count("list E:\\a 1") == 1; }));
  // While E:\a is listed, a second request for it is refused; E:\b runs beside it.
  object_->emitDirectoryUpdate(u"E:\\a", {list}, {});
  EXPECT_EQ(LogCount("E:\\a already thread started"), refusedBefore + 1);
  object_->emitDirectoryUpdate(u"E:\\b", {list}, {});
  ASSERT_TRUE(WaitUntil([&] { return receiver->Count("list E:\\b 0") == 1; }));
  EXPECT_EQ(object_->listingThreadCount(), 2u);
  receiver->Open();
  ASSERT_TRUE(WaitUntil([&] { return object_->listingThreadCount() == 0; }));
  EXPECT_EQ(receiver->Count("tree E:\\a 1"), 1u);
  EXPECT_EQ(receiver->Total(), 3u);

  // Once ended, the folder can be listed again; a folder that is gone is sent empty.
  object_->emitDirectoryUpdate(u"E:\\a", {list}, {});
  object_->emitDirectoryUpdate(u"E:\\gone", {list}, {tree});
  ASSERT_TRUE(WaitUntil([&] { return receiver->Total() == 6; }));
  EXPECT_EQ(receiver->Count("list E:\\a 1"), 2u);
  EXPECT_EQ(receiver->Count("list E:\\gone 0"), 1u);
  EXPECT_EQ(receiver->Count("tree E:\\gone 0"), 1u);

  // A folder that cannot be read while another process holds the drive is not emptied in the views.
  {
    divar_testing::FilerProcess utility;
    ASSERT_EQ(utility.Ask("lock E"), "locked=1");
    EXPECT_FALSE(object_->lockCheck());
    object_->emitDirectoryUpdate(u"E:\\a", {list}, {tree});
    ASSERT_TRUE(WaitUntil([&] { return object_->listingThreadCount() == 0 && LogCount("E:\\a not listed") == unlistedBefore + 1; }));
    EXPECT_EQ(receiver->Total(), 6u);
    ASSERT_EQ(utility.Ask("unlock E"), "unlocked=1");
  }

  // After teardown began, nothing starts.
  object_->waitThreads();
  const size_t refused = LogCount("already thread wait started");
  object_->emitDirectoryUpdate(u"E:\\b", {list}, {});
  EXPECT_EQ(LogCount("already thread wait started"), refused + 1);
  EXPECT_EQ(object_->listingThreadCount(), 0u);
  EXPECT_EQ(receiver->Total(), 6u);
}

}  // namespace
