// The client against real FTP servers on 127.0.0.1: pyftpdlib and vsftpd, passive and active, over
// one fixture tree; pyftpdlib also with MS-DOS style listings.
#include <utime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "FTPList.h"
#include "base/dos_path.h"
#include "logger/logger.h"
#include "FtpAccess.h"
#include "ftp_test_servers.h"

namespace {

using Valdorn::CFtpAccess;
namespace fs = std::filesystem;

struct Servers {
  ftptest::FixtureTree tree;
  jov::testing::TempDir config;
  std::unique_ptr<ftptest::ServerProcess> pyftpd = ftptest::startPyftpd(tree.root());
  std::unique_ptr<ftptest::ServerProcess> pyftpdDos = ftptest::startPyftpd(tree.root(), true);
  std::unique_ptr<ftptest::ServerProcess> vsftpd = ftptest::startVsftpd(tree.root(), config.path());
};

// Every test process logs as the Divar into a folder of its own.
class LogEnvironment : public ::testing::Environment {
 public:
  // Made here, not at static initialisation, when the machine's own statics exist.
  void SetUp() override {
    machine_ = std::make_unique<jov::testing::TempMachine>();
    jov::SetDriveRoot(u'C', machine_->root());
    DRULLogger::setProgramKind(DRULLogger::ProgramFiler);
  }
  void TearDown() override { machine_.reset(); }
  const fs::path& root() const { return machine_->root(); }

 private:
  std::unique_ptr<jov::testing::TempMachine> machine_;
};

LogEnvironment* g_environment = static_cast<LogEnvironment*>(::testing::AddGlobalTestEnvironment(new LogEnvironment));

fs::path logFolder() { return g_environment->root() / "ProgramData/Zarv Corporation/Velarion Software/Log"; }

Servers* g_servers = nullptr;

struct Target {
  const char* server;
  int pasvMode;
};

class RealServer : public ::testing::TestWithParam<Target> {
 protected:
  static void SetUpTestSuite() {
    if (!g_servers) g_servers = new Servers;
  }
  static void TearDownTestSuite() {
    delete g_servers;
    g_servers = nullptr;
  }

  void SetUp() override {
    const std::string name = GetParam().server;
    const ftptest::ServerProcess* server = name == "vsftpd" ? g_servers->vsftpd.get()
                                           : name == "pyftpd-dos" ? g_servers->pyftpdDos.get()
                                                                  : g_servers->pyftpd.get();
    if (!server && name == "vsftpd") GTEST_SKIP() << "vsftpd cannot run here";
    ASSERT_TRUE(server && server->running());
    port_ = server->port();
    ASSERT_EQ(login(ftp), 0u) << message_.toStdString();
    root_ = name == "vsftpd" ? QString::fromStdString(g_servers->tree.root().string()) : QStringLiteral("/");
    if (!root_.endsWith(u'/')) root_ += u'/';
  }

  unsigned login(CFtpAccess& access) {
    return access.Login(QStringLiteral("127.0.0.1"), QStringLiteral("anonymous"), QStringLiteral("guest@"), GetParam().pasvMode,
                        port_, QString(), 30000, message_);
  }

  QByteArray retrieve(CFtpAccess& access, const QString& name) {
    EXPECT_TRUE(access.Binary());
    if (!access.OpenSRCStream(root_ + name, 0, 0, false, NetworkUtility::CopyFileTypeNone, 30000)) return "<open failed>";
    QByteArray data;
    std::vector<char> buffer(1 << 20);
    for (;;) {
      int read = 0;
      if (!access.ReadStream(buffer.data(), static_cast<int>(buffer.size()), &read, 30000)) return "<read failed>";
      data.append(buffer.data(), read);
      if (read < static_cast<int>(buffer.size())) break;
    }
    unsigned status = 0;
    EXPECT_TRUE(access.CloseStream(false, &status)) << status;
    return data;
  }

