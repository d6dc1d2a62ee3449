#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "JOVUtil.h"
#include "LibDriveImpl.h"
#include "base/dos_path.h"
#include "divar_test_log.h"
#include "testsupport/temp_machine.h"
#include "win32/shell.h"

namespace {

TEST(PathHistoryTest, KeepsTheLast1024AndDropsTheNewerOnPush) {
  JOVUtil::PathHistory history;
  EXPECT_TRUE(history.getCurrent().isEmpty());
  EXPECT_TRUE(history.isFirst());
  EXPECT_TRUE(history.isLast());
  for (int i = 0; i < 1025; ++i) history.push(QString::number(i));
  EXPECT_EQ(history.size(), 1024);
  EXPECT_EQ(history.getCurrent(), QStringLiteral("1024"));
  EXPECT_TRUE(history.getNext().isEmpty());
  EXPECT_EQ(history.getCurrent(), QStringLiteral("1024"));
  for (int i = 0; i < 3; ++i) history.getPrevious();
  EXPECT_EQ(history.getCurrent(), QStringLiteral("1021"));
  history.push(QStringLiteral("new"));
  EXPECT_EQ(history.size(), 1022);
  EXPECT_TRUE(history.isLast());
  EXPECT_EQ(history.getPrevious(), QStringLiteral("1021"));
  while (!history.isFirst()) history.getPrevious();
  EXPECT_EQ(history.getCurrent(), QStringLiteral("1"));
  EXPECT_TRUE(history.getPrevious().isEmpty());
  EXPECT_EQ(history.getCurrent(), QStringLiteral("1"));
}

TEST(JOVUtilTest, TextAndListHelpers) {
  using Split = std::pair<std::u16string, std::u16string>;
  EXPECT_EQ(JOVUtil::getFileNameOfPath(u"C:\\dir\\file.txt"), Split(u"C:\\dir", u"file.txt"));
  EXPECT_EQ(JOVUtil::getFileNameOfPath(u"file.txt"), Split(u"", u"file.txt"));
  EXPECT_EQ(JOVUtil::getFileNameOfPath(u"C:\\dir\\"), Split(u"C:\\dir", u""));
  DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, 0x14, 0};
  EXPECT_EQ(JOVUtil::convertUnitMaskToDriveLetters(volume), (QList<QChar>{u'C', u'E'}));
  EXPECT_TRUE(JOVUtil::isSmbPath(QStringLiteral("smb://host/share")));
  EXPECT_TRUE(JOVUtil::isSmbPath(QStringLiteral("smb:\\\\host")));
  EXPECT_FALSE(JOVUtil::isSmbPath(QStringLiteral("smb://")));
  EXPECT_TRUE(JOVUtil::isSameDrive(QStringLiteral("e:\\a"), QStringLiteral("E:/b")));
  EXPECT_TRUE(JOVUtil::isSameDrive(QString(), QString()));
  EXPECT_EQ(JOVUtil::stringListToIntList({QStringLiteral("7"), QStringLiteral("x"), QStringLiteral("-2")}),
            (QList<int>{7, 0, -2}));
  EXPECT_EQ(JOVUtil::intListToStringList({1, 20}), (QStringList{QStringLiteral("1"), QStringLiteral("20")}));
  EXPECT_LT(JOVUtil::strCmpLogical(QStringLiteral("file2"), QStringLiteral("File10")), 0);
  EXPECT_EQ(JOVUtil::strCmpLogical(QStringLiteral("ABC"), QStringLiteral("abc")), 0);
  int cleaned = 0;
  {
    int value = 1;
    ScopeGuard<int> guard(value, [&](int v) { cleaned = v; });
    value = 5;
  }
  EXPECT_EQ(cleaned, 5);
}

// Local folders on drive C: of a temporary machine.
class LocalLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'C', machine_.root());
    std::filesystem::create_directories(machine_.root() / "data" / "folder");
    std::ofstream(machine_.root() / "data" / "file.txt") << "x";
  }
  // Drive C: as the test found it: the pipe tests make links through it.
  void TearDown() override { jov::SetDriveRoot(u'C', driveC_); }
  const std::filesystem::path driveC_ = jov::DriveRoot(u'C');
  jov::testing::TempMachine machine_;
};

