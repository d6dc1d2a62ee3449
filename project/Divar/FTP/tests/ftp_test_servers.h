// The FTP servers of the tests, all on 127.0.0.1 and free ports: pyftpdlib over a fixture tree,
// vsftpd run as the test's user, and the scripted misbehaving server (servers/).
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FtpAccess.h"
#include "FtpClient.h"
#include "ftpinfo.h"
#include "testsupport/temp_machine.h"

namespace ftptest {

// A server process started by the test and killed (by its id) with the object.
class ServerProcess {
 public:
  // Starts argv and reads "PORT <n>" from its first output line.
  explicit ServerProcess(const std::vector<std::string>& argv);
  // Starts argv for a server that listens on a known port, and waits until it accepts.
  ServerProcess(const std::vector<std::string>& argv, int port);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  bool running() const { return pid_ > 0 && port_ > 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The fixture tree: empty.bin, one.bin, five.bin (5 MiB), big.bin (32 MiB), sub/inner.txt.
class FixtureTree {
 public:
  FixtureTree();
  const std::filesystem::path& root() const { return dir_.path(); }
  static QByteArray contentOf(const std::string& name);

 private:
  jov::testing::TempDir dir_;
};

std::unique_ptr<ServerProcess> startPyftpd(const std::filesystem::path& root, bool dos = false);
// Empty when vsftpd cannot run here. With noAnonymousPassword the server logs anonymous users in at
// USER (230) and asks for no password.
std::unique_ptr<ServerProcess> startVsftpd(const std::filesystem::path& root, const std::filesystem::path& configDir,
                                           bool noAnonymousPassword = false);
std::unique_ptr<ServerProcess> startScripted(const std::string& scenario);

QByteArray md5(const QByteArray& data);

// The record of a test server on 127.0.0.1 at the port, logged in to anonymously.
inline FtpHostInfo anonymousHost(int port) {
  FtpHostInfo host;
  host.registrationName = "fixture";
  host.hostName = "127.0.0.1";
  host.userName = "anonymous";
  host.password = "guest@";
  host.portNumber = static_cast<uint16_t>(port);
  return host;
}

// The records of one folder through the listing thread and the parser; a failed listing adds a record
// named "<listing failed>".
QList<FtpFileInfo> listRecords(Valdorn::CFtpAccess& ftp, const QString& folder, bool* acceptTimedOut = nullptr);

// Short waits for the tests that wait for a misbehaving server to give up.
FtpTimeouts shortTimeouts();

}  // namespace ftptest
