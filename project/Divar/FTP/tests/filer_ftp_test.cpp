// The registered hosts' workers and host objects against real servers on 127.0.0.1: login with the home
// folder, listings, file information from one listing per folder, file reading, re-login after a lost
// connection, refused re-logins, and stops at any moment that leave no caller waiting.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "FtpAccess.h"
#include "filerftp.h"
#include "ftp_test_servers.h"
#include "testsupport/build_paths.h"
#include "ftpimpl.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FilerServers {
  ftptest::FixtureTree tree;
  jov::testing::TempDir config;
  std::unique_ptr<ftptest::ServerProcess> pyftpd = ftptest::startPyftpd(tree.root());
  std::unique_ptr<ftptest::ServerProcess> vsftpd = ftptest::startVsftpd(tree.root(), config.path());
};

FilerServers* g_filer = nullptr;

FtpHostInfo Host(int port, const char* user = "anonymous", const char* password = "guest@", uint8_t pasv = 1) {
  FtpHostInfo info;
  info.registrationName = "fixture";
  info.hostName = "127.0.0.1";
  info.userName = user;
  info.password = password;
  info.portNumber = static_cast<uint16_t>(port);
  info.pasvMode = pasv;
  return info;
}

// Runs `call` on a thread of its own; false when it did not return within the watchdog's limit.
template <typename F>
bool ReturnsWithin(F call, std::chrono::seconds limit = 60s) {
  auto done = std::async(std::launch::async, call);
  return done.wait_for(limit) == std::future_status::ready;
}

class FilerFtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_filer) g_filer = new FilerServers;
  }
  static void TearDownTestSuite() {
    delete g_filer;
    g_filer = nullptr;
  }
  int pyftpd() const { return g_filer->pyftpd->port(); }

  QStringList List(FtpImpl& host, const QString& path) {
    FtpListHandle handle;
    if (!host.openList(path, handle)) return {"<open failed>"};
    QStringList names;
    for (FtpFileInfo info; host.nextFileInfo(handle, info);) names << info.getName();
    EXPECT_TRUE(host.closeList(handle));
    names.sort();
    return names;
  }
};

TEST_F(FilerFtpTest, LoginListAndFileInformation) {
  FtpImpl host(Host(pyftpd()));
  FtpListHandle handle;
  EXPECT_FALSE(host.openList("/", handle));
  FtpFileInfo info;
  EXPECT_FALSE(host.getFileInfo("/one.bin", info));
  QString error;
  ASSERT_TRUE(host.login(error)) << error.toStdString();
  EXPECT_TRUE(host.isLoggedIn());
  EXPECT_EQ(host.worker()->homeFolder(), "");
  EXPECT_EQ(List(host, "/"), (QStringList{"big.bin", "empty.bin", "five.bin", "one.bin", "sub"}));
  EXPECT_EQ(List(host, "\\sub"), QStringList{"inner.txt"});
  bool folder = false;
  EXPECT_TRUE(host.isDirExist("/sub", folder));
  EXPECT_TRUE(folder);

  // One listing per folder: a file added after the first lookup is not seen until the cache goes.
  ASSERT_TRUE(host.getFileInfo("/sub/inner.txt", info));
  EXPECT_EQ(info.folder, "/");
  EXPECT_FALSE(info.isDir());
  std::ofstream(g_filer->tree.root() / "sub" / "later.txt") << "x";
  EXPECT_FALSE(host.getFileInfo("\\sub\\later.txt", info));
  EXPECT_FALSE(host.getFileInfo("/sub/INNER.txt", info));
  ASSERT_TRUE(host.getFileInfo("one.bin", info));
  EXPECT_EQ(info.size(), ftptest::FixtureTree::contentOf("one.bin").size());
  ASSERT_TRUE(host.getFileInfo("/sub/later.txt", info)) << "another folder was asked in between";
  fs::remove(g_filer->tree.root() / "sub" / "later.txt");
  EXPECT_TRUE(host.getFileInfo("/sub/later.txt", info));
  host.clearFileInfoCache();
  EXPECT_FALSE(host.getFileInfo("/sub/later.txt", info));
  EXPECT_TRUE(host.logout());
  EXPECT_FALSE(host.isLoggedIn());
}

