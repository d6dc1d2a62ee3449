// The system's shutdown: devices registered for the notification, newest first, then the registered
// file systems, each get one IRP_MJ_SHUTDOWN; an unregistered or deleted device gets none.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/text.h"
#include "kernel/kernel.h"

namespace {

std::mutex g_mutex;
std::vector<PDEVICE_OBJECT> g_told;

NTSTATUS RecordShutdown(PDEVICE_OBJECT device, PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_SHUTDOWN) {
    std::lock_guard lock(g_mutex);
    g_told.push_back(device);
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS ShutdownDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_SHUTDOWN] = RecordShutdown;
  return STATUS_SUCCESS;
}

TEST(ShutdownTest, NotifiedDevicesThenFileSystems) {
  std::u16string driverName = u"\\Driver\\ShutdownTest";
  UNICODE_STRING name = jov::MakeUnicodeString(driverName);
  ASSERT_EQ(IoCreateDriver(&name, ShutdownDriverEntry), STATUS_SUCCESS);
  PDRIVER_OBJECT driver = jov::kernel::FindDriver(driverName);
  PDEVICE_OBJECT first = nullptr, second = nullptr, gone = nullptr, quiet = nullptr, fs = nullptr;
  for (PDEVICE_OBJECT* d : {&first, &second, &gone, &quiet}) {
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, d), STATUS_SUCCESS);
  }
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &fs), STATUS_SUCCESS);
  IoRegisterFileSystem(fs);
  EXPECT_EQ(IoRegisterShutdownNotification(first), STATUS_SUCCESS);
  EXPECT_EQ(IoRegisterShutdownNotification(second), STATUS_SUCCESS);
  EXPECT_EQ(IoRegisterShutdownNotification(second), STATUS_SUCCESS) << "once only";
  EXPECT_EQ(IoRegisterShutdownNotification(gone), STATUS_SUCCESS);
  EXPECT_EQ(IoRegisterShutdownNotification(quiet), STATUS_SUCCESS);
  IoUnregisterShutdownNotification(quiet);
  IoDeleteDevice(gone);

  jov::kernel::ShutdownSystem();
  {
    std::lock_guard lock(g_mutex);
    EXPECT_EQ(g_told, (std::vector<PDEVICE_OBJECT>{second, first, fs}));
    g_told.clear();
  }
  jov::kernel::UnloadDriver(driver);
  jov::kernel::ShutdownSystem();
  std::lock_guard lock(g_mutex);
  EXPECT_TRUE(g_told.empty()) << "an unloaded driver's devices are forgotten";
}

}  // namespace
