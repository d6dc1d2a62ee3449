// Fixtures of the file list tests: a temporary folder seen as drive L: (paths "L:/..."), and a
// cartridge drive played from memory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerShell.h"
#include "ftp_test_servers.h"
#include "ftpimpl.h"
#include "base/dos_path.h"
#include "testsupport/temp_machine.h"

namespace divar_testing {

// The FTP server on 127.0.0.1 at the port as the engine's one registered host (the file lists and
// their searchers use it), logged in anonymously; false (with the reason) when the login fails.
inline ::testing::AssertionResult LoginFixtureHost(int port) {
  const std::shared_ptr<FtpManager> manager = JOVExplorerEngine::getJOVExplorerEngine()->getFtpManager();
  manager->setHosts({ftptest::anonymousHost(port)});
  QString error;
  if (manager->findProxyByHost("127.0.0.1")->login(error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << error.toStdString();
}

// The engine's FTP hosts forgotten again.
inline void ForgetFixtureHosts() { JOVExplorerEngine::getJOVExplorerEngine()->getFtpManager()->setHosts({}); }

class LocalDriveTest : public ::testing::Test {
 protected:
  void SetUp() override { jov::SetDriveRoot(u'L', dir_.path()); }
  void TearDown() override { jov::SetDriveRoot(u'L', {}); }

  std::filesystem::path Host(const std::string& relative) const { return dir_.path() / relative; }
  void MakeFile(const std::string& relative, size_t bytes = 0) {
    std::filesystem::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative)) << std::string(bytes, 'x');
  }
  void MakeFolder(const std::string& relative) { std::filesystem::create_directories(Host(relative)); }
  void MakeLink(const std::string& target, const std::string& relative) {
    std::filesystem::create_symlink(target, Host(relative));
  }

  jov::testing::TempDir dir_;
};

inline JOVPath Entry(const std::u16string& name, bool folder = false) {
  JOVPath path(name);
  path.setDir(folder);
  return path;
}

inline JOVFileAttribute Attribute(uint64_t size, int firstDisc = 1, int lastDisc = 1) {
  JOVFileAttribute attribute;
  attribute.size = size;
  attribute.firstDisc = firstDisc;
  attribute.lastDisc = lastDisc;
  attribute.spansDiscs = firstDisc < lastDisc;
  attribute.discText = firstDisc < lastDisc ? QString("%1-%2").arg(firstDisc).arg(lastDisc) : QString::number(firstDisc);
  attribute.lastWriteTime = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5));
  attribute.creationTime = QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5));
  return attribute;
}

// A cartridge drive whose folders are held in memory ("E:/" root; folder paths as the lists use them).
class FakeDrive : public JOVDriveObjectProxy {
 public:
  std::u16string getDriveRoot() const override { return root; }
  std::u16string getVolumeLabel() const override { return label; }
  bool isUnavailable() const override { return unavailable; }
  bool isAlarm() const override { return alarm; }
  bool isMediaInjected() const override { return loaded; }
  bool isWritable() override { return writable; }
  bool isFormatting() override { return formatting; }
  MediaType getMediaType() override { return {mediaType}; }
  QString getUnavailableReasonText() const override { return unavailable ? QString("used by the utility") : QString(); }

  std::optional<JOVPath> findFile(const QString& path, std::optional<JOVFileAttribute>& attribute) override {
    const QString folder = path.left(path.lastIndexOf(u'/'));
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    for (const JOVEntry& entry : folders[folder.toStdU16String()]) {
      if (QString::fromStdU16String(entry.first.getPath()) == name) {
        attribute = entry.second;
        return entry.first;
      }
    }
    return std::nullopt;
  }
  std::optional<JOVEntry> findFirst(const std::u16string& folder) override {
    listing_ = folders[folder];
    next_ = 0;
    return findNext();
  }
  std::optional<JOVEntry> findNext() override {
    if (next_ >= listing_.size()) return std::nullopt;
    return listing_[next_++];
  }
  void requestDirectoryUpdate(const QString& folder, const std::vector<const JOVFilerFileListModel*>& lists,
                              const std::vector<const JOVTreeView*>&) override {
    for (const JOVFilerFileListModel* list : lists) listFor(folder, list);
  }
  void listFor(const QString& folder, const JOVFilerFileListModel* list) {
    ++listRequests;
    auto info = std::make_shared<DirectoryInformation>();
    info->path = folder.toStdU16String();
    info->entries = folders[info->path];
    emit directoryUpdatedListSignal(info, list);
  }

  std::u16string root = u"E:/";
  std::u16string label = u"ARCHIVE";
  bool unavailable = false;
  bool alarm = false;
  bool loaded = true;
  bool writable = true;
  bool formatting = false;
  int32_t mediaType = 0;
  int listRequests = 0;
  std::map<std::u16string, std::vector<JOVEntry>> folders;

 private:
  std::vector<JOVEntry> listing_;
  size_t next_ = 0;
};

}  // namespace divar_testing
