// An FTP folder in the file list, listed from a real server (pyftpdlib on 127.0.0.1) through the
// registered host's proxy, with names that a URL would have read as something else.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <filesystem>
#include <fstream>

#include "JOVFilerFileListModel.h"
#include "JOVFilerShell.h"
#include "ftp_test_servers.h"
#include "list_fixture.h"
#include "ftpimpl.h"

namespace divar_testing {
namespace {

TEST(FtpFolderList, ReListsAServerFolder) {
  ftptest::FixtureTree tree;
  std::filesystem::create_directories(tree.root() / "a#b" / "x%41");
  std::ofstream(tree.root() / "a#b" / "x%41" / "s p?q.txt") << "12345";
  std::ofstream(tree.root() / "a#b" / "x%41" / "other.txt") << "1";
  const auto server = ftptest::startPyftpd(tree.root());
  ASSERT_TRUE(server->running());

  ASSERT_TRUE(LoginFixtureHost(server->port()));

  const QString folder = "ftp://127.0.0.1/a#b/x%41";
  FileListFTPTableModel model(folder, nullptr);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<JOVFileItemPtr> rows;
  model.reListupFiles(folder, rows);
  FtpFileInfoList entries;
  for (const auto& row : rows) entries.append(std::static_pointer_cast<JOVFileListItem_FTP>(row)->getFtpFileInfo());
  model.on_append_filesFTP(entries);
  ASSERT_EQ(model.rowCount(), 2);
  QStringList names;
  for (int row = 0; row < model.rowCount(); ++row) names << model.data(model.index(row, 0)).toString();
  names.sort();
  EXPECT_EQ(names, (QStringList{"other.txt", "s p?q.txt"}));
  const int spaced = model.data(model.index(0, 0)).toString() == "s p?q.txt" ? 0 : 1;
  EXPECT_EQ(model.data(model.index(spaced, 2)).toString(), "txt");
  EXPECT_EQ(model.data(model.index(spaced, 3)).toString(), "0.00 KB (5 bytes)");
  EXPECT_EQ(model.getFilePath(model.index(spaced, 0)), folder + "/s p?q.txt");

  // The file was removed on the server: the refresh's comparison reports it.
  std::filesystem::remove(tree.root() / "a#b" / "x%41" / "other.txt");
  JOVFileItemList appended, removed, changed;
  model.getDiffList(folder, appended, removed, changed);
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed.front()->fileName(), "other.txt");
  EXPECT_TRUE(appended.isEmpty());
  ForgetFixtureHosts();
}

}  // namespace
}  // namespace divar_testing
