// The searcher: listings of local, FTP (pyftpdlib on 127.0.0.1) and played cartridge folders in
// batches, searches with the search text's wildcard, interrupts, and the change-set worker's chunks
// confirmed by a test receiver on this thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "Searcher.h"
#include "base/dos_path.h"
#include "ftp_test_servers.h"
#include "ftpimpl.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;

QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "divar_engine_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *application;
}

// Runs this thread's events until `done` holds (a generous bound against a hang).
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

JOVEntry Entry(const std::u16string& name, bool folder, bool link = false, bool linkToFolder = false) {
  JOVPath path(name);
  if (link) {
    path.setSymLink(true);
    path.setDirTarget(linkToFolder);
  } else {
    path.setDir(folder);
  }
  return {path, JOVFileAttribute()};
}

// A searcher over played cartridge folders ("E:\..." keys).
class PlayedSearcher : public Searcher {
 public:
  using Searcher::Searcher;
  std::map<QString, std::vector<JOVEntry>> folders;

 protected:
  void listFolder(const QString& path, std::vector<JOVEntry>& entries) override {
    auto found = folders.find(QDir::toNativeSeparators(path));
    if (found != folders.end()) entries = found->second;
  }
};

// What a view receives, on this thread.
struct Received : QObject {
  std::vector<int> batches;
  QStringList names;
  int finished = 0, interrupted = 0, ends = 0;
  std::vector<std::string> chunks;  // "deleted/added" per chunk
  bool release = true;
  std::vector<std::shared_ptr<JOVUtil::Lock>> held;

  void attach(Searcher& searcher) {
    connect(&searcher, &Searcher::findFilesLocal, this, [this](const SQFileInfoList& list) {
      batches.push_back(list.size());
      for (const auto& info : list) names << info.fileName();
    });
    connect(&searcher, &Searcher::findFilesFtp, this, [this](const FtpFileInfoList& list) {
      batches.push_back(list.size());
      for (const auto& info : list) names << info.getName();
    });
    connect(&searcher, &Searcher::findFilesJOV, this, [this](const QList<JOVEntry>& list) {
      batches.push_back(list.size());
      for (const auto& entry : list) names << QString::fromStdU16String(entry.first.getPath());
    });
    connect(&searcher, &Searcher::foundFileLocal, this, [this](const SQFileInfo& info) { names << info.fileName(); });
    connect(&searcher, &Searcher::foundFileJOV, this,
            [this](const JOVPath&, const std::optional<JOVFileAttribute>&, const QString& path) { names << path; });
    connect(&searcher, &Searcher::finishSearch, this, [this] { ++finished; });
    connect(&searcher, &Searcher::finishInterrupt, this, [this] { ++interrupted; });
    connect(&searcher, &Searcher::notifyDiffEnd, this, [this] { ++ends; });
    connect(&searcher, &Searcher::notifyDiffJOV, this,
            [this](std::shared_ptr<DirectoryChangedInfomation> chunk, std::shared_ptr<JOVUtil::Lock> lock) {
              chunks.push_back(std::to_string(chunk->deleted.size()) + "/" + std::to_string(chunk->appended.size()));
              take(std::move(lock));
            });
    connect(&searcher, &Searcher::notifyDiffLocalTree, this,
            [this](bool, std::shared_ptr<LocalDirectoryChangedInfomation> chunk, std::shared_ptr<JOVUtil::Lock> lock) {
              chunks.push_back(std::to_string(chunk->deleted.size()) + "/" + std::to_string(chunk->appended.size()));
              take(std::move(lock));
            });
    connect(&searcher, &Searcher::notifyDiffLocalList, this,
            [this](std::shared_ptr<LocalListDirectoryChangedInfomation> chunk, std::shared_ptr<JOVUtil::Lock> lock) {
              chunks.push_back(chunk->path.toStdString() + ":" + std::to_string(chunk->deleted.size()) + "/" +
                               std::to_string(chunk->appended.size()));
              take(std::move(lock));
            });
  }
  void take(std::shared_ptr<JOVUtil::Lock> lock) {
    if (release) {
      lock->unlock();
    } else {
      held.push_back(std::move(lock));
    }
  }
};

class SearcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application();
    jov::SetDriveRoot(u'L', dir_.path());
  }
  void TearDown() override { jov::SetDriveRoot(u'L', {}); }
  // The drive-letter form of a folder of the test's folder (drive L:).
  QString Local(const fs::path& path) const {
    const std::string relative = fs::relative(path, dir_.path()).string();
    return QDir::toNativeSeparators("L:/" + QString::fromStdString(relative == "." ? "" : relative));
  }
  static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

  jov::testing::TempDir dir_;
};

