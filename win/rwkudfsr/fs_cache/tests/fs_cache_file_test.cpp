// The FS-management cache file as a container: folder, names, limits and pruning, open, truncate,
// delete, on a real folder of drive C:.
#include <sys/stat.h>

#include <set>

#include "testing/fs_cache_fixture.h"

namespace fscache_testing {
namespace {

class FsCacheFileTest : public FsCacheTest {
 protected:
  // Files of the folder, made in this order (their change times follow it; names sort the same way,
  // so that equal change times give the same order).
  void Make(const std::vector<std::string>& names, size_t size = 4096) {
    fs::create_directories(Folder());
    // Bytes that no file system compresses, so that each file takes its size on the disc.
    std::string bytes(size, 0);
    ULONG seed = 12345;
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    for (const std::string& name : names) std::ofstream(Folder() / name, std::ios::binary) << bytes;
  }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder())) names.insert(entry.path().filename().string());
    return names;
  }
  NTSTATUS PreCheck(Volume& volume) {
    WCHAR folder[FSCACHE_DIR_BYTES / sizeof(WCHAR)] = {};
    EXPECT_TRUE(RwkfsrCacheFileReadSerialNumber(nullptr, volume.get()));
    return RwkfsrCacheFilePreCheck(volume.get(), sizeof(folder), folder);
  }
};

TEST_F(FsCacheFileTest, CacheNamesAreSerialNumbersOnly) {
  struct Case {
    std::u16string name;
    bool valid;
  };
  const Case cases[] = {
      {u"SERIAL0001", true},   {u"_0A1B2C3D", true},  {u"A B", true},          {u"", false},
      {u" LEAD", false},       {u"notes.txt", false}, {u"..", false},          {u"a\\b", false},
      {u"a/b", false},         {u"C:", false},        {u"x*", false},          {u"\u00e9t\u00e9", false},
      {std::u16string(32, u'A'), true},               {std::u16string(33, u'A'), false},
  };
  for (const Case& c : cases) {
    std::u16string storage = c.name;
    UNICODE_STRING name = jov::MakeUnicodeString(storage);
    EXPECT_EQ(RwkfsrCacheFileIsCacheName(&name), c.valid) << jov::Utf16ToUtf8(c.name);
  }
}

TEST_F(FsCacheFileTest, FolderComesFromTheRegistryOrTheDefault) {
  struct Case {
    std::optional<std::u16string> value;
    std::u16string folder;
  };
  const std::u16string fallback = u"\\DosDevices\\C:\\Program Files (x86)\\Zarv\\Velarion Software\\jovudfsr\\FsCacheFile";
  const Case cases[] = {
      {u"D:\\cache", u"\\DosDevices\\D:\\cache"},
      {u"", fallback},
      {std::nullopt, fallback},
  };
  for (const Case& c : cases) {
    if (c.value) {
      SetString(u"FsCacheFilePath", *c.value);
    } else {
      key_.DeleteValue(u"FsCacheFilePath");
    }
    WCHAR folder[FSCACHE_DIR_BYTES / sizeof(WCHAR)] = {};
    Volume volume(target_);
    ASSERT_EQ(RwkfsrCacheFileGetCacheDir(volume.get(), folder, sizeof(folder)), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(folder), c.folder);
    // A short output buffer gets a terminated prefix.
    WCHAR small[4] = {u'x', u'x', u'x', u'x'};
    ASSERT_EQ(RwkfsrCacheFileGetCacheDir(volume.get(), small, sizeof(small)), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(small), c.folder.substr(0, 3));
  }
}

TEST_F(FsCacheFileTest, FolderIsNeverWrittenOutsideTheOutputBuffer) {
  Volume volume(target_);
  // The output sits inside a larger area so that a write before it or past it shows.
  for (ULONG size : {0u, 1u, 3u}) {
    SCOPED_TRACE(size);
    WCHAR area[6] = {u'g', u'g', u'x', u'x', u'g', u'g'};
    const NTSTATUS status = RwkfsrCacheFileGetCacheDir(volume.get(), area + 2, size);
    if (size < sizeof(WCHAR)) {
      EXPECT_EQ(status, STATUS_BUFFER_TOO_SMALL);
      EXPECT_EQ(area[2], u'x');
    } else {
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_EQ(area[2], 0);  // room for the terminator only
      EXPECT_EQ(area[3], u'x');
    }
    EXPECT_EQ(std::u16string(area, 2), u"gg");
    EXPECT_EQ(std::u16string(area + 4, 2), u"gg");
  }
}

