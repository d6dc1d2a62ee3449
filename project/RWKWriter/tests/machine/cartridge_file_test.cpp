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

// The position the file keeps from its own calls is the handle's: after reads, a seek and a read that
// meets the end of the file, asked back of the volume; the index is the open file's, the one its
// file information gives.
TEST_F(CartridgeFile, KeptPositionIsTheHandles) {
  CorlithFileIO::YMFSFile file;
  ASSERT_TRUE(file.createFile(u"F:\\hello.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))
      << file.lastError();
  const auto handlePosition = [&] {
    LARGE_INTEGER zero{}, now{};
    EXPECT_TRUE(SetFilePointerEx(file.handle(), zero, &now, FILE_CURRENT));
    return now.QuadPart;
  };
  const int64_t index = file.getFileIndex();
  EXPECT_GE(index, 0);
  BY_HANDLE_FILE_INFORMATION information{};
  ASSERT_TRUE(GetFileInformationByHandle(file.handle(), &information));
  EXPECT_EQ(index, static_cast<int64_t>((uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow));
  EXPECT_EQ(file.getFilePointer(), 0);
  std::vector<uint8_t> bytes(64);
  uint64_t read = 0;
  ASSERT_TRUE(file.readFile(bytes.data(), 5, &read));
  EXPECT_EQ(file.getFilePointer(), 5);
  EXPECT_EQ(file.getFilePointer(), handlePosition());
  ASSERT_TRUE(file.seek(7));
  EXPECT_EQ(file.getFilePointer(), handlePosition());
  ASSERT_TRUE(file.readFile(bytes.data(), bytes.size(), &read));  // meets the end of the file
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(file.getFilePointer(), 17);
  EXPECT_EQ(file.getFilePointer(), handlePosition());
  EXPECT_EQ(file.getFileIndex(), index);
  file.doCloseFile();
  EXPECT_EQ(file.getFilePointer(), -1);  // no handle: asked, and refused
  ASSERT_TRUE(file.createFile(u"F:\\new.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)) << file.lastError();
  EXPECT_NE(file.getFileIndex(), index);  // the index of the file open now
  EXPECT_EQ(file.getFilePointer(), 0);
}

// The end of file goes where the kept position is, and the size it leaves is answered without asking
// until something else goes through the file; a reopen asks the volume again.
TEST_F(CartridgeFile, EndOfFileAtTheKeptPosition) {
  CorlithFileIO::YMFSFile file;
  const auto open = [&] {
    ASSERT_TRUE(file.createFile(u"F:\\hello.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr))
        << file.lastError();
  };
  const auto volumeSize = [&] {
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(file.handle(), &size));
    return size.QuadPart;
  };
  open();
  ASSERT_TRUE(file.seek(12));
  ASSERT_TRUE(file.seek(12));  // already there
  ASSERT_TRUE(file.setEndOfFile()) << file.lastError();
  EXPECT_EQ(volumeSize(), 12);
  EXPECT_EQ(file.getFileSize(), 12);
  LARGE_INTEGER zero{}, now{};
  ASSERT_TRUE(SetFilePointerEx(file.handle(), zero, &now, FILE_CURRENT));
  EXPECT_EQ(now.QuadPart, 12);
  ASSERT_TRUE(file.seek(5));
  ASSERT_TRUE(file.setEndOfFile()) << file.lastError();
  EXPECT_EQ(file.getFileSize(), 5);
  std::vector<uint8_t> text(16);
  uint64_t read = 0;
  ASSERT_TRUE(file.seek(0));
  ASSERT_TRUE(file.readFile(text.data(), text.size(), &read));
  EXPECT_EQ(std::string(text.begin(), text.begin() + static_cast<long>(read)), "hello");
  file.doCloseFile();
  EXPECT_EQ(file.getFileSize(), -1);  // no handle: asked, and refused
  open();
  EXPECT_EQ(file.getFileSize(), 5);
  EXPECT_EQ(volumeSize(), 5);
}

// A create that makes or empties the file knows its size is 0; an open of a file that stays as it is
// asks the volume. Once the size is known, writes move it as they move the volume's.
TEST_F(CartridgeFile, SizeKnownFromCreatesAndWrites) {
  CorlithFileIO::YMFSFile file;
  LARGE_INTEGER volume{};
  const auto volumeSize = [&] {
    EXPECT_TRUE(GetFileSizeEx(file.handle(), &volume));
    return volume.QuadPart;
  };
  struct Case {
    const char16_t* path;
    DWORD disposition;
    int64_t size;
  };
  for (const Case& c : {Case{u"F:\\made.bin", CREATE_NEW, 0}, Case{u"F:\\made.bin", CREATE_ALWAYS, 0},
                        Case{u"F:\\made.bin", TRUNCATE_EXISTING, 0}, Case{u"F:\\hello.txt", OPEN_EXISTING, 17}}) {
    SCOPED_TRACE(static_cast<int>(c.disposition));
    ASSERT_TRUE(file.createFile(c.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr))
        << file.lastError();
    EXPECT_EQ(volumeSize(), c.size);
    EXPECT_EQ(file.getFileSize(), c.size);
  }
  // hello.txt, open: its end set at 5, then written within and past it.
  ASSERT_TRUE(file.seek(5));
  ASSERT_TRUE(file.setEndOfFile()) << file.lastError();
  const auto write = [&](int64_t at, uint64_t length) {
    const uint8_t bytes[8] = {'H', 'E', 'L', 'L', 'O', '!', '!', '!'};
    ASSERT_TRUE(file.seek(at));
    uint64_t written = length;
    ASSERT_TRUE(file.writeFile(bytes, &written)) << file.lastError();
    EXPECT_EQ(written, length);
  };
  write(0, 3);
  EXPECT_EQ(file.getFileSize(), 5);
  EXPECT_EQ(volumeSize(), 5);
  write(3, 8);
  EXPECT_EQ(file.getFileSize(), 11);
  EXPECT_EQ(volumeSize(), 11);
}

}  // namespace
