// ZwLoadDriver over the table of driver entries: a registered entry runs once, a second load finds it
// loaded, an unknown service is not found, a client may not load drivers.
#include <gtest/gtest.h>

#include <atomic>

#include "base/text.h"
#include "kernel/kernel.h"

namespace {

std::atomic<int> g_entries{0};
std::atomic<int> g_failingEntries{0};
std::u16string g_registryPath;

NTSTATUS StandInEntry(PDRIVER_OBJECT, PUNICODE_STRING registryPath) {
  ++g_entries;
  g_registryPath = jov::View(*registryPath);
  return STATUS_SUCCESS;
}

NTSTATUS FailingEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
  ++g_failingEntries;
  return STATUS_INSUFFICIENT_RESOURCES;
}

// The way a driver library fills the table.
jov::kernel::DriverEntryRegistrar g_registrar(u"jovudfsr", StandInEntry, jov::kernel::DriverKind::FileSystem);

NTSTATUS Load(std::u16string service) {
  std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
  UNICODE_STRING name = jov::MakeUnicodeString(path);
  return ZwLoadDriver(&name);
}

TEST(DriverLoadTest, TheTableRunsAnEntryOnceByItsServiceKey) {
  jov::kernel::RegisterDriverEntry(u"failing", FailingEntry, jov::kernel::DriverKind::Driver);
  struct Case {
    std::u16string service;
    NTSTATUS status;
    int entries;  // runs of the jovudfsr entry so far
    int failing;  // runs of the failing entry so far
  };
  const Case cases[] = {
      {u"jovudfsr", STATUS_SUCCESS, 1, 0},
      {u"jovudfsr", STATUS_IMAGE_ALREADY_LOADED, 1, 0},
      {u"JovUdfsR", STATUS_IMAGE_ALREADY_LOADED, 1, 0},
      {u"nosuchdriver", STATUS_OBJECT_NAME_NOT_FOUND, 1, 0},
      {u"jovudfsr\\Parameters", STATUS_OBJECT_NAME_NOT_FOUND, 1, 0},
      {u"", STATUS_OBJECT_NAME_NOT_FOUND, 1, 0},
      // An entry that fails leaves nothing loaded: the next load runs it again.
      {u"failing", STATUS_INSUFFICIENT_RESOURCES, 1, 1},
      {u"failing", STATUS_INSUFFICIENT_RESOURCES, 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.service), c.status) << jov::Utf16ToUtf8(c.service);
    EXPECT_EQ(g_entries, c.entries) << jov::Utf16ToUtf8(c.service);
    EXPECT_EQ(g_failingEntries, c.failing) << jov::Utf16ToUtf8(c.service);
  }
  EXPECT_EQ(g_registryPath, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovudfsr");
  PDRIVER_OBJECT driver = jov::kernel::FindDriver(u"\\FileSystem\\jovudfsr");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(jov::kernel::FindDriver(u"\\Driver\\failing"), nullptr);
  EXPECT_EQ(ZwLoadDriver(nullptr), STATUS_INVALID_PARAMETER);

  // A client cannot load a driver, loaded or not.
  jov::kernel::UnloadDriver(driver);
  {
    jov::kernel::CallerProcess client({.ProcessId = 4242, .ImagePath = u"C:\\jov\\JOVUtility.exe"});
    EXPECT_EQ(Load(u"jovudfsr"), STATUS_PRIVILEGE_NOT_HELD);
  }
  EXPECT_EQ(g_entries, 1);
  EXPECT_EQ(Load(u"jovudfsr"), STATUS_SUCCESS);
  EXPECT_EQ(g_entries, 2);
  jov::kernel::UnloadDriver(jov::kernel::FindDriver(u"\\FileSystem\\jovudfsr"));
  jov::kernel::UnregisterDriverEntry(u"failing");
  EXPECT_EQ(Load(u"failing"), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
