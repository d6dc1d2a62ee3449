// The writer's extents of a file through ZwFsControlFile on a mounted formatted cartridge: ADD lays
// them under the file, GET reads them back with a defined entry for every run it counts, REPLACE moves
// a run, the creation check counts; every refusal leaves the file's map and sizes as they were.
#include <gtest/gtest.h>

#include <cstring>

#include "testing/writer_request_fixture.h"

namespace {

using Entry = RWKFS_FILE_ALLOCATION_ENTRY;

class FileAllocationTest : public WriterRequestFixture {
 protected:
  void SetUp() override {
    WriterRequestFixture::SetUp();
    MountCartridge();
    MakePrivileged();
    file_ = WriterFile(u"\\w.bin");
    ASSERT_NE(file_, nullptr);
    fcb_ = FcbOf(file_);
  }

  static std::vector<UCHAR> List(const std::vector<Entry>& entries, ULONG count) {
    std::vector<UCHAR> list(4 + entries.size() * sizeof(Entry));
    std::memcpy(list.data(), &count, 4);
    if (!entries.empty()) std::memcpy(list.data() + 4, entries.data(), entries.size() * sizeof(Entry));
    return list;
  }
  NTSTATUS Add(HANDLE handle, const std::vector<Entry>& entries) {
    auto list = List(entries, static_cast<ULONG>(entries.size()));
    return Fsctl(handle, RWKFSCTL_ADD_FILE_ALLOCATION, list.data(), static_cast<ULONG>(list.size())).status;
  }
  // GET into a buffer of the length, first filled with 0xAA.
  std::vector<UCHAR> Get(ULONG length, Reply* reply = nullptr) {
    std::vector<UCHAR> out(length, 0xAA);
    const Reply r = Fsctl(file_, RWKFSCTL_GET_FILE_ALLOCATION, nullptr, 0, out.data(), length);
    if (reply) *reply = r;
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return out;
  }
  static Entry EntryAt(const std::vector<UCHAR>& out, size_t i) {
    Entry e;
    std::memcpy(&e, out.data() + 4 + i * sizeof(Entry), sizeof(e));
    return e;
  }
  static ULONG CountOf(const std::vector<UCHAR>& out) {
    ULONG n;
    std::memcpy(&n, out.data(), 4);
    return n;
  }

  HANDLE file_ = nullptr;
  PFCB fcb_ = nullptr;
};

void ExpectEntry(const Entry& e, ULONG zone, ULONG offset, ULONG blocks) {
  EXPECT_EQ(e.ZoneId, zone);
  EXPECT_EQ(e.BlockOffset, offset);
  EXPECT_EQ(e.NumberOfBlocks, blocks);
}

TEST_F(FileAllocationTest, AddedExtentsReadBackThroughGet) {
  ASSERT_EQ(Add(file_, {{0, 0x20000, 64}, {YMFS_NO_SLOT, 0, 40}}), STATUS_SUCCESS);
  EXPECT_EQ(fcb_->Header.AllocationSize.QuadPart, (64 + 64) * 2048) << "block mode rounds to 32 sectors";
  const auto runs = Runs(fcb_);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0][1], 0x20000u + 4096);

  Reply reply{};
  auto out = Get(4, &reply);
  EXPECT_EQ(reply.information, 4u);
  EXPECT_EQ(CountOf(out), 2u);
  out = Get(16, &reply);
  EXPECT_EQ(reply.information, 16u);
  ExpectEntry(EntryAt(out, 0), 0, 0x20000, 64);
  out = Get(40, &reply);
  EXPECT_EQ(reply.information, 28u);
  ExpectEntry(EntryAt(out, 1), YMFS_NO_SLOT, 0, runs[1][2]);
}

