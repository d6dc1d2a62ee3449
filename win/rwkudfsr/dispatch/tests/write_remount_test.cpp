// Files written through the driver's entries, brought to the disc by the volume metadata flush and
// close, and read back byte for byte after the cartridge was dismounted and mounted again: files of
// several RUBs written through the cache and around it, in one request and in many, a directory of
// fifty files, overwrites, renames and moves, and changes made over two flushes.
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/write_road_fixture.h"

namespace {

constexpr size_t kRubBytes = 65536;
constexpr ULONG kRubSectors = 32;

// A file as the test expects to find it: its path and its bytes.
struct Expected {
  std::u16string path;
  Bytes data;
};

// How a file is written: through the cache or not, and in requests of Chunk bytes (0: one request).
struct WriteMode {
  bool nonCached;
  size_t chunk;
};

class WriteRemountTest : public WriteRoadFixture {
 protected:
  void SetUp() override {
    WriteRoadFixture::SetUp();
    Serve(IRP_MJ_SET_INFORMATION, YmfsFsdSetInformation, YmfsCommonSetInformation);
    vcb_ = Quiet(MountFormatted());
    ASSERT_NE(vcb_, nullptr);
  }

  // The tests lay files at the next writable address themselves, standing in for the writer's
  // allocation request: a clean-up by the volume cleaner between a lay and its write would put the
  // metadata there first. The flushes are the tests' own; the cleaner never finds the volume due.
  static PVCB Quiet(PVCB vcb) {
    if (vcb) vcb->ClnVolIvalSec = MAXULONG;
    return vcb;
  }

  // A size that ends inside the last sector of the last of Rubs RUBs, Short bytes before its end (the
  // writer's rule: every write fills whole RUBs but the one that reaches the end of the file).
  static size_t SizeOf(size_t rubs, size_t shortBy) { return rubs * kRubBytes - shortBy; }

