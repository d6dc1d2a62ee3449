// The memory of served files (the filter's lookaside lists, pool failures) and the change reports of
// served files on the instance's notification list.
#include "served_callbacks.h"
#include "served_road_fixture.h"

using namespace jov::jovmf;
namespace dp = jov::drulport;

namespace {

class ControlBlocksTest : public ServedRoadFixture {
 protected:
  static SIZE_T LiveBlocks(std::string_view tag) {
    for (const jov::PoolTagUsage& usage : jov::PoolUsage(tag)) return usage.blocks;
    return 0;
  }
  void TearDown() override {
    jov::PoolClearFailures();
    ServedRoadFixture::TearDown();
  }
};

TEST_F(ControlBlocksTest, ServedFilesUseTheFiltersListsAndNothingIsLeftAtUnload) {
  StartSession();
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\kept.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  ASSERT_EQ(WriteAt(file, 0, Pattern(5000, 1)), STATUS_SUCCESS);
  EXPECT_EQ(LiveBlocks("JmtF"), 1u);
  EXPECT_EQ(LiveBlocks("JmtC"), 1u);
  EXPECT_EQ(LiveBlocks("JmtN"), 1u);
  EXPECT_EQ(LiveBlocks("JmtE"), 2u);
  EXPECT_EQ(LiveBlocks("JqFt"), 1u);
  Close(file);
  EXPECT_EQ(Globals.FcbCount, 0);
  EXPECT_EQ(Globals.CcbCount, 0);
  // The lists keep the freed entries for the next open.
  EXPECT_EQ(LiveBlocks("JmtF"), 1u);
  client_.Stop();
  UnloadFilter(true);
  EXPECT_EQ(jov::PoolReportLeaks("jovmf", "Jm"), 0u);
  EXPECT_EQ(jov::PoolReportLeaks("jovmf", "Jq"), 0u);
}

// Each row's tag is taken for the first time in this test, so that the failure meets the pool and not
// an entry a list kept.
TEST_F(ControlBlocksTest, AnOpenOrWriteWithoutMemoryFailsCleanlyAndTheNextOneWorks) {
  StartSession();
  for (const auto& [name, tag] : {std::pair{"JmtF", jov::PoolTag("JmtF")}, std::pair{"JmtN", jov::PoolTag("JmtN")},
                                  std::pair{"JmtE", jov::PoolTag("JmtE")}, std::pair{"JmtC", jov::PoolTag("JmtC")}}) {
    SCOPED_TRACE(name);
    client_.ClearPackets();
    jov::PoolFailAllocation(tag, 1);
    HANDLE file = nullptr;
    EXPECT_EQ(OpenAs(u"\\refused.bin", &file, kWrite, FILE_CREATE), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(jov::PoolInjectedFailures(), 1u);
    jov::PoolClearFailures();
    EXPECT_TRUE(client_.PacketsOf(dp::Code::CREATE_FILE).empty());
    EXPECT_EQ(Globals.FcbCount, 0);
    EXPECT_EQ(Globals.CcbCount, 0);
  }
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\written.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  jov::PoolFailAllocation(jov::PoolTag("JqFt"), 1);
  ULONG_PTR written = 0;
  EXPECT_EQ(WriteAt(file, 0, Pattern(100, 2), &written), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(written, 0u);
  jov::PoolClearFailures();
  EXPECT_TRUE(client_.PacketsOf(dp::Code::WRITE_FILE).empty());
  EXPECT_EQ(WriteAt(file, 0, Pattern(100, 2), &written), STATUS_SUCCESS);
  EXPECT_EQ(written, 100u);
  Close(file);
  EXPECT_EQ(client_.model.OpenHandles(), 0u);
}

// A watcher of the root on the instance's list hears of a served file made, written and emptied, by its
// name in the root.
TEST_F(ControlBlocksTest, ServedFileChangesAreReportedToTheWatchersOfItsDirectory) {
  StartSession();
  PDRULMF_INSTANCE_CONTEXT c = ConnectedInstanceContext(u"\\Device\\CdRom0");
  ASSERT_NE(c, nullptr);
  static int watcher;
  std::vector<UCHAR> buffer(512);
  IO_STATUS_BLOCK iosb{};
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  auto watch = [&] {
    KeClearEvent(&done);
    iosb = {};
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(irp);
    irp->UserEvent = &done;
    irp->UserIosb = &iosb;
    irp->UserBuffer = buffer.data();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_DIRECTORY_CONTROL;
    stack->MinorFunction = IRP_MN_NOTIFY_CHANGE_DIRECTORY;
    stack->Parameters.NotifyDirectory.Length = static_cast<ULONG>(buffer.size());
    constexpr ULONG kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE;
    stack->Parameters.NotifyDirectory.CompletionFilter = kFilter;
    UNICODE_STRING root = jov::MakeUnicodeString(u"\\");
    FsRtlNotifyFullChangeDirectory(c->NotifySync, &c->DirNotifyList, &watcher, &root, FALSE, FALSE, kFilter, irp,
                                   nullptr, nullptr);
    return irp;
  };
  // The first record of the completed request.
  auto first = [&] {
    auto* record = reinterpret_cast<PFILE_NOTIFY_INFORMATION>(buffer.data());
    return std::pair{record->Action, std::u16string(record->FileName, record->FileNameLength / sizeof(WCHAR))};
  };
  std::vector<PIRP> irps{watch()};
  HANDLE file = nullptr;
  ASSERT_EQ(OpenAs(u"\\news.bin", &file, kWrite, FILE_CREATE), STATUS_SUCCESS);
  ASSERT_NE(KeReadStateEvent(&done), 0);
  EXPECT_EQ(first(), std::pair(FILE_ACTION_ADDED, std::u16string(u"news.bin")));
  irps.push_back(watch());
  ASSERT_EQ(WriteAt(file, 0, Pattern(3000, 3)), STATUS_SUCCESS);
  ASSERT_NE(KeReadStateEvent(&done), 0);
  EXPECT_EQ(first(), std::pair(FILE_ACTION_MODIFIED, std::u16string(u"news.bin")));
  irps.push_back(watch());
  FILE_ALLOCATION_INFORMATION none{};
  ASSERT_EQ(Set(file, FileAllocationInformation, &none, sizeof(none)), STATUS_SUCCESS);
  ASSERT_NE(KeReadStateEvent(&done), 0);
  EXPECT_EQ(first(), std::pair(FILE_ACTION_MODIFIED, std::u16string(u"news.bin")));
  Close(file);
  FsRtlNotifyCleanup(c->NotifySync, &c->DirNotifyList, &watcher);
  FltReleaseContext(c);
  for (PIRP irp : irps) IoFreeIrp(irp);
}

}  // namespace
