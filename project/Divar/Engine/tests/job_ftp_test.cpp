// File jobs from an FTP site (pyftpdlib on 127.0.0.1) to a local folder, through an FTP source that
// stands in for the host's proxy over the Divar's FTP client: contents checked with md5sum, times from
// the listing, the reading modes only, and the server stopped in the middle of a file; and through the
// program's own source, the host's proxy, logged in, logged out and removed.
#include <utime.h>

#include "FtpAccess.h"
#include "base/dos_path.h"
#include "ftp_test_servers.h"
#include "ftpimpl.h"
#include "job_exec_fixture.h"
#include "testsupport/temp_machine.h"

namespace {

using namespace jobexec_testing;
namespace fs = std::filesystem;

// One logged-in connection to the site; "ftp://127.0.0.1\folder\name" is "/folder/name" there.
class ClientSource : public FtpFileSource {
 public:
  explicit ClientSource(int port) {
    QString message;
    loggedIn_ = ftp_.Login(QStringLiteral("127.0.0.1"), QStringLiteral("anonymous"), QStringLiteral("guest@"), 1, port,
                           QString(), 30000, message) == Valdorn::CFtpAccess::kLoginOk;
  }
  bool isLoggedIn() override { return loggedIn_ && ftp_.IsConnected(); }
  QString toServerPath(const QString& path) override {
    QString server = path;
    server.replace(u'\\', u'/');
    server.remove(0, QStringLiteral("ftp://127.0.0.1").size());
    return server;
  }
  bool openfile(const QString& serverPath) override {
    ++opens;
    return ftp_.Binary() && ftp_.OpenSRCStream(serverPath, 0, 0, false, NetworkUtility::CopyFileTypeNone, 30000);
  }
  // Fills the buffer unless the file ends; a file that ends without the server's confirmation failed.
  bool readfile(uint32_t count, char* buffer, uint32_t& read) override {
    read = 0;
    while (read < count) {
      if (onRead) onRead();
      int got = 0;
      const int wanted = static_cast<int>(count - read);
      if (!ftp_.ReadStream(buffer + read, wanted, &got, 30000)) return false;
      read += static_cast<uint32_t>(std::max(got, 0));
      // The stream gives less than asked only at its end.
      if (got < wanted) {
        unsigned status = 0;
        ended_ = true;
        if (!ftp_.CloseStream(false, &status)) {
          loggedIn_ = ftp_.IsConnected();
          return false;
        }
        break;
      }
    }
    return true;
  }
  bool seekfile(uint64_t position) override {
    std::vector<char> skip(65536);
    while (position > 0) {
      uint32_t read = 0;
      if (!readfile(static_cast<uint32_t>(std::min<uint64_t>(position, skip.size())), skip.data(), read) || read == 0) return false;
      position -= read;
    }
    return true;
  }
  bool closefile() override {
    if (ended_) {
      ended_ = false;
      return true;
    }
    unsigned status = 0;
    return ftp_.CloseStream(true, &status) || true;
  }
  bool getFileInfo(const QString& serverPath, FtpFileInfo& info) override {
    utimbuf times{};
    if (!ftp_.GetTimeStamp(serverPath, times)) return false;
    info.name = serverPath.section(u'/', -1);
    info.fileSize = ftp_.FileSize(serverPath);
    info.modified = QDateTime::fromSecsSinceEpoch(times.modtime, Qt::UTC);
    return true;
  }

  std::function<void()> onRead;
  int opens = 0;

 private:
  Valdorn::CFtpAccess ftp_;
  bool loggedIn_ = false;
  bool ended_ = false;
};

class JobFtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'L', local_.path());
    fs::create_directories(local_.path() / "back");
    fs::create_directories(tree_.root() / "jobs");
    server_ = ftptest::startPyftpd(tree_.root());
    ASSERT_TRUE(server_ && server_->running());
    source_ = std::make_shared<ClientSource>(server_->port());
    ASSERT_TRUE(source_->isLoggedIn());
  }
  void TearDown() override { jov::SetDriveRoot(u'L', {}); }

  JobPtr makeJob(const std::u16string& name, uint64_t size) {
    group_ = std::make_shared<JobGroup>(u"ftp://127.0.0.1", u"L:", u"\\jobs", u"\\back");
    group_->setNextJobId(1);
    auto job = std::make_shared<Job>(u"", u"", name, false);
    job->setFileSize(size);
    job->setStatus(JobCode::Registered);
    group_->addJob(job);
    JobExec::Settings settings;
    settings.FileBufferSize = 4096;
    exec_ = std::make_shared<JobExec>(manager_, group_, nullptr, nullptr, settings);
    exec_->setDriveInterfaces(nullptr, std::make_shared<HookedDrive>());
    exec_->setFtpProxy(source_);
    job->setStatus(JobCode::Processing);
    return job;
  }

  JobExec::Transfer run(const JobPtr& job) {
    exec_->ctrl().reset();
    return exec_->transferFile(job, false);
  }

  ftptest::FixtureTree tree_;
  jov::testing::TempDir local_;
  std::unique_ptr<ftptest::ServerProcess> server_;
  std::shared_ptr<ClientSource> source_;
  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
  JobGroupPtr group_;
  std::shared_ptr<JobExec> exec_;
};