  // Creates (or, with FILE_OVERWRITE or FILE_SUPERSEDE, replaces) a file, lays whole RUBs for Data
  // behind the file laid before (after a flush: at the next writable address) and writes it; the handle is closed, so the cleanup sends the data to
  // the disc.
  void WriteNewFile(const std::u16string& path, const Bytes& data, WriteMode mode, ULONG disposition = FILE_CREATE) {
    SCOPED_TRACE(jov::Utf16ToUtf8(path));
    ULONG options = FILE_NON_DIRECTORY_FILE;
    if (mode.nonCached) options |= FILE_NO_INTERMEDIATE_BUFFERING;
    HANDLE handle = nullptr;
    ASSERT_EQ(Create(path, &handle, disposition, options), STATUS_SUCCESS) << Info(vcb_);
    if (!data.empty()) {
      ASSERT_EQ(Lay(handle, static_cast<ULONG>((data.size() + kRubBytes - 1) / kRubBytes) * kRubSectors),
                STATUS_SUCCESS);
    }
    const size_t chunk = mode.chunk ? mode.chunk : data.size();
    for (size_t at = 0; at < data.size(); at += chunk) {
      const size_t length = std::min(chunk, data.size() - at);
      ASSERT_EQ(Write(handle, Bytes(data.begin() + at, data.begin() + at + length), at), STATUS_SUCCESS) << at;
    }
    Close(handle);
  }
  void MakeDirectory(const std::u16string& path) {
    HANDLE handle = nullptr;
    ASSERT_EQ(Create(path, &handle, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
    Close(handle);
  }

  // Renames (or moves) the node at From to To through the set-information request.
  NTSTATUS Rename(const std::u16string& from, const std::u16string& to, bool replace = false) {
    HANDLE handle = nullptr;
    NTSTATUS status = Create(from, &handle, FILE_OPEN, 0, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    if (!NT_SUCCESS(status)) return status;
    const std::u16string target = u"\\??\\E:" + to;
    const ULONG nameBytes = static_cast<ULONG>(target.size() * sizeof(WCHAR));
    std::vector<uint8_t> record(offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
    info->ReplaceIfExists = replace;
    info->FileNameLength = nameBytes;
    std::memcpy(record.data() + offsetof(FILE_RENAME_INFORMATION, FileName), target.data(), nameBytes);
    IO_STATUS_BLOCK iosb{};
    status = ZwSetInformationFile(handle, &iosb, record.data(), static_cast<ULONG>(record.size()),
                                  FileRenameInformation);
    Close(handle);
    return status;
  }
  NTSTATUS OpenExisting(const std::u16string& path) {
    HANDLE handle = nullptr;
    const NTSTATUS status = Create(path, &handle, FILE_OPEN, 0, GENERIC_READ | SYNCHRONIZE);
    if (handle) Close(handle);
    return status;
  }

  // The flush and close of the volume metadata, then a dismount and a new mount.
  void FlushAndRemount() {
    ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
    EXPECT_FALSE(vcb_->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
    vcb_ = Quiet(Remount());
    ASSERT_NE(vcb_, nullptr);
    EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
    nextBlock_ = 0;
  }

  // The whole file, read with a request one byte longer than the file, through the cache or not.
  Bytes ReadWhole(const std::u16string& path, size_t size, bool nonCached) {
    HANDLE handle = nullptr;
    const ULONG options = FILE_NON_DIRECTORY_FILE | (nonCached ? FILE_NO_INTERMEDIATE_BUFFERING : 0);
    EXPECT_EQ(Create(path, &handle, FILE_OPEN, options, GENERIC_READ | SYNCHRONIZE), STATUS_SUCCESS)
        << jov::Utf16ToUtf8(path);
    if (!handle) return {};
    // A non-cached read is of whole sectors.
    Bytes data(nonCached ? (size + 2048) / 2048 * 2048 : size + 1);
    EXPECT_EQ(Read(handle, &data, 0), size ? STATUS_SUCCESS : STATUS_END_OF_FILE) << jov::Utf16ToUtf8(path);
    Close(handle);
    return data;
  }
  void ExpectFiles(const std::vector<Expected>& files) {
    for (const Expected& f : files) {
      SCOPED_TRACE(jov::Utf16ToUtf8(f.path));
      EXPECT_TRUE(ReadWhole(f.path, f.data.size(), true) == f.data) << "non-cached";
      EXPECT_TRUE(ReadWhole(f.path, f.data.size(), false) == f.data) << "cached";
    }
  }

  PVCB vcb_ = nullptr;
};

// Files of one to seven RUBs, written through the cache and around it, in one request or in requests
// of whole RUBs; one fills its last RUB exactly.
TEST_F(WriteRemountTest, FilesOfSeveralRubsCachedAndNonCached) {
  struct Case {
    const char16_t* path;
    size_t size;
    WriteMode mode;
  };
  const Case cases[] = {
      {u"\\cached-one-request.bin", SizeOf(5, 1000), {false, 0}},
      {u"\\cached-by-rub.bin", SizeOf(3, 17), {false, kRubBytes}},
      {u"\\cached-by-two-rubs.bin", SizeOf(7, 2047), {false, 2 * kRubBytes}},
      {u"\\direct-one-request.bin", SizeOf(4, 1096), {true, 0}},
      {u"\\direct-by-rub.bin", SizeOf(6, 1), {true, kRubBytes}},
      {u"\\direct-whole-rubs.bin", SizeOf(2, 0), {true, 0}},
      {u"\\cached-whole-rub.bin", SizeOf(1, 0), {false, 0}},
  };
  std::vector<Expected> files;
  uint8_t seed = 1;
  for (const Case& c : cases) {
    files.push_back({c.path, Pattern(c.size, seed++)});
    WriteNewFile(files.back().path, files.back().data, c.mode);
  }
  FlushAndRemount();
  ExpectFiles(files);
}

// A directory of fifty files, every other one written around the cache, and an empty file beside them.
TEST_F(WriteRemountTest, ADirectoryOfFiftyFiles) {
  MakeDirectory(u"\\fifty");
  std::vector<Expected> files;
  for (int i = 0; i < 50; ++i) {
    std::u16string name = u"\\fifty\\file-" + jov::Utf8ToUtf16(std::to_string(i)) + u".dat";
    files.push_back({name, Pattern(SizeOf(1 + i % 3, (i * 41) % 2048), static_cast<uint8_t>(i))});
    WriteNewFile(name, files.back().data, {i % 2 == 1, 0});
  }
  files.push_back({u"\\fifty\\empty.dat", {}});
  WriteNewFile(files.back().path, files.back().data, {false, 0});
  FlushAndRemount();
  ExpectFiles(files);
}

// A file replaced by an overwrite and by a supersede, once in the session that wrote it and once after
// it reached the disc: the last bytes written are found, whether longer or shorter than before.
TEST_F(WriteRemountTest, OverwrittenFilesKeepTheirLastBytes) {
  WriteNewFile(u"\\same-session.bin", Pattern(SizeOf(3, 5), 1), {false, 0});
  WriteNewFile(u"\\same-session.bin", Pattern(SizeOf(1, 300), 2), {true, 0}, FILE_OVERWRITE);
  WriteNewFile(u"\\earlier.bin", Pattern(SizeOf(1, 9), 3), {true, 0});
  WriteNewFile(u"\\superseded.bin", Pattern(SizeOf(2, 9), 4), {false, 0});
  FlushAndRemount();
  ExpectFiles({{u"\\earlier.bin", Pattern(SizeOf(1, 9), 3)}, {u"\\superseded.bin", Pattern(SizeOf(2, 9), 4)}});

  const std::vector<Expected> files = {
      {u"\\same-session.bin", Pattern(SizeOf(1, 300), 2)},
      {u"\\earlier.bin", Pattern(SizeOf(4, 77), 5)},
      {u"\\superseded.bin", Pattern(SizeOf(1, 1), 6)},
  };
  WriteNewFile(files[1].path, files[1].data, {false, kRubBytes}, FILE_OVERWRITE);
  WriteNewFile(files[2].path, files[2].data, {true, 0}, FILE_SUPERSEDE);
  FlushAndRemount();
  ExpectFiles(files);
}

// Two flushes in one session, then a third after a remount: every file of each is found.
TEST_F(WriteRemountTest, ChangesOfSeveralFlushesAddUp) {
  std::vector<Expected> files;
  MakeDirectory(u"\\a");
  files.push_back({u"\\a\\first.bin", Pattern(SizeOf(2, 3), 1)});
  WriteNewFile(files.back().path, files.back().data, {false, 0});
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  nextBlock_ = 0;

  MakeDirectory(u"\\a\\b");
  files.push_back({u"\\a\\b\\second.bin", Pattern(SizeOf(1, 700), 2)});
  WriteNewFile(files.back().path, files.back().data, {true, 0});
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  nextBlock_ = 0;
  FlushAndRemount();
  ExpectFiles(files);

  files.push_back({u"\\a\\third.bin", Pattern(SizeOf(3, 2000), 3)});
  WriteNewFile(files.back().path, files.back().data, {false, kRubBytes});
  FlushAndRemount();
  ExpectFiles(files);
}

// Renames and moves of nodes already on the disc and of a node of the same session: to a longer and a
// shorter name, into another directory, over an existing file, and of a directory with its children.
TEST_F(WriteRemountTest, RenamesAndMovesSurviveAFlushAndARemount) {
  MakeDirectory(u"\\docs");
  MakeDirectory(u"\\other");
  const Bytes a = Pattern(SizeOf(1, 10), 1), b = Pattern(SizeOf(2, 20), 2), c = Pattern(SizeOf(1, 30), 3),
              d = Pattern(SizeOf(1, 40), 4), e = Pattern(SizeOf(1, 50), 5), f = Pattern(SizeOf(1, 60), 6);
  WriteNewFile(u"\\docs\\a.bin", a, {false, 0});
  WriteNewFile(u"\\docs\\b-with-a-long-name.bin", b, {true, 0});
  WriteNewFile(u"\\c.bin", c, {false, 0});
  WriteNewFile(u"\\d.bin", d, {true, 0});
  WriteNewFile(u"\\e.bin", e, {false, 0});
  FlushAndRemount();

  EXPECT_EQ(Rename(u"\\docs\\a.bin", u"\\docs\\a-renamed-to-a-much-longer-name-than-it-had.bin"), STATUS_SUCCESS);
  EXPECT_EQ(Rename(u"\\docs\\b-with-a-long-name.bin", u"\\docs\\b"), STATUS_SUCCESS);
  EXPECT_EQ(Rename(u"\\c.bin", u"\\other\\c-moved.bin"), STATUS_SUCCESS);
  EXPECT_EQ(Rename(u"\\d.bin", u"\\e.bin"), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(Rename(u"\\d.bin", u"\\e.bin", true), STATUS_SUCCESS);
  EXPECT_EQ(Rename(u"\\docs", u"\\documents"), STATUS_SUCCESS);
  WriteNewFile(u"\\new.bin", f, {false, 0});
  EXPECT_EQ(Rename(u"\\new.bin", u"\\documents\\new-moved.bin"), STATUS_SUCCESS);
  FlushAndRemount();

  ExpectFiles({
      {u"\\documents\\a-renamed-to-a-much-longer-name-than-it-had.bin", a},
      {u"\\documents\\b", b},
      {u"\\other\\c-moved.bin", c},
      {u"\\e.bin", d},
      {u"\\documents\\new-moved.bin", f},
  });
  for (const char16_t* gone : {u"\\docs", u"\\documents\\a.bin", u"\\documents\\b-with-a-long-name.bin", u"\\c.bin",
                               u"\\d.bin", u"\\new.bin"}) {
    EXPECT_NE(OpenExisting(gone), STATUS_SUCCESS) << jov::Utf16ToUtf8(gone);
  }
}

// A directory whose identifiers take many sectors, grown over two flushes: names in it renamed longer
// and shorter, so that the identifiers behind them move; every name is found after the remount.
TEST_F(WriteRemountTest, RenamesInALargeDirectory) {
  MakeDirectory(u"\\big");
  auto name = [](int i) { return u"\\big\\entry-" + jov::Utf8ToUtf16(std::to_string(i)) + u".txt"; };
  auto create = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      HANDLE handle = nullptr;
      ASSERT_EQ(Create(name(i), &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS) << i;
      Close(handle);
    }
  };
  constexpr int kFiles = 1600;
  create(0, 1000);
  const Bytes data = Pattern(SizeOf(1, 100), 9);
  WriteNewFile(u"\\big\\with-data.bin", data, {false, 0});
  FlushAndRemount();
  create(1000, kFiles);
  FlushAndRemount();

  const std::u16string longer = u"\\big\\entry-300-renamed-to-a-name-that-is-a-good-deal-longer-than-before.txt";
  ASSERT_EQ(Rename(name(300), longer), STATUS_SUCCESS);
  ASSERT_EQ(Rename(name(1300), u"\\big\\s"), STATUS_SUCCESS);
  ASSERT_EQ(Rename(u"\\big\\with-data.bin", u"\\big\\with-data-renamed.bin"), STATUS_SUCCESS);
  FlushAndRemount();

  for (int i = 0; i < kFiles; ++i) {
    if (i == 300 || i == 1300) continue;
    ASSERT_EQ(OpenExisting(name(i)), STATUS_SUCCESS) << i;
  }
  EXPECT_EQ(OpenExisting(longer), STATUS_SUCCESS);
  EXPECT_EQ(OpenExisting(u"\\big\\s"), STATUS_SUCCESS);
  EXPECT_EQ(OpenExisting(name(300)), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(OpenExisting(name(1300)), STATUS_OBJECT_NAME_NOT_FOUND);
  ExpectFiles({{u"\\big\\with-data-renamed.bin", data}});
}

// Power lost after each write of the flush and close that bring new files to the disc: the cartridge
// mounts again and shows either the tree before the flush or the tree after it, every file whole; the
// file an earlier flush brought to the disc is always there.
TEST_F(WriteRemountTest, APowerLossDuringTheFlushLeavesTheOldOrTheNewTree) {
  const Bytes kept = Pattern(SizeOf(2, 10), 1), added = Pattern(SizeOf(3, 20), 2);
  // One cycle: the kept file flushed, then a directory and a file written and flushed with the unit
  // losing power after `after` writes of that flush (none: -1). The number of writes of the flush.
  auto cycle = [&](int after) -> size_t {
    WriteNewFile(u"\\kept.bin", kept, {false, 0});
    FlushAndRemount();
    MakeDirectory(u"\\docs");
    WriteNewFile(u"\\docs\\added.bin", added, {true, 0});
    drive_->ClearJournal();
    if (after >= 0) {
      jov::emu::Fault fault;
      fault.kind = jov::emu::FaultKind::kPowerLoss;
      fault.after = static_cast<uint32_t>(after);
      drive_->AddFault(fault);
    }
    const NTSTATUS flushed = FlushVolumeMetadata(vcb_);
    size_t writes = 0;
    for (const auto& e : Journal()) writes += e.opcode() == 0x2A || e.opcode() == 0xAA || e.opcode() == 0x2E;
    if (after < 0) EXPECT_EQ(flushed, STATUS_SUCCESS);
    return writes;
  };
  const size_t writes = cycle(-1);
  ASSERT_GT(writes, 2u);
  bool sawOld = false, sawNew = false;
  for (size_t after = 0; after <= writes; ++after) {
    SCOPED_TRACE(after);
    QuiesceVolume();
    RemoveDrive();
    vcb_ = Quiet(MountFormatted());
    ASSERT_NE(vcb_, nullptr);
    nextBlock_ = 0;
    cycle(static_cast<int>(after));
    drive_->PowerOn();
    drive_->ClearFaults();
    vcb_ = Quiet(Remount());
    ASSERT_NE(vcb_, nullptr);
    ASSERT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW) << Info(vcb_);
    ExpectFiles({{u"\\kept.bin", kept}});
    if (OpenExisting(u"\\docs\\added.bin") == STATUS_SUCCESS) {
      sawNew = true;
      ExpectFiles({{u"\\docs\\added.bin", added}});
    } else {
      sawOld = true;
      EXPECT_NE(OpenExisting(u"\\docs"), STATUS_SUCCESS) << "the directory without its file";
    }
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

// Writes that break the writer's rule (each write fills whole RUBs from a RUB boundary, only the one
// that reaches the end of the laid extent may stop short) are refused; the volume stays writable and
// what was written before reaches the disc.
TEST_F(WriteRemountTest, WritesOutsideTheRubRuleAreRefusedAndTheVolumeStaysWritable) {
  const Bytes kept = Pattern(SizeOf(1, 10), 1);
  WriteNewFile(u"\\kept.bin", kept, {true, 0});
  struct Case {
    const char* name;
    bool nonCached;
    ULONG rubs;
    size_t first;   // bytes written first from offset 0 (whole RUBs), 0: none
    LONGLONG at;
    size_t length;
  };
  const Case cases[] = {
      {"cached, short of the extent's end", false, 1, 0, 0, 1000},
      {"non-cached, short of the extent's end", true, 2, 0, 0, 2048},
      {"cached, from inside a RUB", false, 2, 0, 32768, kRubBytes + 32768 - 5},
      {"cached, a RUB then less than the rest", false, 3, kRubBytes, kRubBytes, 4096},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = u"\\refused-" + jov::Utf8ToUtf16(std::to_string(n++)) + u".bin";
    HANDLE handle = nullptr;
    ASSERT_EQ(Create(path, &handle, FILE_CREATE,
                     FILE_NON_DIRECTORY_FILE | (c.nonCached ? FILE_NO_INTERMEDIATE_BUFFERING : 0)),
              STATUS_SUCCESS);
    // Refused writes leave their lays unwritten: each case lays at the next writable address.
    nextBlock_ = 0;
    ASSERT_EQ(Lay(handle, c.rubs * kRubSectors), STATUS_SUCCESS);
    if (c.first) ASSERT_EQ(Write(handle, Pattern(c.first, 3), 0), STATUS_SUCCESS);
    const LONGLONG size = FcbOf(handle)->Header.FileSize.QuadPart;
    EXPECT_EQ(Write(handle, Pattern(c.length, 4), c.at), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(FcbOf(handle)->Header.FileSize.QuadPart, size);
    EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
    Close(handle);
  }
  FlushAndRemount();
  ExpectFiles({{u"\\kept.bin", kept}});
}

}  // namespace