TEST_F(FilerFtpTest, ListingComesInServerOrder) {
  const fs::path folder = g_filer->tree.root() / "many";
  fs::create_directories(folder);
  for (int i = 0; i < 200; ++i) std::ofstream(folder / ("entry-" + std::to_string(i * 7919 % 1000))) << i;
  FtpImpl host(Host(pyftpd()));
  QString error;
  ASSERT_TRUE(host.login(error));
  Valdorn::CFtpAccess direct;
  ASSERT_EQ(direct.Login("127.0.0.1", "anonymous", "guest@", 1, pyftpd(), QString(), 30000, error), 0u);
  QList<QString> lines;
  ASSERT_TRUE(direct.GetList("/many", QString(), lines));
  QStringList serverOrder;
  for (const QString& line : lines) serverOrder << line.section(u' ', -1);
  FtpListHandle handle;
  ASSERT_TRUE(host.openList("/many", handle));
  QStringList names;
  for (FtpFileInfo info; host.nextFileInfo(handle, info);) names << info.getName();
  EXPECT_TRUE(host.closeList(handle));
  EXPECT_EQ(names.size(), 200);
  EXPECT_EQ(names, serverOrder);
  fs::remove_all(folder);
}

TEST_F(FilerFtpTest, HomeFolderIsThePrefixOfEveryPath) {
  if (!g_filer->vsftpd) GTEST_SKIP() << "vsftpd cannot run here";
  FtpImpl host(Host(g_filer->vsftpd->port()));
  QString error;
  ASSERT_TRUE(host.login(error)) << error.toStdString();
  EXPECT_EQ(host.worker()->homeFolder(), QString::fromStdString(g_filer->tree.root().string()));
  EXPECT_EQ(List(host, "/sub"), QStringList{"inner.txt"});
}

TEST_F(FilerFtpTest, FilesReadSkippedAndClosed) {
  FtpImpl host(Host(pyftpd()));
  QString error;
  ASSERT_TRUE(host.login(error));
  const QByteArray five = ftptest::FixtureTree::contentOf("five.bin");
  ASSERT_TRUE(host.openfile("/five.bin"));
  QByteArray data;
  std::vector<char> buffer(1 << 20);
  for (uint32_t read = 0; host.readfile(buffer.data(), static_cast<uint32_t>(buffer.size()), read);) {
    data.append(buffer.data(), read);
  }
  EXPECT_EQ(data, five);
  uint32_t read = 7;
  EXPECT_FALSE(host.readfile(buffer.data(), 16, read)) << "after the end";
  EXPECT_TRUE(host.closefile());

  // Skipped into the middle, read, closed early; then skipped past the end.
  ASSERT_TRUE(host.openfile("/five.bin"));
  EXPECT_TRUE(host.seekfile(0));
  EXPECT_TRUE(host.seekfile(4096));
  ASSERT_TRUE(host.readfile(buffer.data(), 16, read));
  EXPECT_EQ(QByteArray(buffer.data(), 16), five.mid(4096, 16));
  EXPECT_TRUE(host.closefile());
  ASSERT_TRUE(host.openfile("/one.bin"));
  EXPECT_FALSE(host.seekfile(uint64_t(1) << 30));
  host.closefile();
  // The host goes on serving after both.
  EXPECT_EQ(List(host, "/sub"), QStringList{"inner.txt"});
}

TEST_F(FilerFtpTest, LostConnectionLogsInAgain) {
  std::atomic<bool> loggedIn{true};
  FilerFTP worker(&loggedIn);
  QString error;
  ASSERT_TRUE(worker.login("127.0.0.1", "anonymous", "guest@", static_cast<uint16_t>(pyftpd()), 1, error));
  ASSERT_TRUE(worker.logout());  // the control connection is gone
  QList<FtpFileInfo> entries;
  ASSERT_TRUE(worker.getFileInfoList("/sub", entries, false));
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries.front().getName(), "inner.txt");
  EXPECT_TRUE(loggedIn);
}

