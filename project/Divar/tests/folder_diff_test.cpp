// The folder diffs: a new listing against the rows a model holds, and the searcher's thread diffing
// while the user-interface thread changes the rows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "JOVFilerFileListModel.h"
#include "JOVFilerShell.h"
#include "divar_qt.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

// A cartridge folder model whose rows the test sets directly.
class RowsModel : public FileListJOVTableModel {
 public:
  explicit RowsModel(const QString& path) : FileListJOVTableModel(path, nullptr, nullptr) {}
  using JOVFilerFileListModel::appendRows;
  using JOVFilerFileListModel::removeRowAt;
};

std::vector<JOVFileItemPtr> Rows(const std::vector<JOVEntry>& entries) {
  std::vector<JOVFileItemPtr> rows;
  for (const JOVEntry& entry : entries) rows.push_back(std::make_shared<JOVFileListItem_JOV>(entry.first, entry.second, "E:/d"));
  return rows;
}

std::vector<std::u16string> Texts(const std::vector<JOVEntry>& entries) {
  std::vector<std::u16string> texts;
  for (const JOVEntry& entry : entries) texts.push_back(entry.first.getPath());
  return texts;
}

std::vector<std::u16string> Texts(const std::vector<JOVPath>& entries) {
  std::vector<std::u16string> texts;
  for (const JOVPath& entry : entries) texts.push_back(entry.getPath());
  return texts;
}

std::shared_ptr<DirectoryChangedInfomation> Diff(RowsModel& model, const std::vector<JOVEntry>& listing) {
  auto info = std::make_shared<DirectoryInformation>();
  info->path = u"E:/d";
  info->entries = listing;
  auto diff = std::make_shared<DirectoryChangedInfomation>();
  EXPECT_TRUE(model.getDiffInfo(info, diff));
  EXPECT_FALSE(info);
  EXPECT_EQ(diff->path, u"E:/d");
  return diff;
}

TEST(FolderDiff, CartridgeListingAgainstRows) {
  RowsModel model("E:/d");
  model.appendRows(Rows({{Entry(u"a.txt"), Attribute(1)}, {Entry(u"keep"), Attribute(2)}}), true);
  model.appendRows({std::make_shared<JOVFileItemNewFolder>("New folder")}, true);
  // Renamed in case only: one deleted, one appended; the placeholder is never deleted.
  auto diff = Diff(model, {{Entry(u"A.txt"), Attribute(1)}, {Entry(u"keep"), Attribute(2)}});
  EXPECT_EQ(Texts(diff->appended), std::vector<std::u16string>{u"A.txt"});
  EXPECT_EQ(Texts(diff->deleted), std::vector<std::u16string>{u"a.txt"});
  EXPECT_TRUE(diff->changed.empty());

  // Each attribute alone: MD5, hidden flag, spanning and disc numbers take no part; the others do.
  const std::function<void(JOVFileAttribute&)> same[] = {
      [](JOVFileAttribute& a) { a.hashText = "ff"; }, [](JOVFileAttribute& a) { a.hidden = true; },
      [](JOVFileAttribute& a) { a.firstDisc = 3; }, [](JOVFileAttribute& a) { a.spansDiscs = true; }};
  const std::function<void(JOVFileAttribute&)> changed[] = {
      [](JOVFileAttribute& a) { a.size = 9; },
      [](JOVFileAttribute& a) { a.lastWriteTime = a.lastWriteTime.addSecs(1); },
      [](JOVFileAttribute& a) { a.creationTime = a.creationTime.addSecs(1); },
      [](JOVFileAttribute& a) { a.readOnly = true; },
      [](JOVFileAttribute& a) { a.discText = "1-2"; }};
  for (const auto& change : same) {
    JOVFileAttribute attribute = Attribute(2);
    change(attribute);
    diff = Diff(model, {{Entry(u"a.txt"), Attribute(1)}, {Entry(u"keep"), attribute}});
    EXPECT_TRUE(diff->changed.empty() && diff->appended.empty() && diff->deleted.empty());
  }
  for (const auto& change : changed) {
    JOVFileAttribute attribute = Attribute(2);
    change(attribute);
    diff = Diff(model, {{Entry(u"a.txt"), Attribute(1)}, {Entry(u"keep"), attribute}});
    EXPECT_EQ(Texts(diff->changed), std::vector<std::u16string>{u"keep"});
    EXPECT_TRUE(diff->appended.empty() && diff->deleted.empty());
  }
  // An empty listing deletes every cartridge row.
  diff = Diff(model, {});
  EXPECT_EQ(Texts(diff->deleted), (std::vector<std::u16string>{u"a.txt", u"keep"}));
  RowsModel empty("E:/d");
  diff = Diff(empty, {{Entry(u"x"), std::nullopt}, {Entry(u"b"), std::nullopt}});
  EXPECT_EQ(Texts(diff->appended), (std::vector<std::u16string>{u"b", u"x"}));
}

