// The direct file operations on local folders: open types and results, the long-path forms, handle
// and path operations, and symbolic links read back through their reparse points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FileOperationCallbackImpl.h"
#include "base/dos_path.h"
#include "win32/file.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"

namespace YqeUtilityLib {
namespace {

namespace fs = std::filesystem;
using utillib_test::LogTail;
using Ops = YQEUtility::FileOperationCallback;

// The test's folder is drive L:.
class FileOperations : public ::testing::Test {
 protected:
  void SetUp() override { jov::SetDriveRoot(u'L', dir_.path()); }
  void TearDown() override { jov::SetDriveRoot(u'L', {}); }
  // The Windows form of a path in the test's folder.
  std::u16string dos(const std::string& name) const { return jov::HostToDosPath(dir_.path() / name); }
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(dir_.path() / name, std::ios::binary) << content;
  }
  std::string contentOf(const std::string& name) const {
    std::ifstream in(dir_.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  jov::testing::TempDir dir_;
  FileOperationCallbackImpl ops_;
};

TEST(FileOperationLongPath, AbsolutePathsGetTheLongFormAndRelativeOnesAreRefused) {
  const struct {
    std::u16string path, expected;
  } cases[] = {
      {u"C:\\dir\\file", u"\\\\?\\C:\\dir\\file"},
      {u"e:/dir", u"\\\\?\\e:/dir"},
      {u"\\\\server\\share\\file", u"\\\\?\\UNC\\server\\share\\file"},
      {u"\\\\?\\C:\\dir\\file", u"\\\\?\\C:\\dir\\file"},  // already long: not made "\\?\UNC\?\..."
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"dir\\file", u""},
      {u"C:file", u""},
      {u"\\dir\\file", u""},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileOperationCallbackImpl::toLongPath(c.path), c.expected) << std::string(c.path.begin(), c.path.end());
  }
}

TEST_F(FileOperations, OpenTypesGiveTheirResults) {
  put("present", "old content");
  fs::create_directory(dir_.path() / "folder");
  const struct {
    const char* name;
    uint32_t type;
    uint32_t result;
  } cases[] = {
      {"present", Ops::kCreate, Ops::kAlreadyExists},
      {"present", Ops::kCreateControlled, Ops::kAlreadyExists},
      {"present", Ops::kRead, Ops::kSuccess},
      {"present", Ops::kReadUnbuffered, Ops::kSuccess},
      {"present", Ops::kReadReparse, Ops::kSuccess},
      {"present", 5, Ops::kError},
      {"missing", Ops::kRead, Ops::kNotFound},
      {"missing", Ops::kReadUnbuffered, Ops::kNotFound},
      {"missing", Ops::kReadReparse, Ops::kNotFound},
      {"missing", 7, Ops::kError},
      {"no-folder/new", Ops::kCreate, Ops::kError},
      {"new", Ops::kCreate, Ops::kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
    HANDLE handle = nullptr;
    EXPECT_EQ(ops_.open(dos(c.name), c.type, handle), c.result);
    EXPECT_EQ(handle == INVALID_HANDLE_VALUE, c.result != Ops::kSuccess);
    ops_.close(handle);
  }
  EXPECT_EQ(contentOf("present"), "old content");  // a create over it left it alone
  EXPECT_TRUE(fs::exists(dir_.path() / "new"));

  // A relative path opens nothing, even where the current folder holds the name.
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  HANDLE handle = nullptr;
  EXPECT_EQ(ops_.open(u"present", Ops::kRead, handle), Ops::kInvalidName);
  EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
  fs::current_path(before);

  // The long form of an already long path opens too.
  EXPECT_EQ(ops_.open(u"\\\\?\\" + dos("present"), Ops::kRead, handle), Ops::kSuccess);
  ops_.close(handle);
  ops_.close(INVALID_HANDLE_VALUE);  // nothing to close
}

TEST_F(FileOperations, HandleOperationsWriteReadAndKeepTimes) {
  HANDLE handle = nullptr;
  ASSERT_EQ(ops_.open(dos("data"), Ops::kCreate, handle), Ops::kSuccess);
  EXPECT_TRUE(ops_.write(handle, 10, "0123456789"));
  EXPECT_TRUE(ops_.seek(handle, 4));
  EXPECT_TRUE(ops_.write(handle, 2, "ab"));
  EXPECT_TRUE(ops_.setEOF(handle, 8));
  uint64_t size = 0;
  EXPECT_TRUE(ops_.getFileSize(handle, size));
  EXPECT_EQ(size, 8u);
  Ops::FileTimes times{};
  times.creation = times.lastAccess = times.lastWrite = {0x12345678, 0x01D00000};
  EXPECT_TRUE(ops_.setFileTime(handle, times));
  uint32_t count = 99;
  char buffer[16] = {};
  {
    LogTail log;
    EXPECT_FALSE(ops_.read(handle, 4, count, buffer));  // opened for writing only
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(log.contains("ReadFile error GetLastError=")) << log.text();
  }
  ops_.close(handle);
  EXPECT_EQ(contentOf("data"), "0123ab67");

  ASSERT_EQ(ops_.open(dos("data"), Ops::kRead, handle), Ops::kSuccess);
  Ops::FileTimes read{};
  EXPECT_TRUE(ops_.getFileTime(handle, read));
  EXPECT_EQ(read.lastWrite.dwLowDateTime, 0x12345678u);
  EXPECT_EQ(read.lastWrite.dwHighDateTime, 0x01D00000u);
  EXPECT_TRUE(ops_.read(handle, sizeof buffer, count, buffer));
  EXPECT_EQ(std::string(buffer, count), "0123ab67");
  EXPECT_TRUE(ops_.read(handle, sizeof buffer, count, buffer));  // at the end: true with 0 bytes
  EXPECT_EQ(count, 0u);
  {
    LogTail log;
    EXPECT_FALSE(ops_.write(handle, 2, "xy"));  // opened for reading only
    EXPECT_TRUE(log.contains("WriteFile error GetLastError=")) << log.text();
  }
  ops_.close(handle);
}

TEST_F(FileOperations, ALargeWriteLandsWholeAndInOrder) {
  // Larger than the pieces a write is sent in, and not a multiple of them.
  std::string data((9u << 20) + 3, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4096);
  HANDLE handle = nullptr;
  ASSERT_EQ(ops_.open(dos("large"), Ops::kCreate, handle), Ops::kSuccess);
  EXPECT_TRUE(ops_.write(handle, 0, ""));
  EXPECT_TRUE(ops_.write(handle, static_cast<uint32_t>(data.size()), data.data()));
  ops_.close(handle);
  EXPECT_TRUE(contentOf("large") == data);
}

TEST_F(FileOperations, PathOperationsOnTheLongPath) {
  EXPECT_EQ(ops_.createDirectory(dos("sub")), Ops::kSuccess);
  EXPECT_EQ(ops_.createDirectory(dos("sub")), Ops::kAlreadyExists);
  EXPECT_EQ(ops_.createDirectory(dos("none/sub")), Ops::kError);
  EXPECT_EQ(ops_.createDirectory(u"sub2"), Ops::kError);  // relative
  put("sub/file", "x");

  uint32_t attributes = 0;
  EXPECT_TRUE(ops_.getFileAttribute(dos("sub"), attributes));
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(ops_.setFileAttribute(dos("sub/file"), FILE_ATTRIBUTE_NORMAL));
  {
    LogTail log;
    EXPECT_FALSE(ops_.getFileAttribute(dos("missing"), attributes));
    EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(log.contains("GetFileAttributesW(\\\\?\\L:")) << log.text();
    EXPECT_FALSE(ops_.setFileAttribute(dos("missing"), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(log.contains("SetFileAttributesW(")) << log.text();
    EXPECT_FALSE(ops_.deleteDirectory(dos("sub")));  // not empty
    EXPECT_TRUE(log.contains("RemoveDirectoryW(")) << log.text();
  }
  EXPECT_TRUE(ops_.deleteFile(dos("sub/file")));
  EXPECT_FALSE(ops_.deleteFile(dos("sub/file")));
  EXPECT_TRUE(ops_.deleteDirectory(dos("sub")));
  EXPECT_FALSE(fs::exists(dir_.path() / "sub"));

  Ops::DiskSpace space{};
  EXPECT_TRUE(ops_.getDiskFreeSpace(u"L:\\", space));
  EXPECT_GT(space.totalBytes, 0u);
  EXPECT_LE(space.freeBytesAvailable, space.totalBytes);
  EXPECT_GT(space.bytesPerCluster, 0u);
  bool readOnly = true;
  EXPECT_TRUE(ops_.getVolumeAttribute(u"L:\\", readOnly));
  EXPECT_FALSE(readOnly);
}

TEST_F(FileOperations, SymbolicLinksGiveTheirTargets) {
  put("target", "t");
  const struct {
    const char* link;
    std::u16string target;    // as created
    std::u16string expected;  // as read back
  } cases[] = {
      {"absolute", dos("target"), dos("target")},
      {"relative", u"target", u"target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(ops_.createSymLink(dos(c.link), c.target, 0), Ops::kSuccess);
    EXPECT_EQ(ops_.createSymLink(dos(c.link), c.target, 0), Ops::kAlreadyExists);
    HANDLE handle = nullptr;
    ASSERT_EQ(ops_.open(dos(c.link), Ops::kReadReparse, handle), Ops::kSuccess);
    std::u16string target;
    EXPECT_TRUE(ops_.getSymLinkTarget(handle, target));
    EXPECT_EQ(target, c.expected);
    ops_.close(handle);

    // openSymLink opens what the link names.
    ASSERT_EQ(ops_.openSymLink(dos(c.link), handle), Ops::kSuccess);
    char byte = 0;
    uint32_t count = 0;
    EXPECT_TRUE(ops_.read(handle, 1, count, &byte));
    EXPECT_EQ(byte, 't');
    ops_.close(handle);
  }
  HANDLE handle = nullptr;
  EXPECT_EQ(ops_.openSymLink(dos("missing"), handle), Ops::kNotFound);
  EXPECT_EQ(handle, INVALID_HANDLE_VALUE);

  // A plain file has no symbolic-link reparse point.
  ASSERT_EQ(ops_.open(dos("target"), Ops::kReadReparse, handle), Ops::kSuccess);
  std::u16string target;
  EXPECT_FALSE(ops_.getSymLinkTarget(handle, target));
  ops_.close(handle);
}

}  // namespace
}  // namespace YqeUtilityLib
