// The rows of the file lists: kinds, texts and the cached type text.
#include <gtest/gtest.h>

#include "JOVFileItem.h"
#include "JOVFilerShell.h"
#include "JOVHostPath.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

class FileItemTest : public LocalDriveTest {
 protected:
  std::shared_ptr<JOVFileListItem_Local> Local(const std::string& relative) {
    return std::make_shared<JOVFileListItem_Local>(QFileInfo(QString::fromStdString(Host(relative).string())));
  }
};

TEST_F(FileItemTest, LocalKinds) {
  MakeFolder("dir");
  MakeFile("file.txt", 10);
  MakeFile("shortcut.lnk", 10);
  MakeLink(Host("dir").string(), "to-dir");
  MakeLink(Host("file.txt").string(), "to-file");
  MakeLink(Host("gone").string(), "dangling");
  struct Case {
    const char* name;
    int kind;
    bool folder;
  };
  const Case cases[] = {{"dir", JOVFileKind::kFolder, true},          {"file.txt", JOVFileKind::kFile, false},
                        {"to-dir", JOVFileKind::kFolderLink, true},   {"to-file", JOVFileKind::kFileLink, false},
                        {"dangling", JOVFileKind::kFileLink, false},  {"shortcut.lnk", JOVFileKind::kFileLink, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = Local(c.name);
    EXPECT_EQ(row->kind(), c.kind);
    EXPECT_EQ(row->isDir(), c.folder);
    EXPECT_EQ(row->fileName(), c.name);
    EXPECT_EQ(row->absoluteFilePath(), QString("L:/") + c.name);
  }
  EXPECT_FALSE(Local("dir")->size().isValid());
  EXPECT_EQ(Local("file.txt")->size().toULongLong(), 10u);
  EXPECT_EQ(Local("file.txt")->absolutePath(), "L:/");
}

TEST(FileItem, CartridgeKinds) {
  JOVPath link = Entry(u"shortcut");
  link.setSymLink(true);
  JOVPath folderLink = Entry(u"to-folder");
  folderLink.setSymLink(true);
  folderLink.setDirTarget(true);
  struct Case {
    JOVPath path;
    std::optional<JOVFileAttribute> attribute;
    int kind;
  };
  const Case cases[] = {
      {Entry(u"dir", true), std::nullopt, JOVFileKind::kFolder},
      {folderLink, std::nullopt, JOVFileKind::kFolderLink},
      {Entry(u"plain"), Attribute(5), JOVFileKind::kFile},
      {Entry(u"spanning"), Attribute(5, 2, 3), JOVFileKind::kSpanningFile},
      {Entry(u"spanning"), std::nullopt, JOVFileKind::kFile},
      {link, Attribute(5, 2, 3), JOVFileKind::kFileLink},
  };
  for (const Case& c : cases) {
    JOVFileListItem_JOV row(c.path, c.attribute, "E:/dir");
    EXPECT_EQ(row.kind(), c.kind) << row.fileName().toStdString();
  }
  JOVFileListItem_JOV spanning(Entry(u"big"), Attribute(5, 2, 3), "E:/");
  EXPECT_TRUE(spanning.spansDiscs());
  EXPECT_EQ(spanning.discNumberText(), "2-3");
  EXPECT_EQ(spanning.size().toULongLong(), 5u);
  JOVFileListItem_JOV bare(Entry(u"big"), std::nullopt, "E:/");
  EXPECT_FALSE(bare.spansDiscs());
  EXPECT_FALSE(bare.size().isValid());
  EXPECT_FALSE(bare.lastModified().isValid());
  EXPECT_FALSE(bare.created().isValid());
  EXPECT_TRUE(bare.discNumberText().isEmpty());
  EXPECT_TRUE(bare.md5Text().isEmpty());
  EXPECT_TRUE(folderLink.isDirTarget());
  EXPECT_TRUE(JOVFileListItem_JOV(folderLink, std::nullopt, "E:/").isDir());
}

TEST(FileItem, DriveStates) {
  struct Case {
    bool unavailable, alarm, loaded;
    int kind;
  };
  const Case cases[] = {{false, false, true, 5}, {false, false, false, 6}, {true, false, false, 7},
                        {false, true, false, 7}, {true, false, true, 8},   {false, true, true, 8}};
  auto drive = std::make_shared<FakeDrive>();
  JOVFileListItem_JovDrive row(drive);
  for (const Case& c : cases) {
    drive->unavailable = c.unavailable;
    drive->alarm = c.alarm;
    drive->loaded = c.loaded;
    EXPECT_EQ(row.kind(), c.kind) << c.unavailable << c.alarm << c.loaded;
  }
  EXPECT_EQ(row.fileName(), "ARCHIVE (E:/)");
  EXPECT_EQ(row.sortKey(), "E:/");
  drive->unavailable = true;
  EXPECT_EQ(row.toolTip().toString(), "used by the utility");
  EXPECT_TRUE(row.isDir());
  // A drive row's type text is an empty text, asked once.
  EXPECT_FALSE(row.getType().isNull());
  EXPECT_TRUE(row.getType().isEmpty());
}

TEST(FileItem, FtpRows) {
  struct Case {
    const char* name;
    bool folder;
    const char* type;
  };
  const Case cases[] = {{"archive.tar.gz", false, "gz"}, {".profile", false, "profile"}, {"README", false, ""},
                        {"pub.d", true, ""}};
  for (const Case& c : cases) {
    FtpFileInfo info("host", "/");
    info.name = c.name;
    info.dir = c.folder;
    info.fileSize = 42;
    info.modified = QDateTime(QDate(2024, 5, 6), QTime(7, 8));
    JOVFileListItem_FTP row(info);
    EXPECT_EQ(row.getType(), c.type) << c.name;
    EXPECT_EQ(row.lastModified(), row.created());
    EXPECT_EQ(row.kind(), c.folder ? JOVFileKind::kFolder : JOVFileKind::kFile);
    EXPECT_EQ(row.size().isValid(), !c.folder);
  }
  JOVFileListItem_FTPHost host("ftp.example.org", 3);
  EXPECT_EQ(host.sortKey(), "03");
  EXPECT_EQ(host.fileName(), "ftp.example.org");
  EXPECT_EQ(host.kind(), JOVFileKind::kFtpHost);
}

// Counts how often the type text is computed.
class CountingItem : public JOVFileItemNewFolder {
 public:
  using JOVFileItemNewFolder::JOVFileItemNewFolder;
  QString makeTypeText() const override {
    ++calls;
    return result;
  }
  mutable int calls = 0;
  QString result;
};

TEST(FileItem, TypeTextIsAskedOnce) {
  CountingItem item("x");
  item.result = QStringLiteral("");
  item.getType();
  item.getType();
  EXPECT_EQ(item.calls, 1);
  CountingItem nullText("y");
  nullText.getType();
  nullText.getType();
  EXPECT_EQ(nullText.calls, 2);
}

TEST(FileItem, LocalDriveTexts) {
  EXPECT_EQ(cutAtFirstSlash("C:/"), "C:");
  EXPECT_EQ(cutAtFirstSlash("C:/a/b"), "C:");
  EXPECT_EQ(cutAtFirstSlash("nothing"), "nothing");
  EXPECT_EQ(getLocalDriveDisplayName("C:/"), "Local Disk");
  JOVFileListItem_LocalDrive drive(QFileInfo("C:/"));
  EXPECT_EQ(drive.fileName(), "Local Disk (C:)");
  EXPECT_EQ(drive.sortKey(), "C:");
  EXPECT_EQ(drive.kind(), JOVFileKind::kLocalDrive);
  EXPECT_EQ(drive.absoluteFilePath(), "C:/");
}

TEST(FileItem, CartridgeHitFollowsARename) {
  auto drive = std::make_shared<FakeDrive>();
  drive->folders[u"E:/dir"] = {{Entry(u"new.txt"), Attribute(7)}};
  JOVFilerShell::setDriveList({drive});
  JOVFileListItem_JOV_search hit(Entry(u"old.txt"), Attribute(3), "E:/dir/old.txt");
  EXPECT_EQ(hit.getParentPath(), "E:/dir");
  hit.refreshFromPath("E:/dir/missing.txt");
  EXPECT_EQ(hit.getAbsoluteFilePath(), "E:/dir/old.txt");
  hit.refreshFromPath("F:/dir/new.txt");
  EXPECT_EQ(hit.getAbsoluteFilePath(), "E:/dir/old.txt");
  hit.refreshFromPath("E:/dir/new.txt");
  EXPECT_EQ(hit.getAbsoluteFilePath(), "E:/dir/new.txt");
  EXPECT_EQ(hit.fileName(), "new.txt");
  EXPECT_EQ(hit.size().toULongLong(), 7u);
  JOVFilerShell::setDriveList({});
}

}  // namespace
}  // namespace divar_testing
