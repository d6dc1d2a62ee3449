// Folder listings of a drive object on a cartridge written through the writer handler: every look-up
// over folders, files, the names the expansion hides and a ".lnk" file (no shortcut outside Windows),
// the driver's hashes on files, a case-sensitive miss, and one driver read per folder through the
// child-list cache.
#include <algorithm>
#include <atomic>
#include <set>

#include "JOVDriveObject.h"
#include "LibDriveRecords.h"
#include "divar_test_log.h"
#include "drive_road_fixture.h"

namespace {

using divar_testing::DriveRoadFixture;

class CountingListDrive : public LibDriveImpl {
 public:
  bool getChildListNode(HANDLE* handle, const std::u16string& path, NodeListBuffer& list) override {
    ++reads;
    return LibDriveImpl::getChildListNode(handle, path, list);
  }
  std::atomic<int> reads{0};
};

template <typename Entries>
std::set<std::u16string> Names(const Entries& entries) {
  std::set<std::u16string> names;
  for (const auto& entry : entries) {
    if constexpr (requires { entry->path; }) {
      names.insert(entry->path.getPath());
    } else {
      names.insert(entry->name);
    }
  }
  return names;
}

class DriveListingTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
    DWORD error = 0;
    for (const char16_t* folder : {u"E:\\docs", u"E:\\docs\\sub", u"E:\\.Trashes"}) {
      ASSERT_EQ(drive_.makeDir(folder, error), LibDriveIf::MakeDirSuccess) << error;
    }
    for (const char16_t* file : {u"E:\\a.txt", u"E:\\.DS_Store", u"E:\\._x", u"E:\\Report.LNK", u"E:\\docs\\b.bin"}) {
      HANDLE handle = INVALID_HANDLE_VALUE;
      ASSERT_EQ(drive_.openFile(file, LibDriveIf::CreateNew, std::nullopt, &handle), LibDriveIf::OpenSuccess);
      const std::string data = "contents of " + jov::Utf16ToUtf8(file);
      ASSERT_EQ(drive_.writeFile(&handle, static_cast<uint32_t>(data.size()), data.data()), LibDriveIf::WriteSuccess);
      ASSERT_TRUE(drive_.closeFile(&handle));
    }
    HANDLE volume = OpenVolume();
    ASSERT_TRUE(drive_.flushVolumeBuffers(&volume));
    drive_.closeVolume(&volume);
    auto drive = std::make_unique<CountingListDrive>();
    counts_ = drive.get();
    object_ = std::make_shared<JOVDriveObject>(u"E:", nullptr, std::move(drive));
  }
  void TearDown() override {
    object_.reset();
    DriveRoadFixture::TearDown();
  }
  // The driver's hash text of each file of a folder, by name.
  std::map<std::u16string, QString> DriverHashes(const std::u16string& folder) {
    HANDLE volume = OpenVolume();
    LibDriveIf::NodeListBuffer list;
    LibDriveIf::HashListData hashes;
    EXPECT_TRUE(drive_.getChildListNode(&volume, folder, list));
    EXPECT_TRUE(drive_.getHashList(&volume, folder, hashes));
    drive_.closeVolume(&volume);
    std::map<uint64_t, std::u16string> names;
    LibDriveRecords::ChildNode node;
    for (uint32_t i = 1; LibDriveRecords::childNode(list, i, &node); ++i) names[node.uniqueId] = node.name;
    std::map<std::u16string, QString> texts;
    LibDriveRecords::forEachHash(hashes, [&](const LibDriveRecords::HashEntry& hash) {
      if (names.count(hash.uniqueId)) texts[names[hash.uniqueId]] = QString::fromStdString(LibDriveRecords::hexText(hash.hash));
    });
    return texts;
  }

  CountingListDrive* counts_ = nullptr;
  std::shared_ptr<JOVDriveObject> object_;
};

