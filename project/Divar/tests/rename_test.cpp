// Renames and new folders in a local folder list and in local search results: the name of a new
// folder, its placeholder committed unchanged, the refused names that leave the disc as it was, and
// a rename onto a name already taken.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "CartridgeFileOperations.h"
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

// The job manager's file operations, recorded and answered with the given status.
struct RecordedOperations {
  explicit RecordedOperations(int status) {
    CartridgeFileOperations::setHandler([this, status](CartridgeFileOperations::Operation operation, const std::u16string& path,
                                                       const std::u16string& newPath, const std::u16string& name) {
      calls.push_back(QString("%1 %2 %3 %4")
                          .arg(int(operation))
                          .arg(QString::fromStdU16String(path), QString::fromStdU16String(newPath),
                               QString::fromStdU16String(name)));
      return CartridgeFileOperations::Result{status, 7};
    });
  }
  ~RecordedOperations() { CartridgeFileOperations::setHandler(nullptr); }
  QStringList calls;
};

TEST(CartridgeRename, NewFoldersAndRenamesGoThroughTheJobManager) {
  auto drive = std::make_shared<FakeDrive>();
  JOVFilerShell::setDriveList({drive});
  {
    FileListJOVTableModel model("E:/dir", drive, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.on_append_filesJOV(QList<JOVEntry>{{Entry(u"New Folder", true), Attribute(0)}, {Entry(u"a.txt"), Attribute(1)}});
    RecordedOperations operations(0);
    bool wasNewFolder = false;
    EXPECT_EQ(model.executeRename(model.index(1, 0), "a.txt", wasNewFolder).status, 0) << "the same name";
    EXPECT_FALSE(wasNewFolder);
    for (const char* refused : {"", ".", "..", "x/y", "../up"}) {
      EXPECT_EQ(model.executeRename(model.index(1, 0), refused, wasNewFolder).status, 4) << refused;
    }
    EXPECT_TRUE(operations.calls.isEmpty());

    // The placeholder row goes at once; the folder comes with the next listing.
    const QModelIndex placeholder = model.createNewFolder();
    ASSERT_TRUE(placeholder.isValid());
    EXPECT_EQ(placeholder.data().toString(), "New Folder 2");
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.executeRename(placeholder, "New Folder 2", wasNewFolder).status, 0);
    EXPECT_TRUE(wasNewFolder);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.executeRename(model.index(1, 0), "b.txt", wasNewFolder).status, 0);
    EXPECT_EQ(model.executeRename(model.index(0, 0), "Old", wasNewFolder).status, 0);
    EXPECT_EQ(operations.calls, QStringList({"0 E:/dir/New Folder 2  New Folder 2", "1 E:/dir/a.txt E:/dir/b.txt b.txt",
                                             "2 E:/dir/New Folder E:/dir/Old Old"}));
  }
  {
    // The job manager's refusal comes back with its detail.
    FileListJOVTableModel model("E:/", drive, nullptr);
    model.on_append_filesJOV(QList<JOVEntry>{{Entry(u"a.txt"), Attribute(1)}});
    RecordedOperations operations(5);
    bool wasNewFolder = false;
    const auto result = model.executeRename(model.index(0, 0), "b.txt", wasNewFolder);
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.detail, 7u);
  }
  JOVFilerShell::setDriveList({});
}

}  // namespace
}  // namespace divar_testing
