// The volume cleaner on a mounted formatted cartridge, its clock in the test's hand: the one-second timer,
// its DPC and the work item that flushes and closes an idle dirty volume.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "base/time.h"
#include "testing/write_road_fixture.h"

namespace {

constexpr int64_t kSecond = jov::kTicksPerSecond;

class VolumeCleanerTest : public WriteRoadFixture {
 protected:
  void SetUp() override {
    WriteRoadFixture::SetUp();
    vcb_ = MountFormatted();
    ASSERT_NE(vcb_, nullptr);
    ASSERT_EQ(vcb_->ClnVolIvalSec, 5u);
    // From here the cleaner's timer runs on the test's clock; a run started on the real one is over.
    clock_.emplace(jov::Clock::SystemTime());
    jov::KernelClockChanged();
    KeFlushQueuedDpcs();
    jov::FlushWorkQueue(CriticalWorkQueue);
  }
  void TearDown() override {
    if (vcb_ = MountedVcb(); vcb_) {
      KeCancelTimer(&vcb_->CleanerTimer);
      KeRemoveQueueDpc(&vcb_->CleanerDpc);
    }
    KeFlushQueuedDpcs();
    jov::FlushWorkQueue(CriticalWorkQueue);
    clock_.reset();
    WriteRoadFixture::TearDown();
  }

  // One second passes: the cleaner's timer fires, its DPC queues the work item, and the work is done.
  // The VCB is held until the timer was seen, so the run cannot set the timer again before that.
  void Tick() {
    ExAcquireResourceExclusiveLite(&vcb_->VcbResource, TRUE);
    clock_->Advance(kSecond);
    jov::KernelClockChanged();
    KeWaitForSingleObject(&vcb_->CleanerTimer, Executive, KernelMode, FALSE, nullptr);
    KeFlushQueuedDpcs();
    ExReleaseResourceLite(&vcb_->VcbResource);
    jov::FlushWorkQueue(CriticalWorkQueue);
  }
  bool ReadInserted() { return std::atomic_ref<BOOLEAN>(vcb_->CleanerTimer.Inserted).load(); }
  // The cleaner flushed and closed the volume's metadata: the volume is clean again.
  bool Closed() const { return !(vcb_->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN)); }
  // Writes the unit received since the journal was last cleared.
  size_t Writes() const {
    size_t writes = 0;
    for (const auto& entry : Journal()) writes += entry.opcode() == 0x2A || entry.opcode() == 0xAA;
    return writes;
  }

  std::optional<jov::ManualClock> clock_;
  PVCB vcb_ = nullptr;
};

// A change left idle is flushed and closed between 5 and 6 seconds after the cleanup that made it; a
// handle open for writing postpones the clean for as long as it is open, and its cleanup starts a new
// period.
TEST_F(VolumeCleanerTest, CleanedFiveToSixSecondsAfterTheChangePostponedByAWriter) {
  HANDLE writer = nullptr;
  ASSERT_EQ(Create(u"\\w.bin", &writer, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  HANDLE dir = nullptr;
  ASSERT_EQ(Create(u"\\d", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(dir);
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  EXPECT_TRUE(vcb_->CleanerArmed);
  for (int second = 1; second <= 10; ++second) Tick();
  EXPECT_FALSE(Closed()) << "a writer is open";

  Close(writer);
  for (int second = 1; second <= 5; ++second) {
    Tick();
    EXPECT_FALSE(Closed()) << second;
  }
  drive_->ClearJournal();
  Tick();
  EXPECT_TRUE(Closed());
  EXPECT_GT(Writes(), 0u) << "the metadata reached the disc";
  EXPECT_FALSE(vcb_->CleanerArmed);
  EXPECT_EQ(vcb_->FsFlushPolicy, 0u) << "the flush kind is back";

  // The cleaner keeps ticking on a clean volume and writes nothing more.
  drive_->ClearJournal();
  for (int second = 1; second <= 7; ++second) Tick();
  EXPECT_EQ(Writes(), 0u);
}

// The eject button pressed while a file is open for writing: the press waits in the unit, and the close
// that starts the dirty period reads it; the cleaner keeps it, cleans the volume at its next run and
// ejects the cartridge.
TEST_F(VolumeCleanerTest, APressReadWhenTheDirtyPeriodBeginsEjectsAtTheNextRun) {
  HANDLE writer = nullptr;
  ASSERT_EQ(Create(u"\\w.bin", &writer, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  HANDLE dir = nullptr;
  ASSERT_EQ(Create(u"\\d", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(dir);
  ASSERT_FALSE(drive_->EjectCartridge()) << "the open file keeps the cartridge";
  Tick();
  ASSERT_TRUE(drive_->cartridge().has_value());
  Close(writer);
  ASSERT_TRUE(vcb_->CleanerArmed);
  Tick();
  EXPECT_FALSE(drive_->cartridge().has_value()) << "the press was lost";
}

// The eject button pressed while something else kept the unit locked (a mount on its way), and the lock
// gone before anyone read the press: the unit waits for the host, and the clean volume's cleaner ejects.
TEST_F(VolumeCleanerTest, APressTheUnitHeldWhileLockedEjectsACleanVolume) {
  ASSERT_EQ(vcb_->PreventEjectionCount, 0u);
  const uint8_t prevent[12] = {0x1E, 0, 0, 0, 1};
  const uint8_t allow[12] = {0x1E};
  ASSERT_TRUE(drive_->Execute({prevent}).Good());
  ASSERT_FALSE(drive_->EjectCartridge()) << "the lock keeps the cartridge";
  ASSERT_TRUE(drive_->Execute({allow}).Good());
  ASSERT_TRUE(drive_->cartridge().has_value());
  // The mount armed the cleaner on the real clock: arm it on the test's, as its next run would.
  LARGE_INTEGER due;
  due.QuadPart = -kSecond;
  KeSetTimer(&vcb_->CleanerTimer, due, &vcb_->CleanerDpc);
  Tick();
  EXPECT_FALSE(drive_->cartridge().has_value()) << "the press was lost";
}

// A volume in privileged mode is never cleaned: its changes wait for the writer.
TEST_F(VolumeCleanerTest, PrivilegedModeIsNotCleaned) {
  HANDLE dir = nullptr;
  ASSERT_EQ(Create(u"\\d", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(dir);
  ASSERT_TRUE(vcb_->CleanerArmed);
  vcb_->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  for (int second = 1; second <= 8; ++second) Tick();
  EXPECT_FALSE(Closed());
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  vcb_->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
}

// A cleaner run that cannot get its work item is tried again at the next tick.
TEST_F(VolumeCleanerTest, ALostWorkItemIsRetriedAtTheNextTick) {
  HANDLE dir = nullptr;
  ASSERT_EQ(Create(u"\\d", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(dir);
  // The DPC that finds no work item sets the timer again at once: each second is seen by the refusal.
  jov::PoolFailAllocation(jov::PoolTag("MqVC"), 1, 8);
  for (ULONG second = 1; second <= 8; ++second) {
    clock_->Advance(kSecond);
    jov::KernelClockChanged();
    // Refused, and the timer set again for the next second.
    while (jov::PoolInjectedFailures() < second || !ReadInserted()) std::this_thread::yield();
  }
  jov::PoolClearFailures();
  EXPECT_FALSE(Closed());
  Tick();
  Tick();
  EXPECT_TRUE(Closed());
}

}  // namespace