TEST_F(FilerFtpTest, RefusedReloginLogsTheHostOut) {
  QStringList loggedOut;
  FilerFTP::setEngineHooks({[] { return 5u; }, [&](const QString& host) { loggedOut << host; }});
  {
    std::atomic<bool> loggedIn{true};
    FilerFTP worker(&loggedIn);
    QSignalSpy errors(&worker, &FilerFTP::emit_reloginError);
    QString error;
    EXPECT_FALSE(worker.login("127.0.0.1", "alice", "wrong", static_cast<uint16_t>(pyftpd()), 1, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains("wrong"));
    QList<FtpFileInfo> entries;
    EXPECT_FALSE(worker.getFileInfoList("/", entries, false));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.front().front().toString().startsWith("530")) << errors.front().front().toString().toStdString();
    EXPECT_FALSE(loggedIn);
    EXPECT_EQ(loggedOut, QStringList{"127.0.0.1"});
  }
  {
    // Nobody listens on the port: an empty error text, no signal.
    uint16_t closed = 0;
    ASSERT_TRUE(CASTcpSocket::EmptyPort(closed));
    std::atomic<bool> loggedIn{true};
    FilerFTP worker(&loggedIn);
    QSignalSpy errors(&worker, &FilerFTP::emit_reloginError);
    QString error;
    EXPECT_FALSE(worker.login("127.0.0.1", "anonymous", "guest@", closed, 1, error));
    bool folder = false;
    EXPECT_FALSE(worker.isDirExist("/sub", folder));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(loggedIn);
  }
  FilerFTP::setEngineHooks({});
}

TEST_F(FilerFtpTest, FirstActiveListingWithoutDataConnectionLogsOut) {
  const auto server = ftptest::startScripted("never_connect");
  ASSERT_TRUE(server->running());
  QStringList loggedOut;
  FilerFTP::setEngineHooks({nullptr, [&](const QString& host) { loggedOut << host; }});
  {
    FtpImpl host(Host(server->port(), "anonymous", "guest@", 0));
    QSignalSpy timeouts(host.worker(), &FilerFTP::emit_firstActiveListTimeout);
    QString error;
    ASSERT_TRUE(host.login(error)) << error.toStdString();
    // Still running after the first 100 ms, the listing counts as started; it ends empty and failed.
    FtpListHandle handle;
    ASSERT_TRUE(host.openList("/", handle));
    FtpFileInfo info;
    EXPECT_FALSE(host.nextFileInfo(handle, info));
    EXPECT_FALSE(host.closeList(handle));
    EXPECT_EQ(timeouts.count(), 1);
    EXPECT_FALSE(host.isLoggedIn());
    EXPECT_EQ(loggedOut, QStringList{"127.0.0.1"});
    EXPECT_FALSE(host.openList("/", handle)) << "logged out";
    EXPECT_EQ(timeouts.count(), 1);
  }
  FilerFTP::setEngineHooks({});
}

// The scripted server with its command log: the times and verbs it received.
class LoggedServer {
 public:
  explicit LoggedServer(const std::string& scenario = "plain")
      : server_({"/usr/bin/python3", std::string(JOV_FTP_TEST_SERVERS) + "/scripted_server.py", scenario,
                 (dir_.path() / "commands").string()}) {}
  int port() const { return server_.port(); }
  std::vector<double> timesOf(const std::string& verb) const {
    std::ifstream in(dir_.path() / "commands");
    std::vector<double> times;
    double time = 0;
    for (std::string command; in >> time >> command;) {
      if (command == verb) times.push_back(time);
    }
    return times;
  }

 private:
  jov::testing::TempDir dir_;
  ftptest::ServerProcess server_;
};

// Idle and connected, the worker keeps the connection with a NOOP about every 10 s.
TEST_F(FilerFtpTest, IdleConnectionIsKeptAlive) {
  LoggedServer server;
  FtpImpl host(Host(server.port()));
  QString error;
  ASSERT_TRUE(host.login(error)) << error.toStdString();
  const auto start = std::chrono::steady_clock::now();
  while (server.timesOf("NOOP").size() < 2 && std::chrono::steady_clock::now() - start < 60s) {
    std::this_thread::sleep_for(100ms);
  }
  const std::vector<double> noops = server.timesOf("NOOP");
  ASSERT_GE(noops.size(), 2u);
  EXPECT_GE(noops[1] - noops[0], 9.0) << "one NOOP per idle period";
}

