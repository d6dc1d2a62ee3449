// The writer's rebuild of a ghost file's extents and its cut of a file, through ZwFsControlFile on a
// mounted formatted cartridge: files the writer customized in privileged mode are ghosts, rebuilt in the
// order it made them; a refused request leaves the file's map and sizes as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "testing/writer_request_fixture.h"

namespace {

struct Setting {
  ULONG FileAttributes, ControlOptions, Permissions;
};

constexpr ULONG kBase = 0x20000;  // a writer's block offset well inside the disc

class FileAllocationRebuildTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    volume_ = VolumeHandle();
    MakePrivileged();
  }
  // A file the writer made and customized: a ghost until the privileged mode ends.
  PFCB Ghost(const std::u16string& path, HANDLE* handle = nullptr) {
    HANDLE file = WriterFile(path);
    Setting s{1, 1, 0x7BDE};
    EXPECT_EQ(Fsctl(file, RWKFSCTL_CUSTOMIZE_FILE_SETTING, &s, sizeof(s)).status, STATUS_SUCCESS);
    if (handle) *handle = file;
    PFCB fcb = FcbOf(file);
    EXPECT_TRUE(fcb->FcbState & FCB_STATE_GHOST);
    return fcb;
  }
  static std::vector<UCHAR> Request(ULONG64 fileIndex, LONGLONG fileSize,
                                    const std::vector<RWKFS_FILE_ALLOCATION_ENTRY>& entries, ULONG streamIndex = 0) {
    RWKFS_REBUILDING_SPACE_ENTRIES_HEAD head{fileIndex, streamIndex, 0, fileSize,
                                            static_cast<ULONG>(entries.size())};
    std::vector<UCHAR> bytes(sizeof(head) + entries.size() * sizeof(RWKFS_FILE_ALLOCATION_ENTRY));
    std::memcpy(bytes.data(), &head, sizeof(head));
    if (!entries.empty()) std::memcpy(bytes.data() + sizeof(head), entries.data(), bytes.size() - sizeof(head));
    return bytes;
  }
  NTSTATUS Rebuild(const std::vector<UCHAR>& request, ULONG length = ~0u, HANDLE handle = nullptr) {
    return Fsctl(handle ? handle : volume_, RWKFSCTL_REBUILD_FILE_ALLOCATION, request.data(),
                 length == ~0u ? static_cast<ULONG>(request.size()) : length)
        .status;
  }
  NTSTATUS Cut(HANDLE file, ULONG blockOffset) {
    return Fsctl(file, RWKFSCTL_DELETE_FILE_ALLOCATION, &blockOffset, sizeof(blockOffset)).status;
  }
  struct Picture {
    std::vector<std::vector<ULONG>> runs;
    LONGLONG size, allocation;
    bool operator==(const Picture&) const = default;
  };
  static Picture Take(PFCB fcb) {
    return {Runs(fcb), fcb->Header.FileSize.QuadPart, fcb->Header.AllocationSize.QuadPart};
  }
  // What the end of the privileged mode does to the ghosts: the list and the cursor cleared.
  void EndPrivilegedPeriod() {
    MakePrivileged(false);
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    context.Vcb = vcb_;
    ExAcquireResourceExclusiveLite(&vcb_->VcbResource, TRUE);
    ClearFlagGhostList(&context, vcb_);
    ExReleaseResourceLite(&vcb_->VcbResource);
  }
  HANDLE volume_ = nullptr;
};

