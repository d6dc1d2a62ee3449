// The Divar program (JOVFiler) as processes on a machine, on the offscreen platform and unattended
// (messages logged and answered with their default button): one Divar per machine with a second start
// handed over, the pipe closed to other users, the exclusive mutex, the restart after a damaged job
// store and a start after a killed Divar. Also the language table and the notifications' engine
// messages of the application object.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDate>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTranslator>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "JOVExplorerApplication.h"
#include "JOVExplorerEnginePort.h"
#include "JOVLock.h"
#include "LogReader.h"
#include "SingleApplication.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "base/machine.h"
#include "testsupport/temp_machine.h"
#include "win32/desktop.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Connects to the socket at `path` in a child process running as the user nobody. The child ends
// with 0 once the server has closed the connection, kRefused when the connection was refused.
constexpr int kRefused = 3;
pid_t connectAsNobody(const std::string& path) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(errno == EACCES ? kRefused : 1);
  char byte;
  (void)!read(s, &byte, 1);
  _exit(0);
}

class FilerProgramTest : public ::testing::Test {
 protected:
  ~FilerProgramTest() override {
    for (pid_t pid : started_) kill(pid, SIGKILL);
    for (pid_t pid : started_) waitpid(pid, nullptr, 0);
  }

  // Starts JOVFiler with drive C: in drive_ (or, with driveC false, none configured: C: is the Linux
  // root), the variables `extra` and the rest of this process's environment but the names in `drop`.
  pid_t start(const std::vector<std::string>& extra = {}, bool driveC = true, const std::vector<std::string>& drop = {}) {
    std::vector<std::string> variables = extra;
    for (const std::string& fixed : {std::string("LOCALAPPDATA=C:\\appdata"), std::string("QT_QPA_PLATFORM=offscreen"),
                                     std::string("JOV_FILER_UNATTENDED=1"), "JOV_DRIVE_C=" + drive_.path().string()}) {
      const std::string name = fixed.substr(0, fixed.find('=') + 1);
      if ((driveC || name != "JOV_DRIVE_C=") &&
          std::none_of(extra.begin(), extra.end(), [&](const std::string& v) { return v.compare(0, name.size(), name) == 0; })) {
        variables.push_back(fixed);
      }
    }
    const size_t own = variables.size();
    for (char** e = environ; *e; ++e) {
      const std::string variable(*e);
      const std::string name = variable.substr(0, variable.find('=') + 1);
      const bool dropped = (!driveC && name == "JOV_DRIVE_C=") ||
                           std::any_of(drop.begin(), drop.end(), [&](const std::string& d) { return d + "=" == name; });
      if (!dropped && std::none_of(variables.begin(), variables.begin() + own,
                                   [&](const std::string& v) { return v.compare(0, name.size(), name) == 0; })) {
        variables.push_back(variable);
      }
    }
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string program = jov::testing::SiblingBinary("JOVFiler").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    started_.push_back(pid);
    return pid;
  }