TEST_F(DriveListingTest, FolderListingsAndEnumeration) {
  using Set = std::set<std::u16string>;
  // The root, named with or without the backslash or below the volume: the same entries.
  for (const char16_t* root : {u"E:", u"E:\\"}) {
    std::shared_ptr<JOVInfo> info;
    ASSERT_TRUE(object_->getFiles(root, info, true, false)) << jov::Utf16ToUtf8(root);
    EXPECT_EQ(Names(info->folders), (Set{u"docs", u".Trashes"}));
    EXPECT_EQ(Names(info->files), (Set{u"a.txt", u".DS_Store", u"._x", u"Report.LNK"}));
    const auto report = std::find_if(info->files.begin(), info->files.end(),
                                     [](const auto& e) { return e->path.getPath() == u"Report.LNK"; });
    EXPECT_FALSE((*report)->path.isLink()) << "a .lnk file that is no shortcut stays a file";
  }
  std::shared_ptr<JOVInfo> info;
  ASSERT_TRUE(object_->getFiles(u"\\", info, false, true));
  EXPECT_EQ(info->folders.size() + info->files.size(), 6u);

  // Files carry the driver's hash texts (empty ones while the driver keeps digests of length 0 for the
  // files the writer handler wrote); folders none.
  const auto hashes = DriverHashes(u"\\");
  ASSERT_TRUE(object_->getFiles(u"E:\\", info, true, false));
  for (const auto& file : info->files) {
    ASSERT_TRUE(file->attribute);
    EXPECT_EQ(file->attribute->hashText, hashes.count(file->path.getPath()) ? hashes.at(file->path.getPath()) : QString());
    EXPECT_EQ(file->attribute->size, 12 + 3 + file->path.getPath().size()) << "\"contents of E:\\\" and the name";
    EXPECT_EQ(file->attribute->firstDisc, 1);
  }

  // Enumeration: each entry once, then nothing, and the entries are gone; the file list names its
  // folder with slashes, the engine with backslashes.
  std::shared_ptr<FindHandle> handle;
  std::optional<JOVFileAttribute> attribute;
  for (const char16_t* folder : {u"E:\\docs", u"E:/docs"}) {
    handle = object_->findFirst(folder);
    ASSERT_TRUE(handle) << jov::Utf16ToUtf8(folder);
    Set seen;
    while (auto path = object_->findNext(handle, attribute)) {
      EXPECT_TRUE(attribute);
      seen.insert(path->getPath());
    }
    EXPECT_EQ(seen, (Set{u"sub", u"b.bin"})) << jov::Utf16ToUtf8(folder);
    EXPECT_FALSE(attribute);
    EXPECT_TRUE(handle->entries.empty());
    EXPECT_FALSE(object_->findNext(handle, attribute));
  }

  // An empty folder: nothing in each form.
  ASSERT_TRUE(object_->getFiles(u"E:\\docs\\sub", info, true, false));
  EXPECT_TRUE(info->folders.empty() && info->files.empty());
  handle = object_->findFirst(u"E:\\docs\\sub");
  ASSERT_TRUE(handle);
  EXPECT_FALSE(object_->findNext(handle, attribute));
  std::shared_ptr<JOVDirInfo> dir;
  ASSERT_TRUE(object_->findPath(u"\\docs\\sub", dir, true));
  EXPECT_TRUE(dir->folders.empty() && dir->files.empty());

  EXPECT_TRUE(object_->getChildListNodeTest(u"\\docs"));
  EXPECT_FALSE(object_->getChildListNodeTest(u"\\nothing"));
  EXPECT_FALSE(object_->getFiles(u"E:\\nothing", info, false, false));
}

TEST_F(DriveListingTest, LookUpsAndTheChildListCache) {
  // The one-level expansion leaves the hidden names out.
  std::shared_ptr<JOVDirInfo> dir;
  ASSERT_TRUE(object_->findPath(u"", dir, true));
  EXPECT_EQ(Names(dir->folders), (std::set<std::u16string>{u"docs"}));
  EXPECT_EQ(Names(dir->files), (std::set<std::u16string>{u"a.txt", u"Report.LNK"}));

  // Cached look-ups: one driver read per folder, however many names are asked, missing ones included.
  const int reads = counts_->reads;
  std::shared_ptr<JOVFileInfo> info;
  EXPECT_EQ(object_->findFile(u"\\docs\\b.bin", info, true), 2);
  EXPECT_EQ(info->name, u"b.bin");
  EXPECT_EQ(info->size, std::string("contents of E:\\docs\\b.bin").size());
  EXPECT_EQ(object_->findFile(u"\\docs\\sub", info, true), 1);
  EXPECT_EQ(object_->findFile(u"\\docs\\B.bin", info, true), 0) << "names match case-sensitively";
  EXPECT_EQ(object_->findFile(u"\\docs\\B.bin", info, true), 0);
  EXPECT_EQ(object_->findFile(u"\\docs\\", info, true), 1);
  EXPECT_EQ(info->name, u"docs");
  EXPECT_EQ(counts_->reads - reads, 1);
  EXPECT_EQ(object_->findFile(u"\\a.txt", info, true), 2);
  EXPECT_EQ(object_->findFile(u"\\docs", info, true), 1);
  EXPECT_EQ(object_->findFile(u"\\missing\\x", info, true), 0);
  EXPECT_EQ(counts_->reads - reads, 3) << "the root once, the missing folder once";
  // A name created after its folder was read is found only once the cache is cleared.
  DWORD error = 0;
  ASSERT_EQ(drive_.makeDir(u"E:\\docs\\later", error), LibDriveIf::MakeDirSuccess);
  EXPECT_EQ(object_->findFile(u"\\docs\\later", info, true), 0);
  object_->clearChildListCache();
  EXPECT_EQ(object_->findFile(u"\\docs\\later", info, true), 1);

  // Uncached look-ups, in either separator, and the root itself.
  std::optional<JOVFileAttribute> attribute;
  auto path = object_->findFile(u"E:/docs/b.bin", attribute, true);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->getPath(), u"b.bin");
  EXPECT_FALSE(path->isDir());
  ASSERT_TRUE(attribute);
  EXPECT_EQ(attribute->size, std::string("contents of E:\\docs\\b.bin").size());
  EXPECT_FALSE(object_->findFile(u"E:\\docs\\B.bin", attribute, true));
  path = object_->findFile(u"E:\\", attribute, false);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->getPath(), u"\\");
  EXPECT_TRUE(path->isDir());
}

}  // namespace
