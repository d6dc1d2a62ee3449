// The file list view on the offscreen platform: the model and columns of each location, local, FTP
// and cartridge folders listed by their searchers (a played one for the cartridge) and kept current,
// the location switches and their signals, the column layout kept across locations, and the
// reactions to edited folders and vanished volumes.
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "JOVExplorerEngine.h"
#include "JOVFilerFileListView.h"
#include "JOVFilerShell.h"
#include "JOVUtil.h"
#include "SizeText.h"
#include "divar_qt.h"
#include "ftp_test_servers.h"
#include "ftpimpl.h"
#include "list_fixture.h"
#include "view_fixture.h"

namespace divar_testing {
namespace {

TEST_F(FileListViewTest, EachLocationHasItsModelModeAndColumns) {
  MakeFolder("data/inner");
  MakeFile("data/x.txt", 3);
  struct Case {
    QString path;
    int mode;
    const char* model;
    // "Date created", "Disc number", "MD5", "Path" hidden; the local drives and the sites show the
    // fresh header of their model.
    QList<bool> hidden;
  };
  const Case cases[] = {
      {"L:/data", 0, "FileListLocalTableModel", {false, true, true, true}},
      {"E:/docs", 1, "FileListJOVTableModel", {false, false, false, true}},
      {":JOVDriveRoot:", 2, "DriveListTableModel", {false, false, false, true}},
      {":LocalDriveRoot:", 3, "DriveListTableModel_Local", {false, false, false, false}},
      {":FTPRoot:", 7, "FTPSiteListTableModel", {false, false, false, false}},
      {"ftp://host.example/pub/", 8, "FileListFTPTableModel", {true, true, true, true}},
      {":DesktopRoot:", 0, "FileListLocalTableModel", {false, true, true, true}},
  };
  JOVFilerFileListView view;
  EXPECT_EQ(view.getViewMode(), 9);
  EXPECT_EQ(view.currentModel(), nullptr);
  EXPECT_EQ(view.getFileKind("L:/data"), -1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    Show(view, c.path);
    EXPECT_EQ(view.getViewMode(), c.mode);
    ASSERT_NE(view.currentModel(), nullptr);
    EXPECT_STREQ(view.currentModel()->metaObject()->className(), c.model);
    EXPECT_EQ(view.model(), view.proxy());
    EXPECT_EQ(Hidden(view), c.hidden);
    EXPECT_EQ(view.kind(), c.mode == 0 ? 3 : c.mode == 1 ? 1 : 0);
  }
  EXPECT_EQ(view.currentModel()->getRootPath(), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

TEST_F(FileListViewTest, FoldersAreListedAndFollowTheirChanges) {
  MakeFolder("data/inner");
  MakeFile("data/x.txt", 3);
  JOVFilerFileListView view;
  QSignalSpy started(&view, &JOVFilerFileListView::directoryListBySearch_start);
  QSignalSpy finished(&view, &JOVFilerFileListView::directoryListBySearch_finish);
  Show(view, "L:/data");
  EXPECT_EQ(Names(view), QStringList({"inner", "x.txt"}));
  EXPECT_EQ(view.getFileKind("L:/data/inner"), JOVFileKind::kFolder);
  MakeFile("data/y.txt");
  view.refreshDisplay();
  EXPECT_TRUE(WaitFor([&] { return Names(view).contains("y.txt"); }));

  // A cartridge folder: listed by its searcher, which then stays for the folder's change requests.
  Show(view, "E:/docs");
  EXPECT_EQ(Names(view), QStringList({"b.bin", "sub"}));
  EXPECT_TRUE(view.viewport()->updatesEnabled()) << "paints as a change comes once the listing ended";
  EXPECT_TRUE(view.hasSearcher());
  EXPECT_EQ(started.count(), 2);
  EXPECT_GE(finished.count(), 2);
  const QModelIndex spanning = view.proxy()->index(Names(view).indexOf("b.bin") == 0 ? 0 : 1, 0);
  const auto info = view.getFilerFileInfo(view.proxy()->index(0, 0));
  EXPECT_EQ(info.path, "E:/docs/" + view.proxy()->index(0, 0).data().toString());
  EXPECT_EQ(view.getFilerFileInfo(spanning).isMultiDisc, spanning.data().toString() == "b.bin");
  EXPECT_EQ(view.getRootFilerFileInfo().path, "E:/docs");
  EXPECT_TRUE(view.getRootFilerFileInfo().isDir);
  EXPECT_FALSE(view.enableToOperate({}));

  drive_->folders[u"E:/docs"].push_back({Entry(u"c.txt"), Attribute(5)});
  auto listing = std::make_shared<DirectoryInformation>();
  listing->path = u"E:/docs";
  listing->entries = drive_->folders[u"E:/docs"];
  view.directoryUpdatedListSlot(listing, view.currentModel());
  EXPECT_TRUE(WaitFor([&] { return Names(view).contains("c.txt"); }));
  // A listing sent by a model no longer shown is not asked for.
  auto stale = std::make_shared<DirectoryInformation>();
  stale->path = u"E:/docs";
  view.directoryUpdatedListSlot(stale, nullptr);
  EXPECT_EQ(view.proxy()->rowCount(), 3);
}

TEST_F(FileListViewTest, SwitchesSignalAndSkipTheCurrentLocation) {
  JOVFilerFileListView view;
  QSignalSpy located(&view, &JOVFilerFileListView::pathLocationChanged);
  QSignalSpy updated(&view, &JOVFilerFileListView::on_update_rootPath);
  QSignalSpy interrupted(&view, &JOVFilerFileListView::searchInterrupted);
  QSignalSpy finished(&view, &JOVFilerFileListView::directoryListBySearch_finish);
  Show(view, ":JOVDriveRoot:");
  Show(view, ":JOVDriveRoot:");
  EXPECT_EQ(located.count(), 1);
  // Leaving the drive list emits no end of listing.
  Show(view, "E:/");
  EXPECT_EQ(interrupted.count(), 0);
  const int finishedInFolder = finished.count();
  // Leaving a folder always ends its listing, also when it ended already.
  view.setRootPath_listViewOnly(":FTPRoot:");
  EXPECT_EQ(interrupted.count(), 1);
  EXPECT_EQ(finished.count(), finishedInFolder + 1);
  EXPECT_FALSE(view.hasSearcher());
  EXPECT_EQ(updated.count(), 2);  // the list-only switch does not ask the trees to follow
  // An FTP folder ending in "/" is always shown afresh.
  Show(view, "ftp://host.example/pub/");
  Show(view, "ftp://host.example/pub/");
  Show(view, "ftp://host.example/pub");
  Show(view, "ftp://host.example/pub");
  EXPECT_EQ(located.count(), 6);
}

// A network folder is shown only once its share is connected; a refused one stays reachable later.
TEST_F(FileListViewTest, NetworkFoldersNeedTheirShareConnected) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(Host("run").string()));
  MakeFolder("run/gvfs/smb-share:server=nas,share=music");
  JOVFilerFileListView view;
  Show(view, "L:/");
  QSignalSpy located(&view, &JOVFilerFileListView::pathLocationChanged);
  for (int attempt = 0; attempt < 2; ++attempt) {
    view.setRootPath("smb://nas/docs", true, false);
    EXPECT_EQ(view.getRootPath(), "L:/");
  }
  EXPECT_EQ(located.count(), 0);
  MakeFolder("run/gvfs/smb-share:server=nas,share=docs");
  Show(view, "smb://nas/docs");
  EXPECT_EQ(view.getRootPath(), "smb://nas/docs");
  EXPECT_EQ(view.getViewMode(), JOVFilerFileListView::LocalFolder);
  EXPECT_EQ(located.count(), 1);
  if (runtime.isEmpty()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", runtime);
  }
}

TEST_F(FileListViewTest, FtpFoldersAreListedAndRefreshed) {
  ftptest::FixtureTree tree;
  std::filesystem::create_directories(tree.root() / "pub" / "sub");
  std::ofstream(tree.root() / "pub" / "one.txt") << "1";
  std::ofstream(tree.root() / "pub" / "n #%?.txt") << "3";
  const auto server = ftptest::startPyftpd(tree.root());
  ASSERT_TRUE(server->running());
  ASSERT_TRUE(LoginFixtureHost(server->port()));

  // Listed by its searcher, which is let go at the listing's end.
  JOVFilerFileListView view;
  QSignalSpy finished(&view, &JOVFilerFileListView::directoryListBySearch_finish);
  Show(view, "ftp://127.0.0.1/pub");
  EXPECT_EQ(Names(view), QStringList({"n #%?.txt", "one.txt", "sub"}));
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(view.hasSearcher());
  EXPECT_TRUE(view.viewport()->updatesEnabled());
  std::filesystem::remove(tree.root() / "pub" / "one.txt");
  std::ofstream(tree.root() / "pub" / "two.txt") << "22";
  view.refreshDisplay();
  EXPECT_EQ(Names(view), QStringList({"n #%?.txt", "sub", "two.txt"}));
  ForgetFixtureHosts();
}

// The desktop folder is listed like any local folder and follows its changes.
TEST_F(FileListViewTest, TheDesktopIsListedLikeALocalFolder) {
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(Host("home").string()));
  MakeFile("home/Desktop/note.txt");
  {
    JOVFilerFileListView view;
    Show(view, ":DesktopRoot:");
    EXPECT_EQ(Names(view), QStringList({"note.txt"}));
    EXPECT_TRUE(view.hasSearcher());
    MakeFile("home/Desktop/later.txt");
    view.refreshDisplay();
    EXPECT_TRUE(WaitFor([&] { return Names(view) == QStringList({"later.txt", "note.txt"}); }));
  }
  qputenv("HOME", home);
}

TEST_F(FileListViewTest, LinkedFoldersAreListedFromTheirTarget) {
  MakeFolder("target/inside");
  MakeLink(Host("target").string(), "link");
  JOVFilerFileListView view;
  Show(view, "L:/link");
  EXPECT_EQ(view.currentModel()->getRootPath(), "L:/link");
  EXPECT_EQ(Names(view), QStringList({"inside"}));
}

TEST_F(FileListViewTest, ColumnLayoutIsKeptAcrossLocations) {
  ColumnsSetting broken = Engine().getDefaultColumnsSetting();
  broken.FileListViewColumnsWidth.removeLast();
  Engine().setColumnsSetting(broken);
  JOVFilerFileListView view;
  EXPECT_EQ(Engine().getColumnsSetting().FileListViewColumnsOrder, Engine().getDefaultColumnsSetting().FileListViewColumnsOrder);
  EXPECT_EQ(Engine().getColumnsSetting().FileListViewColumnsWidth, JOVUtil::intListToStringList(view.getColumnWidths()));
  const QList<int> widths = view.getColumnWidths();
  EXPECT_EQ(widths.mid(0, 2), QList<int>({300, 150}));
  EXPECT_EQ(widths.mid(4), QList<int>({150, 100, 270, 100}));
  EXPECT_GE(widths[2], 60);
  EXPECT_GE(widths[3], 150);

  Show(view, "E:/");
  view.setColumnWidth(4, 222);
  view.horizontalHeader()->moveSection(3, 0);
  EXPECT_EQ(view.getColumnOrder().first(), 3);
  EXPECT_EQ(Engine().getColumnsSetting().FileListViewColumnsOrder.first(), "3");
  EXPECT_EQ(Engine().getColumnsSetting().FileListViewColumnsWidth[4], "222");

  // In an FTP folder "Date created" is hidden: resizing another column keeps its width.
  Show(view, "ftp://host.example/");
  view.setColumnWidth(0, 333);
  EXPECT_EQ(Engine().getColumnsSetting().FileListViewColumnsWidth[4], "222");
  EXPECT_EQ(Engine().getColumnsSetting().FileListViewColumnsWidth[0], "333");
  Show(view, "E:/docs");
  EXPECT_EQ(view.columnWidth(4), 222);
  EXPECT_EQ(view.columnWidth(0), 333);
  EXPECT_EQ(view.horizontalHeader()->logicalIndex(0), 3);

  view.on_restore_default_window_layout();
  EXPECT_EQ(view.horizontalHeader()->logicalIndex(0), 0);
  EXPECT_EQ(view.columnWidth(0), 300);
  EXPECT_EQ(view.getColumnWidths(), widths) << "the defaults, widened for this font as at the first start";
  EXPECT_EQ(Engine().getColumnsSetting().FileListViewColumnsWidth, JOVUtil::intListToStringList(widths));
}

// The defaults stay the stored defaults; where this font makes a folder's type or a size with a
// ten-digit byte count wider than the default width, the first start widens it to the text; a width
// the user set stays.
TEST_F(FileListViewTest, DefaultWidthsMakeRoomForTheTypeAndSizeTexts) {
  EXPECT_EQ(Engine().getDefaultColumnsSetting().FileListViewColumnsWidth.join(u','), "300,150,60,150,150,100,270,100");
  Engine().setColumnsSetting(Engine().getDefaultColumnsSetting());
  JOVFilerFileListView view;
  const QFontMetrics metrics(view.font());
  const QString size = makeSizeText(9999999999ull, true);
  const int typeText = metrics.horizontalAdvance(JOVUtil::getFileTypeName(QStringLiteral("folder"), true));
  const int sizeText = JOVFilerListViewSizeItemDelegate::kPointOffset + metrics.horizontalAdvance(size.mid(size.indexOf(u'.')));
  EXPECT_GT(view.getColumnWidths()[2], std::max(59, typeText));
  EXPECT_GT(view.getColumnWidths()[3], std::max(149, sizeText));

  ColumnsSetting chosen = Engine().getDefaultColumnsSetting();
  chosen.FileListViewColumnsWidth[2] = "40";
  chosen.FileListViewColumnsWidth[3] = "90";
  Engine().setColumnsSetting(chosen);
  JOVFilerFileListView again;
  EXPECT_EQ(again.getColumnWidths()[2], 40);
  EXPECT_EQ(again.getColumnWidths()[3], 90);
  EXPECT_EQ(Engine().getColumnsSetting(), chosen);
}

TEST_F(FileListViewTest, EditedFoldersAndVanishedVolumesAreLeft) {
  JOVFilerFileListView view;
  Show(view, "E:/docs/sub");
  JOVUtil::Lock shown;
  view.on_edit_folder("E:/docs/sub", &shown);
  EXPECT_FALSE(shown.isLocked());
  EXPECT_EQ(view.getRootPath(), "E:/docs/sub");

  JOVUtil::Lock above;
  view.on_edit_folder("E:/docs", &above);
  EXPECT_FALSE(above.isLocked());
  EXPECT_EQ(view.getRootPath(), "E:/");
  ASSERT_TRUE(WaitFor([&] { return !view.isListingActive(); }));

  Show(view, "E:/docs/sub");
  view.on_interest_dir_change("E:/docs");
  EXPECT_EQ(view.getRootPath(), "E:/docs");
  ASSERT_TRUE(WaitFor([&] { return !view.isListingActive(); }));

  view.on_disappear_volume("F:/");
  EXPECT_EQ(view.getViewMode(), 1);
  view.on_disappear_volume("E:/");
  EXPECT_EQ(view.getViewMode(), 2);
  EXPECT_EQ(view.getRootPath(), ":JOVDriveRoot:");

  MakeFolder("data");
  Show(view, "L:/data");
  view.on_disappear_volume("L:/");
  EXPECT_EQ(view.getViewMode(), 3);
}

TEST_F(FileListViewTest, SearchesBelowTheShownLocation) {
  MakeFolder("data/inner");
  MakeFile("data/x.txt");
  MakeFile("data/inner/y.TXT");
  MakeFile("data/inner/z.bin");
  JOVFilerFileListView view;
  QSignalSpy finished(&view, &JOVFilerFileListView::searchFinished);
  QSignalSpy events(&view, &JOVFilerFileListView::searchStarted);
  view.setSearchPath("*.txt");
  EXPECT_EQ(finished.count(), 1);  // nothing shown: nothing to search
  EXPECT_EQ(events.count(), 0);
  auto search = [&](const QString& pattern, int hits) {
    const int before = finished.count();
    view.setSearchPath(pattern);
    EXPECT_FALSE(view.isSortingEnabled());
    EXPECT_TRUE(WaitFor([&] { return finished.count() > before && !view.hasSearcher(); }));
    EXPECT_TRUE(view.isSortingEnabled());
    // The last batch of hits may come after the end of the search.
    EXPECT_TRUE(WaitFor([&] { return view.proxy()->rowCount() >= hits; }));
    QStringList paths;
    for (int row = 0; row < view.proxy()->rowCount(); ++row) paths << view.getFilerFileInfo(view.proxy()->index(row, 0)).path;
    paths.sort();
    return paths;
  };
  struct Case {
    QString location;
    QString pattern;
    int mode;
    QStringList hits;
  };
  const Case cases[] = {
      {"L:/data", "*.txt", 4, {"L:/data/inner/y.TXT", "L:/data/x.txt"}},
      {"E:/", "*.bin", 5, {"E:/docs/b.bin"}},
      {":JOVDriveRoot:", "a*", 5, {"E:/a.txt"}},
      {"E:/docs", "nothing-*", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location.toStdString());
    Show(view, c.location);
    EXPECT_EQ(search(c.pattern, c.hits.size()), c.hits);
    EXPECT_EQ(view.getViewMode(), c.mode);
    EXPECT_TRUE(view.isSearchResultMode());
    EXPECT_EQ(view.currentModel()->getRootPath(), c.location);
  }
  // The folder searched in can be shown again.
  Show(view, "E:/docs");
  EXPECT_EQ(view.getViewMode(), 1);
  EXPECT_EQ(view.proxy()->rowCount(), 2);
}

TEST_F(FileListViewTest, SearchesInterruptListingsAndAreInterrupted) {
  JOVFilerFileListView view;
  QStringList order;
  QObject::connect(&view, &JOVFilerFileListView::searchInterrupted, [&] { order << "interrupted"; });
  QObject::connect(&view, &JOVFilerFileListView::searchStarted, [&] { order << "started"; });
  // The listing's end is delivered through the event loop: it still runs here.
  view.setRootPath("E:/docs");
  ASSERT_TRUE(view.isListingActive());
  EXPECT_FALSE(view.viewport()->updatesEnabled()) << "a listing paints on its timer";
  EXPECT_TRUE(view.updatesEnabled()) << "the frame and header paint, and a first exposure is not lost";
  view.setSearchPath("*");
  EXPECT_EQ(order, QStringList({"interrupted", "started"}));
  EXPECT_TRUE(view.viewport()->updatesEnabled());
  EXPECT_EQ(view.getViewMode(), 5);
  view.interruptCurrentSearch();
  EXPECT_EQ(order.last(), "interrupted");
  EXPECT_FALSE(view.hasSearcher());
  EXPECT_TRUE(view.isSortingEnabled());
  // Hits still queued are not taken any more.
  const int rows = view.proxy()->rowCount();
  WaitFor([&] { return false; }, 200);
  EXPECT_EQ(view.proxy()->rowCount(), rows);
}

}  // namespace
}  // namespace divar_testing
