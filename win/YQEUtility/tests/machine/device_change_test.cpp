// Drive units taken off the running machine and put back: the desktop's device-change messages reach
// the frame's handler, and the drive table and the operation log follow every removal and arrival.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "utility_machine.h"
#include "win32/desktop.h"

namespace utility_test {
namespace {

class DeviceChanges : public UtilityMachine {};

TEST_F(DeviceChanges, TheTableFollowsUnitsLeavingAndComing) {
  BootUnits({{"unit0", kVmtK310F, "1110001", "f0"}, {"unit1", kVmtK12U, "2220002", ""}});
  DriveManager& manager = ScannedManager();
  ASSERT_EQ(m_listener.last().size(), 2u);

  // The frame's WM_DEVICECHANGE, as the desktop delivers it.
  jov::win32::SetDriveWatchInterval(std::chrono::milliseconds(50));
  const uint64_t sink = jov::win32::AddDeviceChangeSink([&](const jov::win32::NotifyMessage& message) {
    DEV_BROADCAST_VOLUME volume = message.volume;
    manager.onDeviceChange(UINT(message.wParam), reinterpret_cast<DWORD_PTR>(&volume));
  });
  struct Removal {
    uint64_t id;
    ~Removal() { jov::win32::RemoveDeviceChangeSink(id); }
  } removal{sink};

  utillib_test::LogTail log;
  size_t tables = m_listener.count();
  ASSERT_EQ(machineKernel_->RemoveUnit("unit1", false), STATUS_SUCCESS);
  ASSERT_TRUE(m_listener.waitFor(++tables));
  EXPECT_EQ(m_listener.last().count(u'F'), 0u);
  EXPECT_FALSE(manager.m_driveOperators.find(u'F'));
  EXPECT_TRUE(eventually([&] { return log.contains("] F: Disconnecting the drive finished."); }));
  EXPECT_TRUE(log.contains("DRIVE[F] DEL"));

  std::string error;
  ASSERT_EQ(machineKernel_->AddUnit("unit1", &error), STATUS_SUCCESS) << error;
  ASSERT_TRUE(m_listener.waitFor(++tables));
  ASSERT_EQ(m_listener.last().count(u'F'), 1u);
  EXPECT_EQ(m_listener.last().at(u'F').getSerialNumber(), "2220002");
  EXPECT_TRUE(log.contains("] F: Connecting the drive finished. Model name: VMT-K12U Serial No.: 2220002 "));
  EXPECT_TRUE(log.contains("DRIVE[F] ADD"));
  EXPECT_EQ(m_listener.last().count(u'E'), 1u) << "the other drive stays";
}

// The desktop delivers on a thread of its own; removing the last sink ends that thread before the
// removal returns (its thread-local records freed), so a program that removed its sinks exits with no
// thread of the watch left.
TEST_F(DeviceChanges, RemovingTheLastSinkEndsTheWatchsThread) {
  BootUnits({{"unit0", kVmtK310F, "1110001", "f0"}, {"unit1", kVmtK12U, "2220002", ""}});
  static std::atomic<bool> threadEnded{false};
  struct ThreadRecord {
    ~ThreadRecord() {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      threadEnded = true;
    }
  };
  jov::win32::SetDriveWatchInterval(std::chrono::milliseconds(50));
  std::promise<void> delivered;
  std::atomic<bool> once{false};
  const uint64_t sink = jov::win32::AddDeviceChangeSink([&](const jov::win32::NotifyMessage&) {
    thread_local ThreadRecord record;
    static_cast<void>(&record);
    if (!once.exchange(true)) delivered.set_value();
  });
  ASSERT_EQ(machineKernel_->RemoveUnit("unit1", false), STATUS_SUCCESS);
  ASSERT_EQ(delivered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  jov::win32::RemoveDeviceChangeSink(sink);
  EXPECT_TRUE(threadEnded);
}

// The handler's own filters: only volume arrivals and removals without flags count, letter by letter.
TEST_F(DeviceChanges, OnlyPlainVolumeMessagesCount) {
  Boot();
  DriveManager& manager = ScannedManager();
  utillib_test::LogTail log;
  DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, (1u << 4) | (1u << 6), 0};
  EXPECT_TRUE(manager.onDeviceChange(0x0007, reinterpret_cast<DWORD_PTR>(&volume)));  // DBT_DEVNODES_CHANGED
  volume.dbcv_flags = 1;                                                             // a medium's change
  EXPECT_TRUE(manager.onDeviceChange(UINT(DBT_DEVICEARRIVAL), reinterpret_cast<DWORD_PTR>(&volume)));
  DEV_BROADCAST_HDR port{sizeof(DEV_BROADCAST_HDR), 3, 0};  // a port, no volume
  EXPECT_TRUE(manager.onDeviceChange(UINT(DBT_DEVICEARRIVAL), reinterpret_cast<DWORD_PTR>(&port)));
  EXPECT_FALSE(log.contains("DRIVE["));
  volume.dbcv_flags = 0;
  EXPECT_TRUE(manager.onDeviceChange(UINT(DBT_DEVICEARRIVAL), reinterpret_cast<DWORD_PTR>(&volume)));
  const std::string text = log.text();
  EXPECT_LT(text.find("DRIVE[E] ADD"), text.find("DRIVE[G] ADD"));
  EXPECT_TRUE(manager.m_driveOperators.find(u'G')) << "an operator for the letter, although no drive answers";
  SettleRefresh();
  EXPECT_EQ(m_listener.last().count(u'G'), 0u);
}

}  // namespace
}  // namespace utility_test