TEST_F(LocalLinkTest, LinuxSymbolicLinksResolveThroughReadlinkAndLinkInfo) {
  const auto data = machine_.root() / "data";
  std::filesystem::create_symlink(data / "folder", data / "absolute");
  std::filesystem::create_symlink("file.txt", data / "relative");
  std::filesystem::create_symlink("missing.txt", data / "dangling");

  std::u16string raw;
  ASSERT_TRUE(LibDriveImpl::readlink(u"C:\\data\\absolute", raw));
  EXPECT_EQ(raw, u"\\??\\C:\\data\\folder");
  ASSERT_TRUE(LibDriveImpl::readlink(u"C:\\data\\relative", raw));
  EXPECT_EQ(raw, u"file.txt");
  EXPECT_FALSE(LibDriveImpl::readlink(u"C:\\data\\file.txt", raw));

  std::u16string resolved;
  LibDriveImpl::getSymLinkTargetImpl(u"C:\\data", u"absolute", raw, resolved);
  EXPECT_EQ(raw, u"C:\\data\\folder");
  EXPECT_EQ(resolved, u"C:\\data\\folder");

  auto info = JOVUtil::getLinkInfo(QStringLiteral("C:/data/absolute"));
  EXPECT_TRUE(info.symbolicLink);
  EXPECT_TRUE(info.targetIsFolder);
  EXPECT_EQ(info.target, QStringLiteral("C:/data/folder"));
  info = JOVUtil::getLinkInfo(QStringLiteral("C:/data/relative"));
  EXPECT_FALSE(info.targetIsFolder);
  EXPECT_EQ(info.target, QStringLiteral("C:/data/file.txt"));

  const size_t before = divar_testing::LogCount("C:/data/dangling's target C:/data/missing.txt not exist");
  info = JOVUtil::getLinkInfo(QStringLiteral("C:/data/dangling"));
  EXPECT_TRUE(info.symbolicLink);
  EXPECT_TRUE(info.target.isEmpty());
  EXPECT_EQ(divar_testing::LogCount("C:/data/dangling's target C:/data/missing.txt not exist"), before + 1);

  info = JOVUtil::getLinkInfo(QStringLiteral("C:/data/file.txt"));
  EXPECT_FALSE(info.symbolicLink || info.shortcut || info.targetIsFolder);
}

TEST_F(LocalLinkTest, LinkedFoldersResolveAlongThePathAndLoopsAreCut) {
  const auto data = machine_.root() / "data";
  std::filesystem::create_symlink(data / "folder", data / "to-folder");
  std::ofstream(data / "folder" / "inner.txt") << "y";
  EXPECT_EQ(JOVUtil::resolveLinkedPath(QStringLiteral("C:/data/to-folder/inner.txt")),
            QStringLiteral("C:/data/folder/inner.txt"));
  std::filesystem::create_symlink(data / "loop-b", data / "loop-a");
  std::filesystem::create_symlink(data / "loop-a", data / "loop-b");
  // Ends, whatever it gives.
  JOVUtil::resolveLinkedPath(QStringLiteral("C:/data/loop-a/x"));
}

TEST_F(LocalLinkTest, FoldersOfTheDivar) {
  setenv("LOCALAPPDATA", "C:\\users\\me\\AppData\\Local", 1);
  EXPECT_EQ(JOVUtil::getUserAppDataPath(), QStringLiteral("C:/users/me/AppData/Local/Zarv Corporation/Velarion Software"));
  EXPECT_EQ(JOVUtil::getMD5LogPath(), QStringLiteral("C:/users/me/AppData/Local/Zarv Corporation/Velarion Software/MD5"));
  EXPECT_TRUE(std::filesystem::is_directory(machine_.root() / "users/me/AppData/Local/Zarv Corporation/Velarion Software/MD5"));
  unsetenv("LOCALAPPDATA");
  // Unset, the variables have the machine's defaults, never the root.
  EXPECT_FALSE(JOVUtil::getUserAppDataPath().startsWith(u'/'));
  EXPECT_EQ(JOVUtil::getLogPath(), QStringLiteral("C:/ProgramData/Zarv Corporation/Velarion Software/Log"));
  EXPECT_FALSE(JOVUtil::getUserName().isEmpty());
  EXPECT_EQ(JOVUtil::getVersion(), QStringLiteral("3.0.0.0"));
}

}  // namespace
