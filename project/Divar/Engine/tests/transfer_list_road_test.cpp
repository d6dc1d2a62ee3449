// Transfer lists built by the job manager on the machine booted in the test process: local trees made
// by the test (L:) copied onto the emulated cartridge (E:) and back, a whole cartridge, the naming
// rule, the folder depth, the space, the state of the cartridge, the queue's limit, builds that are
// cancelled or replaced, and FTP sources on pyftpdlib (127.0.0.1) with failing and hostile listings.
#include <QDateTime>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "JOVDriveObject.h"
#include "JOVExplorerEngineImpl.h"
#include "JobManager.h"
#include "base/dos_path.h"
#include "divar_test_log.h"
#include "drive_events.h"
#include "drive_road_fixture.h"
#include "ftp_test_servers.h"
#include "ftpimpl.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using divar_testing::LogCount;

class EndSink : public IJobManagerEvent {
 public:
  void jmev_getTransferInfoProgress(uint32_t done, uint32_t total) override {
    std::lock_guard lock(mutex_);
    lastProgress = {done, total};
  }
  void jmev_getTransferInfoEnd(const TransferInfo& info, const TransferStatus& status) override {
    std::lock_guard lock(mutex_);
    ++ends;
    this->info = info;
    this->status = status;
    changed_.notify_all();
  }
  bool waitEnd(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return ends >= count; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int ends = 0;
  std::pair<uint32_t, uint32_t> lastProgress;
  TransferInfo info;
  TransferStatus status;
};

using divar_testing::OneDrive;

class TestManager : public JobManager {
 public:
  using JobManager::JobManager;
  std::recursive_mutex& managerLock() { return managerMutex_; }
  void fillWaitingQueue(size_t count) {
    std::lock_guard lock(managerMutex_);
    while (waitingQueue_.size() < count) {
      auto group = std::make_shared<JobGroup>(u"M:", u"N:", u"\\a", u"\\b");
      group->setStatus(GroupCode::Waiting);
      waitingQueue_.push_back(group);
    }
  }
};

std::string narrow(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// "dir/name" entries of a list, links marked with "->".
std::vector<std::string> namesOf(const std::vector<TransferFileEntry>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) {
    std::string name = narrow(file.destSubDir_.empty() ? file.name_ : file.destSubDir_ + u"\\" + file.name_);
    if (!file.linkTarget_.empty()) name += file.bLinkToFolder_ ? " ->dir" : " ->file";
    names.push_back(name);
  }
  return names;
}
std::vector<std::string> namesOf(const std::vector<TransferFolderEntry>& folders) {
  std::vector<std::string> names;
  for (const auto& folder : folders) names.push_back(narrow(folder.destSubPath_));
  return names;
}

class TransferListRoadTest : public divar_testing::DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    jov::SetDriveRoot(u'L', local_.path());
    drives_.drive = std::make_shared<JOVDriveObject>(u"E:", engine_, std::make_unique<LibDriveImpl>());
    JOVExplorerMasterSetting master;
    master.SortByNumerical = true;
    manager_ = std::make_shared<TestManager>(&drives_, master, [this] { return user_; });
    manager_->setEventHandler(&sink_);
  }
  void TearDown() override {
    manager_.reset();
    drives_.drive.reset();
    jov::SetDriveRoot(u'L', {});
    DriveRoadFixture::TearDown();
  }
  void file(const fs::path& path, uint64_t size = 3) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << std::string(std::min<uint64_t>(size, 3), 'x');
    if (size > 3) fs::resize_file(path, size);  // sparse
  }
  // Builds and waits for the end event.
  void build(std::vector<std::u16string> sources, const std::u16string& destination) {
    const int before = sink_.ends;
    TransferInfo info;
    manager_->getTransferInfo(std::make_shared<std::vector<std::u16string>>(std::move(sources)), destination, info);
    ASSERT_TRUE(sink_.waitEnd(before + 1));
    manager_->waitTransferInfoThread();
  }
  const TransferInfo& info() const { return sink_.info; }
  TransferStatus::STATUS status() const { return sink_.status.status_; }
  void cartridgeFile(const std::u16string& path) {
    LibDriveImpl direct;
    HANDLE handle = INVALID_HANDLE_VALUE;
    ASSERT_EQ(direct.openFile(path, LibDriveIf::CreateNew, std::nullopt, &handle), LibDriveIf::OpenSuccess);
    ASSERT_EQ(direct.writeFile(&handle, 4, "data"), LibDriveIf::WriteSuccess);
    direct.closeFile(&handle);
  }
  void cartridgeFolder(const std::u16string& path) {
    DWORD error = 0;
    ASSERT_EQ(LibDriveImpl::makeDirImpl(path, error), LibDriveIf::MakeDirSuccess);
  }
  // A chain of `levels` folders c1\c2\... below L:\chain, with a file in the deepest when asked.
  std::u16string chain(int levels, bool withFile) {
    fs::path path = local_.path() / "chain";
    for (int i = 1; i <= levels; ++i) path /= "c" + std::to_string(i);
    fs::create_directories(path);
    if (withFile) file(path / "deep.txt");
    return u"L:\\chain\\c1";
  }

  jov::testing::TempDir local_;
  std::shared_ptr<divar_testing::FakeEngine> engine_ = std::make_shared<divar_testing::FakeEngine>();
  OneDrive drives_;
  JOVExplorerUserSetting user_;
  EndSink sink_;
  std::shared_ptr<TestManager> manager_;
};