TEST_F(FsCacheFileTest, PruningRemovesOldestCachesAndLeavesEverythingElse) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // oldest first
    DWORD countLimit;
    std::set<std::string> left;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"oldest other caches go first",
       {"M01", "M02", "notes.txt", "M03", "M04"}, 5, {"M03", "M04", "notes.txt", "sub"}, STATUS_SUCCESS},
      {"the own file is oldest and stays",
       {"SERIAL0001", "M01", "M02", "M03"}, 5, {"SERIAL0001", "M02", "M03", "sub"}, STATUS_SUCCESS},
      {"a folder of exactly the limit is over it",
       {"M01", "M02"}, 3, {"M02", "sub"}, STATUS_SUCCESS},
      {"only foreign files over the limit: nothing goes, the cache is refused",
       {"a.txt", "b.log", "c.dat"}, 3, {"a.txt", "b.log", "c.dat", "sub"}, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    Make(c.files);
    fs::create_directories(Folder() / "sub");
    SetDword(u"LmtFsCchFileNum", c.countLimit);
    Volume volume(target_);
    EXPECT_EQ(PreCheck(volume), c.status);
    EXPECT_EQ(Entries(), c.left);
  }
  EXPECT_TRUE(Contains(Messages(), "Max file size over but not delete."));
}

TEST_F(FsCacheFileTest, PruningBySizeCountsAllocation) {
  Make({"M01", "M02", "M03"}, 0x10000);
  SetDword(u"LmtFsCchTtlBlks", 3);  // three files of 64 KiB reach the limit
  Volume volume(target_);
  EXPECT_EQ(PreCheck(volume), STATUS_SUCCESS);
  EXPECT_EQ(Entries(), (std::set<std::string>{"M02", "M03"}));
}

TEST_F(FsCacheFileTest, ZeroLimitsRemoveNothingAndRefuseTheCache) {
  Make({"M01", "M02"});
  for (const char16_t* limit : {u"LmtFsCchTtlBlks", u"LmtFsCchFileNum"}) {
    SCOPED_TRACE(jov::Utf16ToUtf8(limit));
    SetDword(u"LmtFsCchTtlBlks", 1000);
    SetDword(u"LmtFsCchFileNum", 100);
    SetDword(limit, 0);
    Volume volume(target_);
    EXPECT_EQ(PreCheck(volume), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Entries(), (std::set<std::string>{"M01", "M02"}));
  }
  key_.DeleteValue(u"LmtFsCchTtlBlks");
  Volume volume(target_);
  EXPECT_EQ(PreCheck(volume), STATUS_UNSUCCESSFUL) << "a missing size limit is a limit of zero";
  EXPECT_EQ(Entries(), (std::set<std::string>{"M01", "M02"}));
}