TEST_F(SearcherTest, LocalListingGoesInBatchesOf32) {
  for (int i = 0; i < 70; ++i) Touch(dir_.path() / ("f" + std::to_string(i)));
  auto searcher = Searcher::create({Local(dir_.path())}, "*", 1);
  Received received;
  received.attach(*searcher);
  searcher->findFiles(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return received.finished == 1; }));
  EXPECT_EQ(received.batches, (std::vector<int>{32, 32, 6}));
  EXPECT_EQ(received.names.size(), 70);
}

TEST_F(SearcherTest, CartridgeListingGoesInBatchesOf8AndKeepsFoldersAndLinksToFolders) {
  auto searcher = std::make_shared<PlayedSearcher>(QStringList{"E:\\docs"}, "*", 0);
  for (int i = 0; i < 20; ++i) searcher->folders["E:\\docs"].push_back(Entry(u"n" + std::u16string(1, u'a' + i), i % 2));
  Received received;
  received.attach(*searcher);
  searcher->findFiles(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return received.finished == 1; }));
  EXPECT_EQ(received.batches, (std::vector<int>{8, 8, 4}));

  auto folders = std::make_shared<PlayedSearcher>(QStringList{"E:\\"}, "*", 0);
  folders->folders["E:\\"] = {Entry(u"dir", true), Entry(u"file", false), Entry(u"toDir", false, true, true),
                              Entry(u"toFile", false, true, false)};
  Received only;
  only.attach(*folders);
  folders->findFiles(true, nullptr);
  ASSERT_TRUE(WaitFor([&] { return only.finished == 1; }));
  EXPECT_EQ(only.names, (QStringList{"dir", "toDir"}));
}

TEST_F(SearcherTest, FtpFolderOfARegisteredSiteAndAnUnknownSite) {
  ftptest::FixtureTree tree;
  fs::create_directories(tree.root() / "many");
  for (int i = 0; i < 40; ++i) Touch(tree.root() / "many" / ("e" + std::to_string(i)));
  fs::create_directories(tree.root() / "many" / "sub");
  auto server = ftptest::startPyftpd(tree.root());
  ASSERT_TRUE(server && server->running());
  auto manager = std::make_shared<FtpManager>();
  manager->setHosts({ftptest::anonymousHost(server->port())});
  QString error;
  ASSERT_TRUE(manager->findProxyByHost("127.0.0.1")->login(error)) << error.toStdString();

  auto searcher = Searcher::create({"ftp://127.0.0.1/many"}, "*", 1, nullptr, manager);
  Received received;
  received.attach(*searcher);
  searcher->findFiles(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return received.finished == 1; }));
  EXPECT_EQ(received.batches, (std::vector<int>{32, 9}));

  auto folders = Searcher::create({"ftp://127.0.0.1/many"}, "*", 1, nullptr, manager);
  Received only;
  only.attach(*folders);
  folders->findFiles(true, nullptr);
  ASSERT_TRUE(WaitFor([&] { return only.finished == 1; }));
  EXPECT_EQ(only.names, QStringList{"sub"});

  // A listing that breaks off is not taken for the folder.
  auto broken = ftptest::startScripted("drop_data");
  ASSERT_TRUE(broken->running());
  FtpHostInfo brokenHost = ftptest::anonymousHost(broken->port());
  brokenHost.hostName = "localhost";
  manager->setHosts({ftptest::anonymousHost(server->port()), brokenHost});
  ASSERT_TRUE(manager->findProxyByHost("localhost")->login(error)) << error.toStdString();
  auto cut = Searcher::create({"ftp://localhost/d"}, "*", 1, nullptr, manager);
  Received partial;
  partial.attach(*cut);
  cut->findFiles(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return partial.finished == 1; }));
  EXPECT_TRUE(partial.batches.empty());

  // A site nobody registered is a local path, which does not exist.
  auto unknown = Searcher::create({"ftp://elsewhere/many"}, "*", 1, nullptr, manager);
  Received none;
  none.attach(*unknown);
  unknown->findFiles(false, nullptr);
  ASSERT_TRUE(WaitFor([&] { return none.finished == 1; }));
  EXPECT_TRUE(none.batches.empty());
  manager->stopAll();
}

TEST(SearcherPattern, WholeNamesWithoutCaseAndLiteralBrackets) {
  struct Case {
    const char* text;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"report", "Report.txt", true}, {"report", "old_report", true}, {"report", "repo", false},
      {"rep?rt", "REPORT", true},     {"rep?rt", "report1", false},   {"a[1]", "a[1]", true},
      {"a[1]", "a1", false},          {"*.TXT", "x.txt", true},       {"*.txt", "x.txt.bak", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.name);
    EXPECT_EQ(Searcher::makePattern(c.text).match(c.name).hasMatch(), c.matches);
  }
}