// 96 sectors for 100000 bytes: the map keeps the two 64 KiB units the size needs.
TEST_F(FileAllocationRebuildTest, TheMapIsReplacedAndCutToTheSize) {
  PFCB a = Ghost(u"\\a");
  ASSERT_EQ(Rebuild(Request(a->UniqueID, 100000, {{0, kBase, 64}, {1, kBase + 0x1000, 32}})), STATUS_SUCCESS);
  const std::vector<std::vector<ULONG>> expected = {{0, kBase + 4096, 64, YMD_AD_INTERPRET_ALLOC_REC, 0}};
  EXPECT_EQ(Runs(a), expected);
  EXPECT_EQ(a->Header.AllocationSize.QuadPart, 131072);
  EXPECT_EQ(a->Header.FileSize.QuadPart, 100000);
  EXPECT_TRUE(a->FcbState & FCB_STATE_EXTENTS_CHANGED);
  // A negative size keeps the size and rebuilds the map and the allocation.
  PFCB b = Ghost(u"\\b");
  b->Header.FileSize.QuadPart = 70000;
  ASSERT_EQ(Rebuild(Request(b->UniqueID, -1, {{0, kBase, 32}, {2, kBase + 0x100, 32}})), STATUS_SUCCESS);
  const std::vector<std::vector<ULONG>> two = {{0, kBase + 4096, 32, YMD_AD_INTERPRET_ALLOC_REC, 0},
                                               {32, kBase + 0x100 + 4096, 32, YMD_AD_INTERPRET_ALLOC_REC, 2}};
  EXPECT_EQ(Runs(b), two);
  EXPECT_EQ(b->Header.AllocationSize.QuadPart, 131072);
  EXPECT_EQ(b->Header.FileSize.QuadPart, 70000);
  // The rebuilt runs hold recorded data: the whole size reads back, none of it as zeros.
  for (PFCB f : {a, b}) {
    EXPECT_EQ(f->Header.ValidDataLength.QuadPart, f->Header.FileSize.QuadPart);
    EXPECT_EQ(f->ValidDataToDisk, static_cast<ULONG64>(f->Header.FileSize.QuadPart));
  }
}

// The writer rebuilds its files in the order it made them; one before the cursor is not found.
TEST_F(FileAllocationRebuildTest, TheGhostListIsACursor) {
  PFCB a = Ghost(u"\\a"), b = Ghost(u"\\b"), c = Ghost(u"\\c");
  for (PFCB f : {a, b, c}) EXPECT_EQ(Rebuild(Request(f->UniqueID, 2048, {{0, kBase, 32}})), STATUS_SUCCESS);
  EXPECT_EQ(Rebuild(Request(a->UniqueID, 2048, {{0, kBase, 32}})), STATUS_NO_SUCH_FILE);
  // A ghost made later is found after the cursor.
  PFCB d = Ghost(u"\\d");
  EXPECT_EQ(Rebuild(Request(d->UniqueID, 2048, {{0, kBase, 32}})), STATUS_SUCCESS);
  // The end of the privileged mode clears the list and the cursor.
  EndPrivilegedPeriod();
  MakePrivileged();
  EXPECT_EQ(vcb_->LastRebuiltGhostFcb, nullptr);
  EXPECT_EQ(Rebuild(Request(d->UniqueID, 2048, {{0, kBase, 32}})), STATUS_NO_SUCH_FILE);
}

