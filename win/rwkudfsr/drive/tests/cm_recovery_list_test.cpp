// The recovery-required list and the back-track state over the real road: a volume's FCB tree whose
// VCB names a storage device over an emulated unit, so that the records the routines change are
// written to the cartridge memory and read back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drive/cartridge_memory.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/drive_fixture.h"
#include "testing/fcb_tree_fixture.h"

namespace {

using jov::rwkudfsr::testing::FcbTree;

class RecoveryListTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    MakeDrive(12, 0xF2);
    vcb = tree.Vcb();
    vcb->TargetDeviceObject = target_;
    vcb->DriveType = 12;
    vcb->MaxCMRWRetry = 3;
    vcb->FileUniqueID = 1000;
    context = tree.Context();
    // A formatted cartridge memory, as the mount finds it.
    UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
    ASSERT_EQ(RwkfsrInitializeCMScsiParamForCMData(&context, vcb, record, sizeof(record), TRUE, FALSE, nullptr, 0),
              STATUS_SUCCESS);
    ASSERT_EQ(RwkfsrWriteAttributeForCM(&context, vcb, record, sizeof(record), TRUE), STATUS_SUCCESS);
  }
  void TearDown() override {
    for (PWSTR name : names) delete[] name;
    DriveFixture::TearDown();
  }

  // A file below the root, or, with a name, the file `name` in the directory "\\dir" (its path made
  // from the names of the file and its directory).
  PFCB File(ULONG64 uniqueId, const std::u16string& name = u"") {
    if (name.empty()) return tree.File(tree.Root(), uniqueId);
    PDCB dir = tree.Dir(tree.Root(), uniqueId + 0x1000);
    dir->FullFileName = Name(u"\\dir");
    PFCB fcb = tree.File(dir, uniqueId);
    fcb->ExactCaseLongName = Name(name);
    return fcb;
  }
  UNICODE_STRING Name(const std::u16string& text) {
    names.push_back(new WCHAR[text.size()]);
    std::copy(text.begin(), text.end(), names.back());
    return UNICODE_STRING{USHORT(text.size() * 2), USHORT(text.size() * 2), names.back()};
  }
  // The caller's pattern: read the record, change the list, write it back.
  NTSTATUS Change(bool add, PFCB fcb) {
    UCHAR record[YMFS_CM_IMAGE_SIZE];
    NTSTATUS status = RwkfsrReadAttributeForCM(&context, vcb, record, sizeof(record), FALSE, TRUE);
    if (!NT_SUCCESS(status)) return status;
    status = add ? RwkfsrAddRecoveryReqFileForCMData(&context, vcb, record + CM_DATA_1500, 133, fcb)
                 : RwkfsrClearRecoveryReqFileForCMData(&context, vcb, record + CM_DATA_1500, 133, fcb->UniqueID);
    if (!NT_SUCCESS(status)) return status;
    vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
    return RwkfsrWriteAttributeForCM(&context, vcb, record, sizeof(record), TRUE);
  }
  // The list as the cartridge holds it now: the count, then the entries.
  std::vector<ULONG> OnCartridge() { return CartridgeRecoveryList(&context, vcb); }
  std::vector<PFCB> Fcbs() const {
    return std::vector<PFCB>(vcb->RecoveryReqList, vcb->RecoveryReqList + YMFS_MAX_RECOVERY_REQ_FILES);
  }

  FcbTree tree;
  PVCB vcb = nullptr;
  IRP_CONTEXT context{};
  std::vector<PWSTR> names;
};

TEST_F(RecoveryListTest, AddRemembersEachFileOnceUpToFourteen) {
  std::vector<PFCB> files;
  for (ULONG64 id = 100; id < 115; ++id) files.push_back(File(id));
  ASSERT_EQ(Change(true, files[0]), STATUS_SUCCESS);
  ASSERT_EQ(Change(true, files[0]), STATUS_SUCCESS);
  EXPECT_EQ(OnCartridge(), (std::vector<ULONG>{1, 100}));
  EXPECT_EQ(files[0]->InRecoveryReqList, 1);

  for (size_t i = 1; i < 14; ++i) ASSERT_EQ(Change(true, files[i]), STATUS_SUCCESS);
  EXPECT_EQ(Change(true, files[14]), STATUS_INSUFFICIENT_RESOURCES);
  const std::vector<ULONG> list = OnCartridge();
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(list[0], 14u);
  EXPECT_EQ(list[14], 113u);
  EXPECT_EQ(vcb->ulRecoveryReqListNum, 14u);
  EXPECT_EQ(files[14]->InRecoveryReqList, 0);
}

TEST_F(RecoveryListTest, ClearMovesTheLaterEntriesDown) {
  PFCB a = File(100), b = File(101), c = File(102);
  for (PFCB f : {a, b, c}) ASSERT_EQ(Change(true, f), STATUS_SUCCESS);
  ASSERT_EQ(Change(false, a), STATUS_SUCCESS);
  EXPECT_EQ(OnCartridge(), (std::vector<ULONG>{2, 101, 102}));
  EXPECT_EQ(Fcbs()[0], b);
  EXPECT_EQ(Fcbs()[1], c);
  EXPECT_EQ(Fcbs()[2], nullptr);
  EXPECT_EQ(Change(false, a), STATUS_NOT_FOUND);
}

