// The driver's entry, its frame and its name routines in an in-process machine: the real DriverEntry
// registered with the I/O manager, a cartridge drive behind E:, opens through ZwCreateFile.
#include <gmock/gmock.h>

#include "dispatch/dispatch.h"
#include "support/driver_pool.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins_mount.h"

namespace {


class DriverEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UNICODE_STRING name = jov::MakeUnicodeString(u"\\FileSystem\\jovudfsr");
    ASSERT_EQ(IoCreateDriver(&name, DriverEntry), STATUS_SUCCESS);
    driver_ = jov::kernel::FindDriver(u"\\FileSystem\\jovudfsr");
    ASSERT_NE(driver_, nullptr);
  }
  void TearDown() override {
    if (driver_) jov::kernel::UnloadDriver(driver_);
  }
  PDRIVER_OBJECT driver_ = nullptr;
};

TEST_F(DriverEntryTest, InstallsTheEntriesAndTheControlDevice) {
  EXPECT_NE(YmfsData.DiskFileSystemDeviceObject, nullptr);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_CREATE], YmfsFsdCreate);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_READ], YmfsFsdRead);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL], YmfsFsdFileSystemControl);
  EXPECT_EQ(driver_->FastIoDispatch, &YmfsFastIoDispatch);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_SET_INFORMATION], YmfsFsdSetInformation);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_LOCK_CONTROL], YmfsFsdLockControl);
  EXPECT_EQ(YmfsFastIoDispatch.FastIoCheckIfPossible, YmfsFastIoCheckIfPossible);
  EXPECT_EQ(YmfsFastIoDispatch.FastIoUnlockAllByKey, YmfsFastUnlockAllByKey);
  EXPECT_EQ(YmfsData.AccessPolicy, 1u);
}

// A driver whose access policy forbids writing installs none of the write side: no write, set
// information or flush entry and no fast write; the I/O manager refuses those requests itself.
TEST(RequestEntries, AReadOnlyPolicyInstallsNoWriteSide) {
  const ULONG policy = YmfsData.AccessPolicy;
  for (const ULONG accessPolicy : {0u, 1u}) {
    SCOPED_TRACE(accessPolicy);
    DRIVER_OBJECT driver{};
    YmfsData.AccessPolicy = accessPolicy;
    YmfsInstallRequestEntries(&driver);
    const bool writable = accessPolicy != 0;
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_WRITE] != nullptr, writable);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_SET_INFORMATION] != nullptr, writable);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_FLUSH_BUFFERS] != nullptr, writable);
    EXPECT_EQ(YmfsFastIoDispatch.FastIoWrite != nullptr, writable);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_READ], YmfsFsdRead);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_QUERY_INFORMATION], YmfsFsdQueryInformation);
  }
  YmfsData.AccessPolicy = policy;
}

TEST_F(DriverEntryTest, UnloadLeavesNoPoolOfTheDriver) {
  jov::kernel::UnloadDriver(driver_);
  driver_ = nullptr;
  for (const auto& usage : jov::PoolUsage("Mq")) {
    ADD_FAILURE() << jov::PoolTagText(usage.tag) << " " << usage.blocks;
  }
}

TEST(PoolCopy, EmptyAndShortStrings) {
  UNICODE_STRING empty{}, copy{};
  EXPECT_TRUE(RwkfsrUnicodeAlloccateAndCopy(&copy, &empty, jov::PoolTag("MqFB")));
  EXPECT_EQ(copy.Buffer, nullptr);
  EXPECT_EQ(copy.Length, 0);
  UNICODE_STRING two = jov::MakeUnicodeString(u"ab");
  ASSERT_TRUE(RwkfsrUnicodeAlloccateAndCopy(&copy, &two, jov::PoolTag("MqFB")));
  EXPECT_EQ(copy.Length, 4);
  EXPECT_EQ(copy.MaximumLength, 6);
  EXPECT_EQ(copy.Buffer[2], 0);
  MyFreePool(copy.Buffer);
}