TEST_F(TransferListRoadTest, ALocalTreeOntoTheCartridge) {
  const fs::path tree = local_.path() / "src" / "tree";
  file(tree / "file10");
  file(tree / "file9", 9);
  file(tree / "File1");
  file(tree / "a" / "b" / "deep.txt", 1000);
  file(tree / "a" / "ö日本.txt");
  file(tree / ".DS_Store");
  file(tree / ".ds_store");
  file(tree / "a" / "._x");
  file(tree / ".fseventsd" / "f");
  fs::create_directory_symlink("a", tree / "link to a");
  fs::create_symlink("file9", tree / "link to file9");
  user_.CallConfirmationDialog = user_.CartridgeSpanning = true;

  ASSERT_NO_FATAL_FAILURE(build({u"L:\\src\\tree"}, u"E:\\dst"));
  EXPECT_EQ(status(), TransferStatus::T_OK);
  EXPECT_EQ(narrow(info().srcRoot_), "L:");
  EXPECT_EQ(narrow(info().srcBaseDir_), "\\src");
  EXPECT_EQ(narrow(info().srcBasePath_), "L:\\src\\tree") << "one folder selected: the folder itself";
  EXPECT_EQ(narrow(info().destRoot_), "E:");
  EXPECT_EQ(narrow(info().destDir_), "\\dst");
  EXPECT_TRUE(info().bCheckedCartridgeSpanning_);
  EXPECT_FALSE(info().bMultipleItems_) << "one marked folder is one source, whatever it holds";
  EXPECT_EQ(namesOf(info().folders_), (std::vector<std::string>{"tree", "tree\\a", "tree\\a\\b"}));
  // Links first, then the plain files in walk order, each folder's children by natural order.
  EXPECT_EQ(namesOf(info().files_),
            (std::vector<std::string>{"tree\\link to a ->dir", "tree\\link to file9 ->file", "tree\\.ds_store",
                                      "tree\\a\\b\\deep.txt", "tree\\a\\ö日本.txt", "tree\\File1", "tree\\file9",
                                      "tree\\file10"}));
  for (const auto& entry : info().files_) {
    SCOPED_TRACE(narrow(entry.name_));
    EXPECT_EQ(entry.addedInfo_, JobAddedInfo::kNone);
    EXPECT_EQ(entry.srcSubDir_, entry.destSubDir_);
    EXPECT_EQ(entry.sizeOnDest_ == 0, entry.size_ == 0) << "sized on the cartridge";
  }
  ASSERT_EQ(info().files_.size(), 8u);
  EXPECT_EQ(narrow(info().files_[0].linkTarget_), "a");
  EXPECT_EQ(info().files_[3].size_, 1000u);
  EXPECT_EQ(info().totalBytes_, 3u + 1000 + 3 + 3 + 9 + 3);
  EXPECT_GT(info().destDriveCapacityBytes_, 0u);
  EXPECT_EQ(sink_.lastProgress, std::make_pair(11u, 11u));
  const JobManager::Budgets budgets = manager_->getBudgets();
  EXPECT_TRUE(budgets.destinationIsCartridge);
  EXPECT_EQ(budgets.remainingJobs, JobManager::kMaxJobs - 11);
  EXPECT_EQ(budgets.remainingDepth, JobManager::kMaxDepth - 2) << "below \\dst";

  // The same tree onto a local folder: no checks and no sizes.
  fs::create_directories(local_.path() / "out");
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\src\\tree"}, u"L:\\out"));
  EXPECT_EQ(status(), TransferStatus::T_OK);
  EXPECT_FALSE(info().bCheckedCartridgeSpanning_) << "never for a local destination";
  EXPECT_EQ(info().files_.size(), 8u);
  EXPECT_EQ(info().totalBytesOnDest_, 0u);
  EXPECT_EQ(sink_.lastProgress, std::make_pair(0u, 11u));
  // Two marked sources: the dialogs show "etc." after the first.
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\src\\tree\\file9", u"L:\\src\\tree\\file10"}, u"L:\\out"));
  EXPECT_EQ(status(), TransferStatus::T_OK);
  EXPECT_TRUE(info().bMultipleItems_);
}

