// The clean-up of volumes whose medium is gone: dead volumes on the driver's queue are dismounted, a
// live one stays, and nothing is collected when the global resource or a volume's resource cannot be
// had (another thread holds it).
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "mount/mount_checks.h"
#include "testing/stand_ins.h"
#include "testing/lifecycle_fixture.h"

namespace {

using jov::rwkudfsr::testing::LifecycleTest;

// Another thread holding a resource exclusively until the holder goes.
class Holder {
 public:
  explicit Holder(PERESOURCE resource) : resource_(resource) {
    std::promise<void> held;
    auto heldNow = held.get_future();
    thread_ = std::thread([this, &held] {
      ExAcquireResourceExclusiveLite(resource_, TRUE);
      held.set_value();
      release_.get_future().wait();
      ExReleaseResourceLite(resource_);
    });
    heldNow.wait();
  }
  ~Holder() {
    release_.set_value();
    thread_.join();
  }

 private:
  PERESOURCE resource_;
  std::promise<void> release_;
  std::thread thread_;
};

class HousekeepingTest : public LifecycleTest {
 protected:
  struct Volume {
    DEVICE_OBJECT real{};
    VPB vpb{};
    PDEVICE_OBJECT device = nullptr;
    PVCB vcb = nullptr;
  };
  void SetUp() override {
    LifecycleTest::SetUp();
    for (auto& volume : extra_) {
      volume = std::make_unique<Volume>();
      volume->real.Vpb = &volume->vpb;
      volume->vpb.Type = IO_TYPE_VPB;
      volume->vpb.RealDevice = &volume->real;
      ASSERT_EQ(IoCreateDevice(driver_, sizeof(VOLUME_DEVICE_OBJECT_EXTENSION), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0,
                               FALSE, &volume->device),
                STATUS_SUCCESS);
      volume->vpb.DeviceObject = volume->device;
      volume->vpb.Flags = VPB_MOUNTED;
      volume->vcb = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(volume->device->DeviceExtension)->Vcb;
      YmfsInitializeVcb(&context_, volume->vcb, target_, &volume->vpb, 1 << 20);
    }
    // On the driver's queue as the mount leaves them.
    for (PVCB vcb : {vcb_, extra_[0]->vcb, extra_[1]->vcb}) {
      InsertTailList(&YmfsData.VcbQueue, &vcb->VcbLinks);
      ++YmfsData.VcbQueueCount;
    }
  }
  void TearDown() override {
    for (auto& volume : extra_) {
      if (!Queued(volume->vcb)) continue;  // dismounted: the VCB and its device are gone
      YmfsDeleteVcb(&context_, volume->vcb);
      IoDeleteDevice(volume->device);
    }
    LifecycleTest::TearDown();
  }
  static bool Queued(PVCB vcb) {
    for (PLIST_ENTRY link = YmfsData.VcbQueue.Flink; link != &YmfsData.VcbQueue; link = link->Flink) {
      if (CONTAINING_RECORD(link, VCB, VcbLinks) == vcb) return true;
    }
    return false;
  }
  std::vector<bool> QueuedVolumes() const {
    return {Queued(vcb_), Queued(extra_[0]->vcb), Queued(extra_[1]->vcb)};
  }

  std::unique_ptr<Volume> extra_[2];
};

TEST_F(HousekeepingTest, DeadVolumesGoTheLiveOneStays) {
  extra_[0]->vcb->VcbCondition = VcbMediumChanged;
  extra_[1]->vcb->VcbCondition = VcbInvalid;
  ASSERT_EQ(QueuedVolumes(), (std::vector<bool>{true, true, true}));
  RwkfsrGcExistingVCB(&context_);
  EXPECT_EQ(QueuedVolumes(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(YmfsData.VcbQueueCount, 1u);
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&vcb_->VcbResource));
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&YmfsData.GlobalResource));
}

TEST_F(HousekeepingTest, NothingIsCollectedWithoutTheResources) {
  extra_[0]->vcb->VcbCondition = VcbInvalid;
  extra_[1]->vcb->VcbCondition = VcbInvalid;
  context_.IrpContextFlags &= ~IRP_CONTEXT_FLAG_WAIT;
  {
    Holder global(&YmfsData.GlobalResource);
    RwkfsrGcExistingVCB(&context_);
    EXPECT_EQ(QueuedVolumes(), (std::vector<bool>{true, true, true}));
  }
  {
    Holder inUse(&extra_[0]->vcb->VcbResource);  // a dead volume still in use is left for later
    RwkfsrGcExistingVCB(&context_);
    EXPECT_EQ(QueuedVolumes(), (std::vector<bool>{true, true, false}));
  }
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&YmfsData.GlobalResource));
}

}  // namespace