TEST(FolderDiff, CompareRows) {
  FtpFileInfo small("h", "/"), large("h", "/");
  small.name = large.name = "f";
  large.fileSize = 100;
  JOVFileItemList appended, removed;
  JOVFilerFileListModel::compareRows({std::make_shared<JOVFileListItem_FTP>(large)},
                                     {std::make_shared<JOVFileListItem_FTP>(small)}, appended, removed);
  EXPECT_TRUE(appended.isEmpty() && removed.isEmpty());

  const auto withAttribute = Rows({{Entry(u"f"), Attribute(1)}, {Entry(u"g"), Attribute(1)}, {Entry(u"h"), Attribute(1)}});
  const auto fresh = Rows({{Entry(u"f"), std::nullopt}, {Entry(u"g"), Attribute(5)}, {Entry(u"h"), Attribute(1)},
                           {Entry(u"i"), Attribute(1)}});
  JOVFilerFileListModel::compareRows(fresh, withAttribute, appended, removed);
  QStringList added, gone;
  for (const auto& row : appended) added << row->fileName();
  for (const auto& row : removed) gone << row->fileName();
  EXPECT_EQ(added, (QStringList{"f", "g", "i"}));
  EXPECT_EQ(gone, (QStringList{"f", "g"}));

  DirectoryChangedInfomation diff;
  appended.append(std::make_shared<JOVFileItemNewFolder>("placeholder"));
  JOVFilerFileListModel::toDirectoryChangedInfomation(diff, "E:/d", appended, removed);
  EXPECT_EQ(diff.path, u"E:/d");
  EXPECT_EQ(Texts(diff.appended), (std::vector<std::u16string>{u"f", u"g", u"i"}));
  EXPECT_EQ(Texts(diff.deleted), (std::vector<std::u16string>{u"f", u"g"}));
  EXPECT_TRUE(diff.changed.empty());
}

// The searcher's thread diffs the folder over and over while this thread appends and deletes rows;
// every diff sees one consistent state (a ThreadSanitizer build shows the rows are never read while
// they change).
TEST(FolderDiff, SearcherThreadDiffsWhileRowsChange) {
  RowsModel model("E:/d");
  std::vector<JOVEntry> listing;
  for (int i = 0; i < 50; ++i) listing.push_back({Entry(u"f" + std::u16string(1, char16_t(u'A' + i))), Attribute(i)});
  std::atomic<bool> stop{false};
  std::atomic<int> diffs{0};
  std::atomic<int> failures{0};
  std::thread searcher([&] {
    while (!stop) {
      auto info = std::make_shared<DirectoryInformation>();
      info->path = u"E:/d";
      info->entries = listing;
      auto diff = std::make_shared<DirectoryChangedInfomation>();
      model.getDiffInfo(info, diff);
      // Every row comes from the listing: a consistent snapshot never shows one deleted or changed.
      if (!diff->deleted.empty() || !diff->changed.empty() || diff->appended.size() < listing.size() - 11) {
        failures++;
      }
      ++diffs;
    }
  });
  for (int round = 0; round < 200; ++round) {
    model.appendRows(Rows({listing[round % listing.size()]}), true);
    if (model.rowCount() > 10) model.removeRowAt(0);
  }
  ASSERT_TRUE(WaitFor([&] { return diffs.load() > 5; }));
  stop = true;
  searcher.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace divar_testing
