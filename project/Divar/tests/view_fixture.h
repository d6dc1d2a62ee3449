// The file list view's fixture: drive L: in a temporary folder and a played cartridge drive E: whose
// folders a played searcher lists.
#pragma once

#include <QStandardPaths>

#include <gtest/gtest.h>

#include "JOVExplorerEngine.h"
#include "JOVFilerFileListView.h"
#include "JOVFilerShell.h"
#include "divar_qt.h"
#include "list_fixture.h"

namespace divar_testing {

inline std::shared_ptr<FakeDrive>& PlayedDrive() {
  static std::shared_ptr<FakeDrive> drive;
  return drive;
}

// Lists the played drive's folders.
class PlayedSearcher : public Searcher {
 public:
  using Searcher::Searcher;

 protected:
  void listFolder(const QString& path, std::vector<JOVEntry>& entries) override {
    const QString folder = QString(path).replace(u'\\', u'/');
    if (!folder.startsWith(u"E:")) return Searcher::listFolder(path, entries);
    entries = PlayedDrive()->folders[folder.toStdU16String()];
  }
};

class FileListViewTest : public LocalDriveTest {
 protected:
  void SetUp() override {
    LocalDriveTest::SetUp();
    drive_ = std::make_shared<FakeDrive>();
    drive_->folders[u"E:/"] = {{Entry(u"docs", true), Attribute(0)}, {Entry(u"a.txt"), Attribute(10)}};
    drive_->folders[u"E:/docs"] = {{Entry(u"sub", true), Attribute(0)}, {Entry(u"b.bin"), Attribute(2000, 1, 2)}};
    drive_->folders[u"E:/docs/sub"] = {};
    PlayedDrive() = drive_;
    JOVFilerShell::setDriveList({drive_});
    // FTP folders are listed through the engine's hosts.
    Searcher::setFactory([](const QStringList& paths, const QString& pattern, int mode) {
      return std::make_shared<PlayedSearcher>(paths, pattern, mode, nullptr, Engine().getFtpManager());
    });
    Engine().setColumnsSetting(Engine().getDefaultColumnsSetting());
  }
  void TearDown() override {
    Searcher::setFactory(nullptr);
    JOVFilerShell::setDriveList({});
    PlayedDrive().reset();
    LocalDriveTest::TearDown();
  }

  static JOVExplorerEngine& Engine() { return *JOVExplorerEngine::getJOVExplorerEngine(); }

  // Switches and waits for the folder listing, if any, to end.
  static void Show(JOVFilerFileListView& view, const QString& path, bool isNotSymLink = false) {
    view.setRootPath(path, true, isNotSymLink);
    ASSERT_TRUE(WaitFor([&] { return !view.isListingActive(); }));
  }

  static QStringList Names(const JOVFilerFileListView& view) {
    QStringList names;
    for (int row = 0; row < view.proxy()->rowCount(); ++row) names << view.proxy()->index(row, 0).data().toString();
    names.sort();
    return names;
  }

  static QList<bool> Hidden(const JOVFilerFileListView& view) {
    return {view.isColumnHidden(4), view.isColumnHidden(5), view.isColumnHidden(6), view.isColumnHidden(7)};
  }

  std::shared_ptr<FakeDrive> drive_;
};

}  // namespace divar_testing