TEST_F(TransferListRoadTest, NamesTheCartridgeRefuses) {
  struct Case {
    std::string name;
    TransferStatus::STATUS status;
    int32_t addedInfo;
  };
  const std::vector<Case> cases{
      {"ends with dot.", TransferStatus::T_ERROR_FILENAME, 13},
      {"ends with blank ", TransferStatus::T_ERROR_FILENAME, 13},
      {"colon:", TransferStatus::T_ERROR_ILLEGAL_CHAR, 11},
      {"quest?ion", TransferStatus::T_ERROR_ILLEGAL_CHAR, 11},
      {"st*ar", TransferStatus::T_ERROR_ILLEGAL_CHAR, 11},
      {"back\\slash", TransferStatus::T_ERROR_ILLEGAL_CHAR, 11},
      {"pi|pe", TransferStatus::T_ERROR_ILLEGAL_CHAR, 11},
      {"tab\there", TransferStatus::T_ERROR_ILLEGAL_CHAR, 11},
      {"del\x7F", TransferStatus::T_ERROR_ILLEGAL_CHAR, 11},
      {std::string(127, 'n'), TransferStatus::T_OK, JobAddedInfo::kNone},
      {std::string(128, 'n'), TransferStatus::T_ERROR_FILENAME_LENGTH, 9},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path folder = local_.path() / ("case" + std::to_string(i));
    file(folder / c.name);
    ASSERT_NO_FATAL_FAILURE(build({QString::fromStdString("L:\\case" + std::to_string(i)).toStdU16String()}, u"E:\\"));
    EXPECT_EQ(status(), c.status);
    ASSERT_EQ(info().files_.size(), 1u);
    EXPECT_EQ(info().files_[0].addedInfo_, c.addedInfo);
    if (c.status == TransferStatus::T_ERROR_ILLEGAL_CHAR) {
      ASSERT_EQ(sink_.status.illegalChars_.size(), 1);
      EXPECT_EQ(sink_.status.illegalChars_[0].chars.size(), 1);
    }
  }
  // A folder refused by its name passes its code to everything below it, unchecked.
  file(local_.path() / "bad" / "sub." / "inner?" / "x");
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\bad"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_ERROR_FILENAME);
  EXPECT_EQ(sink_.status.folderNamesEndingWithDot_.size(), 1);
  EXPECT_TRUE(sink_.status.illegalChars_.isEmpty());
  ASSERT_EQ(info().folders_.size(), 3u);
  EXPECT_EQ(info().folders_[2].addedInfo_, 14);
  EXPECT_EQ(info().files_[0].addedInfo_, 14);
  // "$" directly in the root only.
  file(local_.path() / "dollar" / "$");
  file(local_.path() / "dollar" / "in" / "$");
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\dollar\\$", u"L:\\dollar\\in"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_ERROR_FILENAME);
  EXPECT_EQ(sink_.status.dollarNames_.size(), 1);
  EXPECT_EQ(info().dollarFileIndexes_, std::vector<uint32_t>{0});
}