TEST_F(JobFtpTest, FilesOfTheSiteCopyToALocalFolder) {
  const size_t sizes[] = {0, 4096, 3 * 4096, 4097, 300000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size) + ".bin";
    writeFile(tree_.root() / "jobs" / name, pattern(size, static_cast<uint32_t>(size) + 3));
    const auto modified = QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC).toSecsSinceEpoch();
    utimbuf times{modified, modified};
    utime((tree_.root() / "jobs" / name).c_str(), &times);
    auto job = makeJob(QString::fromStdString(name).toStdU16String(), size);
    ASSERT_EQ(run(job), JobExec::Transfer::Complete) << job->getAddedInformation();
    EXPECT_EQ(job->getStatus(), JobCode::Finished);
    EXPECT_EQ(md5sum(local_.path() / "back" / name), md5sum(tree_.root() / "jobs" / name));
    const auto written = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(fs::last_write_time(local_.path() / "back" / name)).time_since_epoch());
    EXPECT_EQ(written.count(), modified) << "the listing's time";
  }
}

TEST_F(JobFtpTest, TheReaderOpensForReadingOnly) {
  FTPReader reader(u"ftp://127.0.0.1\\jobs\\x.bin", source_);
  EXPECT_EQ(reader.getServerPath(), QStringLiteral("/jobs/x.bin"));
  for (auto mode : {LibDriveIf::CreateNew, LibDriveIf::OpenWrite, LibDriveIf::CreateAlways}) {
    EXPECT_EQ(reader.open(mode), LibDriveIf::OpenOtherError);
  }
  EXPECT_EQ(source_->opens, 0) << "the server is not asked";
  EXPECT_EQ(reader.open(LibDriveIf::OpenRead), LibDriveIf::OpenNotFound);
}

TEST_F(JobFtpTest, AServerStoppedInTheMiddleLosesTheSource) {
  const size_t size = 32u << 20;
  writeFile(tree_.root() / "jobs" / "big.bin", pattern(size, 11));
  auto job = makeJob(u"big.bin", size);
  int reads = 0;
  source_->onRead = [&] {
    if (++reads == 3) server_.reset();
  };
  EXPECT_EQ(run(job), JobExec::Transfer::Failed);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::SourceLost);
  EXPECT_TRUE(exec_->isSourceLost());
  EXPECT_FALSE(fs::exists(local_.path() / "back" / "big.bin"));
}

// The program's own source, the host's proxy: a file of the site is copied while the host is logged in;
// a site logged out, or no longer in the host list, loses the source.
TEST_F(JobFtpTest, TheHostsProxyAsTheSource) {
  const std::vector<char> data = pattern(100000, 17);
  writeFile(tree_.root() / "jobs" / "p.bin", data);
  FtpManager sites;
  sites.setHosts({ftptest::anonymousHost(server_->port())});
  const FtpProxyPtr proxy = sites.findProxyByHost(QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(proxy);
  for (const char* state : {"logged out", "removed", "logged in"}) {
    SCOPED_TRACE(state);
    const bool loggedIn = std::string(state) == "logged in";
    QString error;
    if (loggedIn) ASSERT_TRUE(proxy->login(error)) << error.toStdString();
    auto job = makeJob(u"p.bin", data.size());
    exec_->setFtpProxy(std::make_shared<FtpProxySource>(std::string(state) == "removed" ? nullptr : proxy));
    EXPECT_EQ(run(job), loggedIn ? JobExec::Transfer::Complete : JobExec::Transfer::Failed);
    if (loggedIn) {
      EXPECT_EQ(readFile(local_.path() / "back" / "p.bin"), std::string(data.begin(), data.end()));
    } else {
      EXPECT_EQ(job->getAddedInformation(), AddedCode::SourceLost);
      EXPECT_TRUE(exec_->isSourceLost());
    }
  }
  sites.stopAll();
}

TEST_F(JobFtpTest, AGroupFromTheSiteToACartridgeIsReadBack) {
  // The cartridge stands in over the local folder.
  group_ = std::make_shared<JobGroup>(u"ftp://127.0.0.1", u"L:", u"\\jobs", u"\\back");
  group_->setJobGroupID(3);
  group_->setStatus(GroupCode::Waiting);
  JobGroup::CartridgeInfo info;
  info.mediaSerialNumber = u"SN-1";
  group_->setDestinationCartridgeInfo(info);
  const size_t sizes[] = {0, 4097, 200000};
  group_->setNextJobId(static_cast<int32_t>(std::size(sizes)));
  JobList jobs;
  for (size_t size : sizes) {
    const std::string name = "g" + std::to_string(size);
    writeFile(tree_.root() / "jobs" / name, pattern(size, static_cast<uint32_t>(size) + 5));
    auto job = std::make_shared<Job>(u"", u"", QString::fromStdString(name).toStdU16String(), false);
    job->setFileSize(size);
    job->setStatus(JobCode::Registered);
    group_->addJob(job);
    jobs.push_back(job);
  }
  JobExec::Settings settings;
  settings.FileBufferSize = 4096;
  settings.EnableMD5 = true;
  exec_ = std::make_shared<JobExec>(manager_, group_, nullptr, std::make_shared<StandInDrive>(), settings);
  exec_->setDriveInterfaces(nullptr, std::make_shared<HookedDrive>());
  exec_->setFtpProxy(source_);
  exec_->execute();
  exec_->join();
  EXPECT_EQ(group_->getStatus(), GroupCode::Finished);
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::string name = "g" + std::to_string(sizes[i]);
    EXPECT_EQ(jobs[i]->getStatus(), JobCode::Finished);
    EXPECT_EQ(jobs[i]->getMd5().toStdString(), md5sum(tree_.root() / "jobs" / name));
    EXPECT_EQ(md5sum(local_.path() / "back" / name), md5sum(tree_.root() / "jobs" / name));
  }
}

}  // namespace
