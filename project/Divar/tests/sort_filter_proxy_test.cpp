// The sort and filter proxies: the path test, the hidden names, the drive roots followed from the
// engine's events (kept while a drive is formatted), the trees' natural order by the sort key, and the
// file list's filter and column order. A QAbstractItemModelTester watches every proxy.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QStandardItemModel>

#include "CustSortFilterProxyModel.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVUtilityFunctionManager.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

constexpr int kPathRole = Qt::UserRole + 1;

// A tree proxy over a plain model whose rows carry their path.
class PathProxy : public CustSortFilterProxyModel {
 public:
  explicit PathProxy(bool watch) : CustSortFilterProxyModel(watch) {}
  bool getPath(const QModelIndex& sourceIndex, QString& path) const override {
    path = sourceIndex.data(kPathRole).toString();
    return !path.isEmpty();
  }
  void setNatural(bool natural) { naturalSort = natural; }
  void inject(const std::u16string& root) { on_mediaInject(root); }
  void eject(const std::u16string& root) { on_mediaEject(root); }
  void rename(const std::u16string& from, const std::u16string& to) { on_volumenameChange(from, to); }
};

class SortFilterProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = std::make_shared<FakeDrive>();
    JOVFilerShell::setDriveList({drive_});
  }
  void TearDown() override { JOVFilerShell::setDriveList({}); }
  std::shared_ptr<FakeDrive> drive_;
};