// The writer's round: in privileged mode a ghost file's data laid at a reserved range, its extents handed
// over and then rebuilt with the final size; the exit's full flush writes it, and after a remount the
// file reads back byte for byte.
TEST_F(FileAllocationRebuildTest, TheRebuiltFileReadsBackAfterARemount) {
  MakePrivileged(false);
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_REGISTER_PRIVILEGED_PROCESS, nullptr, 0).status, STATUS_SUCCESS);
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_ENTER_PRIVILEGED_MODE, nullptr, 0).status, STATUS_SUCCESS);
  RWKFS_MARK_VOLUME_DIRTY_INFO full{RWKFS_FLUSH_POLICY_FULL, 0, {0, 0}};
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_MARK_VOLUME_DIRTY, &full, sizeof(full)).status, STATUS_SUCCESS);
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\w.bin", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING),
            STATUS_SUCCESS);
  Setting setting{1, 1, 0x7BDE};
  ASSERT_EQ(Fsctl(file, RWKFSCTL_CUSTOMIZE_FILE_SETTING, &setting, sizeof(setting)).status, STATUS_SUCCESS);
  PFCB f = FcbOf(file);
  RWKFS_BLOCK_RANGE range{0, kBase, 32};
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_RESERVE_WRITE_RANGE, &range, sizeof(range)).status, STATUS_SUCCESS);
  std::vector<UCHAR> list(4 + sizeof(RWKFS_FILE_ALLOCATION_ENTRY));
  const ULONG one = 1;
  const RWKFS_FILE_ALLOCATION_ENTRY entry{0, kBase, 32};
  std::memcpy(list.data(), &one, 4);
  std::memcpy(list.data() + 4, &entry, sizeof(entry));
  ASSERT_EQ(Fsctl(file, RWKFSCTL_ADD_FILE_ALLOCATION, list.data(), ULONG(list.size())).status, STATUS_SUCCESS);
  Bytes data = Pattern(65536, 7);
  ASSERT_EQ(Write(file, data, 0), STATUS_SUCCESS);
  data.resize(60000);
  ASSERT_EQ(Rebuild(Request(f->UniqueID, LONGLONG(data.size()), {{0, kBase, 32}})), STATUS_SUCCESS);
  EXPECT_EQ(f->Header.FileSize.QuadPart, LONGLONG(data.size()));
  Close(file);
  ASSERT_EQ(Fsctl(volume_, RWKFSCTL_EXIT_PRIVILEGED_MODE, nullptr, 0).status, STATUS_SUCCESS);
  vcb_ = Remount();
  ASSERT_NE(vcb_, nullptr);
  HANDLE again = nullptr;
  ASSERT_EQ(Create(u"\\w.bin", &again, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_SUCCESS);
  Bytes back(data.size() + 100);
  ASSERT_EQ(Read(again, &back, 0), STATUS_SUCCESS);
  EXPECT_EQ(back, data);
}