  CFtpAccess ftp;
  int port_ = 0;
  QString root_;
  QString message_;
};

TEST_P(RealServer, DirectoriesAndListings) {
  QString directory;
  ASSERT_TRUE(ftp.Pwd(directory));
  EXPECT_EQ(ftp.CurrentDirectory(), root_);
  EXPECT_TRUE(ftp.ChDir(QStringLiteral("sub")));
  EXPECT_EQ(ftp.CurrentDirectory(), root_ + QStringLiteral("sub/"));
  long exists = -1;
  EXPECT_TRUE(ftp.IsFolderExist(root_ + QStringLiteral("nothing-here"), exists));
  EXPECT_EQ(exists, 0);
  EXPECT_TRUE(ftp.IsFolderExist(root_ + QStringLiteral("sub"), exists));
  EXPECT_EQ(exists, 1);

  QList<QString> lines;
  ASSERT_TRUE(ftp.GetList(root_, QString(), lines));
  EXPECT_EQ(lines.size(), 5);

  // Records of the folder through the listing thread and the parser.
  bool acceptTimedOut = true;
  const QList<FtpFileInfo> records = ftptest::listRecords(ftp, root_, &acceptTimedOut);
  EXPECT_FALSE(acceptTimedOut);
  std::map<QString, FtpFileInfo> byName;
  for (const FtpFileInfo& record : records) byName[record.getName()] = record;
  ASSERT_EQ(byName.size(), 5u);
  EXPECT_TRUE(byName[QStringLiteral("sub")].isDir());
  EXPECT_EQ(byName[QStringLiteral("five.bin")].size(), 5 << 20);
  EXPECT_EQ(byName[QStringLiteral("empty.bin")].size(), 0);
  EXPECT_FALSE(byName[QStringLiteral("one.bin")].isDir());
  EXPECT_TRUE(byName[QStringLiteral("one.bin")].lastModified().isValid());

  QList<QString> names;
  EXPECT_TRUE(ftp.GetNameList(root_, QString(), names));
  EXPECT_TRUE(names.contains(QStringLiteral("sub/")));
  EXPECT_TRUE(names.contains(QStringLiteral("one.bin")));

  utimbuf times{};
  EXPECT_TRUE(ftp.GetTimeStamp(root_ + QStringLiteral("one.bin"), times));
  EXPECT_GT(times.modtime, 0);
  EXPECT_EQ(ftp.FileSize(root_ + QStringLiteral("five.bin")), GetParam().server == std::string("pyftpd-dos") ? 5 << 20 : 5 << 20);
  unsigned long long bytes = 0;
  ftp.Stat(bytes);  // a status reply of several lines carries no byte count
  EXPECT_TRUE(ftp.NoopTimerEvent());
}

TEST_P(RealServer, FilesAreReadByteExact) {
  for (const char* name : {"empty.bin", "one.bin", "five.bin", "sub/inner.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ftptest::md5(retrieve(ftp, QString::fromUtf8(name))), ftptest::md5(ftptest::FixtureTree::contentOf(name)));
  }
}

TEST_P(RealServer, AbortInMidFileLeavesAUsableOrRenewableSession) {
  // A server that reads ABOR only after the transfer leaves the reply wait to run out: short waits.
  CFtpClient::setDefaultTimeouts(ftptest::shortTimeouts());
  ASSERT_TRUE(ftp.FtpCtrlRegeneration());
  CFtpClient::setDefaultTimeouts(FtpTimeouts());
  ASSERT_EQ(login(ftp), 0u);
  ASSERT_TRUE(ftp.Binary());
  ASSERT_TRUE(ftp.OpenSRCStream(root_ + QStringLiteral("big.bin"), 0, 0, false, NetworkUtility::CopyFileTypeNone, 30000));
  std::vector<char> buffer(65536);
  int read = 0;
  ASSERT_TRUE(ftp.ReadStream(buffer.data(), 65536, &read, 30000));
  EXPECT_EQ(QByteArray(buffer.data(), read), ftptest::FixtureTree::contentOf("big.bin").left(read));
  const bool aborted = ftp.Abort();
  unsigned status = 0;
  ftp.CloseStream(aborted, &status);
  if (!ftp.IsConnected() || !ftp.NoopTimerEvent()) {
    ftp.Logout();
    ASSERT_TRUE(ftp.FtpCtrlRegeneration());
    ASSERT_EQ(login(ftp), 0u);
  }
  EXPECT_EQ(retrieve(ftp, QStringLiteral("one.bin")), QByteArray("Z"));
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServer,
                         ::testing::Values(Target{"pyftpd", 1}, Target{"pyftpd", 0}, Target{"vsftpd", 1}, Target{"vsftpd", 0},
                                           Target{"pyftpd-dos", 1}, Target{"pyftpd-dos", 0}),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           std::string name = std::string(info.param.server) + (info.param.pasvMode ? "_passive" : "_active");
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// A folder of names that a parse by fields would cut or change; each file holds its own name, so a
// copy of the wrong file shows. Half of them are old enough to be listed with a year.
struct OddNames {
  static constexpr const char* kNames[] = {"a:b colon.txt", "data.txt:secret", "data.txt",      " lead", "trail  ",
                                           "cr\rinside",    "Feb  3  2020",    "r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5.txt", "12:34"};
  OddNames() {
    int index = 0;
    for (const char* name : kNames) {
      std::ofstream(dir.path() / name) << name;
      if (index++ % 2) fs::last_write_time(dir.path() / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 2000));
    }
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  }
  jov::testing::TempDir dir;
  jov::testing::TempDir config;
  std::unique_ptr<ftptest::ServerProcess> pyftpd = ftptest::startPyftpd(dir.path());
  std::unique_ptr<ftptest::ServerProcess> vsftpd = ftptest::startVsftpd(dir.path(), config.path());
};

class OddNamesServer : public ::testing::TestWithParam<Target> {
 protected:
  static void SetUpTestSuite() { names_ = new OddNames; }
  static void TearDownTestSuite() {
    delete names_;
    names_ = nullptr;
  }
  static OddNames* names_;
};
OddNames* OddNamesServer::names_ = nullptr;

TEST_P(OddNamesServer, EveryNameIsListedAndCopiedAsItIs) {
  const bool vsftpd = GetParam().server == std::string("vsftpd");
  const ftptest::ServerProcess* server = vsftpd ? names_->vsftpd.get() : names_->pyftpd.get();
  if (!server && vsftpd) GTEST_SKIP() << "vsftpd cannot run here";
  ASSERT_TRUE(server && server->running());
  CFtpAccess ftp;
  QString message;
  ASSERT_EQ(ftp.Login(QStringLiteral("127.0.0.1"), QStringLiteral("anonymous"), QStringLiteral("guest@"), GetParam().pasvMode,
                      server->port(), QString(), 30000, message),
            0u);
  const QString root = vsftpd ? QString::fromStdString(names_->dir.path().string()) + u'/' : QStringLiteral("/");

  QStringList listed;
  for (const FtpFileInfo& record : ftptest::listRecords(ftp, root)) {
    listed.append(record.getName());
    EXPECT_TRUE(record.lastModified().isValid()) << record.getName().toStdString();
  }
  QStringList expected;
  for (const char* name : OddNames::kNames) expected.append(QString::fromUtf8(name));
  listed.sort();
  expected.sort();
  EXPECT_EQ(listed, expected);

  ASSERT_TRUE(ftp.Binary());
  for (const QString& name : expected) {
    // A name with a line break cannot be sent in a command: the client refuses it, nothing else.
    if (name.contains(u'\r')) continue;
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(ftp.OpenSRCStream(root + name, 0, 0, false, NetworkUtility::CopyFileTypeNone, 30000));
    std::vector<char> buffer(4096);
    int read = 0;
    EXPECT_TRUE(ftp.ReadStream(buffer.data(), static_cast<int>(buffer.size()), &read, 30000));
    EXPECT_EQ(QString::fromUtf8(buffer.data(), read), name);
    unsigned status = 0;
    EXPECT_TRUE(ftp.CloseStream(false, &status));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, OddNamesServer,
                         ::testing::Values(Target{"pyftpd", 1}, Target{"pyftpd", 0}, Target{"vsftpd", 1}, Target{"vsftpd", 0}),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.server) + (info.param.pasvMode ? "_passive" : "_active");
                         });

// vsftpd for anonymous users without a password logs them in at USER: browsed and copied from.
TEST(FtpAnonymousWithoutPassword, IsBrowsedAndCopiedFrom) {
  ftptest::FixtureTree tree;
  jov::testing::TempDir config;
  auto server = ftptest::startVsftpd(tree.root(), config.path(), true);
  if (!server) GTEST_SKIP() << "vsftpd cannot run here";
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    CFtpAccess ftp;
    QString message;
    ASSERT_EQ(ftp.Login(QStringLiteral("127.0.0.1"), QStringLiteral("anonymous"), QString(), mode, server->port(), QString(), 30000,
                        message),
              0u)
        << message.toStdString();
    EXPECT_EQ(ftp.LastCommand(), QStringLiteral("USER anonymous"));
    const QString root = QString::fromStdString(tree.root().string()) + u'/';
    QList<QString> lines;
    ASSERT_TRUE(ftp.GetList(root, QString(), lines));
    EXPECT_EQ(lines.size(), 5);
    ASSERT_TRUE(ftp.Binary());
    ASSERT_TRUE(ftp.OpenSRCStream(root + QStringLiteral("sub/inner.txt"), 0, 0, false, NetworkUtility::CopyFileTypeNone, 30000));
    std::vector<char> buffer(4096);
    int read = 0;
    EXPECT_TRUE(ftp.ReadStream(buffer.data(), static_cast<int>(buffer.size()), &read, 30000));
    EXPECT_EQ(QByteArray(buffer.data(), read), ftptest::FixtureTree::contentOf("sub/inner.txt"));
    unsigned status = 0;
    EXPECT_TRUE(ftp.CloseStream(false, &status));
  }
}

