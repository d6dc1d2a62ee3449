// The cartridge tree on the machine booted in the test process: a cartridge with nested folders
// (names beyond ASCII) listed through the searcher as the folders are expanded, and folders created
// and deleted on the cartridge appearing and vanishing once, through the drive's watcher and the
// tree's update requests (the tree view's part is played here).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "JOVExplorerEngine.h"
#include "JOVFilerShell.h"
#include "JOVTreeModel.h"
#include "JovFileWatchManager.h"
#include "divar_qt.h"
#include "drive_road_fixture.h"
#include "win32/file.h"

namespace divar_testing {
namespace {

// The cartridge drive E: as the tree and the watcher see it.
class TreeMachineDrive : public JOVDriveObjectProxy {
 public:
  std::u16string getDriveRoot() const override { return u"E:/"; }
  std::u16string getVolumeLabel() const override { return u"K300"; }
  bool isMediaInjected() const override { return true; }
  bool isFibreChannelDrive() override { return false; }
  bool getChildListNodeTest(const std::u16string& folder) override {
    return GetFileAttributesW((u"E:" + folder).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

// Lists a folder as the drive object does for a tree view.
std::shared_ptr<DirectoryInformation> ListFolder(const QString& folder) {
  auto listing = std::make_shared<DirectoryInformation>();
  listing->path = folder.toStdU16String();
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((QString(folder).replace(u'/', u'\\') + QStringLiteral("\\*")).toStdU16String().c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return listing;
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    JOVPath path(name);
    path.setDir(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    listing->entries.push_back({path, std::nullopt});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return listing;
}

// The engine's look-up of E:'s drive object, for the searchers.
struct DriveLookup : LibCallback {
  std::shared_ptr<JOVDriveObject> drive;
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& root) override { return root == u"E:" ? drive : nullptr; }
};

class TreeRoadTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
    JOVFilerShell::setDriveList({proxy_});
    lookup_.drive = std::make_shared<JOVDriveObject>(u"E:", nullptr);
    Searcher::setFactory([this](const QStringList& paths, const QString& text, int local) {
      return std::make_shared<Searcher>(paths, text, local, &lookup_);
    });
  }
  void TearDown() override {
    Searcher::setFactory(nullptr);
    model_.reset();
    lookup_.drive.reset();
    // The drive goes: its watcher ends before the machine halts.
    emit JOVExplorerEngine::getJOVExplorerEngine()->on_mediaEject(u"E:/");
    QCoreApplication::processEvents();
    JOVFilerShell::setDriveList({});
    DriveRoadFixture::TearDown();
  }
  void MakeDir(const std::u16string& path) {
    DWORD error = 0;
    ASSERT_EQ(drive_.makeDir(path, error), LibDriveIf::MakeDirSuccess) << error;
  }
  void Write(const std::u16string& path) {
    HANDLE file = INVALID_HANDLE_VALUE;
    ASSERT_EQ(drive_.openFile(path, LibDriveIf::CreateNew, std::nullopt, &file), LibDriveIf::OpenSuccess);
    ASSERT_EQ(drive_.writeFile(&file, 3, "abc"), LibDriveIf::WriteSuccess);
    ASSERT_TRUE(drive_.closeFile(&file));
  }
  void Expand(const QString& path) {
    const QModelIndex index = model_->indexByPath(path);
    ASSERT_TRUE(index.isValid()) << path.toStdString();
    model_->cacheChildren(index);
    std::shared_ptr<Searcher> searcher = model_->getSearcher(index);
    ASSERT_TRUE(searcher);
    ASSERT_TRUE(WaitFor([&] { return !model_->requestStates().at(searcher.get()).busy; }));
  }
  QStringList Children(const QString& path) {
    const QModelIndex parent = model_->indexByPath(path);
    QStringList names;
    for (int row = 0; row < model_->rowCount(parent); ++row) names << model_->data(model_->index(row, 0, parent)).toString();
    names.sort();
    return names;
  }

  std::shared_ptr<TreeMachineDrive> proxy_ = std::make_shared<TreeMachineDrive>();
  DriveLookup lookup_;
  std::unique_ptr<JOVTreeModel> model_;
};

TEST_F(TreeRoadTest, ExpandsFoldersAndFollowsTheCartridge) {
  for (const char16_t* folder : {u"E:\\docs", u"E:\\docs\\Ärger", u"E:\\docs\\日本語", u"E:\\docs\\日本語\\tief", u"E:\\media"}) {
    ASSERT_NO_FATAL_FAILURE(MakeDir(folder));
  }
  ASSERT_NO_FATAL_FAILURE(Write(u"E:\\docs\\note.txt"));
  model_ = std::make_unique<JOVTreeModel>(JOVExplorerMasterSetting{}, nullptr);
  QAbstractItemModelTester tester(model_.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(model_->rowCount(model_->index(0, 0)), 1);
  EXPECT_EQ(model_->data(model_->indexByPath("E:/")).toString(), "K300 (E:/)");

  ASSERT_NO_FATAL_FAILURE(Expand("E:/"));
  EXPECT_EQ(Children("E:/"), (QStringList{"docs", "media"}));
  ASSERT_NO_FATAL_FAILURE(Expand("E:/docs"));
  EXPECT_EQ(Children("E:/docs"), (QStringList{"Ärger", "日本語"})) << "folders only";
  ASSERT_NO_FATAL_FAILURE(Expand("E:/docs/日本語"));
  EXPECT_EQ(Children("E:/docs/日本語"), QStringList{"tief"});

  // The tree view's part: a watched folder's change asks the tree, which lets one update run at a
  // time; the folder's fresh listing goes to its searcher.
  std::shared_ptr<JovFileWatchManager> watches = JovFileWatchManager::getInstance();
  QObject::connect(watches.get(), &JovFileWatchManager::isNeedUpdateTreeSignal, model_.get(),
                   [&](QString path, std::vector<const JOVTreeView*>&, std::shared_ptr<JOVDriveObjectProxy> proxy) {
                     if (model_->reqUpdate(nullptr, proxy, path)) model_->updateReq(ListFolder(path));
                   });
  watches->addPath("E:/docs");
  // The watch is armed once a probe folder shows up.
  QString probe;
  for (int i = 0; probe.isEmpty() || !Children("E:/docs").contains(probe); ++i) {
    ASSERT_LT(i, 50) << "the watch never reported";
    probe = QString("probe%1").arg(i);
    ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\docs\\" + probe.toStdU16String()));
    WaitFor([&] { return Children("E:/docs").contains(probe); }, 1000);
  }
  WaitFor([] { return false; }, 1500);
  QStringList before = Children("E:/docs");

  // Created on the cartridge: the folder appears once.
  ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\docs\\neu"));
  ASSERT_TRUE(WaitFor([&] { return Children("E:/docs").contains("neu"); }, 20000)) << Children("E:/docs").join(',').toStdString();
  WaitFor([] { return false; }, 1500);
  QStringList expected = before;
  expected << "neu";
  expected.sort();
  EXPECT_EQ(Children("E:/docs"), expected);

  // Deleted with a folder expanded inside it: the row goes once, and its searchers with it.
  ASSERT_TRUE(RemoveDirectoryW(u"E:\\docs\\日本語\\tief"));
  ASSERT_TRUE(RemoveDirectoryW(u"E:\\docs\\日本語"));
  ASSERT_TRUE(WaitFor([&] { return !Children("E:/docs").contains("日本語"); }, 20000));
  WaitFor([] { return false; }, 1500);
  expected.removeAll("日本語");
  EXPECT_EQ(Children("E:/docs"), expected);
  EXPECT_EQ(model_->searchRequests().size(), 2);
}

}  // namespace
}  // namespace divar_testing