TEST_F(SearcherTest, LocalSearchFindsFilesAndFoldersButDoesNotFollowLinks) {
  fs::create_directories(dir_.path() / "a" / "report_dir");
  Touch(dir_.path() / "a" / "Report.txt");
  Touch(dir_.path() / "a" / "report_dir" / "old_report");
  fs::create_directories(dir_.path() / "b");
  Touch(dir_.path() / "b" / "report-b");
  fs::create_directory_symlink(dir_.path() / "b", dir_.path() / "a" / "link");
  fs::create_symlink(dir_.path() / "a" / "Report.txt", dir_.path() / "a" / "report.lnk");
  auto searcher = Searcher::create({Local(dir_.path() / "a")}, "report", 1);
  Received received;
  received.attach(*searcher);
  searcher->startFind();
  ASSERT_TRUE(WaitFor([&] { return received.finished == 1; }));
  received.names.sort();
  EXPECT_EQ(received.names, (QStringList{"Report.txt", "old_report", "report_dir"}));
}

TEST_F(SearcherTest, CartridgeSearchReportsFoldersAndFilesWithSlashPathsButNoLinks) {
  auto searcher = std::make_shared<PlayedSearcher>(QStringList{"E:\\"}, "doc", 0);
  searcher->folders["E:\\"] = {Entry(u"docs", true), Entry(u"doc.lnk", false, true, false), Entry(u"x", true)};
  searcher->folders["E:\\docs"] = {Entry(u"a.doc", false)};
  searcher->folders["E:\\x"] = {Entry(u"DOC2", false)};
  Received received;
  received.attach(*searcher);
  searcher->startFind();
  ASSERT_TRUE(WaitFor([&] { return received.finished == 1; }));
  EXPECT_EQ(received.names, (QStringList{"E:/docs", "E:/docs/a.doc", "E:/x/DOC2"}));
}

TEST_F(SearcherTest, InterruptInTheMiddleOfASearchEndsWithoutFinishSearch) {
  for (int i = 0; i < 100; ++i) Touch(dir_.path() / ("hit" + std::to_string(i)));
  auto searcher = Searcher::create({Local(dir_.path())}, "hit", 1);
  std::atomic<int> sent{0};
  QObject::connect(searcher.get(), &Searcher::foundFileLocal, searcher.get(), [&] { ++sent; }, Qt::DirectConnection);
  Received received;
  received.attach(*searcher);
  searcher->startFind();
  // No events run here: the searcher waits for the view to take its first 32 hits.
  QElapsedTimer timer;
  timer.start();
  while (sent < 32 && timer.elapsed() < 60000) QThread::msleep(5);
  ASSERT_EQ(sent, 32);
  searcher->interrupt();
  WaitFor([&] { return received.interrupted == 1; });
  QCoreApplication::processEvents();
  EXPECT_EQ(received.finished, 0);
  EXPECT_EQ(received.interrupted, 1);
  EXPECT_EQ(sent, 32);
}

// An updater whose change sets are canned.
struct CannedUpdater : ISearcherUpdate {
  int answer = 1;
  bool result = true;
  size_t deleted = 0, added = 0, changed = 0;
  QStringList listPaths;
  std::atomic<int> calls{0};

  int kind() override { return answer; }
  bool getDiffInfo(std::shared_ptr<DirectoryInformation>& listing, std::shared_ptr<DirectoryChangedInfomation>& changes) override {
    ++calls;
    changes->path = listing->path;
    for (size_t i = 0; i < deleted; ++i) changes->deleted.push_back(JOVPath(u"d"));
    for (size_t i = 0; i < added; ++i) changes->appended.push_back(Entry(u"a", false));
    for (size_t i = 0; i < changed; ++i) changes->changed.push_back(Entry(u"c", false));
    return result;
  }
  bool getDiffInfoLocalTree(bool, QSet<QString>, std::shared_ptr<LocalDirectoryChangedInfomation>& changes) override {
    ++calls;
    for (size_t i = 0; i < deleted; ++i) changes->deleted << "d";
    for (size_t i = 0; i < added; ++i) changes->appended << "a";
    return result;
  }
  bool getDiffInfoLocalList(std::shared_ptr<LocalListDirectoryChangedInfomationInner>& changes) override {
    ++calls;
    listPaths << changes->path;
    return result;
  }
};

