// A file a filter opens below its instance keeps that start only while it exists: when it closes
// after its volume lost the instance (the close no longer passes the frame), the frame forgets it all
// the same, so that a later file object at the same address is never taken for it.
#include <gtest/gtest.h>

#include "../src/flt_internal.h"
#include "fltmgr/fltkernel.h"
#include "kernel/kernel.h"
#include "testsupport/temp_machine.h"
#include "base/text.h"
#include "toy_fs.h"

namespace {

using jov::kernel::testing::ToyDisk;
using jov::kernel::testing::ToyFileSystem;

PFLT_INSTANCE g_instance = nullptr;

NTSTATUS NoteInstance(PCFLT_RELATED_OBJECTS objects, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE) {
  g_instance = objects->Instance;
  return STATUS_SUCCESS;
}

// The volume opened below the instance; the file object stays, referenced.
PFILE_OBJECT OpenBelow(PFLT_FILTER filter) {
  std::u16string path = u"\\Device\\ToyDiskR";
  UNICODE_STRING name = jov::MakeUnicodeString(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK iosb{};
  HANDLE handle = nullptr;
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(FltCreateFileEx(filter, g_instance, &handle, &file, GENERIC_READ, &attributes, &iosb, nullptr, 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, nullptr, 0, IO_IGNORE_SHARE_ACCESS_CHECK),
            STATUS_SUCCESS);
  if (handle) FltClose(handle);
  return file;
}

NTSTATUS DriverInit(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

TEST(FltFileStart, AFileOpenedBelowTheInstanceIsForgottenWhenItGoesAfterTheInstance) {
  jov::testing::TempMachine machine;
  ToyFileSystem toy;
  ToyDisk disk{u"ToyDiskR", u'R'};
  std::u16string driverName = u"\\Driver\\FileStartFlt";
  UNICODE_STRING uname = jov::MakeUnicodeString(driverName);
  ASSERT_EQ(IoCreateDriver(&uname, DriverInit), STATUS_SUCCESS);
  PDRIVER_OBJECT driver = jov::kernel::FindDriver(driverName);
  const FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION, 0, nullptr, nullptr, nullptr, NoteInstance};
  PFLT_FILTER filter = nullptr;
  ASSERT_EQ(FltRegisterFilter(driver, &registration, &filter), STATUS_SUCCESS);
  ASSERT_EQ(FltStartFiltering(filter), STATUS_SUCCESS);
  // The first open mounts the volume and sets the instance up.
  HANDLE root = nullptr;
  std::u16string path = u"\\??\\R:\\";
  UNICODE_STRING name = jov::MakeUnicodeString(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(ZwCreateFile(&root, GENERIC_READ, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                         0, nullptr, 0),
            STATUS_SUCCESS);
  ZwClose(root);
  ASSERT_NE(g_instance, nullptr);
  PFILE_OBJECT kept = OpenBelow(filter);
  ASSERT_NE(kept, nullptr);
  EXPECT_GE(jov::fltmgr::StartAltitudeOf(kept), 0);
  // The filter goes first, the file after it.
  FltUnregisterFilter(filter);
  ObDereferenceObject(kept);
  EXPECT_LT(jov::fltmgr::StartAltitudeOf(kept), 0);
  jov::kernel::UnloadDriver(driver);
}

}  // namespace
