// The files of a cartridge have one mode, whatever the umask of the process that wrote them and
// whatever its kind of disc: only their owner (the host) writes them, the machine's group reads them.
#include <sys/stat.h>

#include <filesystem>

#include "emu/cartridge.h"
#include "host.h"

namespace jov::emu::testing {
namespace {

class FileModes : public UnitTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  void SetUp() override { previous_ = umask(002); }
  void TearDown() override { umask(previous_); }

  // Each file of the cartridge's folder (its lock file aside) with a mode other than the store's.
  static std::vector<std::string> OtherModes(const std::filesystem::path& folder) {
    std::vector<std::string> other;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      struct stat st {};
      if (entry.path().filename() == "lock" || stat(entry.path().c_str(), &st) != 0) continue;
      if ((st.st_mode & 07777) != 0640) other.push_back(entry.path().filename().string());
    }
    return other;
  }

  mode_t previous_ = 0;
};

TEST_P(FileModes, EveryFileOfACartridgeIsWrittenByItsOwnerAlone) {
  const uint8_t medium = GetParam();
  const bool rewritable = !FindMedium(medium)->writeOnce;
  const auto folder = CartridgeStore() / "cart";
  Make(8, medium);
  EnableWrites();
  ASSERT_EQ(Triple(Format(rewritable)), "GOOD");
  ASSERT_EQ(Triple(Write(0, std::vector<uint8_t>(32 * kSectorSize, 7))), "GOOD");
  drive.reset();
  EXPECT_EQ(OtherModes(folder), std::vector<std::string>{});

  // A disc image of an earlier machine, writable by the group, is mended when a unit takes it.
  ASSERT_EQ(chmod((folder / "disc-00.img").c_str(), 0660), 0);
  UnitConfig config;
  config.name = "unit0";
  config.driveType = 8;
  config.cartridge = "cart";
  drive = std::make_unique<EmulatedDrive>(config);
  drive.reset();
  EXPECT_EQ(OtherModes(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileModes, ::testing::Values(0xE1, 0xE2),
                         [](const auto& info) { return info.param == 0xE1 ? "WriteOnce" : "Rewritable"; });

}  // namespace
}  // namespace jov::emu::testing
