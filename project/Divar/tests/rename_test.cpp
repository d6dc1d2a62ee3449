// Renames and new folders in a local folder list and in local search results: the name of a new
// folder, its placeholder committed unchanged, the refused names that leave the disc as it was, and
// a rename onto a name already taken.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

class RenameTest : public LocalDriveTest {
 protected:
  void SetUp() override {
    LocalDriveTest::SetUp();
    MakeFile("dir/a.txt", 1);
    MakeFile("dir/b.txt", 2);
    MakeFolder("dir/New Folder");
    MakeFolder("dir/new folder 2");
  }
  SQFileInfoList Infos(std::initializer_list<const char*> names) {
    SQFileInfoList list;
    for (const char* name : names) list << QFileInfo(QString::fromStdString(Host(std::string("dir/") + name).string()));
    return list;
  }
  std::set<std::string> OnDisc() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host("dir"))) names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(RenameTest, NewFolderAndRenamesOfALocalFolder) {
  FileListLocalTableModel model("L:/dir", nullptr);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.on_append_filesLocal(Infos({"a.txt", "b.txt", "New Folder", "new folder 2"}));
  EXPECT_EQ(model.makeNewFolderName(), "New Folder 3");

  const QModelIndex made = model.createNewFolder();
  ASSERT_TRUE(made.isValid());
  EXPECT_TRUE(std::filesystem::is_directory(Host("dir/New Folder 3")));
  bool wasNewFolder = false;
  EXPECT_EQ(model.executeRename(made, "New Folder 3", wasNewFolder).status, 0) << "committed unchanged";
  EXPECT_TRUE(wasNewFolder);

  // Refused names leave the disc as it was.
  const auto before = OnDisc();
  const QModelIndex a = model.indexOfPath("L:/dir/a.txt");
  for (const QString& name : {QString(""), QString("."), QString(".."), QString("sub/x"), QString("../x"),
                              QString("x\\y"), QString("nul") + QChar(u'\0') + "x"}) {
    SCOPED_TRACE(name.toStdString());
    wasNewFolder = true;
    EXPECT_EQ(model.executeRename(a, name, wasNewFolder).status, 4);
    EXPECT_FALSE(wasNewFolder);
    EXPECT_EQ(OnDisc(), before);
  }
  // A name already taken: the rename fails and both entries stay.
  EXPECT_EQ(model.executeRename(a, "b.txt", wasNewFolder).status, 2);
  EXPECT_EQ(OnDisc(), before);
  EXPECT_EQ(std::filesystem::file_size(Host("dir/b.txt")), 2u);
  EXPECT_EQ(model.executeRename(a, "a.txt", wasNewFolder).status, 0) << "the same name";
  EXPECT_EQ(model.executeRename(a, "renamed.txt", wasNewFolder).status, 0);
  EXPECT_TRUE(std::filesystem::exists(Host("dir/renamed.txt")));
  EXPECT_EQ(model.executeRename(a, "again.txt", wasNewFolder).status, 2) << "the old entry is gone";
}

TEST_F(RenameTest, RenameOfASearchHit) {
  SearchResultFileListTableModel hits("L:/", nullptr);
  hits.on_append_filesLocal(Infos({"a.txt"}));
  bool unused = false;
  EXPECT_EQ(hits.executeRename(hits.index(0, 0), "../escape.txt", unused).status, 4);
  EXPECT_EQ(hits.executeRename(hits.index(0, 0), "hit.txt", unused).status, 0);
  EXPECT_TRUE(std::filesystem::exists(Host("dir/hit.txt")));
  EXPECT_EQ(hits.getFilePath(hits.index(0, 0)), "L:/dir/hit.txt");
  EXPECT_EQ(FileListFTPTableModel("ftp://h/x", nullptr).executeRename({}, "n", unused).status, 2);
}

// Without a job manager the cartridge refuses every request (status 1); what the list decides on its
// own (the same name, a name that would leave the folder) never reaches it.
TEST(CartridgeRename, OnlyRealRequestsReachTheJobManager) {
  auto drive = std::make_shared<FakeDrive>();
  JOVFilerShell::setDriveList({drive});
  ASSERT_EQ(JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy()->jobManager(), nullptr);
  FileListJOVTableModel model("E:/dir", drive, nullptr);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.on_append_filesJOV(QList<JOVEntry>{{Entry(u"New Folder", true), Attribute(0)}, {Entry(u"a.txt"), Attribute(1)}});
  bool wasNewFolder = false;
  EXPECT_EQ(model.executeRename(model.index(1, 0), "a.txt", wasNewFolder).status, 0) << "the same name";
  EXPECT_FALSE(wasNewFolder);
  for (const char* refused : {"", ".", "..", "x/y", "../up"}) {
    EXPECT_EQ(model.executeRename(model.index(1, 0), refused, wasNewFolder).status, 4) << refused;
  }
  EXPECT_EQ(model.executeRename(model.index(1, 0), "b.txt", wasNewFolder).status, JobManager::FileOpRefused);
  EXPECT_EQ(model.executeRename(model.index(0, 0), "Old", wasNewFolder).status, JobManager::FileOpRefused);

  // The placeholder row goes at once, whatever the answer; the folder comes with the next listing.
  const QModelIndex placeholder = model.createNewFolder();
  ASSERT_TRUE(placeholder.isValid());
  EXPECT_EQ(placeholder.data().toString(), "New Folder 2");
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.executeRename(placeholder, "New Folder 2", wasNewFolder).status, JobManager::FileOpRefused);
  EXPECT_TRUE(wasNewFolder);
  EXPECT_EQ(model.rowCount(), 2);
  JOVFilerShell::setDriveList({});
}

}  // namespace
}  // namespace divar_testing