// The warning's lists and the log name a file below the one selected folder by its path, once.
TEST_F(TransferListRoadTest, TheWarningNamesANestedFileOnce) {
  file(local_.path() / "nest" / "src" / "sub" / "deep" / "end.");
  file(local_.path() / "nest" / "src" / "sub" / "huge", 1ull << 42);
  const size_t logged = LogCount("file L:\\nest\\src\\sub\\deep\\end. error last is '.'");
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\nest\\src"}, u"E:\\"));
  EXPECT_EQ(narrow(info().srcBasePath_), "L:\\nest\\src");
  EXPECT_EQ(sink_.status.fileNamesEndingWithDot_, QStringList{"L:\\nest\\src\\sub\\deep\\end."});
  EXPECT_EQ(sink_.status.overCapacityNames_, QStringList{"L:\\nest\\src\\sub\\huge"});
  EXPECT_EQ(LogCount("file L:\\nest\\src\\sub\\deep\\end. error last is '.'") - logged, 1u);
}

TEST_F(TransferListRoadTest, FolderDepthOnTheCartridge) {
  struct Case {
    int levels;
    bool withFile;
    TransferStatus::STATUS status;
  };
  for (const Case& c : {Case{63, false, TransferStatus::T_OK}, Case{63, true, TransferStatus::T_ERROR_HIERARCHY},
                        Case{64, false, TransferStatus::T_ERROR_HIERARCHY}}) {
    SCOPED_TRACE(std::to_string(c.levels) + (c.withFile ? " with a file" : ""));
    fs::remove_all(local_.path() / "chain");
    const std::u16string source = chain(c.levels, c.withFile);
    // The line names the walk that met the limit.
    const size_t logged = LogCount("JobManager::makeSrcTransferInfo() T_ERROR_HIERARCHY at ");
    ASSERT_NO_FATAL_FAILURE(build({source}, u"E:\\"));
    EXPECT_EQ(status(), c.status);
    if (c.status == TransferStatus::T_OK) EXPECT_EQ(info().folders_.size(), 63u);
    EXPECT_EQ(LogCount("JobManager::makeSrcTransferInfo() T_ERROR_HIERARCHY at ") - logged,
              c.status == TransferStatus::T_OK ? 0u : 1u);
  }
  // A local destination has no depth limit, and the walk needs no deep stack.
  fs::remove_all(local_.path() / "chain");
  const std::u16string source = chain(400, true);
  fs::create_directories(local_.path() / "out");
  ASSERT_NO_FATAL_FAILURE(build({source}, u"L:\\out"));
  EXPECT_EQ(status(), TransferStatus::T_OK);
  EXPECT_EQ(info().folders_.size(), 400u);
}

TEST_F(TransferListRoadTest, SpaceOnTheCartridge) {
  constexpr uint64_t kHuge = 1ull << 42;
  // Sparse files far larger than the cartridge.
  file(local_.path() / "one" / "huge", kHuge);
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\one\\huge"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_NO_SPACE);
  EXPECT_EQ(info().files_[0].addedInfo_, AddedCode::NoFreeSpace);
  EXPECT_TRUE(info().files_[0].bOverCapacity_);

  file(local_.path() / "two" / "a", 10);
  file(local_.path() / "two" / "b", kHuge);
  file(local_.path() / "two" / "c", kHuge);
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\two"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_NO_SPACE);
  ASSERT_EQ(info().files_.size(), 3u);
  EXPECT_FALSE(info().files_[0].bOverCapacity_);
  EXPECT_TRUE(info().files_[1].bOverCapacity_);
  EXPECT_TRUE(info().files_[2].bOverCapacity_);
  for (const auto& entry : info().files_) EXPECT_EQ(entry.addedInfo_, JobAddedInfo::kNone);
  EXPECT_EQ(sink_.status.overCapacityNames_.size(), 2);
  // A name error after the file that does not fit decides; before it, the space does.
  file(local_.path() / "order1" / "a", kHuge);
  file(local_.path() / "order1" / "b.");
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\order1"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_ERROR_FILENAME);
  file(local_.path() / "order2" / "a.");
  file(local_.path() / "order2" / "b", kHuge);
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\order2"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_NO_SPACE);
}