// Once a read of the record failed the list is refused until the next mount.
TEST_F(RecoveryListTest, EveryRequestIsRefusedWhileTheListIsNotAvailable) {
  PFCB a = File(100);
  ASSERT_EQ(Change(true, a), STATUS_SUCCESS);
  // The record cannot be read: the CM local file's folder does not exist.
  RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                     u"\\DosDevices\\C:\\missing");
  vcb->IsCMFileAccessModeCM = 1;
  EXPECT_FALSE(NT_SUCCESS(RwkfsrGetRecoveryReqFileForCM(&context, vcb, 0, nullptr, nullptr, nullptr, nullptr)));
  vcb->IsCMFileAccessModeCM = 0;
  YmfsData.LocalCacheFolder[0] = 0;
  EXPECT_EQ(vcb->CMConditionsError, 1);
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  EXPECT_EQ(RwkfsrAddRecoveryReqFileForCMData(&context, vcb, record + CM_DATA_1500, 133, File(101)),
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RwkfsrClearRecoveryReqFileForCMData(&context, vcb, record + CM_DATA_1500, 133, 100), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RwkfsrGetRecoveryReqFileForCM(&context, vcb, 0, nullptr, nullptr, nullptr, nullptr), STATUS_UNSUCCESSFUL);
}

struct NameCase {
  ULONG capacity;  // bytes of the caller's buffer; 0: no buffer, the length is asked for
  std::u16string name;
  ULONG length;
};

