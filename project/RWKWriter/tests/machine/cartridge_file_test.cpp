// Cartridge files through the file engine's calls: the long-path prefix reaches the driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "host_fixture.h"

namespace {

class CartridgeFile : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    MakeUnit("unit1", "ZV000043", "g0");  // F:, with hello.txt
    Boot();
  }
};

TEST_F(CartridgeFile, OpensWithThePrefixAndCreatesNewFiles) {
  for (const std::u16string path : {u"F:\\hello.txt", u"\\\\?\\F:\\hello.txt"}) {
    CorlithFileIO::YMFSFile body;
    ASSERT_TRUE(body.createFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))
        << body.lastError();
    EXPECT_EQ(body.path(), u"\\\\?\\F:\\hello.txt");
    EXPECT_EQ(body.getFileSize(), 17);
    std::vector<uint8_t> text(64);
    uint64_t read = 0;
    ASSERT_TRUE(body.readFile(text.data(), text.size(), &read));
    EXPECT_EQ(std::string(text.begin(), text.begin() + static_cast<long>(read)), "hello, cartridge\n");
  }
  CorlithFileIO::YMFSFile created;
  ASSERT_TRUE(created.createFile(u"F:\\new.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)) << created.lastError();
  EXPECT_EQ(created.name(), u"new.bin");
  CorlithFileIO::YMFSFile again;
  EXPECT_FALSE(again.createFile(u"F:\\new.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
}

}  // namespace
