// A cartridge folder in the file list, on the machine booted in the test process: a VMT-K12U with a
// KWC300R cartridge, files written through the writer handler, the folder listed by the drive and
// followed as files come and go, and the list moving up when its folder is deleted.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerShell.h"
#include "divar_test_log.h"
#include "drive_road_fixture.h"
#include "win32/file.h"

namespace divar_testing {
namespace {

uint64_t FileTime(const FILETIME& time) { return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// The cartridge drive E: as the file lists see it, its folders read through the Win32 calls.
class MachineDrive : public JOVDriveObjectProxy {
 public:
  std::u16string getDriveRoot() const override { return u"E:/"; }
  std::u16string getVolumeLabel() const override { return u"K300"; }
  bool isMediaInjected() const override { return true; }

  std::optional<JOVEntry> findFirst(const std::u16string& folder) override {
    entries_.clear();
    next_ = 0;
    std::u16string pattern = QString::fromStdU16String(folder).replace(u'/', u'\\').toStdU16String();
    if (pattern.back() != u'\\') pattern += u'\\';
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((pattern + u"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    do {
      const std::u16string name = data.cFileName;
      if (name == u"." || name == u"..") continue;
      JOVPath path(name);
      path.setDir(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      JOVFileAttribute attribute;
      attribute.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      attribute.setLastWriteTime(FileTime(data.ftLastWriteTime));
      attribute.setCreationTime(FileTime(data.ftCreationTime));
      attribute.setAttributeBits(data.dwFileAttributes);
      entries_.push_back({path, attribute});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return findNext();
  }
  std::optional<JOVEntry> findNext() override {
    if (next_ >= entries_.size()) return std::nullopt;
    return entries_[next_++];
  }
  void requestDirectoryUpdate(const QString& folder, const std::vector<const JOVFilerFileListModel*>& lists,
                              const std::vector<const JOVTreeView*>&) override {
    for (const JOVFilerFileListModel* list : lists) listFor(folder, list);
  }
  void listFor(const QString& folder, const JOVFilerFileListModel* list) {
    auto info = std::make_shared<DirectoryInformation>();
    info->path = folder.toStdU16String();
    for (auto entry = findFirst(info->path); entry; entry = findNext()) info->entries.push_back(*entry);
    emit directoryUpdatedListSignal(info, list);
  }

 private:
  std::vector<JOVEntry> entries_;
  size_t next_ = 0;
};

class CartridgeListRoadTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
    proxy_ = std::make_shared<MachineDrive>();
    JOVFilerShell::setDriveList({proxy_});
  }
  void TearDown() override {
    // The drive goes: its watcher ends the watches of the cartridge's folders before the machine halts.
    emit JOVExplorerEngine::getJOVExplorerEngine()->on_mediaEject(u"E:/");
    JOVFilerShell::setDriveList({});
    DriveRoadFixture::TearDown();
  }

  void Write(const std::u16string& path, size_t bytes) {
    HANDLE file = INVALID_HANDLE_VALUE;
    ASSERT_EQ(drive_.openFile(path, LibDriveIf::CreateNew, std::nullopt, &file), LibDriveIf::OpenSuccess);
    std::vector<uint8_t> data(bytes, 0x5a);
    ASSERT_EQ(drive_.writeFile(&file, static_cast<uint32_t>(bytes), data.data()), LibDriveIf::WriteSuccess);
    ASSERT_TRUE(drive_.closeFile(&file));
  }
  void MakeDir(const std::u16string& path) {
    DWORD error = 0;
    ASSERT_EQ(drive_.makeDir(path, error), LibDriveIf::MakeDirSuccess) << error;
  }
  // The drive's listing of the model's folder applied as the watcher delivers it.
  void Follow(FileListJOVTableModel& model) {
    QSignalSpy listed(&model, &FileListJOVTableModel::directoryUpdatedListSignal);
    model.requestDirectoryList(model.getRootPath());
    ASSERT_EQ(listed.count(), 1);
    model.on_change_dir(*listed.front().front().value<std::shared_ptr<DirectoryInformation>>());
    model.notifyDiffEndSlot();
  }

  std::shared_ptr<MachineDrive> proxy_;
};

QStringList Names(const JOVFilerFileListModel& model) {
  QStringList names;
  for (int row = 0; row < model.rowCount(); ++row) names << model.data(model.index(row, 0)).toString();
  names.sort();
  return names;
}

TEST_F(CartridgeListRoadTest, ListsAndFollowsACartridgeFolder) {
  qRegisterMetaType<std::shared_ptr<DirectoryInformation>>("std::shared_ptr<DirectoryInformation>");
  ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\dir"));
  ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\dir\\sub"));
  ASSERT_NO_FATAL_FAILURE(Write(u"E:\\dir\\a.txt", 1536));
  ASSERT_NO_FATAL_FAILURE(Write(u"E:\\dir\\b.bin", 10));

  FileListJOVTableModel model("E:/dir", proxy_, nullptr);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<JOVFileItemPtr> first;
  model.reListupFiles("E:/dir", first);
  QList<JOVEntry> batch;
  for (const auto& row : first) {
    const auto entry = std::dynamic_pointer_cast<JOVFileListItem_JOV>(row);
    batch.append({entry->entryPath, entry->attribute});
  }
  model.on_append_filesJOV(batch.mid(0, 1));
  model.on_append_filesJOV(batch);
  model.on_search_finishedSlot();
  EXPECT_EQ(Names(model), (QStringList{"a.txt", "b.bin", "sub"}));
  const QModelIndex a = model.indexOfPath("E:/dir/a.txt");
  ASSERT_TRUE(a.isValid());
  EXPECT_EQ(model.data(a.siblingAtColumn(3)).toString(), "1.50 KB (1536 bytes)");
  EXPECT_FALSE(model.data(a.siblingAtColumn(1)).toString().isEmpty());
  EXPECT_FALSE(model.data(a, Qt::DecorationRole).value<QIcon>().isNull());
  const QModelIndex sub = model.indexOfPath("E:/dir/sub");
  EXPECT_FALSE(model.data(sub.siblingAtColumn(3)).isValid());
  EXPECT_EQ(model.getFilePath(sub), "E:/dir/sub");

  // A file added and one deleted underneath: the list follows without losing or doubling a row.
  ASSERT_NO_FATAL_FAILURE(Write(u"E:\\dir\\c.txt", 5));
  ASSERT_TRUE(DeleteFileW(u"E:\\dir\\b.bin"));
  ASSERT_NO_FATAL_FAILURE(Follow(model));
  EXPECT_EQ(Names(model), (QStringList{"a.txt", "c.txt", "sub"}));

  // The folder deleted: the list moves to the root and lists it.
  for (const char16_t* file : {u"E:\\dir\\a.txt", u"E:\\dir\\c.txt"}) ASSERT_TRUE(DeleteFileW(file));
  ASSERT_TRUE(RemoveDirectoryW(u"E:\\dir\\sub"));
  ASSERT_TRUE(RemoveDirectoryW(u"E:\\dir"));
  DirectoryChangedInfomation parent;
  parent.path = u"E:/";
  parent.deleted = {JOVPath(u"dir")};
  model.on_change_dir(parent);
  EXPECT_EQ(model.getRootPath(), "E:/");
  EXPECT_FALSE(Names(model).contains("dir"));
}

}  // namespace
}  // namespace divar_testing