// The name of an entry, cut to an even number of bytes that leaves room for the terminator.
TEST_F(RecoveryListTest, GetReportsTheEntryWithItsPath) {
  PFCB a = File(0x100000064, u"file.bin");
  ASSERT_EQ(Change(true, a), STATUS_SUCCESS);
  for (const NameCase& c : {NameCase{0, u"", 28}, NameCase{2, u"", 2}, NameCase{7, u"\\d", 6},
                            NameCase{28, u"\\dir\\file.bin", 28}, NameCase{64, u"\\dir\\file.bin", 28}}) {
    SCOPED_TRACE(c.capacity);
    std::vector<WCHAR> buffer(c.capacity / 2 + 1, u'#');
    ULONG length = c.capacity;
    ULONG count = 0;
    ULONG64 uniqueId = 0;
    ASSERT_EQ(RwkfsrGetRecoveryReqFileForCM(&context, vcb, 0, &count, &uniqueId, &length,
                                            c.capacity ? buffer.data() : nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(uniqueId, 0x100000064u);
    EXPECT_EQ(length, c.length);
    if (c.capacity) {
      EXPECT_EQ(std::u16string(buffer.data()), c.name);
    }
  }
  EXPECT_EQ(RwkfsrGetRecoveryReqFileForCM(&context, vcb, 1, nullptr, nullptr, nullptr, nullptr), STATUS_UNSUCCESSFUL);
}

struct MountCase {
  const char* name;
  std::vector<ULONG> recorded;   // entries on the cartridge
  std::vector<ULONG64> present;  // unique IDs of the files the tree holds
  std::vector<ULONG> kept;       // the list after the mount
  std::vector<bool> resolved;    // whether each kept entry has its FCB
};

class RecoveryListMountTest : public RecoveryListTest, public ::testing::WithParamInterface<MountCase> {};

// The mount matches the recorded entries against the tree and compacts the list over the files that
// are gone or whose IDs were never handed out (above the next unique ID 1000).
TEST_P(RecoveryListMountTest, ResolvesAndCompactsTheRecordedList) {
  const MountCase& c = GetParam();
  for (ULONG64 id : c.present) File(id);
  UCHAR* cached = vcb->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE;
  cached[CM_1500_RECOVERY_LIST_NUM] = static_cast<UCHAR>(c.recorded.size());
  for (size_t i = 0; i < c.recorded.size(); ++i) CMPutBe32(cached + CM_1500_RECOVERY_LIST + 4 * i, c.recorded[i]);
  vcb->CMConditionsError = 1;

  UCHAR record[YMFS_CM_IMAGE_SIZE];
  ASSERT_EQ(RwkfsrReadAttributeForCM(&context, vcb, record, sizeof(record), FALSE, TRUE), STATUS_SUCCESS);
  YmfsDcbList walk{};
  ASSERT_EQ(RwkfsrInitializeCMScsiParamForCMData(&context, vcb, record, sizeof(record), FALSE, FALSE, &walk, 0),
            STATUS_SUCCESS);
  MyFreePool(walk.Items);

  const UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  std::vector<ULONG> kept;
  for (ULONG i = 0; i < YMFS_MAX_RECOVERY_REQ_FILES && CMGetUlong(value + CM_1500_RECOVERY_LIST + 4 * i); ++i) {
    kept.push_back(CMGetUlong(value + CM_1500_RECOVERY_LIST + 4 * i));
  }
  EXPECT_EQ(kept, c.kept);
  EXPECT_EQ(value[CM_1500_RECOVERY_LIST_NUM], c.kept.size());
  EXPECT_EQ(vcb->ulRecoveryReqListNum, c.kept.size());
  EXPECT_EQ(vcb->CMConditionsError, 0);
  for (size_t i = 0; i < c.kept.size(); ++i) {
    PFCB fcb = vcb->RecoveryReqList[i];
    EXPECT_EQ(fcb != nullptr, c.resolved[i]) << i;
    if (fcb) {
      EXPECT_EQ(fcb->UniqueID, c.kept[i]);
      EXPECT_EQ(fcb->InRecoveryReqList, 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RecoveryListMountTest,
    ::testing::Values(MountCase{"AllPresent", {30, 31, 32}, {30, 31, 32}, {30, 31, 32}, {true, true, true}},
                      MountCase{"MiddleGone", {30, 31, 32}, {30, 32}, {30, 32}, {true, true}},
                      MountCase{"MiddleNotYetHandedOut", {30, 5000, 32}, {30, 32, 5000}, {30, 32}, {true, true}},
                      MountCase{"OnlyLastPresent", {30, 31, 32}, {32}, {32}, {true}},
                      MountCase{"NonePresent", {30, 31}, {}, {30}, {false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without memory for the directory walk the list cannot be resolved: the volume is marked raw.
TEST_F(RecoveryListTest, MountWithoutMemoryForTheWalkMarksTheVolumeRaw) {
  File(30);
  vcb->CMCache.Image[YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_RECOVERY_LIST_NUM] = 1;
  CMPutBe32(vcb->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_RECOVERY_LIST, 30);
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  ASSERT_EQ(RwkfsrReadAttributeForCM(&context, vcb, record, sizeof(record), FALSE, TRUE), STATUS_SUCCESS);
  jov::PoolFailAllocation(jov::PoolTag("MqUD"), 1);
  YmfsDcbList walk{};
  EXPECT_EQ(RwkfsrInitializeCMScsiParamForCMData(&context, vcb, record, sizeof(record), FALSE, FALSE, &walk, 0),
            STATUS_FILE_CORRUPT_ERROR);
  jov::PoolClearFailures();
  EXPECT_EQ(walk.Items, nullptr);
  EXPECT_EQ(vcb->MountInfo.MountStatus, 0x80000001u);
  EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb->MountInfo.WriteProtectReasonFlags, 0x80000u);
  EXPECT_TRUE(Has(Messages(StopLog()), "E UnfinishDcbList alloc error."));
}

// A back-track in progress is recorded on the cartridge, so the next mount finds it.
TEST_F(RecoveryListTest, BackTrackStateTravelsWithTheCartridge) {
  ASSERT_EQ(Change(true, File(100)), STATUS_SUCCESS);
  const CM_BACK_INFO start{4, ~0ull};
  ASSERT_EQ(RwkfsrUpdateBackTrackInfoForCM(&context, vcb, &start, FALSE, TRUE), STATUS_SUCCESS);

  UCHAR record[YMFS_CM_IMAGE_SIZE];
  ASSERT_EQ(RwkfsrReadAttributeForCM(&context, vcb, record, sizeof(record), TRUE, TRUE), STATUS_SUCCESS);
  const UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  USHORT code;
  ULONG64 backValue;
  std::memcpy(&code, value + CM_1500_BACK_INFO_CODE, 2);
  std::memcpy(&backValue, value + CM_1500_BACK_INFO_VALUE, 8);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(backValue, ~0ull);
  EXPECT_EQ(CMGetUlong(value + CM_1500_METADATA_FE_LOCATION), 0xFFFFFFFFu);
  EXPECT_EQ(value[CM_1500_RECOVERY_LIST_NUM], 1);
  EXPECT_EQ(CMGetUlong(value + CM_1500_NEXT_UNIQUE_ID), 28u);

  // A reset of the format keeps nothing of the volume record but its identification and the state.
  const CM_BACK_INFO reset{5, 7};
  ASSERT_EQ(RwkfsrUpdateBackTrackInfoForCM(&context, vcb, &reset, TRUE, FALSE), STATUS_SUCCESS);
  ASSERT_EQ(RwkfsrReadAttributeForCM(&context, vcb, record, sizeof(record), TRUE, TRUE), STATUS_SUCCESS);
  std::memcpy(&code, value + CM_1500_BACK_INFO_CODE, 2);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), 3), "JOV");
  EXPECT_EQ(value[CM_1500_RECOVERY_LIST_NUM], 0);
  EXPECT_EQ(CMGetUlong(value + CM_1500_NEXT_UNIQUE_ID), 0u);
  EXPECT_EQ(CMGetUlong(value + CM_1500_METADATA_FE_LOCATION), 0u);
}

}  // namespace