TEST_F(TransferListRoadTest, CartridgeSourcesInIdentifierOrder) {
  ASSERT_NO_FATAL_FAILURE(StartHandler());
  // Created so that the files' identifiers run against the folders' order.
  cartridgeFolder(u"E:\\s");
  cartridgeFolder(u"E:\\s\\a");
  cartridgeFolder(u"E:\\s\\z");
  cartridgeFile(u"E:\\s\\z\\first");
  cartridgeFile(u"E:\\s\\a\\second");
  cartridgeFile(u"E:\\s\\top");
  fs::create_directories(local_.path() / "back");
  ASSERT_NO_FATAL_FAILURE(build({u"E:\\s"}, u"L:\\back"));
  EXPECT_EQ(status(), TransferStatus::T_OK);
  EXPECT_EQ(namesOf(info().folders_), (std::vector<std::string>{"s", "s\\a", "s\\z"}));
  EXPECT_EQ(namesOf(info().files_), (std::vector<std::string>{"s\\z\\first", "s\\a\\second", "s\\top"}));
  for (const auto& entry : info().files_) {
    EXPECT_EQ(entry.size_, 4u);
    EXPECT_GE(entry.sizeOnDest_, 4u) << "sized with the source cartridge's values";
  }

  // The whole cartridge: its serial number names the new folder, which costs one job.
  ASSERT_NO_FATAL_FAILURE(build({u"E:\\"}, u"L:\\back"));
  EXPECT_EQ(status(), TransferStatus::T_OK);
  EXPECT_TRUE(info().bWholeDriveSource_);
  std::string serial;
  ASSERT_TRUE(drives_.drive->getMediaSerialNumber(serial));
  EXPECT_EQ(narrow(info().newFolderName_), serial);
  EXPECT_EQ(namesOf(info().folders_), (std::vector<std::string>{"s", "s\\a", "s\\z"}));
  EXPECT_EQ(info().files_.size(), 3u);
  EXPECT_EQ(manager_->getBudgets().remainingJobs, JobManager::kMaxJobs - 7);

  // A source that is not on the cartridge.
  ASSERT_NO_FATAL_FAILURE(build({u"E:\\missing"}, u"L:\\back"));
  EXPECT_EQ(status(), TransferStatus::T_ERROR_INNER);
}

TEST_F(TransferListRoadTest, QueueAndCartridgeState) {
  file(local_.path() / "f");
  manager_->fillWaitingQueue(999);
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\f"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_OK);
  manager_->fillWaitingQueue(1000);
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\f"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_JOB_GROUP_NUMBER);
  EXPECT_EQ(sink_.status.maxJobGroupCount_, 1000u);

  // Without a cartridge the drive is not mounted.
  const auto eject = Program(Bin("jovcart"), {"eject", "unit0"});
  ASSERT_EQ(eject.status, 0) << eject.out;
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\f"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_CORRUPTED);
  // Back, write-protected: mounted but not writable.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"protect", "k300", "on"}, {"load", "k300", "unit0"}}) {
    const auto run = Program(Bin("jovcart"), args);
    ASSERT_EQ(run.status, 0) << run.out;
  }
  ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
  ASSERT_NO_FATAL_FAILURE(build({u"L:\\f"}, u"E:\\"));
  EXPECT_EQ(status(), TransferStatus::T_ACCESS_DENIED);
}