TEST_F(FsCacheFileTest, PruningPassesOverFilesItCannotDeleteAndLinks) {
  fs::path outside = Drive() / "precious";
  std::ofstream(outside) << "keep";
  Make({"M01"});
  fs::create_symlink(outside, Folder() / "M02");
  Make({"M03", "M04"});
  // Another mounted medium's cache is open and shared for reading only.
  Volume other(OtherUnit("M01"));
  Open(other);
  SetDword(u"LmtFsCchFileNum", 3);
  Volume volume(target_);
  EXPECT_EQ(PreCheck(volume), STATUS_SUCCESS);
  EXPECT_EQ(Entries(), (std::set<std::string>{"M01", "M02"})) << "the two newest went instead";
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(FsCacheFileTest, FolderIsMadePrivateAndMustNotBeALink) {
  Volume volume(target_);
  ASSERT_EQ(PreCheck(volume), STATUS_SUCCESS);
  EXPECT_EQ(fs::status(Folder()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  fs::remove_all(Folder());
  fs::create_directories(Drive() / "elsewhere");
  fs::create_directory_symlink(Drive() / "elsewhere", Folder());
  EXPECT_EQ(PreCheck(volume), STATUS_ACCESS_DENIED);
}

TEST_F(FsCacheFileTest, OpenNamesTheFileBySerialNumberAndRefusesLinks) {
  // The cartridge holds the identifier padded with blanks to its 32 characters.
  Volume volume(target_);
  Open(volume);
  EXPECT_TRUE(fs::exists(Folder() / "SERIAL0001")) << "trailing blanks are not part of the name";
  EXPECT_EQ(jov::Utf16ToUtf8(std::u16string(jov::View(volume->FsCacheFileName))),
            "\\DosDevices\\C:\\fscache\\SERIAL0001");
  EXPECT_EQ(RwkfsrCacheFileOpen(volume.get(), TRUE, kFolder), STATUS_SUCCESS) << "a second open is harmless";
  EXPECT_EQ(RwkfsrCacheFileClose(volume.get()), STATUS_SUCCESS);
  EXPECT_EQ(volume->FsCacheFileHandle, nullptr);
  EXPECT_EQ(volume->MetaDigestFe.Buffer, nullptr);

  fs::remove(Folder() / "SERIAL0001");
  std::ofstream(Drive() / "target") << "keep";
  fs::create_symlink(Drive() / "target", Folder() / "SERIAL0001");
  EXPECT_EQ(RwkfsrCacheFileOpen(volume.get(), TRUE, kFolder), STATUS_ACCESS_DENIED);
  EXPECT_EQ(volume->FsCacheFileHandle, nullptr);
}

TEST_F(FsCacheFileTest, DeleteFindsTheFileByPathOrBySerialNumber) {
  for (bool forgetPath : {false, true}) {
    SCOPED_TRACE(forgetPath);
    Make({"M01"});
    Volume volume(target_);
    Open(volume);
    ASSERT_EQ(RwkfsrCacheFileClose(volume.get()), STATUS_SUCCESS);
    if (forgetPath) {
      MyFreePool(volume->FsCacheFileName.Buffer);
      volume->FsCacheFileName = UNICODE_STRING{};
    }
    EXPECT_EQ(RwkfsrCacheFileDelete(nullptr, volume.get()), STATUS_SUCCESS);
    EXPECT_FALSE(fs::exists(CacheFile()));
    EXPECT_TRUE(fs::exists(Folder() / "M01"));
    EXPECT_EQ(volume->FsCacheFileName.Buffer, nullptr);
  }
  EXPECT_EQ(RwkfsrCacheFileDelete(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(FsCacheFileTest, FailedDeleteStillForgetsThePathAndTheDigests) {
  Volume volume(target_);
  Open(volume);
  std::vector<UCHAR> block = Pattern(FSCACHE_BLOCK, 1);
  ASSERT_EQ(RwkfsrCacheFileWriteSub(volume.get(), FSCACHE_BLOCK, block.data(), FSCACHE_FE_OFFSET), STATUS_SUCCESS);
  auto* fe = static_cast<UCHAR*>(volume->MetaDigestFe.Buffer);
  ASSERT_EQ(fe[0], 0xFF);
  // Something that is not the cache file now stands at its path and is not deleted.
  fs::rename(CacheFile(), Folder() / "moved");
  fs::create_symlink(Folder() / "moved", CacheFile());
  EXPECT_EQ(RwkfsrCacheFileDelete(nullptr, volume.get()), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_symlink(CacheFile()));
  EXPECT_EQ(volume->FsCacheFileName.Buffer, nullptr);
  EXPECT_EQ(fe[0], 0);
  EXPECT_EQ(RwkfsrCacheFileClose(volume.get()), STATUS_SUCCESS);
}

TEST_F(FsCacheFileTest, TruncateToTheMetadataPartitionDropsOnlyItsDigests) {
  Volume volume(target_);
  Open(volume);
  std::vector<UCHAR> block = Pattern(FSCACHE_BLOCK, 1);
  ASSERT_EQ(RwkfsrCacheFileWriteSub(volume.get(), FSCACHE_BLOCK, block.data(), FSCACHE_FE_OFFSET), STATUS_SUCCESS);
  ASSERT_EQ(RwkfsrCacheFileWriteSub(volume.get(), FSCACHE_BLOCK, block.data(), FSCACHE_EXTENT_OFFSET + 0x800),
            STATUS_SUCCESS);
  ASSERT_EQ(RwkfsrCacheFileTruncate(volume.get(), FSCACHE_EXTENT_OFFSET), STATUS_SUCCESS);
  EXPECT_EQ(fs::file_size(CacheFile()), FSCACHE_EXTENT_OFFSET);
  auto* fe = static_cast<UCHAR*>(volume->MetaDigestFe.Buffer);
  auto* extent = static_cast<UCHAR*>(volume->MetaDigestExtent.Buffer);
  EXPECT_EQ(fe[0], 0xFF);
  EXPECT_EQ(extent[3], 0);
  ASSERT_EQ(RwkfsrCacheFileClose(volume.get()), STATUS_SUCCESS);
  EXPECT_EQ(RwkfsrCacheFileTruncate(volume.get(), 0), STATUS_UNSUCCESSFUL);
}

}  // namespace
}  // namespace fscache_testing