// A hole and a run below the writer's base cannot be told as a place: GET reports them without one,
// with their lengths, instead of leaving the caller's bytes.
TEST_F(FileAllocationTest, GetWritesADefinedEntryForEveryRunItCounts) {
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb_->ExtMcb, 32, 2048, 32, YMD_AD_INTERPRET_ALLOC_NOREC, 0, 0));
  ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb_->ExtMcb, 64, 0x9000, 32, YMD_AD_INTERPRET_ALLOC_NOREC, 0, 0));
  Reply reply{};
  const auto out = Get(4 + 3 * 12, &reply);
  ASSERT_EQ(CountOf(out), 3u);
  EXPECT_EQ(reply.information, 40u);
  ExpectEntry(EntryAt(out, 0), YMFS_NO_SLOT, 0, 32);
  ExpectEntry(EntryAt(out, 1), YMFS_NO_SLOT, 0, 32);
  ExpectEntry(EntryAt(out, 2), 0, 0x9000 - 4096, 32);
}

TEST_F(FileAllocationTest, GetRefusesAShortOrMissingOutput) {
  UCHAR small[3];
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_GET_FILE_ALLOCATION, nullptr, 0, small, 3).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_GET_FILE_ALLOCATION, nullptr, 0, nullptr, 16).status, STATUS_INVALID_PARAMETER);
  HANDLE volume = VolumeHandle();
  UCHAR out[16];
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_GET_FILE_ALLOCATION, nullptr, 0, out, 16).status, STATUS_INVALID_PARAMETER);
}

// Each refused ADD: its status, and the file's map and allocation as they were.
TEST_F(FileAllocationTest, RefusedAddsChangeNothing) {
  ASSERT_EQ(Add(file_, {{0, 0x20000, 32}}), STATUS_SUCCESS);
  const auto runsBefore = Runs(fcb_);
  const LONGLONG allocation = fcb_->Header.AllocationSize.QuadPart;
  const ULONG64 uniqueId = fcb_->UniqueID;
  HANDLE plain = nullptr;
  ASSERT_EQ(Create(u"\\plain.bin", &plain, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  HANDLE volume = VolumeHandle();

  struct Case {
    const char* name;
    std::vector<UCHAR> input;
    ULONG length;  // 0: the input's own
    HANDLE handle;
    bool privileged;
    NTSTATUS status;
  };
  const std::vector<Case> cases = {
      {"15 bytes", List({{0, 0x30000, 32}}, 1), 15, file_, true, STATUS_BUFFER_TOO_SMALL},
      {"count 0", List({{0, 0x30000, 32}}, 0), 0, file_, true, STATUS_INVALID_PARAMETER},
      {"count above the length", List({{0, 0x30000, 32}}, 2), 0, file_, true, STATUS_INVALID_PARAMETER},
      {"count wraps", List({{0, 0x30000, 32}}, 0x15555556), 0, file_, true, STATUS_INVALID_PARAMETER},
      {"zone 16", List({{0, 0x30000, 32}, {16, 0x40000, 32}}, 2), 0, file_, true, STATUS_INVALID_PARAMETER},
      {"zone 0xFFFFFFFE", List({{0xFFFFFFFE, 0x30000, 32}}, 1), 0, file_, true, STATUS_INVALID_PARAMETER},
      {"offset wraps", List({{0, 0xFFFFF000, 32}}, 1), 0, file_, true, STATUS_INVALID_PARAMETER},
      {"misaligned second run", List({{0, 0x30000, 40}, {0, 0x40000, 32}}, 2), 0, file_, true, STATUS_FILE_INVALID},
      {"not privileged", List({{0, 0x30000, 32}}, 1), 0, file_, false, STATUS_ACCESS_DENIED},
      {"handle without writer allocation", List({{0, 0x30000, 32}}, 1), 0, plain, true, STATUS_ACCESS_DENIED},
      {"volume handle", List({{0, 0x30000, 32}}, 1), 0, volume, true, STATUS_INVALID_PARAMETER},
      {"null input", {}, 16, file_, true, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePrivileged(c.privileged);
    std::vector<UCHAR> input = c.input;
    const ULONG length = c.length ? c.length : static_cast<ULONG>(input.size());
    EXPECT_EQ(Fsctl(c.handle, RWKFSCTL_ADD_FILE_ALLOCATION, input.empty() ? nullptr : input.data(), length).status,
              c.status);
    EXPECT_EQ(Runs(fcb_), runsBefore);
    EXPECT_EQ(fcb_->Header.AllocationSize.QuadPart, allocation);
    EXPECT_EQ(fcb_->UniqueID, uniqueId);
  }
}

TEST_F(FileAllocationTest, ReplaceMovesARunWithinTheTrack) {
  ASSERT_EQ(Add(file_, {{vcb_->LastWrittenSlot, 0x20000, 64}}), STATUS_SUCCESS);
  RWKFS_FILE_ALLOCATION_REPLACEMENT move{0, {vcb_->LastWrittenSlot, 0x30000, 64}};
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_REPLACE_FILE_ALLOCATION, &move, sizeof(move)).status, STATUS_SUCCESS);
  ExpectEntry(EntryAt(Get(16), 0), vcb_->LastWrittenSlot, 0x30000, 64);

  ASSERT_GT(vcb_->TrackSize, 0x10000u);
  const ULONG limit = vcb_->TrackSize - (vcb_->MountInfo.MediumType == 0xF1 ? 0xCC00 : 0xC800);
  const RWKFS_FILE_ALLOCATION_REPLACEMENT refused[] = {
      {0, {vcb_->LastWrittenSlot, 0x30000, 32}},                           // another length
      {0, {vcb_->LastWrittenSlot + 1, 0x30000, 64}},                       // not the last written disc
      {0, {vcb_->LastWrittenSlot, ((limit - 4096) & ~31u) - 32, 64}},      // past the track's usable part
      {5, {vcb_->LastWrittenSlot, 0x30000, 64}},                           // no such run
  };
  const auto runsBefore = Runs(fcb_);
  for (const auto& r : refused) {
    EXPECT_EQ(Fsctl(file_, RWKFSCTL_REPLACE_FILE_ALLOCATION, &r, sizeof(r)).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Runs(fcb_), runsBefore);
  }
}

TEST_F(FileAllocationTest, FileCreationCheckCountsAgainstTheLimit) {
  HANDLE volume = VolumeHandle();
  ULONG request[2] = {1, 1};
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_RESERVE_FILE_CREATION, request, 8).status, STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_RESERVE_FILE_CREATION, request, 7).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Fsctl(file_, RWKFSCTL_RESERVE_FILE_CREATION, request, 8).status, STATUS_INVALID_PARAMETER);
  request[0] = 0xFFFFFFF0;
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_RESERVE_FILE_CREATION, request, 8).status, STATUS_ACCESS_DENIED);
  request[0] = 1;
  MakePrivileged(false);
  EXPECT_EQ(Fsctl(volume, RWKFSCTL_RESERVE_FILE_CREATION, request, 8).status, STATUS_ACCESS_DENIED);
}