// The login's user and password appear in no log line.
TEST(FtpLogs, NeitherUserNorPasswordIsLogged) {
  ftptest::FixtureTree tree;
  auto server = ftptest::startPyftpd(tree.root());
  ASSERT_TRUE(server->running());
  {
    CFtpAccess ftp;
    QString message;
    ASSERT_EQ(ftp.Login(QStringLiteral("127.0.0.1"), QStringLiteral("alice"), QStringLiteral("s3cret-pw"), 1, server->port(), QString(),
                        30000, message),
              0u);
    QList<QString> lines;
    EXPECT_TRUE(ftp.GetList(QString(), QString(), lines));
    unsigned long long bytes = 0;
    ftp.Stat(bytes);
    CFtpAccess refused;
    refused.Login(QStringLiteral("127.0.0.1"), QStringLiteral("alice"), QStringLiteral("wrong-s3cret"), 1, server->port(), QString(),
                  30000, message);
  }
  std::string all;
  ASSERT_TRUE(fs::exists(logFolder()));
  for (const auto& entry : fs::directory_iterator(logFolder())) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  EXPECT_NE(all.find(">>> PASS ******"), std::string::npos);
  EXPECT_NE(all.find(">>> USER ******"), std::string::npos);
  EXPECT_EQ(all.find("alice"), std::string::npos);
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
}

}  // namespace