struct NameCase {
  std::u16string name;
  bool inRoot;
  ULONG result;
};

TEST(FileNameAvailable, Table) {
  FCB root{};
  root.Header.NodeTypeCode = YMFS_NTC_ROOT_DCB;
  FCB sub{};
  sub.Header.NodeTypeCode = YMFS_NTC_DCB;
  const std::u16string hi(1, char16_t(0xD800)), lo(1, char16_t(0xDC00));
  const NameCase cases[] = {
      {std::u16string(127, u'a'), false, 0},    {std::u16string(128, u'a'), false, 1},
      {u"system volume information", true, 3},  {u"System Volume Information", false, 0},
      {u"x" + hi, false, 3},                    {u"x" + lo + u"y", false, 3},
      {u"x" + hi + lo, false, 0},
  };
  for (const auto& c : cases) {
    std::u16string text = c.name;
    UNICODE_STRING name = jov::MakeUnicodeString(text);
    EXPECT_EQ(YmfsIsFileNameAvailable(nullptr, &name, c.inRoot ? &root : &sub, FALSE, 0), c.result)
        << jov::Utf16ToUtf8(c.name);
  }
}

TEST(FullNames, DirectoryKeepsItsPathAndAFileBelowItIsBuilt) {
  FCB root{}, dir{}, deep{}, file{};
  root.Header.NodeTypeCode = YMFS_NTC_ROOT_DCB;
  dir.Header.NodeTypeCode = deep.Header.NodeTypeCode = YMFS_NTC_DCB;
  file.Header.NodeTypeCode = YMFS_NTC_FCB;
  std::u16string names[] = {u"\\", u"a", u"b", u"f.txt"};
  FCB* nodes[] = {&root, &dir, &deep, &file};
  for (int i = 0; i < 4; ++i) nodes[i]->ExactCaseLongName = jov::MakeUnicodeString(names[i]);
  dir.ParentDcb = &root;
  deep.ParentDcb = &dir;
  file.ParentDcb = &deep;
  YmfsSetFullFileNameInFcb(nullptr, &dir);
  YmfsSetFullFileNameInFcb(nullptr, &deep);
  YmfsSetFullFileNameInFcb(nullptr, &file);
  EXPECT_EQ(std::u16string(deep.FullFileName.Buffer, deep.FullFileName.Length / 2), u"\\a\\b");
  EXPECT_EQ(file.FullFileName.Buffer, nullptr);
  UNICODE_STRING full{};
  ASSERT_EQ(YmfsGetFullPathNameInFcb(&file, &full), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(full.Buffer, full.Length / 2), u"\\a\\b\\f.txt");
  MyFreePool(full.Buffer);
  MyFreePool(dir.FullFileName.Buffer);
  MyFreePool(deep.FullFileName.Buffer);
}

// A path past the 16-bit counted-string limit is refused, not wrapped.
TEST(FullNames, TooLongPathIsRefused) {
  FCB root{}, dir{}, file{};
  root.Header.NodeTypeCode = YMFS_NTC_ROOT_DCB;
  dir.Header.NodeTypeCode = YMFS_NTC_DCB;
  file.Header.NodeTypeCode = YMFS_NTC_FCB;
  std::u16string longPath(32766, u'p'), name = u"f";
  dir.FullFileName = UNICODE_STRING{static_cast<USHORT>(longPath.size() * 2), static_cast<USHORT>(longPath.size() * 2),
                                    longPath.data()};
  file.ParentDcb = &dir;
  dir.ParentDcb = &root;
  file.ExactCaseLongName = jov::MakeUnicodeString(name);
  UNICODE_STRING full{};
  EXPECT_EQ(YmfsGetFullPathNameInFcb(&file, &full), STATUS_NAME_TOO_LONG);
  EXPECT_EQ(full.Buffer, nullptr);
}

}  // namespace