// A refusal over a limit the settings give names it (a line of the level the log keeps by default).
TEST_F(FileAllocationTest, AFileCreationOverTheSettingsLimitNamesIt) {
  HANDLE volume = VolumeHandle();
  const auto refusal = [&](UCHAR medium, ULONG setting, ULONG files) {
    vcb_->MountInfo.MediumType = medium;
    vcb_->MaxFileNumForADMedia = setting;
    ULONG request[2] = {files, 0};
    RestartLog(1);
    EXPECT_EQ(Fsctl(volume, RWKFSCTL_RESERVE_FILE_CREATION, request, 8).status, STATUS_ACCESS_DENIED);
    std::vector<std::string> named;
    for (const DriverLogLine& line : StopLog()) {
      if (line.message.find("ReserveFileCreation error") != std::string::npos) named.push_back(line.message);
    }
    return named;
  };
  char expected[160];
  std::snprintf(expected, sizeof(expected),
                "[E:UniqueID %08X] ReserveFileCreation error: File Num. Requested (1000,0)/Current(%u,%u), Setting Num:1000",
                static_cast<unsigned>(vcb_->UniqueID), static_cast<unsigned>(vcb_->FileCounts - vcb_->StreamFileCounts),
                static_cast<unsigned>(vcb_->DirCounts - vcb_->StreamDirCounts));
  EXPECT_EQ(refusal(0xF2, 1000, 1000), std::vector<std::string>{expected});
  // Only the trace line: the built-in limit of a medium, or a setting the medium does not take.
  EXPECT_EQ(refusal(0xF2, 0, 800000), std::vector<std::string>{});
  EXPECT_EQ(refusal(0x01, 1000, 240000), std::vector<std::string>{});
}

}  // namespace
