// The file lists' drag data, byte for byte, per kind of list: local files (the first one travels, the
// whole list goes to the transfer-dialog manager), search hits (every hit and the base folder), one
// and two cartridge drives, a folder in use by a queued job group, the local drive list, and FTP
// entries whose names hold " #%?".
#include <gtest/gtest.h>

#include <QMimeData>

#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerShell.h"
#include "JOVTransferDialogManager.h"
#include "JobManager.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

QModelIndexList Rows(const JOVFilerFileListModel& model) {
  QModelIndexList rows;
  for (int row = 0; row < model.rowCount(); ++row) rows << model.index(row, 0) << model.index(row, 2);
  return rows;
}

class DragDataTest : public LocalDriveTest {
 protected:
  void SetUp() override {
    LocalDriveTest::SetUp();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) MakeFile(std::string("dir/") + name, 4);
    MakeFolder("dir/busy");
  }
  SQFileInfoList Infos(std::initializer_list<const char*> names) {
    SQFileInfoList list;
    for (const char* name : names) list << QFileInfo(QString::fromStdString(Host(std::string("dir/") + name).string()));
    return list;
  }
};

TEST_F(DragDataTest, LocalFilesSearchHitsDrivesAndJobFolders) {
  // The job manager answers which folders queued job groups use (none yet).
  std::shared_ptr<JOVExplorerEngineImpl> engine = JOVExplorerEngine::getJOVExplorerEngine()->getEngineImpl();
  auto manager = std::make_shared<JobManager>(engine.get(), JOVExplorerMasterSetting{}, nullptr);
  engine->setJobManager(manager);
  FileListLocalTableModel local("L:/dir", nullptr);
  local.on_append_filesLocal(Infos({"a.txt", "b.txt", "c.txt"}));
  ASSERT_EQ(local.rowCount(), 3);
  JOVTransferDialogManager::getInstance()->clearDragSourceList();
  std::unique_ptr<QMimeData> md(local.mimeData(Rows(local)));
  ASSERT_TRUE(md);
  EXPECT_EQ(md->data("application/x-mimemode"), "DnD");
  EXPECT_EQ(md->data("application/x-jovfiler-name"), "JOVExplorer");
  EXPECT_EQ(md->data("application/x-jovfiler-files"), "file:///L:/dir/a.txt");
  EXPECT_EQ(md->data("application-x-jovfiler-numfiles"), "3");
  EXPECT_FALSE(md->hasUrls()) << "the toolkit's URL list is not written";
  EXPECT_TRUE(md->hasFormat(local.mimeTypes().front()));
  EXPECT_EQ(JOVTransferDialogManager::getInstance()->getDragSourceList(),
            (QStringList{"L:/dir/a.txt", "L:/dir/b.txt", "L:/dir/c.txt"}));
  EXPECT_EQ(local.mimeData({local.index(0, 2)}), nullptr) << "no row in column 0";

  SearchResultFileListTableModel hits("L:/dir", nullptr);
  hits.on_append_filesLocal(Infos({"b.txt", "c.txt"}));
  md.reset(hits.mimeData(Rows(hits)));
  ASSERT_TRUE(md);
  EXPECT_EQ(md->data("application/x-mimemode"), "DnDOnMime");
  EXPECT_EQ(md->data("application/x-jovfiler-files"), "file:///L:/dir/b.txt file:///L:/dir/c.txt");
  EXPECT_EQ(md->data("application-x-jovfiler-numfiles"), "2");
  EXPECT_EQ(md->data("application/x-jovfiler-basedir-search"), "file:///L:/dir");

  // Cartridge drives: one drags as its root, two do not drag; the local drives never.
  auto e = std::make_shared<FakeDrive>();
  auto f = std::make_shared<FakeDrive>();
  f->root = u"F:/";
  JOVFilerShell::setDriveList({e, f});
  JOVExplorerMasterSetting setting;
  setting.IgnoreFiberDrive = false;
  DriveListTableModel drives(":JOVDriveRoot:", setting, nullptr);
  ASSERT_EQ(drives.rowCount(), 2);
  md.reset(drives.mimeData({drives.index(1, 0)}));
  ASSERT_TRUE(md);
  EXPECT_EQ(md->data("application/x-jovfiler-files"), "file:///F:/");
  EXPECT_EQ(md->data("application/x-mimemode"), "DnD");
  EXPECT_EQ(drives.mimeData(Rows(drives)), nullptr);
  JOVFilerShell::setDriveList({});
  DriveListTableModel_Local localDrives("", nullptr);
  EXPECT_EQ(localDrives.mimeData(Rows(localDrives)), nullptr);

  // A folder a queued job group writes to: its rows and the rows below it do not drag.
  manager->addUsedPath("L:\\dir\\busy");
  FileListLocalTableModel dir("L:/dir", nullptr);
  dir.on_append_filesLocal(Infos({"busy", "a.txt"}));
  EXPECT_EQ(dir.mimeData({dir.index(0, 0)}), nullptr);
  EXPECT_NE(std::unique_ptr<QMimeData>(dir.mimeData({dir.index(1, 0)})), nullptr);
  engine->setJobManager(nullptr);
}

TEST(FtpDragData, NamesWithReservedCharactersRoundTrip) {
  FileListFTPTableModel model("ftp://host.example/pub dir", nullptr);
  FtpFileInfoList entries;
  for (const char* name : {"plain.txt", "a #%?b.txt"}) {
    FtpFileInfo info("host.example", "/pub dir");
    info.name = name;
    entries << info;
  }
  model.on_append_filesFTP(entries);
  ASSERT_EQ(model.rowCount(), 2);
  std::unique_ptr<QMimeData> md(model.mimeData(Rows(model)));
  ASSERT_TRUE(md);
  EXPECT_EQ(md->data("application/x-mimemode"), "DnDOnMime");
  EXPECT_EQ(md->data("application-x-jovfiler-numfiles"), "2");
  QStringList paths;
  for (const QByteArray& text : md->data("application/x-jovfiler-files").split(' ')) {
    const QUrl url = QUrl::fromEncoded(text);
    paths << "ftp://" + url.host() + url.path(QUrl::FullyDecoded);
  }
  EXPECT_EQ(paths, (QStringList{"ftp://host.example/pub dir/plain.txt", "ftp://host.example/pub dir/a #%?b.txt"}));
}

}  // namespace
}  // namespace divar_testing