// A file closed before its end is aborted (the server still sending); one read to its end is not.
TEST_F(FilerFtpTest, AbortOnlyBeforeTheEnd) {
  std::vector<char> buffer(4096);
  uint32_t read = 0;
  QString error;
  {
    LoggedServer server("stall_data");
    FtpImpl host(Host(server.port()));
    ASSERT_TRUE(host.login(error));
    ASSERT_TRUE(host.openfile("/file.bin"));
    ASSERT_TRUE(host.readfile(buffer.data(), 100, read));
    host.closefile();
    EXPECT_EQ(server.timesOf("ABOR").size(), 1u);
  }
  LoggedServer server;
  FtpImpl host(Host(server.port()));
  ASSERT_TRUE(host.login(error));
  ASSERT_TRUE(host.openfile("/file.bin"));
  ASSERT_TRUE(host.readfile(buffer.data(), static_cast<uint32_t>(buffer.size()), read));
  EXPECT_EQ(read, 2048u);
  EXPECT_TRUE(host.closefile());
  EXPECT_EQ(server.timesOf("RETR").size(), 1u);
  EXPECT_TRUE(server.timesOf("ABOR").empty());
}

// A RETR whose data never starts fails after the FTP time-out and leaves the host usable: the next
// file of the host is read.
TEST_F(FilerFtpTest, AStalledDownloadDoesNotWedgeItsHost) {
  CFtpClient::setDefaultTimeouts(ftptest::shortTimeouts());
  FilerFTP::setEngineHooks({[] { return 1u; }, nullptr});
  {
    LoggedServer server;
    FtpImpl host(Host(server.port()));
    QString error;
    ASSERT_TRUE(host.login(error)) << error.toStdString();
    EXPECT_FALSE(host.openfile("/stall.bin"));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(host.openfile("/file.bin"));
      std::vector<char> buffer(4096);
      uint32_t read = 0;
      ASSERT_TRUE(host.readfile(buffer.data(), static_cast<uint32_t>(buffer.size()), read));
      EXPECT_EQ(read, 2048u);
      EXPECT_TRUE(host.closefile());
    }
    EXPECT_TRUE(host.isLoggedIn());
  }
  FilerFTP::setEngineHooks({});
  CFtpClient::setDefaultTimeouts(FtpTimeouts());
}

TEST_F(FilerFtpTest, StopLeavesNoCallerWaiting) {
  // A stopped worker answers every request with false at once.
  {
    FtpImpl host(Host(pyftpd()));
    QString error;
    ASSERT_TRUE(host.login(error));
    host.stop();
    EXPECT_TRUE(ReturnsWithin([&] {
      FtpListHandle handle;
      QList<FtpFileInfo> entries;
      bool folder = false;
      uint32_t read = 0;
      char byte = 0;
      EXPECT_FALSE(host.worker()->login("127.0.0.1", "anonymous", "guest@", static_cast<uint16_t>(pyftpd()), 1, error));
      EXPECT_FALSE(host.worker()->logout());
      EXPECT_FALSE(host.openList("/", handle));
      EXPECT_FALSE(host.worker()->getFileInfoList("/", entries, false));
      EXPECT_FALSE(host.openfile("/one.bin"));
      EXPECT_FALSE(host.isDirExist("/sub", folder));
      EXPECT_FALSE(host.readfile(&byte, 1, read));
      EXPECT_FALSE(host.seekfile(1));
      EXPECT_FALSE(host.closefile());
    }));
  }
  // Stopped while a file is open and being read on another thread.
  {
    FtpImpl host(Host(pyftpd()));
    QString error;
    ASSERT_TRUE(host.login(error));
    ASSERT_TRUE(host.openfile("/big.bin"));
    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::thread reader([&] {
      std::vector<char> buffer(4096);
      uint32_t read = 0;
      while (reading && host.readfile(buffer.data(), static_cast<uint32_t>(buffer.size()), read)) ++reads;
      reading = false;
    });
    while (reads < 3 && reading) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ReturnsWithin([&] { host.stop(); }));
    reader.join();
    uint32_t read = 0;
    char byte = 0;
    EXPECT_FALSE(host.readfile(&byte, 1, read));
    EXPECT_FALSE(host.closefile());
  }
  // Stopped while a listing is open: the next entry is refused.
  {
    FtpImpl host(Host(pyftpd()));
    QString error;
    ASSERT_TRUE(host.login(error));
    FtpListHandle handle;
    ASSERT_TRUE(host.openList("/", handle));
    EXPECT_TRUE(ReturnsWithin([&] { host.stop(); }));
    FtpFileInfo info;
    EXPECT_FALSE(host.nextFileInfo(handle, info));
    EXPECT_FALSE(host.closeList(handle));
  }
}

