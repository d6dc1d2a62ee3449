// The library unit: several drives and a picker between them and the shelf.
#include "emu/library.h"

#include "host.h"

namespace jov::emu::testing {
namespace {

TEST(Library, PickerMovesCartridgesBetweenShelfAndDrives) {
  jov::testing::TempMachine machine;
  for (const char* name : {"a", "b", "c"}) {
    Cartridge::Create(CartridgeStore() / name, *FindMedium(0xF2), name, "QORVEN  ");
  }
  LibraryUnit library("lib", 2);
  ASSERT_EQ(library.driveCount(), 2u);
  EXPECT_EQ(library.drive(1).name(), "lib-1");
  EXPECT_EQ(library.drive(0).model().vendor, "QORVEN  ");
  library.Move("a", 0);
  library.Move("b", 1);
  EXPECT_EQ(library.Shelf(), (std::vector<std::string>{"c"}));
  EXPECT_THROW(library.Move("b", 0), std::runtime_error);  // held by the other drive
  EXPECT_EQ(library.drive(0).cartridge(), "a");             // and drive 0 lost nothing
  library.Move("c", 0);
  EXPECT_EQ(library.Shelf(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(library.Return(1));
  EXPECT_EQ(library.Shelf(), (std::vector<std::string>{"a", "b"}));
  // The drives are ordinary configured units.
  EXPECT_EQ(ReadUnitConfig("lib-0").cartridge, "c");
  EXPECT_EQ(ReadUnitConfig("lib-0").driveType, 13u);
}

}  // namespace
}  // namespace jov::emu::testing
