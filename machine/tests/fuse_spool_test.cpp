// The spool alone: a file handed to the writer leaves the listing at once but keeps its bytes and
// record in the spool's folder until a flush of the volume covers its name; a spool served from that
// folder again (the next start of a host that ended before) finds it, marked as placed once.
#include "fuse_spool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace jov::host {
namespace {

std::u16string Key(const std::string& path) { return std::u16string(path.begin(), path.end()); }

TEST(SpoolPlacement, AHandedOverFileStaysInTheFolderUntilAFlushCoversItsName) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("jov-spool-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  Spool spool(Key);
  spool.Serve(folder, "0001 label");
  kernel::ProcessIdentity identity{};
  int error = 0;
  const Spool::FilePtr file = spool.Add("/dir/f", getpid(), identity, &error);
  ASSERT_TRUE(file) << error;
  ASSERT_EQ(write(file->fd, "bytes", 5), 5);
  spool.Released(file);
  ASSERT_EQ(spool.NextToHand(), file);

  const uint64_t settleAt = 7;
  EXPECT_TRUE(spool.Place(file, [](const Spool::File&) { return true; }, &settleAt));
  EXPECT_TRUE(spool.Empty()) << "a placed file is no longer shown";
  EXPECT_TRUE(spool.AnyPlaced());
  const auto record = folder / (std::to_string(file->id) + ".rec");
  const auto data = folder / (std::to_string(file->id) + ".data");
  ASSERT_TRUE(std::filesystem::exists(data));
  std::stringstream text;
  text << std::ifstream(record).rdbuf();
  EXPECT_NE(text.str().find("placed 1"), std::string::npos) << text.str();

  {
    // The host ended before the flush: the next start's spool hands the file over again.
    Spool next(Key);
    next.Serve(folder, "0001 label");
    const Spool::FilePtr found = next.Find("/dir/f");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->placed);
    next.Leave();
  }

  spool.Settled(settleAt - 1);
  EXPECT_TRUE(spool.AnyPlaced()) << "a flush that began before the name was given covers nothing";
  EXPECT_TRUE(std::filesystem::exists(record));
  spool.Settled(settleAt);
  EXPECT_FALSE(spool.AnyPlaced());
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_FALSE(std::filesystem::exists(data));

  // A file removed meanwhile, or one placed without a mark to wait for, goes at once.
  const Spool::FilePtr other = spool.Add("/g", getpid(), identity, &error);
  ASSERT_TRUE(other) << error;
  spool.Released(other);
  ASSERT_EQ(spool.NextToHand(), other);
  EXPECT_TRUE(spool.Place(other, [](const Spool::File&) { return true; }));
  EXPECT_FALSE(spool.AnyPlaced());
  EXPECT_FALSE(std::filesystem::exists(folder / (std::to_string(other->id) + ".rec")));
  spool.Stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace jov::host