TEST_F(FilerFtpTest, ManagerHostsAreRebuilt) {
  FtpManager manager;
  manager.setHosts({Host(pyftpd())});
  const FtpProxyPtr old = manager.findProxyByPath("ftp://127.0.0.1/sub");
  ASSERT_TRUE(old);
  QString error;
  ASSERT_TRUE(old->login(error));
  manager.setHosts({Host(pyftpd())});
  const FtpProxyPtr fresh = manager.findProxyByHost("127.0.0.1");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, old);
  EXPECT_FALSE(fresh->isLoggedIn());
  FtpFileInfo info;
  EXPECT_TRUE(old->getFileInfo(old->toServerPath("ftp://127.0.0.1/sub/inner.txt"), info));
  manager.stopAll();
  EXPECT_FALSE(old->getFileInfo("/one.bin", info) && fresh->isLoggedIn());
}

// Saving the host list takes effect at once: the old object of a host removed or changed ends (a
// file being read from it fails, nothing more is asked of it), while the old object of an unchanged
// host goes on serving whoever holds it.
TEST_F(FilerFtpTest, RemovedAndChangedHostsEndAtOnce) {
  FtpManager manager;
  FtpHostInfo kept = Host(pyftpd());
  FtpHostInfo edited = Host(pyftpd());
  edited.hostName = "localhost";
  FtpHostInfo removed = Host(pyftpd());
  removed.hostName = "127.1";
  manager.setHosts({kept, edited, removed});
  QString error;
  std::map<QString, FtpProxyPtr> old;
  for (const FtpHostInfo& host : {kept, edited, removed}) {
    old[host.hostName] = manager.findProxyByHost(host.hostName);
    ASSERT_TRUE(old[host.hostName]);
    ASSERT_TRUE(old[host.hostName]->login(error)) << error.toStdString();
  }
  // A file of the edited host is being read.
  ASSERT_TRUE(old["localhost"]->openfile("/big.bin"));
  std::vector<char> buffer(65536);
  uint32_t read = 0;
  ASSERT_TRUE(old["localhost"]->readfile(buffer.data(), static_cast<uint32_t>(buffer.size()), read));

  edited.password = "changed@";
  manager.setHosts({kept, edited});
  EXPECT_FALSE(manager.findProxyByHost("127.1"));
  ASSERT_TRUE(manager.findProxyByHost("localhost"));
  EXPECT_EQ(manager.findProxyByHost("localhost")->getHostInfo().password, "changed@");
  EXPECT_FALSE(manager.findProxyByHost("localhost")->isLoggedIn());
  EXPECT_TRUE(ReturnsWithin([&] {
    // The read in progress fails within the file's end, and the host answers nothing afterwards.
    for (int i = 0; i < 1024 && old["localhost"]->readfile(buffer.data(), static_cast<uint32_t>(buffer.size()), read); ++i) {
    }
    bool folder = false;
    while (old["localhost"]->isDirExist("/sub", folder) || old["127.1"]->isDirExist("/sub", folder)) {
      std::this_thread::sleep_for(10ms);
    }
  }));
  bool folder = false;
  EXPECT_TRUE(old["127.0.0.1"]->isDirExist("/sub", folder)) << "an unchanged host's old object still serves";
  EXPECT_TRUE(folder);
  EXPECT_TRUE(ReturnsWithin([&] { manager.stopAll(); }));
}

}  // namespace