  // The exit code, or minus the signal that ended the process.
 public:
  static int waitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }


 protected:
  // Waits for the end of a process that is not this one's child.
  static void waitGone(pid_t pid) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return;
    pollfd wait{process, POLLIN, 0};
    poll(&wait, 1, 60000);
    close(process);
  }

  // The Windows form of a path on drive C: as the Linux root.
  static std::string windows(const fs::path& path) {
    std::string text = "C:" + path.string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }

  fs::path appData() const { return drive_.path() / "appdata" / "Zarv Corporation" / "Velarion Software"; }

  std::string log() const { return logIn(drive_.path() / "ProgramData"); }
  // The text of the Divar's log files below the folder of all users' data `programData`.
  static std::string logIn(const fs::path& programData) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(programData / "Zarv Corporation" / "Velarion Software" / "Log", ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      text += content.str();
    }
    return text;
  }

  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Waits (a generous bound, not a measured time) until the log holds `what` `times` times.
  bool waitForLog(const std::string& what, size_t times = 1) const {
    for (int i = 0; i < 1200; ++i) {
      if (count(log(), what) >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The processes whose start line the log holds.
  std::vector<pid_t> startedProcesses() const {
    std::vector<pid_t> pids;
    const std::string text = log();
    const std::regex line("Velarion Divar started\\. Divar:(\\d+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      pids.push_back(std::stoi((*it)[1]));
    }
    return pids;
  }

  jov::testing::TempMachine machine_;
  jov::testing::TempDir drive_;
  std::vector<pid_t> started_;
};

TEST_F(FilerProgramTest, TwoStartsAtOnceGiveOneDivarWithASecondWindow) {
  const pid_t first = start(), second = start();
  // Whichever comes second hands over and ends with 1; the other runs on and opens a window.
  pid_t ended = 0;
  for (int i = 0; i < 1200 && !ended; ++i) {
    for (pid_t pid : {first, second}) {
      int status = 0;
      if (!ended && waitpid(pid, &status, WNOHANG) == pid) {
        ended = pid;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(ended, 0);
  started_.erase(std::find(started_.begin(), started_.end(), ended));
  ASSERT_TRUE(waitForLog("createNewWindow windows=1"));
  const std::string text = log();
  EXPECT_EQ(count(text, "Velarion Divar started."), 1u);
  EXPECT_EQ(count(text, "Exit already a process running."), 1u);
  EXPECT_EQ(count(text, "second start by "), 1u);
  EXPECT_EQ(startedProcesses(), std::vector<pid_t>{ended == first ? second : first});
}

TEST_F(FilerProgramTest, ThePipeIsClosedToOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  start();
  ASSERT_TRUE(waitForLog("Velarion Divar started."));
  const std::string path = SingleApplication::socketPath().toStdString();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(waitExit(connectAsNobody(path)), kRefused);
  EXPECT_EQ(count(log(), "createNewWindow"), 0u);
}

TEST(FilerPipe, APeerOfAnotherUserIsRefusedByItsCredentials) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A server anybody may reach, so that only the credential check stands between.
  jov::testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  QLocalServer server;
  server.setSocketOptions(QLocalServer::WorldAccessOption);
  const std::string path = (dir.path() / "pipe").string();
  ASSERT_TRUE(server.listen(QString::fromStdString(path)));
  const pid_t child = connectAsNobody(path);
  ASSERT_TRUE(server.waitForNewConnection(30000));
  EXPECT_EQ(SocketObject::create(server.nextPendingConnection(), nullptr), nullptr);
  EXPECT_EQ(FilerProgramTest::waitExit(child), 0);
  EXPECT_GE(LogCount("refused a peer of another user (uid 65534)"), 1u);
  // The same user is taken.
  QLocalSocket own;
  own.connectToServer(QString::fromStdString(path));
  ASSERT_TRUE(server.waitForNewConnection(30000));
  const std::weak_ptr<SocketObject> accepted = SocketObject::create(server.nextPendingConnection(), nullptr);
  EXPECT_FALSE(accepted.expired());
  // It goes with the connection when no text came.
  own.disconnectFromServer();
  EXPECT_TRUE(WaitFor([&] { return accepted.expired(); }));
}

TEST_F(FilerProgramTest, TheExclusiveMutexHeldElsewhereStopsTheStart) {
  JOVUtil::LockObject other;
  ASSERT_TRUE(other.tryLock());
  const pid_t pid = start();
  EXPECT_EQ(waitExit(pid), 1);
  started_.clear();
  const std::string text = log();
  EXPECT_EQ(count(text, "Unable to start Velarion Divar. Another program is using Velarion Drive Volume."), 1u);
  EXPECT_EQ(count(text, "unattended message: Velarion Divar cannot start"), 1u);
  EXPECT_EQ(count(text, "Velarion Divar started."), 0u);
  // The instance lock went with the process: the next start runs once the mutex is free.
  other.release();
  start();
  EXPECT_TRUE(waitForLog("Velarion Divar started."));
}

TEST_F(FilerProgramTest, ADamagedStoreRestartsTheDivarAndAKilledDivarNeverBlocksTheNext) {
  fs::create_directories(appData());
  const fs::path store = appData() / ".jov_filer.sqlite";
  std::ofstream(store) << std::string(8192, 'g');
  const pid_t first = start();
  EXPECT_EQ(waitExit(first), -SIGINT);
  started_.clear();
  ASSERT_TRUE(waitForLog("Velarion Divar started."));
  const std::vector<pid_t> restarted = startedProcesses();
  ASSERT_EQ(restarted.size(), 1u);
  const pid_t second = restarted[0];
  EXPECT_NE(second, first);
  const std::string text = log();
  EXPECT_EQ(count(text, "unattended message: An error has occurred when reading the database."), 1u);
  EXPECT_EQ(count(text, "restartApp start."), 1u);
  EXPECT_EQ(count(text, "restartApp exit."), 0u) << "the old process ends inside the restart";
  EXPECT_EQ(count(text, "Velarion Divar finished."), 0u);
  EXPECT_TRUE(fs::exists(store.string() + ".old"));
  EXPECT_TRUE(fs::exists(store)) << "the restarted Divar has a new store";
  // The restarted Divar holds the exclusive mutex.
  {
    JOVUtil::LockObject probe;
    EXPECT_FALSE(probe.tryLock());
  }
  // Killed, it leaves the mutex and the instance lock abandoned; the next start takes them over.
  kill(second, SIGKILL);
  waitGone(second);
  start();
  ASSERT_TRUE(waitForLog("Velarion Divar started.", 2));
  EXPECT_EQ(startedProcesses().size(), 2u);
}

// The logger and the log tab take the log folder from the one variable ProgramData, with the machine's
// default; with nothing configured the machine's ProgramData is in the machine root, not in the
// Linux root's.
TEST_F(FilerProgramTest, TheLogTabReadsWhereTheLoggerWrites) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    fs::path programData;
  };
  jov::testing::TempDir data;
  const std::string appData = "LOCALAPPDATA=" + windows(drive_.path() / "appdata");
  const Case cases[] = {
      {"ProgramData set", {appData, "ProgramData=" + windows(data.path() / "pd")}, data.path() / "pd"},
      {"nothing configured", {appData}, jov::MachineRootPath() / "ProgramData"},
  };
  const QByteArray savedDrive = qgetenv("JOV_DRIVE_C"), savedData = qgetenv("ProgramData");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = start(c.extra, false, {"ProgramData"});
    bool written = false;
    for (int i = 0; i < 1200 && !written; ++i) {
      written = count(logIn(c.programData), "Velarion Divar started.") > 0;
      if (!written) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(written);
    kill(pid, SIGKILL);
    waitExit(pid);
    started_.clear();
    // The log tab's reader of a process with the same environment finds the line of today.
    qunsetenv("JOV_DRIVE_C");
    if (c.extra.size() < 2) {
      qunsetenv("ProgramData");
    } else {
      qputenv("ProgramData", QByteArray::fromStdString(c.extra[1].substr(12)));
    }
    LogReader reader;
    const auto messages = reader.getLogMessageList(7, QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")));
    qputenv("JOV_DRIVE_C", savedDrive);
    if (savedDrive.isNull()) qunsetenv("JOV_DRIVE_C");
    qputenv("ProgramData", savedData);
    if (savedData.isNull()) qunsetenv("ProgramData");
    ASSERT_TRUE(messages);
    EXPECT_TRUE(std::any_of(messages->begin(), messages->end(), [](const LogMessage& m) {
      return m.contents.startsWith(QStringLiteral("Velarion Divar started."));
    }));
  }
}

TEST(FilerLocale, TheInterfaceLanguageFollowsTheUsersLocale) {
  JOVExplorerApplication::initCatalogueResources();
  struct Case {
    const char* lang;
    LANGID id;
    const char* interface;
    const char* catalogue;
  };
  const Case cases[] = {
      {"ja_JP.UTF-8", 0x0411, "ja_JP", "ja"}, {"zh_TW.UTF-8", 0x0404, "zh_TW", "zh_TW"},
      {"zh_HK.UTF-8", 0x0C04, "zh_TW", "zh_TW"}, {"zh_CN.UTF-8", 0x0804, "zh_CN", "zh_CN"},
      {"ko_KR.UTF-8", 0x0412, "ko_KR", "ko"},     {"de_DE.UTF-8", 0x0407, "de_DE", "de"},
      {"it_IT.UTF-8", 0x0410, "en_US", "en"},     {"C", 0x0409, "en_US", "en"},
  };
  const QByteArray saved = qgetenv("LANG"), savedAll = qgetenv("LC_ALL"), savedMessages = qgetenv("LC_MESSAGES");
  qunsetenv("LC_ALL");
  qunsetenv("LC_MESSAGES");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    qputenv("LANG", c.lang);
    EXPECT_EQ(GetUserDefaultUILanguage(), c.id);
    const QLocale interface = JOVExplorerApplication::interfaceLocale(JOVExplorerApplication::localeOfLanguage(c.id));
    EXPECT_EQ(interface.name().toStdString(), c.interface);
    QTranslator translator;
    EXPECT_TRUE(translator.load(QStringLiteral("JOVExplorer_") + interface.name(), QStringLiteral(":/")));
    EXPECT_EQ(translator.filePath().toStdString(), std::string(":/JOVExplorer_") + c.catalogue + ".qm");
  }
  // A Chinese identifier outside the table is shown in English.
  EXPECT_EQ(JOVExplorerApplication::localeOfLanguage(0x7C04).language(), QLocale::English);
  qputenv("LANG", saved);
  if (!savedAll.isEmpty()) qputenv("LC_ALL", savedAll);
  if (!savedMessages.isEmpty()) qputenv("LC_MESSAGES", savedMessages);
}

}  // namespace
}  // namespace divar_testing
