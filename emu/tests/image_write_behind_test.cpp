// The disc's write-behind: every read sees what was written, in the order written, while the image
// file catches up; at a synchronisation the file holds it all, and a power loss still undoes exactly
// the unsynchronised writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>

#include "emu/cartridge.h"
#include "testsupport/temp_machine.h"

namespace jov::emu::testing {
namespace {

TEST(ImageWriteBehind, ReadsSeeEveryWriteAndTheImageHoldsThemAtTheSynchronisation) {
  jov::testing::TempMachine machine;
  constexpr uint32_t kSectors = 8192;  // 16 MiB; the writes backwards take more buffers than are staged at once
  Cartridge::Create(CartridgeStore() / "c", *FindMedium(0xE2), "SN-C", "ZARV    ", kSectors);
  auto disc = Cartridge(CartridgeStore() / "c").OpenDisc(0);
  std::vector<uint8_t> model(size_t(kSectors) * kSectorSize);
  auto write = [&](uint32_t lba, uint32_t count, uint8_t fill) {
    std::vector<uint8_t> data(size_t(count) * kSectorSize, fill);
    for (size_t i = 0; i < data.size(); i += kSectorSize) data[i] = uint8_t(lba + i / kSectorSize);  // per sector
    ASSERT_TRUE(disc->WriteSectors(lba, data));
    std::copy(data.begin(), data.end(), model.begin() + ptrdiff_t(lba) * kSectorSize);
  };
  auto expectRead = [&](uint32_t lba, uint32_t count) {
    std::vector<uint8_t> data(size_t(count) * kSectorSize);
    ASSERT_TRUE(disc->ReadSectors(lba, data));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), model.begin() + ptrdiff_t(lba) * kSectorSize))
        << "sectors " << lba << "-" << lba + count;
  };
  // In order, 64 KiB a command (joined into large write-outs), each read back at once and across
  // the commands before it; then backwards, so that no write joins the one before.
  for (uint32_t i = 0; i < 96; ++i) {
    write(i * 32, 32, uint8_t(i + 1));
    expectRead(i * 32, 32);
    if (i >= 2) expectRead(i * 32 - 40, 72);
  }
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t lba = kSectors - 32 * (i + 1);
    write(lba, 32, uint8_t(0x80 + i));
    expectRead(lba, 64 - (i == 0 ? 32 : 0));
  }
  ASSERT_TRUE(disc->Synchronize());
  // Rewrites of synchronised sectors across a command's edge, read at once; a power loss puts the
  // synchronised bytes back.
  const std::vector<uint8_t> synced = model;
  write(100, 64, 0xEE);
  write(120, 8, 0xDD);
  expectRead(90, 90);
  disc->PowerLoss();
  model = synced;
  expectRead(90, 90);
  write(3000, 200, 0x5A);
  ASSERT_TRUE(disc->Synchronize());
  // The image file itself holds every byte now.
  std::ifstream image(CartridgeStore() / "c" / "disc-00.img", std::ios::binary);
  std::vector<uint8_t> file(model.size());
  image.read(reinterpret_cast<char*>(file.data()), std::streamsize(file.size()));
  ASSERT_EQ(size_t(image.gcount()), file.size());
  EXPECT_TRUE(file == model);
}

// A run written in order, more than the write-behind stages at once and in commands that end inside
// its buffers, reads back whole while the image file catches up (several buffers at a time once the
// writer is behind) and lies whole in the file after the synchronisation.
TEST(ImageWriteBehind, ALongRunInOrderLandsWhole) {
  jov::testing::TempMachine machine;
  constexpr uint32_t kSectors = 20480;  // 40 MiB
  Cartridge::Create(CartridgeStore() / "c", *FindMedium(0xE2), "SN-C", "ZARV    ", kSectors);
  auto disc = Cartridge(CartridgeStore() / "c").OpenDisc(0);
  std::vector<uint8_t> model(size_t(kSectors) * kSectorSize);
  for (size_t i = 0; i < model.size(); i += 8) {  // every 256 bytes their own
    model[i] = uint8_t(i >> 8), model[i + 1] = uint8_t(i >> 16), model[i + 2] = uint8_t(i >> 24);
  }
  constexpr uint32_t kCommand = 96;  // 192 KiB: commands straddle the 2 MiB buffers
  uint32_t lba = 0;
  for (; lba + kCommand <= kSectors; lba += kCommand) {
    ASSERT_TRUE(disc->WriteSectors(lba, std::span(model).subspan(size_t(lba) * kSectorSize, kCommand * kSectorSize)));
  }
  std::vector<uint8_t> data(size_t(4096) * kSectorSize);  // across several buffers
  for (const uint32_t from : {0u, 1000u, lba - 4096}) {
    ASSERT_TRUE(disc->ReadSectors(from, data));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), model.begin() + ptrdiff_t(from) * kSectorSize)) << from;
  }
  ASSERT_TRUE(disc->Synchronize());
  std::ifstream image(CartridgeStore() / "c" / "disc-00.img", std::ios::binary);
  std::vector<uint8_t> file(size_t(lba) * kSectorSize);
  image.read(reinterpret_cast<char*>(file.data()), std::streamsize(file.size()));
  ASSERT_EQ(size_t(image.gcount()), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), model.begin()));
}

// A large read goes past the page cache when its memory allows it; aligned or not, at any sector, it
// sees the staged writes and the written-out ones alike.
TEST(ImageWriteBehind, LargeReadsSeeEveryWriteWithOrWithoutThePageCache) {
  jov::testing::TempMachine machine;
  constexpr uint32_t kSectors = 8192;
  Cartridge::Create(CartridgeStore() / "c", *FindMedium(0xE2), "SN-C", "ZARV    ", kSectors);
  auto disc = Cartridge(CartridgeStore() / "c").OpenDisc(0);
  std::vector<uint8_t> model(size_t(kSectors) * kSectorSize);
  auto write = [&](uint32_t lba, uint32_t count, uint8_t fill) {
    std::vector<uint8_t> data(size_t(count) * kSectorSize, fill);
    for (size_t i = 0; i < data.size(); i += kSectorSize) data[i] = uint8_t(lba + i / kSectorSize);
    ASSERT_TRUE(disc->WriteSectors(lba, data));
    std::copy(data.begin(), data.end(), model.begin() + ptrdiff_t(lba) * kSectorSize);
  };
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  const size_t largest = size_t(2048) * kSectorSize;
  std::unique_ptr<uint8_t, Free> memory(static_cast<uint8_t*>(std::aligned_alloc(4096, largest + 4096)));
  auto expectRead = [&](uint32_t lba, uint32_t count, size_t misalign) {
    const std::span<uint8_t> data(memory.get() + misalign, size_t(count) * kSectorSize);
    ASSERT_TRUE(disc->ReadSectors(lba, data));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), model.begin() + ptrdiff_t(lba) * kSectorSize))
        << "sectors " << lba << "-" << lba + count << ", memory off by " << misalign;
  };
  auto expectReads = [&] {
    for (const auto& [lba, count] : {std::pair<uint32_t, uint32_t>{0, 2048}, {1, 2047}, {3001, 64}, {4096, 1024}}) {
      for (const size_t misalign : {0, 512, 1}) expectRead(lba, count, misalign);
    }
  };
  for (uint32_t i = 0; i < 160; ++i) write(i * 32, 32, uint8_t(i + 1));
  expectReads();  // some still staged
  ASSERT_TRUE(disc->Synchronize());
  expectReads();  // all in the file
  write(3010, 40, 0xEE);
  expectReads();
}

}  // namespace
}  // namespace jov::emu::testing