// The writer's parity stream: its own control block is rebuilt when it is a ghost too.
TEST_F(FileAllocationRebuildTest, TheParityStream) {
  PFCB main = Ghost(u"\\g");
  HANDLE stream = nullptr;
  ASSERT_EQ(Create(u"\\g:*ECC_Parity_V100_N=4_K=2", &stream, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  Setting s{1, 1, 0x7BDE};
  ASSERT_EQ(Fsctl(stream, RWKFSCTL_CUSTOMIZE_FILE_SETTING, &s, sizeof(s)).status, STATUS_SUCCESS);
  PFCB parity = FcbOf(stream);
  ASSERT_TRUE(YmfsIsStream(parity));
  EXPECT_EQ(parity->UniqueID, main->UniqueID);
  ASSERT_EQ(Rebuild(Request(main->UniqueID, 4096, {{0, kBase, 32}})), STATUS_SUCCESS);
  ASSERT_EQ(Rebuild(Request(main->UniqueID, 2048, {{1, kBase + 32, 32}}, 1)), STATUS_SUCCESS);
  const std::vector<std::vector<ULONG>> mainRuns = {{0, kBase + 4096, 32, YMD_AD_INTERPRET_ALLOC_REC, 0}};
  const std::vector<std::vector<ULONG>> parityRuns = {{0, kBase + 32 + 4096, 32, YMD_AD_INTERPRET_ALLOC_REC, 1}};
  EXPECT_EQ(Runs(main), mainRuns);
  EXPECT_EQ(Runs(parity), parityRuns);
  EXPECT_EQ(parity->Header.FileSize.QuadPart, 2048);
  EXPECT_EQ(main->Header.FileSize.QuadPart, 4096);
}

// On the second kind of medium a stream request after its file's rebuild is served from the file's
// stream record, and the stream's open control block follows it. The creation of the stream made the
// record, as the mount makes it from the disc. The sizes of the open stream are set outside its own
// handle: its cache map is told them again at its next cached read.
TEST_F(FileAllocationRebuildTest, TheStreamRecordOfTheSecondMedium) {
  vcb_->MountInfo.MediumType = 0xF2;
  PFCB main = Ghost(u"\\g");
  HANDLE stream = nullptr;
  ASSERT_EQ(Create(u"\\g:*ECC_Parity_V100_N=516_K=512", &stream, FILE_CREATE, FILE_NON_DIRECTORY_FILE),
            STATUS_SUCCESS);
  PFCB parity = FcbOf(stream);
  // The stream is cached at the sizes it has now, as its first cached read leaves it.
  PFILE_OBJECT object = FileObjectOf(stream);
  CC_FILE_SIZES sizes{parity->Header.AllocationSize, parity->Header.FileSize, parity->Header.ValidDataLength};
  CcInitializeCacheMap(object, &sizes, FALSE, &YmfsData.CacheManagerCallbacks, parity);
  ASSERT_FALSE(IsListEmpty(&main->StreamEntryList));
  auto* record = CONTAINING_RECORD(main->StreamEntryList.Flink, STREAM_ENTRY, Links);

  ASSERT_EQ(Rebuild(Request(main->UniqueID, 4096, {{0, kBase, 32}})), STATUS_SUCCESS);
  ASSERT_EQ(Rebuild(Request(main->UniqueID, 2048, {{1, kBase + 32, 32}}, 1)), STATUS_SUCCESS);
  const std::vector<std::vector<ULONG>> mainRuns = {{0, kBase + 4096, 32, YMD_AD_INTERPRET_ALLOC_REC, 0}};
  const std::vector<std::vector<ULONG>> parityRuns = {{0, kBase + 32 + 4096, 32, YMD_AD_INTERPRET_ALLOC_REC, 1}};
  EXPECT_EQ(Runs(main), mainRuns);
  EXPECT_EQ(main->Header.FileSize.QuadPart, 4096) << "the file keeps its own size";
  EXPECT_EQ(record->FileSize, 2048u);
  EXPECT_TRUE(record->FcbState & FCB_STATE_EXTENTS_CHANGED);
  ULONG vsn = 0, lsn = 0, count = 0, adType = 0, slot = 0;
  ASSERT_TRUE(YmfsMcbGetNextEntryWithSector(&record->ExtMcb, 0, 0, &vsn, &lsn, &count, &adType, &slot));
  EXPECT_EQ(std::vector<ULONG>({vsn, lsn, count, adType, slot}), parityRuns[0]);
  EXPECT_EQ(Runs(parity), parityRuns) << "the open stream follows its record";
  EXPECT_EQ(parity->Header.FileSize.QuadPart, 2048);
  EXPECT_EQ(parity->FileSizesChanged, 1);
  Bytes data(2048);
  Read(stream, &data, 0);  // whatever the unwritten sectors give
  EXPECT_EQ(parity->FileSizesChanged, 0);
  ASSERT_NE(CcGetFileSizePointer(object), nullptr);
  EXPECT_EQ(CcGetFileSizePointer(object)->QuadPart, 2048);
}

// Each refusal: its status, the file's map and sizes as they were, and the file still found afterwards.
TEST_F(FileAllocationRebuildTest, RefusalsChangeNothing) {
  HANDLE file = nullptr;
  PFCB f = Ghost(u"\\f", &file);
  const ULONG64 id = f->UniqueID;
  const ULONG usableEnd = vcb_->TrackSize - 0xCC00;
  struct Case {
    const char* name;
    std::function<NTSTATUS()> send;
    NTSTATUS status;
  };
  const std::vector<Case> cases = {
      {"a file handle", [&] { return Rebuild(Request(id, 0, {{0, kBase, 32}}), ~0u, file); }, STATUS_INVALID_PARAMETER},
      {"not the privileged process",
       [&] {
         MakePrivileged(false);
         const NTSTATUS s = Rebuild(Request(id, 0, {{0, kBase, 32}}));
         MakePrivileged();
         return s;
       },
       STATUS_ACCESS_DENIED},
      {"23 bytes", [&] { return Rebuild(Request(id, 0, {}), 23); }, STATUS_BUFFER_TOO_SMALL},
      {"two entries in 51 bytes", [&] { return Rebuild(Request(id, 0, {{0, kBase, 32}, {0, kBase + 32, 32}}), 51); },
       STATUS_BUFFER_TOO_SMALL},
      {"no input", [&] { return Fsctl(volume_, RWKFSCTL_REBUILD_FILE_ALLOCATION, nullptr, 64).status; },
       STATUS_INVALID_PARAMETER},
      {"a count that wraps", [&] {
         auto r = Request(id, 0, {{0, kBase, 32}});
         const ULONG huge = 0x15555556;  // 28 + 12 x count wraps to 32 bits
         std::memcpy(r.data() + 24, &huge, 4);
         return Rebuild(r);
       },
       STATUS_BUFFER_TOO_SMALL},
      {"a size beyond the extents", [&] { return Rebuild(Request(id, 200000, {{0, kBase, 64}})); },
       STATUS_INVALID_PARAMETER},
      {"an extent into the reserved tail",
       [&] { return Rebuild(Request(id, 0, {{0, kBase, 32}, {0, usableEnd - 4096 - 32 + 32, 32}})); },
       STATUS_INVALID_PARAMETER},
      {"block offset 0xFFFFF000", [&] { return Rebuild(Request(id, 0, {{0, 0xFFFFF000, 32}})); },
       STATUS_INVALID_PARAMETER},
      {"zone 16", [&] { return Rebuild(Request(id, 0, {{16, kBase, 32}})); }, STATUS_INVALID_PARAMETER},
      {"a bad extent in the middle",
       [&] { return Rebuild(Request(id, 0, {{0, kBase, 32}, {0, kBase + 64, 20}, {0, kBase + 128, 32}})); },
       STATUS_FILE_INVALID},
      {"an unaligned place", [&] { return Rebuild(Request(id, 0, {{0, kBase + 5, 32}})); }, STATUS_FILE_INVALID},
      {"no such ghost", [&] { return Rebuild(Request(id + 1000, 0, {{0, kBase, 32}})); }, STATUS_NO_SUCH_FILE},
      {"a stream the file does not have", [&] { return Rebuild(Request(id, 0, {{0, kBase, 32}}, 1)); },
       STATUS_NO_SUCH_FILE},
  };
  const Picture before = Take(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(), c.status);
    EXPECT_TRUE(Take(f) == before);
  }
  EXPECT_EQ(Rebuild(Request(id, 4096, {{0, kBase, 32}})), STATUS_SUCCESS) << "the refusals left the cursor";
}

// The cut keeps whole 64 KiB units below the allocation; the file's size and allocation become the cut.
TEST_F(FileAllocationRebuildTest, CutBackToABlockOffset) {
  HANDLE file = nullptr;
  PFCB f = Ghost(u"\\f", &file);
  ASSERT_EQ(Rebuild(Request(f->UniqueID, 131072, {{0, kBase, 64}})), STATUS_SUCCESS);
  const Picture before = Take(f);
  EXPECT_EQ(Cut(file, 64), STATUS_INVALID_PARAMETER) << "nothing to cut";
  EXPECT_EQ(Cut(file, 33), STATUS_INVALID_PARAMETER) << "rounds up to the whole allocation";
  EXPECT_EQ(Fsctl(file, RWKFSCTL_DELETE_FILE_ALLOCATION, nullptr, 4).status, STATUS_INVALID_PARAMETER);
  ULONG offset = 20;
  EXPECT_EQ(Fsctl(file, RWKFSCTL_DELETE_FILE_ALLOCATION, &offset, 3).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Cut(volume_, 20), STATUS_INVALID_PARAMETER) << "a volume handle";
  MakePrivileged(false);
  EXPECT_EQ(Cut(file, 20), STATUS_ACCESS_DENIED);
  MakePrivileged();
  EXPECT_TRUE(Take(f) == before);
  f->WriteErrorCount = 2;
  ASSERT_EQ(Cut(file, 20), STATUS_SUCCESS);
  const std::vector<std::vector<ULONG>> expected = {{0, kBase + 4096, 32, YMD_AD_INTERPRET_ALLOC_REC, 0}};
  EXPECT_EQ(Runs(f), expected);
  EXPECT_EQ(f->Header.FileSize.QuadPart, 20 * 2048);
  EXPECT_EQ(f->Header.AllocationSize.QuadPart, 20 * 2048);
  EXPECT_EQ(f->WriteErrorCount, 0);
  ASSERT_EQ(Cut(file, 0), STATUS_SUCCESS);
  EXPECT_TRUE(Runs(f).empty());
  EXPECT_EQ(f->Header.FileSize.QuadPart, 0);
}

}  // namespace