TEST_F(TransferListRoadTest, CancelledAndReplacedBuilds) {
  file(local_.path() / "tree" / "a");
  file(local_.path() / "tree" / "b");
  // The build waits for the manager lock the test holds; the cancel comes meanwhile.
  {
    std::lock_guard lock(manager_->managerLock());
    TransferInfo info;
    manager_->getTransferInfo(std::make_shared<std::vector<std::u16string>>(1, u"L:\\tree"), u"E:\\", info);
    manager_->cancelGetTransferInfo();
  }
  manager_->waitTransferInfoThread();
  EXPECT_EQ(sink_.ends, 0) << "no end event";

  // A second build while the first waits: the first is cancelled and waited for, the second's
  // budgets are its own.
  std::thread second;
  std::atomic<bool> secondBegun{false};
  {
    std::lock_guard lock(manager_->managerLock());
    TransferInfo info;
    manager_->getTransferInfo(std::make_shared<std::vector<std::u16string>>(1, u"L:\\tree\\a"), u"E:\\", info);
    second = std::thread([&] {
      TransferInfo again;
      manager_->getTransferInfo(std::make_shared<std::vector<std::u16string>>(1, u"L:\\tree"), u"E:\\", again);
      secondBegun = true;
    });
    // The first build sees the cancel while it waits for the lock, or before it asks for it: then the
    // second build has already begun (and cleared the cancel) and waits for the lock in its place.
    while (!manager_->isTransferInfoCanceled() && !secondBegun) std::this_thread::yield();
  }
  second.join();
  ASSERT_TRUE(sink_.waitEnd(1));
  manager_->waitTransferInfoThread();
  EXPECT_EQ(sink_.ends, 1);
  EXPECT_EQ(namesOf(sink_.info.files_), (std::vector<std::string>{"tree\\a", "tree\\b"}));
  EXPECT_EQ(manager_->getBudgets().remainingJobs, JobManager::kMaxJobs - 3);
}

// A site whose listings fail a given number of times per server path, that can add entries of its own
// to a listing, and that counts the listings opened and closed.
struct SiteFaults {
  std::mutex mutex;
  std::map<QString, int> failingOpens;
  QStringList extraNames;
  std::function<void()> onEntry;
  int opens = 0, closes = 0;
};

class FaultyHost : public FtpImpl {
 public:
  FaultyHost(const FtpHostInfo& info, SiteFaults& faults) : FtpImpl(info), faults_(faults) {}
  bool openList(const QString& path, FtpListHandle& handle) override {
    {
      std::lock_guard lock(faults_.mutex);
      int& failing = faults_.failingOpens[path];
      if (failing > 0) {
        --failing;
        return false;
      }
      ++faults_.opens;
      extra_ = faults_.extraNames;
    }
    return FtpImpl::openList(path, handle);
  }
  bool nextFileInfo(const FtpListHandle& handle, FtpFileInfo& info) override {
    if (faults_.onEntry) faults_.onEntry();
    if (!extra_.isEmpty()) {
      info.name = extra_.takeFirst();
      return true;
    }
    return FtpImpl::nextFileInfo(handle, info);
  }
  bool closeList(const FtpListHandle& handle) override {
    {
      std::lock_guard lock(faults_.mutex);
      ++faults_.closes;
    }
    return FtpImpl::closeList(handle);
  }

 private:
  SiteFaults& faults_;
  QStringList extra_;
};

class FaultyManager : public FtpManager {
 public:
  explicit FaultyManager(SiteFaults& faults) : faults_(faults) {}

 protected:
  std::shared_ptr<FtpImpl> createHost(const FtpHostInfo& info) override { return std::make_shared<FaultyHost>(info, faults_); }

 private:
  SiteFaults& faults_;
};

class FtpTransferListTest : public TransferListRoadTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TransferListRoadTest::SetUp());
    for (const char* name : {"site/file10", "site/file9", "site/File1", "site/sub/inner", "site/a\\b"}) file(site_.root() / name);
    server_ = ftptest::startPyftpd(site_.root());
    ASSERT_TRUE(server_ && server_->running());
    ftp_->setHosts({ftptest::anonymousHost(server_->port())});
    QString error;
    ASSERT_TRUE(ftp_->findProxyByHost("127.0.0.1")->login(error)) << error.toStdString();
    manager_->setFtpManager(ftp_);
  }
  void TearDown() override {
    ftp_->stopAll();
    TransferListRoadTest::TearDown();
  }
  ftptest::FixtureTree site_;
  std::unique_ptr<ftptest::ServerProcess> server_;
  SiteFaults faults_;
  std::shared_ptr<FaultyManager> ftp_ = std::make_shared<FaultyManager>(faults_);
};