TEST(SamePath, PartsCompareExactly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {{"E:/Data", "E:/Data/", true}, {"E:/Data", "e:/data", false}, {"E://Data//", "E:/Data", true},
                        {"E:/", "E:", true},           {"E:/a/b", "E:/a", false},     {"", "/", true}};
  for (const Case& c : cases) EXPECT_EQ(isSamePath(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(SortFilterProxyTest, ShownPathsAndDriveRootsFollowingTheEngine) {
  PathProxy proxy(true);
  EXPECT_EQ(proxy.getDriveRoots(), QSet<QString>{"E:/"});
  struct Case {
    const char* path;
    bool shown;
  };
  const Case cases[] = {
      {"C:/Users/a", true},
      {"E:/", false},
      {"E:", false},
      {"e:/data/x", false},  // below a drive root, whatever the case
      {"C:/x/System Volume Information", false},
      {"C:/x/System Volume Information/y", true},
      {"C:/x/.fseventsd", false},
      {"C:/x/.DS_Store", true},  // a file name: the trees judge folders only
      {"ftp://host/dir", true},
      {"ftp://host/.Trashes", false},  // the folder-name test comes first
  };
  for (const Case& c : cases) EXPECT_EQ(proxy.isShowPath(c.path), c.shown) << c.path;

  // The engine's drive events change the set; ejecting a drive under format keeps its root hidden.
  const auto engine = JOVExplorerEngine::getJOVExplorerEngine();
  emit engine->on_mediaInject(u"F:/");
  emit engine->on_driveConnected(u"");
  EXPECT_EQ(proxy.getDriveRoots(), (QSet<QString>{"E:/", "F:/"}));
  JOVUtilityFunctionManager* manager = JOVUtilityFunctionManager::getInstance();
  manager->addOperatingDrive(drive_);
  emit engine->on_driveDisconnected(u"E:/");
  EXPECT_TRUE(proxy.getDriveRoots().contains("E:/"));
  manager->removeOperatingDrive(drive_);
  EXPECT_FALSE(manager->isOperatingDrive("E:/"));
  emit engine->on_driveDisconnected(u"E:/");
  EXPECT_EQ(proxy.getDriveRoots(), QSet<QString>{"F:/"});
  proxy.rename(u"F:/", u"G:/");
  EXPECT_EQ(proxy.getDriveRoots(), QSet<QString>{"G:/"});
  proxy.refreshDriveRoots();
  EXPECT_EQ(proxy.getDriveRoots(), QSet<QString>{"E:/"});
}

TEST_F(SortFilterProxyTest, TreeRowsFilteredBelowTheRootAndSortedBySortKey) {
  QStandardItemModel model;
  auto add = [](QStandardItem* parent, const QString& name, const QString& path) {
    auto* item = new QStandardItem(name);
    item->setData(path, kPathRole);
    item->setData(name, 14);
    parent->appendRow(item);
    return item;
  };
  // Top-level rows are never filtered, even one on a cartridge drive or without a path.
  add(model.invisibleRootItem(), "E:", "E:/");
  add(model.invisibleRootItem(), "Desktop", "");
  QStandardItem* folder = add(model.invisibleRootItem(), "C:", "C:/");
  for (const char* name : {"file10", "File2", "file1", "System Volume Information", ".Trashes"}) {
    add(folder, name, QString("C:/") + name);
  }
  add(folder, "cartridge", "E:/inside");
  add(folder, "no path", "");

  PathProxy proxy(true);
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  proxy.setSourceModel(&model);
  proxy.setSortRole(256);
  proxy.sort(0);
  auto children = [&proxy] {
    QStringList names;
    const QModelIndex parent = proxy.index(0, 0);
    for (int row = 0; row < proxy.rowCount(parent); ++row) names << proxy.index(row, 0, parent).data().toString();
    return names;
  };
  ASSERT_EQ(proxy.rowCount(), 3);
  EXPECT_EQ(proxy.index(0, 0).data().toString(), "C:");
  EXPECT_EQ(children(), (QStringList{"file1", "File2", "file10"}));
  proxy.setNatural(false);
  proxy.invalidate();
  EXPECT_EQ(children(), (QStringList{"file1", "file10", "File2"}));
}

class FileListProxyTest : public LocalDriveTest {
 protected:
  void TearDown() override {
    JOVFilerShell::setDriveList({});
    LocalDriveTest::TearDown();
  }
};

TEST_F(FileListProxyTest, HiddenNamesDriveRootsAndColumnOrder) {
  auto drive = std::make_shared<FakeDrive>();
  drive->root = u"L:/list/cart";
  JOVFilerShell::setDriveList({drive});
  for (const char* name : {"file10", "file2", "._photo.jpg", "a._b", ".DS_Store", "System Volume Information"}) {
    MakeFile(std::string("list/") + name, 3);
  }
  MakeFile("list/big", 3000);
  for (const char* name : {"cart", ".Trashes", "zfolder", "Afolder"}) MakeFolder(std::string("list/") + name);
  FileListLocalTableModel model("L:/list", nullptr);
  SQFileInfoList infos;
  for (const QFileInfo& info : QDir(QString::fromStdString(Host("list").string()))
                                   .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    infos.append(info);
  }
  model.on_append_filesLocal(infos);

  FileListSortFilterProxyModel proxy;
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  proxy.setSourceModel(&model);
  auto names = [&proxy] {
    QStringList list;
    for (int row = 0; row < proxy.rowCount(); ++row) list << proxy.index(row, 0).data(Qt::EditRole).toString();
    return list;
  };
  proxy.sort(0);
  // Folders first; the cartridge drive's root and the hidden names are left out; a file named like a
  // hidden folder is shown.
  EXPECT_EQ(names(), (QStringList{"Afolder", "zfolder", "a._b", "big", "file2", "file10", "System Volume Information"}));
  proxy.sort(3);
  EXPECT_EQ(names().mid(2, 1), QStringList{"a._b"});
  EXPECT_EQ(names().last(), "big");

  // The plain proxy of the file lists keeps every row, the hidden names and the drive root too.
  FileListModelProxy all;
  QAbstractItemModelTester allTester(&all, QAbstractItemModelTester::FailureReportingMode::Fatal);
  all.setSourceModel(&model);
  EXPECT_EQ(all.rowCount(), model.rowCount());
  EXPECT_EQ(all.rowCount(), 11);
  EXPECT_TRUE(QMetaType::fromName("FileListModelProxy*").isValid());
}

TEST_F(SortFilterProxyTest, CartridgeFileListOrdersByDiscNumber) {
  FileListJOVTableModel model("E:/dir", drive_, nullptr);
  auto disc = [](const char* text) {
    JOVFileAttribute attribute = Attribute(1);
    attribute.discText = text;
    return attribute;
  };
  model.on_append_filesJOV(QList<JOVEntry>{{Entry(u"a"), disc("10")}, {Entry(u"b"), disc("2-3")},
                                           {Entry(u"c"), disc("")}, {Entry(u"d"), disc("x")}});
  FileListSortFilterProxyModel proxy;
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  proxy.setSourceModel(&model);
  proxy.sort(5);
  QStringList order;
  for (int row = 0; row < proxy.rowCount(); ++row) order << proxy.index(row, 0).data(Qt::EditRole).toString();
  EXPECT_EQ(order, (QStringList{"c", "d", "b", "a"}));
}

}  // namespace
}  // namespace divar_testing
