// Files written through the driver's entries, brought to the disc by the volume metadata flush and
// close, and read back byte for byte after the cartridge was dismounted and mounted again: files of
// several RUBs written through the cache and around it, in one request and in many, a directory of
// fifty files, overwrites, and changes made over two flushes.
#include <gmock/gmock.h>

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
    vcb_ = MountFormatted();
    ASSERT_NE(vcb_, nullptr);
  }

  // A size that ends inside the last sector of the last of Rubs RUBs, Short bytes before its end (the
  // writer's rule: every write fills whole RUBs but the one that reaches the end of the file).
  static size_t SizeOf(size_t rubs, size_t shortBy) { return rubs * kRubBytes - shortBy; }

  // Creates (or, with FILE_OVERWRITE or FILE_SUPERSEDE, replaces) a file, lays whole RUBs for Data at
  // the next writable address and writes it; the handle is closed, so the cleanup sends the data to
  // the disc.
  void WriteNewFile(const std::u16string& path, const Bytes& data, WriteMode mode, ULONG disposition = FILE_CREATE) {
    SCOPED_TRACE(jov::Utf16ToUtf8(path));
    ULONG options = FILE_NON_DIRECTORY_FILE;
    if (mode.nonCached) options |= FILE_NO_INTERMEDIATE_BUFFERING;
    HANDLE handle = nullptr;
    ASSERT_EQ(Create(path, &handle, disposition, options), STATUS_SUCCESS);
    if (!data.empty()) {
      // Each file goes where the disc's next writable address is when it is laid.
      nextBlock_ = 0;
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

  // The flush and close of the volume metadata, then a dismount and a new mount.
  void FlushAndRemount() {
    ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
    EXPECT_FALSE(vcb_->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
    vcb_ = Remount();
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

  MakeDirectory(u"\\a\\b");
  files.push_back({u"\\a\\b\\second.bin", Pattern(SizeOf(1, 700), 2)});
  WriteNewFile(files.back().path, files.back().data, {true, 0});
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  FlushAndRemount();
  ExpectFiles(files);

  files.push_back({u"\\a\\third.bin", Pattern(SizeOf(3, 2000), 3)});
  WriteNewFile(files.back().path, files.back().data, {false, kRubBytes});
  FlushAndRemount();
  ExpectFiles(files);
}

}  // namespace
