// Files on the cartridge through the drive-access interface: created and written with each control
// option, their MD5 registered, read back, timed, listed with their disc numbers and hashes, renamed and
// deleted; and each error status of the mapping tables produced by the real volume.
#include <algorithm>
#include <map>

#include "LibDriveRecords.h"
#include "divar_test_log.h"
#include "drive_road_fixture.h"

namespace {

using divar_testing::DriveRoadFixture;
using Option = std::optional<LibDriveIf::FileControlOption>;


class DriveFilesTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
  }

  // Writes `data` into a new file through openFile and writeFile, registers its MD5; the MD5's text.
  std::string WriteNew(const std::u16string& path, const std::vector<uint8_t>& data, Option option,
                       const LibDriveIf::FileTimes* times = nullptr) {
    HANDLE file = INVALID_HANDLE_VALUE;
    EXPECT_EQ(drive_.openFile(path, LibDriveIf::CreateNew, option, &file), LibDriveIf::OpenSuccess);
    if (file == INVALID_HANDLE_VALUE) return {};
    EXPECT_EQ(drive_.writeFile(&file, static_cast<uint32_t>(data.size()), data.data()), LibDriveIf::WriteSuccess);
    if (times) {
      EXPECT_TRUE(drive_.setFileTime(&file, *times));
    }
    // The minifilter serves a writing open through the writer handler, which records the file's MD5
    // itself and takes none from the caller: the digest is refused (ERROR_INVALID_FUNCTION) and logged.
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(QByteArrayView(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    const size_t refused = divar_testing::LogCount("DeviceIoControl(RWKFSCTL_ADD_FILE_HASH_INFO) error GetLastError=1");
    EXPECT_FALSE(drive_.setMD5(&file, md5));
    EXPECT_EQ(divar_testing::LogCount("DeviceIoControl(RWKFSCTL_ADD_FILE_HASH_INFO) error GetLastError=1"), refused + 1);
    EXPECT_TRUE(drive_.closeFile(&file));
    return md5.result().toHex().toStdString();
  }

  std::vector<uint8_t> ReadAll(const std::u16string& path) {
    HANDLE file = INVALID_HANDLE_VALUE;
    EXPECT_EQ(drive_.openFile(path, LibDriveIf::OpenRead, std::nullopt, &file), LibDriveIf::OpenSuccess);
    uint64_t size = 0;
    EXPECT_TRUE(drive_.getFileSize(&file, size));
    std::vector<uint8_t> data(size);
    uint32_t read = 0;
    EXPECT_TRUE(drive_.readFile(&file, static_cast<uint32_t>(size), read, data.data()));
    EXPECT_EQ(read, size);
    EXPECT_TRUE(drive_.readFile(&file, 16, read, data.data()));
    EXPECT_EQ(read, 0u) << "at the end of the file";
    drive_.closeFile(&file);
    return data;
  }
};

TEST_F(DriveFilesTest, FilesWrittenWithEachOptionReadTimedListedRenamedAndDeleted) {
  const Option options[] = {std::nullopt, LibDriveIf::FileControlOption{},
                            LibDriveIf::FileControlOption{true, false, 1}, LibDriveIf::FileControlOption{false, true, 2}};
  std::map<std::u16string, std::vector<uint8_t>> contents;
  // The times of file2, set through its writing handle, stay after its close.
  LibDriveIf::FileTimes times;
  times.lastWrite = jov::ToFileTime(jov::FromFileTime(FILETIME{0, 0x01D00000}) + 123456789);
  times.lastAccess = times.lastWrite;
  for (size_t i = 0; i < std::size(options); ++i) {
    const std::u16string name = u"file" + std::u16string(1, char16_t(u'0' + i)) + u".bin";
    contents[name] = writer_testing::Pattern(70000 + 4099 * i, static_cast<uint32_t>(i + 1));
    WriteNew(u"E:\\" + name, contents[name], options[i], i == 2 ? &times : nullptr);
  }
  // The volume's pending metadata written first: files read back before it may read as zeros.
  HANDLE volume = OpenVolume();
  EXPECT_TRUE(drive_.flushVolumeBuffers(&volume));
  for (const auto& [name, data] : contents) {
    const auto back = ReadAll(u"E:\\" + name);
    size_t at = 0;
    while (at < std::min(back.size(), data.size()) && back[at] == data[at]) ++at;
    EXPECT_TRUE(back == data) << "file " << char(name[4]) << " differs at " << at;
  }

  // A read from a position.
  HANDLE file = INVALID_HANDLE_VALUE;
  ASSERT_EQ(drive_.openFile(u"E:\\file1.bin", LibDriveIf::OpenReadUnbuffered, std::nullopt, &file), LibDriveIf::OpenSuccess);
  ASSERT_TRUE(drive_.seekFile(&file, 4096));
  std::vector<uint8_t> part(4096);
  uint32_t read = 0;
  ASSERT_TRUE(drive_.readFile(&file, 4096, read, part.data()));
  EXPECT_EQ(read, 4096u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), contents[u"file1.bin"].begin() + 4096));
  drive_.closeFile(&file);

  ASSERT_EQ(drive_.openFile(u"E:\\file2.bin", LibDriveIf::OpenRead, std::nullopt, &file), LibDriveIf::OpenSuccess);
  LibDriveIf::FileTimes got;
  ASSERT_TRUE(drive_.getFileTime(&file, got));
  EXPECT_EQ(jov::FromFileTime(got.lastWrite), jov::FromFileTime(times.lastWrite));
  drive_.closeFile(&file);

  // The root's listing: the files with their attributes and disc numbers, and their MD5s.
  EXPECT_TRUE(drive_.getChildListNodeTest(&volume, u"\\"));
  LibDriveIf::NodeListBuffer list;
  ASSERT_TRUE(drive_.getChildListNode(&volume, u"\\", list));
  std::map<uint64_t, std::u16string> names;
  LibDriveRecords::ChildNode node;
  ASSERT_TRUE(LibDriveRecords::childNode(list, 0, &node));
  EXPECT_EQ(node.attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  for (uint32_t i = 1; LibDriveRecords::childNode(list, i, &node); ++i) {
    names[node.uniqueId] = node.name;
    if (!contents.count(node.name)) continue;
    EXPECT_EQ(node.size, contents[node.name].size());
    EXPECT_EQ(node.discBits, 0x1);
    EXPECT_EQ(node.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  }
  for (const auto& file : contents) {
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const auto& entry) { return entry.second == file.first; }));
  }
  // Every file is in the hash list, without a digest: none could be registered through the served
  // writing handles.
  LibDriveIf::HashListData hashList;
  ASSERT_TRUE(drive_.getHashList(&volume, u"\\", hashList));
  EXPECT_EQ(hashList.requiredLength, 16u * contents.size());
  std::map<std::u16string, std::string> listed;
  EXPECT_TRUE(LibDriveRecords::forEachHash(hashList, [&](const LibDriveRecords::HashEntry& hash) {
    if (names.count(hash.uniqueId)) listed[names[hash.uniqueId]] = LibDriveRecords::hexText(hash.hash);
  }));
  EXPECT_EQ(listed.size(), contents.size());
  for (const auto& [name, hash] : listed) EXPECT_EQ(hash, "");
  drive_.closeVolume(&volume);

  // The whole tree, listed on a handle of its own while the volume is protected from change.
  LibDriveIf::NodeListBuffer tree;
  ASSERT_TRUE(drive_.getFileListNode(u"E:", u"\\", tree));
  EXPECT_GE(tree.count, contents.size() + 1);
  EXPECT_EQ(tree.size, 8 + 288 * tree.count);

  // Renamed, then deleted; a second delete finds nothing and still counts as done.
  DWORD error = 0;
  ASSERT_TRUE(drive_.moveFile(u"E:\\file0.bin", u"E:\\renamed.bin", error));
  DWORD attributes = 0;
  EXPECT_TRUE(drive_.getFileAttributes(u"E:\\renamed.bin", attributes));
  EXPECT_FALSE(drive_.getFileAttributes(u"E:\\file0.bin", attributes));
  EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(drive_.deleteFile(u"E:\\renamed.bin", error));
  error = 0;
  EXPECT_TRUE(drive_.deleteFile(u"E:\\renamed.bin", error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(DriveFilesTest, ErrorStatusesOfTheVolume) {
  DWORD error = 0;
  ASSERT_EQ(drive_.makeDir(u"E:\\folder", error), LibDriveIf::MakeDirSuccess);
  EXPECT_EQ(drive_.makeDir(u"E:\\folder", error), LibDriveIf::MakeDirAlreadyExists);
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  WriteNew(u"E:\\folder\\a.txt", {'a'}, std::nullopt);
  WriteNew(u"E:\\b.txt", {'b'}, std::nullopt);

  HANDLE file = INVALID_HANDLE_VALUE;
  EXPECT_EQ(drive_.openFile(u"E:\\b.txt", LibDriveIf::CreateNew, std::nullopt, &file), LibDriveIf::OpenAlreadyExists);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(drive_.openFile(u"E:\\none.txt", LibDriveIf::OpenWrite, std::nullopt, &file), LibDriveIf::OpenNotFound);
  EXPECT_EQ(drive_.openFile(u"E:\\none\\x.txt", LibDriveIf::OpenRead, std::nullopt, &file), LibDriveIf::OpenNotFound);
  EXPECT_EQ(drive_.openFile(u"E:\\none\\x.txt", LibDriveIf::CreateNew, std::nullopt, &file), LibDriveIf::OpenOtherError);
  EXPECT_FALSE(drive_.moveFile(u"E:\\b.txt", u"E:\\folder", error));
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(drive_.deleteDir(u"E:\\folder", error)) << "not empty";
  EXPECT_TRUE(drive_.deleteDir(u"E:\\gone", error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  // The cartridge's write-protect switch.
  ASSERT_EQ(machineKernel_->EjectCartridge("unit0"), STATUS_SUCCESS);
  jov::emu::Cartridge(jov::emu::CartridgePath("k300")).SetWriteProtect(true);
  std::string why;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "k300", &why), STATUS_SUCCESS) << why;
  ASSERT_NE(GetFileAttributesW(u"E:\\b.txt"), INVALID_FILE_ATTRIBUTES);
  // The writer handler of the volume that went has ended; the service would start one for the new one.
  KillHandler();
  LaunchHandler();
  EXPECT_EQ(drive_.openFile(u"E:\\c.txt", LibDriveIf::CreateNew, std::nullopt, &file), LibDriveIf::OpenWriteProtected);
  // The volume answers a folder's creation with access denied, not with the write protection.
  EXPECT_EQ(drive_.makeDir(u"E:\\other", error), LibDriveIf::MakeDirAccessDenied);
  EXPECT_EQ(drive_.openFile(u"E:\\b.txt", LibDriveIf::OpenRead, std::nullopt, &file), LibDriveIf::OpenSuccess);
  drive_.closeFile(&file);
}

}  // namespace
