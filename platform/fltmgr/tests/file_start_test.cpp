// A file a filter opens below its instance keeps that start only while it exists: when it closes
// after its volume lost the instance (the close no longer passes the frame), or when its create was
// sent on to another volume (it was never opened), the frame forgets it all the same, so that a later
// file object at the same address is never taken for it.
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

// A file opened below the instance (the volume by default); the file object stays, referenced.
PFILE_OBJECT OpenBelow(PFLT_FILTER filter, std::u16string path = u"\\Device\\ToyDiskR") {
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

// A filter on the toy volume R:, which the first open mounts.
class FltFileStart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::u16string driverName = u"\\Driver\\FileStartFlt";
    UNICODE_STRING uname = jov::MakeUnicodeString(driverName);
    ASSERT_EQ(IoCreateDriver(&uname, DriverInit), STATUS_SUCCESS);
    driver_ = jov::kernel::FindDriver(driverName);
    const FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION, 0, nullptr, nullptr, nullptr, NoteInstance};
    ASSERT_EQ(FltRegisterFilter(driver_, &registration, &filter_), STATUS_SUCCESS);
    ASSERT_EQ(FltStartFiltering(filter_), STATUS_SUCCESS);
    HANDLE root = nullptr;
    std::u16string path = u"\\??\\R:\\";
    UNICODE_STRING name = jov::MakeUnicodeString(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(ZwCreateFile(&root, GENERIC_READ, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           FILE_OPEN, 0, nullptr, 0),
              STATUS_SUCCESS);
    ZwClose(root);
    ASSERT_NE(g_instance, nullptr);
  }
  void TearDown() override {
    if (filter_) FltUnregisterFilter(filter_);
    if (driver_) jov::kernel::UnloadDriver(driver_);
  }

  jov::testing::TempMachine machine_;
  ToyFileSystem toy_;
  ToyDisk disk_{u"ToyDiskR", u'R'};
  PDRIVER_OBJECT driver_ = nullptr;
  PFLT_FILTER filter_ = nullptr;
};

TEST_F(FltFileStart, AFileOpenedBelowTheInstanceIsForgottenWhenItGoesAfterTheInstance) {
  PFILE_OBJECT kept = OpenBelow(filter_);
  ASSERT_NE(kept, nullptr);
  EXPECT_GE(jov::fltmgr::StartAltitudeOf(kept), 0);
  // The filter goes first, the file after it.
  FltUnregisterFilter(filter_);
  filter_ = nullptr;
  ObDereferenceObject(kept);
  EXPECT_LT(jov::fltmgr::StartAltitudeOf(kept), 0);
}

// An open below the instance after the medium changed: the file system sends its create to the new
// volume (a reparse), and the file object of that first create, never opened, goes at once. Its start
// goes with it: a later file object at its address (the next open of any program) must pass the filter.
TEST_F(FltFileStart, ACreateSentToTheNewVolumeLeavesNoStartBehind) {
  disk_.Exchange();
  PFILE_OBJECT opened = OpenBelow(filter_, u"\\??\\R:\\medium");
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(toy_.stats().reparses, 1);
  PFILE_OBJECT discarded = toy_.stats().reparsed;
  ASSERT_NE(discarded, opened);
  EXPECT_LT(jov::fltmgr::StartAltitudeOf(discarded), 0);
  ObDereferenceObject(opened);
}

}  // namespace
