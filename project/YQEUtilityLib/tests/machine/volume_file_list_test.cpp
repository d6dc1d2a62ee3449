// The volume's file list on a cartridge that holds files equals a walk of the volume through the file
// calls; and a file's allocation and streams read from the driver.
#include <algorithm>
#include <cstring>
#include <map>

#include "Util.h"
#include "base/text.h"
#include "drive_fixture.h"
#include "test_log.h"
#include "win32/file.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;
using FileSizes = std::map<std::u16string, uint64_t>;

class VolumeFileList : public DriveMachine {
 protected:
  VolumeFileList() { bootInSetUp_ = false; }
  void SetUp() override {
    DriveMachine::SetUp();
    BootUnit(kVmtK12U, {}, "g0");
  }
  // Every file below `path` of E: by its path from the root, with its size.
  static void Walk(const std::u16string& path, FileSizes& files) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((u"E:" + path + u"*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    do {
      const std::u16string name(found.cFileName);
      if (name == u"." || name == u"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        Walk(path + name + u"\\", files);
      } else {
        files[path + name] = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
};

TEST_F(VolumeFileList, TheListEqualsAWalkOfTheVolume) {
  FileSizes walked;
  Walk(u"\\", walked);
  ASSERT_FALSE(walked.empty());

  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  uint64_t size = 0;
  EXPECT_EQ(utility.getFileSize(walked.begin()->first, size), 0x04000301u);  // no list yet
  ASSERT_EQ(utility.createFileList(), 0u) << log.text();
  for (const auto& [path, expected] : walked) {
    SCOPED_TRACE(jov::Utf16ToUtf8(path));
    size = ~0ull;
    EXPECT_EQ(utility.getFileSize(path, size), 0u);
    EXPECT_EQ(size, expected);
  }
  EXPECT_EQ(utility.getFileSize(u"\\no such file", size), 0x04000002u);

  EXPECT_EQ(utility.deleteFileList(), 0u);
  EXPECT_EQ(utility.deleteFileList(), 0x04000301u);
  EXPECT_EQ(utility.getFileSize(walked.begin()->first, size), 0x04000301u);
  // A second list after the first was deleted: the protection was given back.
  EXPECT_EQ(utility.createFileList(), 0u) << log.text();
  EXPECT_EQ(utility.deleteFileList(), 0u);
}

TEST_F(VolumeFileList, AFilesAllocationComesWithItsCount) {
  FileSizes walked;
  Walk(u"\\", walked);
  auto data = std::find_if(walked.begin(), walked.end(), [](const auto& file) { return file.second > 0; });
  ASSERT_NE(data, walked.end());
  HANDLE file = CreateFileW((u"E:" + data->first).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  uint32_t count = 0;
  std::unique_ptr<uint8_t[]> buffer;
  ASSERT_EQ(YqeUtilityLib::getFileAlloc(true, count, file, buffer), 0u);
  ASSERT_GT(count, 0u);
  uint32_t stored = 0;
  std::memcpy(&stored, buffer.get(), 4);
  EXPECT_EQ(stored, count);
  // The cartridge's files were written without parity: the driver finds no stream.
  LogTail log;
  std::u16string name;
  EXPECT_EQ(YqeUtilityLib::getParityName(file, name), 0x00120D00u);
  EXPECT_TRUE(log.contains("DeviceIoControl(RWKFSCTL_GET_FILE_ALTERNATE_STREAM_INFO) error GetLastError=")) << log.text();
  CloseHandle(file);
}

}  // namespace
}  // namespace utillib_test
