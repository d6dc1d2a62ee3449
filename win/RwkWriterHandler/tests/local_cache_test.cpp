// The local read cache on its own: folder names from volume ids, collection of old folders, links.
#include "local_cache.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "testsupport/temp_machine.h"

namespace {

using namespace jov::writerhandler;
namespace fs = std::filesystem;

TEST(LocalCacheNames, VolumeIdsBecomeSafeFolderNames) {
  const struct {
    std::u16string id;
    const char* name;
  } cases[] = {{u"ZV000042-slot_0", "ZV000042-slot_0"}, {u"..", "~002e~002e"},       {u"..\\..", "~002e~002e~005c~002e~002e"},
               {u"a/b", "a~002fb"},                   {std::u16string(u"a\0b", 3), "a~0000b"}, {u"", ""}};
  for (const auto& c : cases) EXPECT_EQ(EncodeVolumeId(c.id), c.name);
}

class LocalCacheFolders : public ::testing::Test {
 protected:
  fs::path root() { return machine_.root() / "cache"; }
  // A folder of an earlier session: its marker and one cache file, written `age` minutes ago.
  void OldFolder(const std::string& name, int age) {
    fs::create_directories(root() / name);
    std::ofstream(root() / name / "referenced").put('\n');
    std::ofstream(root() / name / "1a2b") << "cached";
    fs::last_write_time(root() / name, fs::file_time_type::clock::now() - std::chrono::minutes(age));
  }
  CacheSettings Settings() { return CacheSettings{root(), false}; }
  jov::testing::TempMachine machine_;
};

// Two drives: the cache keeps three folders; a live session's folder is never removed.
TEST_F(LocalCacheFolders, TwoDrivesAndFiveFoldersKeepThree) {
  OldFolder("oldest", 50);
  OldFolder("older", 40);
  OldFolder("old", 30);
  OldFolder("recent", 20);
  LocalCache live;  // another handler's session on the oldest folder's medium
  ASSERT_TRUE(live.Start(Settings(), u"oldest", 2));
  fs::last_write_time(root() / "oldest", fs::file_time_type::clock::now() - std::chrono::minutes(60));
  LocalCache mine;
  ASSERT_TRUE(mine.Start(Settings(), u"new", 2));
  EXPECT_TRUE(fs::exists(root() / "oldest")) << "in use";
  EXPECT_FALSE(fs::exists(root() / "older"));
  EXPECT_FALSE(fs::exists(root() / "old"));
  EXPECT_TRUE(fs::exists(root() / "recent"));
  EXPECT_TRUE(fs::exists(root() / "new" / "referenced"));
  EXPECT_EQ((fs::status(root() / "new").permissions() & fs::perms::all), fs::perms::owner_all);
}

TEST_F(LocalCacheFolders, LinksAreNotFollowed) {
  const fs::path outside = machine_.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "precious") << "keep";
  std::ofstream(outside / "referenced").put('\n');
  fs::create_directories(root());
  fs::create_directory_symlink(outside, root() / "linked");
  LocalCache cache;
  EXPECT_FALSE(cache.Start(Settings(), u"linked", 1)) << "a session folder that is a link";
  EXPECT_EQ(LocalCache::Collect(root(), 0), 0);
  EXPECT_TRUE(fs::exists(outside / "precious"));

  ASSERT_TRUE(cache.Start(Settings(), u"real", 1));
  fs::create_symlink(outside / "precious", root() / "real" / "7");
  bool failed = false;
  EXPECT_FALSE(cache.Read(7, 0, 10, &failed).has_value());
  bool lost = false;
  EXPECT_FALSE(cache.Write(7, 0, reinterpret_cast<const uint8_t*>("xx"), 2, &lost));
  std::ifstream in(outside / "precious");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(LocalCacheFolders, ARelativeRootOrAnEmptyIdLeavesTheCacheOff) {
  LocalCache cache;
  EXPECT_FALSE(cache.Start(CacheSettings{"relative/cache", false}, u"id", 1));
  EXPECT_FALSE(cache.Start(Settings(), u"", 1));
  EXPECT_FALSE(cache.Start(CacheSettings{root(), true}, u"id", 1));
  EXPECT_FALSE(cache.on());
}

TEST_F(LocalCacheFolders, FilesWrittenReadAndDeleted) {
  LocalCache cache;
  ASSERT_TRUE(cache.Start(Settings(), u"ABC", 1));
  const std::string data(100, 'q');
  bool lost = false;
  ASSERT_TRUE(cache.Write(0x1A2B, 0, reinterpret_cast<const uint8_t*>(data.data()), 100, &lost));
  EXPECT_TRUE(fs::exists(root() / "ABC" / "1a2b"));
  bool failed = false;
  auto back = cache.Read(0x1A2B, 0, 4096, &failed);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 100u);
  EXPECT_FALSE(cache.Read(5, 0, 10, &failed).has_value());
  EXPECT_FALSE(failed);
  fs::create_directories(root() / "ABC" / "sub");
  EXPECT_TRUE(cache.Delete(~uint64_t{0}));
  EXPECT_FALSE(fs::exists(root() / "ABC" / "1a2b"));
  EXPECT_TRUE(fs::exists(root() / "ABC" / "referenced"));
  EXPECT_TRUE(fs::exists(root() / "ABC" / "sub"));
}

}  // namespace