TEST_F(SearcherTest, ChangeSetsGoInChunksOfAtMost32Entries) {
  struct Case {
    int kind;
    size_t deleted, added, changed;
    bool result;
    std::vector<std::string> chunks;
    int ends;
  };
  const Case cases[] = {
      {1, 10, 20, 0, true, {"10/20"}, 1},
      {1, 40, 0, 0, true, {"32/0", "8/0"}, 1},
      {1, 30, 10, 4, true, {"30/2", "4/12"}, 1},
      {1, 0, 0, 1, true, {"1/1"}, 1},
      {1, 5, 5, 0, false, {}, 0},
      {2, 20, 20, 0, true, {"20/12", "0/8"}, 1},
      {2, 3, 0, 0, false, {}, 0},
      {3, 0, 0, 0, true, {"C:\\f:0/0"}, 1},
      {3, 0, 0, 0, false, {}, 1},
      {0, 1, 1, 0, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.deleted) + "/" + std::to_string(c.added) + "/" +
                 std::to_string(c.changed));
    CannedUpdater updater;
    updater.answer = c.kind;
    updater.result = c.result;
    updater.deleted = c.deleted;
    updater.added = c.added;
    updater.changed = c.changed;
    auto searcher = std::make_shared<PlayedSearcher>(QStringList{"E:\\f"}, "*", 0);
    Received received;
    received.attach(*searcher);
    auto listing = std::make_shared<DirectoryInformation>();
    listing->path = u"E:\\f";
    if (c.kind == 1) searcher->requestUpdate(listing);
    if (c.kind == 2) searcher->requestLocalTreeUpdate("C:\\f", {}, false);
    if (c.kind == 3 || c.kind == 0) searcher->requestLocalListUpdate("C:\\f");
    searcher->findFiles(false, &updater);
    ASSERT_TRUE(WaitFor([&] { return received.finished == 1; }));
    if (c.kind != 0) ASSERT_TRUE(WaitFor([&] { return updater.calls == 1; }));
    if (c.ends) ASSERT_TRUE(WaitFor([&] { return received.ends == c.ends; }));
    searcher->interrupt();
    QCoreApplication::processEvents();
    EXPECT_EQ(received.chunks, c.chunks);
    EXPECT_EQ(received.ends, c.ends);
  }
}

TEST_F(SearcherTest, TwoRequestsBeforeTheWorkerWakesGiveOneChangeSetForTheLatest) {
  CannedUpdater updater;
  updater.answer = 3;
  auto searcher = std::make_shared<PlayedSearcher>(QStringList{"E:\\f"}, "*", 0);
  Received received;
  received.attach(*searcher);
  searcher->requestLocalListUpdate("C:\\one");
  searcher->requestLocalListUpdate("C:\\two");
  searcher->findFiles(false, &updater);
  ASSERT_TRUE(WaitFor([&] { return received.ends == 1; }));
  searcher->interrupt();
  EXPECT_EQ(updater.listPaths, QStringList{"C:\\two"});
  EXPECT_EQ(received.chunks, std::vector<std::string>{"C:\\two:0/0"});
}

TEST_F(SearcherTest, InterruptReleasesAChunkLockTheViewNeverReleases) {
  CannedUpdater updater;
  updater.deleted = 40;
  auto searcher = std::make_shared<PlayedSearcher>(QStringList{"E:\\f"}, "*", 0);
  Received received;
  received.release = false;
  received.attach(*searcher);
  auto listing = std::make_shared<DirectoryInformation>();
  listing->path = u"E:\\f";
  searcher->requestUpdate(listing);
  searcher->findFiles(false, &updater);
  ASSERT_TRUE(WaitFor([&] { return received.chunks.size() == 1; }));
  searcher->interrupt();
  QCoreApplication::processEvents();
  EXPECT_EQ(received.chunks, std::vector<std::string>{"32/0"});
  EXPECT_EQ(received.ends, 0);
  EXPECT_EQ(received.interrupted, 1);
}

TEST_F(SearcherTest, ASecondRunEndsTheFirstAndADroppedSearcherLivesUntilItsRunEnds) {
  CannedUpdater updater;
  auto searcher = std::make_shared<PlayedSearcher>(QStringList{"E:\\f"}, "*", 0);
  Received received;
  received.attach(*searcher);
  searcher->findFiles(false, &updater);
  ASSERT_TRUE(WaitFor([&] { return received.finished == 1; }));
  // The first run now waits for requests; the second one replaces it.
  searcher->findFiles(false, &updater);
  ASSERT_TRUE(WaitFor([&] { return received.finished == 2; }));
  std::weak_ptr<Searcher> weak = searcher;
  searcher->interrupt();
  searcher.reset();
  EXPECT_TRUE(weak.expired());

  // A listing run keeps its searcher until it ends; one never started is not kept.
  auto listed = std::make_shared<PlayedSearcher>(QStringList{"E:\\f"}, "*", 0);
  Received ended;
  ended.attach(*listed);
  weak = listed;
  listed->findFiles(false, nullptr);
  listed.reset();
  ASSERT_TRUE(WaitFor([&] { return ended.finished == 1 && weak.expired(); }));
  weak = std::make_shared<PlayedSearcher>(QStringList{"E:\\f"}, "*", 0);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
