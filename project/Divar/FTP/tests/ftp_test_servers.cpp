// The FTP servers of the tests (see ftp_test_servers.h).
#include "testsupport/build_paths.h"
#include "ftp_test_servers.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <boost/asio.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "FTPList.h"


extern char** environ;

namespace ftptest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool accepts(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, error);
  return !error;
}

QByteArray pattern(qsizetype size, uint64_t seed) {
  QByteArray data(size, Qt::Uninitialized);
  uint64_t state = seed;
  for (qsizetype i = 0; i < size; i += 8) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const uint64_t word = state ^ (state >> 29);
    memcpy(data.data() + i, &word, std::min<qsizetype>(8, size - i));
  }
  return data;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = spawn(argv, fds[1]);
  close(fds[1]);
  std::string text;
  // The server prints its port as soon as it listens; 30 s bound a machine under load.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pid_ > 0 && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{fds[0], POLLIN, 0};
    if (poll(&fd, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (text.rfind("PORT ", 0) == 0) port_ = std::stoi(text.substr(5));
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, int port) {
  pid_ = spawn(argv, -1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (accepts(port)) {
      port_ = port;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

QByteArray FixtureTree::contentOf(const std::string& name) {
  static const QByteArray five = pattern(5 << 20, 5);
  static const QByteArray big = pattern(32 << 20, 32);
  if (name == "one.bin") return QByteArray("Z");
  if (name == "five.bin") return five;
  if (name == "big.bin") return big;
  if (name == "sub/inner.txt") return QByteArray("inner\n");
  return {};
}

FixtureTree::FixtureTree() {
  fs::create_directories(root() / "sub");
  for (const char* name : {"empty.bin", "one.bin", "five.bin", "big.bin", "sub/inner.txt"}) {
    const QByteArray data = contentOf(name);
    std::ofstream(root() / name, std::ios::binary).write(data.constData(), data.size());
  }
  fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::unique_ptr<ServerProcess> startPyftpd(const fs::path& root, bool dos) {
  std::vector<std::string> argv = {kPython, std::string(JOV_FTP_TEST_SERVERS) + "/pyftpd_server.py", root.string()};
  if (dos) argv.push_back("--dos");
  return std::make_unique<ServerProcess>(argv);
}

std::unique_ptr<ServerProcess> startVsftpd(const fs::path& root, const fs::path& configDir, bool noAnonymousPassword) {
  if (access(kVsftpd, X_OK) != 0) return nullptr;
  uint16_t port = 0;
  if (!CASTcpSocket::EmptyPort(port)) return nullptr;
  const fs::path config = configDir / "vsftpd.conf";
  std::ofstream(config) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
                        << "\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
                           "anon_root="
                        << root.string()
                        << "\npasv_enable=YES\nport_enable=YES\npasv_address=127.0.0.1\nbackground=NO\n"
                           "seccomp_sandbox=NO\nxferlog_enable=NO\nuse_localtime=YES\nconnect_from_port_20=NO\n"
                        << (noAnonymousPassword ? "no_anon_password=YES\n" : "");
  auto server = std::make_unique<ServerProcess>(std::vector<std::string>{kVsftpd, config.string()}, port);
  if (!server->running()) return nullptr;
  return server;
}

std::unique_ptr<ServerProcess> startScripted(const std::string& scenario) {
  return std::make_unique<ServerProcess>(
      std::vector<std::string>{kPython, std::string(JOV_FTP_TEST_SERVERS) + "/scripted_server.py", scenario});
}

QByteArray md5(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex(); }

QList<FtpFileInfo> listRecords(Valdorn::CFtpAccess& ftp, const QString& folder, bool* acceptTimedOut) {
  QList<FtpFileInfo> records;
  auto done = std::make_shared<JOVUtil::Lock>();
  FTPList list(QStringLiteral("h"), folder, &records, done);
  bool timedOut = false;
  const bool listed = ftp.GetListThread(folder, &list, timedOut);
  if (acceptTimedOut) *acceptTimedOut = timedOut;
  list.transferFinished();
  done->wait();
  if (!listed) {
    FtpFileInfo failed(QStringLiteral("h"), folder);
    failed.name = QStringLiteral("<listing failed>");
    records.append(failed);
  }
  return records;
}

FtpTimeouts shortTimeouts() {
  FtpTimeouts t;
  t.reply = 3000;
  t.noop = 2000;
  t.abortSecondReply = 1000;
  t.activeAccept = 1500;
  t.dataLine = 1500;
  return t;
}

}  // namespace ftptest