TEST_F(FtpTransferListTest, ASiteFolderOntoTheCartridgeAndIntoALocalFolder) {
  const std::u16string source = u"ftp://127.0.0.1/site";
  for (const std::u16string destination : {u"E:\\dst", u"L:\\dst"}) {
    SCOPED_TRACE(narrow(destination));
    fs::create_directories(local_.path() / "dst");
    ASSERT_NO_FATAL_FAILURE(build({source}, destination));
    EXPECT_EQ(status(), TransferStatus::T_OK);
    EXPECT_EQ(narrow(info().srcRoot_), "ftp://127.0.0.1");
    EXPECT_EQ(namesOf(info().folders_), (std::vector<std::string>{"site", "site\\sub"}));
    // Files go to the list as the walk meets them, each folder's entries in natural order; "a\b" would
    // leave its folder and is skipped.
    EXPECT_EQ(namesOf(info().files_),
              (std::vector<std::string>{"site\\File1", "site\\file9", "site\\file10", "site\\sub\\inner"}));
    for (const auto& entry : info().files_) EXPECT_EQ(entry.addedInfo_, JobAddedInfo::kNone);
  }
  EXPECT_EQ(faults_.opens, faults_.closes);
}

TEST_F(FtpTransferListTest, TheWarningNamesANestedFileOnce) {
  file(site_.root() / "site" / "sub" / "deep" / "end.");
  ASSERT_NO_FATAL_FAILURE(build({u"ftp://127.0.0.1/site"}, u"E:\\dst"));
  EXPECT_EQ(status(), TransferStatus::T_ERROR_FILENAME);
  EXPECT_EQ(sink_.status.fileNamesEndingWithDot_, QStringList{"ftp://127.0.0.1\\site\\sub\\deep\\end."});
}

TEST_F(FtpTransferListTest, NamesThatLeaveTheDestinationAreRefused) {
  faults_.extraNames = {"..", ".", "x/y", "..\\evil"};
  ASSERT_NO_FATAL_FAILURE(build({u"ftp://127.0.0.1/site"}, u"L:\\dst"));
  EXPECT_EQ(status(), TransferStatus::T_OK);
  for (const auto& entry : info().files_) {
    const std::u16string name = entry.name_;
    EXPECT_TRUE(name != u".." && name != u"." && name.find_first_of(u"/\\") == std::u16string::npos) << narrow(name);
  }
  EXPECT_EQ(info().files_.size(), 4u);
  EXPECT_GE(LogCount("refused entry \"..\""), 1u);
}

TEST_F(FtpTransferListTest, FailedListingsAreTriedThreeTimes) {
  manager_->setFtpRetryPause(std::chrono::milliseconds(100));
  faults_.failingOpens["/site/sub"] = 2;
  ASSERT_NO_FATAL_FAILURE(build({u"ftp://127.0.0.1/site"}, u"L:\\dst"));
  EXPECT_EQ(status(), TransferStatus::T_OK);
  EXPECT_EQ(std::count_if(info().files_.begin(), info().files_.end(), [](const auto& f) { return f.name_ == u"inner"; }), 1)
      << "added once";

  // Three failures end the build, after two pauses.
  manager_->setFtpRetryPause(std::chrono::milliseconds(1000));
  faults_.failingOpens["/site/sub"] = 3;
  const size_t failedBefore = LogCount("source(127.0.0.1) makeSrcTransferInfoFTP error");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(build({u"ftp://127.0.0.1/site"}, u"L:\\dst"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(status(), TransferStatus::T_ERROR_INNER);
  EXPECT_EQ(LogCount("source(127.0.0.1) makeSrcTransferInfoFTP error"), failedBefore + 1);
}

TEST_F(FtpTransferListTest, ACancelDuringAListingClosesIt) {
  faults_.onEntry = [this] { manager_->cancelGetTransferInfo(); };
  TransferInfo request;
  manager_->getTransferInfo(std::make_shared<std::vector<std::u16string>>(1, u"ftp://127.0.0.1/site"), u"L:\\dst", request);
  manager_->waitTransferInfoThread();
  EXPECT_EQ(sink_.ends, 0) << "no end event";
  EXPECT_EQ(faults_.opens, 1);
  EXPECT_EQ(faults_.closes, 1);
}

}  // namespace
