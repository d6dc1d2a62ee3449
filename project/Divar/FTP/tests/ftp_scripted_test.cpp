// The client against the scripted server of servers/scripted_server.py: replies in bursts, out of
// order, endless or broken, dropped connections, foreign addresses and crafted listing lines.
#include <utime.h>

#include <gtest/gtest.h>

#include <ctime>

#include "FTPList.h"
#include "FtpAccess.h"
#include "ftp_test_servers.h"

namespace {

using Valdorn::CFtpAccess;

struct Collector : FTPListCallback {
  void listLine(const QString& line) override { lines.append(line); }
  QList<QString> lines;
};

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    CFtpClient::setDefaultTimeouts(ftptest::shortTimeouts());
    ftp.FtpCtrlRegeneration();  // a client with the short waits
  }
  void TearDown() override { CFtpClient::setDefaultTimeouts(FtpTimeouts()); }

  // Starts the scenario's server; a fresh access object logs in with the given mode.
  unsigned start(const std::string& scenario, int pasvMode = 1, const QString& user = QStringLiteral("tester")) {
    server_ = ftptest::startScripted(scenario);
    EXPECT_TRUE(server_->running());
    return login(pasvMode, user);
  }
  unsigned login(int pasvMode, const QString& user = QStringLiteral("tester")) {
    return ftp.Login(QStringLiteral("127.0.0.1"), user, QStringLiteral("pw"), pasvMode, server_->port(), QString(), 30000,
                     message);
  }

  CFtpAccess ftp;
  QString message = QStringLiteral("untouched");
  std::unique_ptr<ftptest::ServerProcess> server_;
};

TEST_F(Scripted, GreetingForms) {
  struct Case {
    const char* scenario;
    unsigned result;
  };
  for (const Case& c : {Case{"greeting_multi", 0}, Case{"greeting_threedigit", 0}, Case{"greeting_refused", 0x83000103},
                        Case{"greeting_endless", 0x83000103}, Case{"greeting_trickle", 0x83000103},
                        Case{"greeting_nolf", 0x83000103}}) {
    SCOPED_TRACE(c.scenario);
    CFtpAccess access;
    auto server = ftptest::startScripted(c.scenario);
    ASSERT_TRUE(server->running());
    QString text;
    EXPECT_EQ(access.Login(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"), 1, server->port(), QString(),
                           30000, text),
              c.result);
    EXPECT_EQ(access.IsConnected(), c.result == 0);
  }
}

TEST_F(Scripted, LoginResults) {
  uint16_t closedPort = 0;
  ASSERT_TRUE(CASTcpSocket::EmptyPort(closedPort));
  EXPECT_EQ(ftp.Login(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"), 1, closedPort, QString(), 30000, message),
            0x83000101u);
  EXPECT_EQ(message, QStringLiteral("untouched"));

  server_ = ftptest::startScripted("default");
  ASSERT_TRUE(server_->running());
  struct Case {
    const char* user;
    unsigned result;
    const char* lastCommand;
    const char* message;
  };
  for (const Case& c : {Case{"tester", 0, "PASS ******", ""},                       // 331, then 230
                        Case{"direct", 0, "USER direct", ""},                       // 230 at once: no PASS
                        Case{"account", 1, "USER account", "332 Need account for login.\nLogins that ask for an account are not supported."},
                        Case{"refused", 1, "USER refused", "530 Not allowed here."},  // 530 at USER
                        Case{"wrongpass", 1, "PASS ******", "530 Login incorrect"}}) {
    SCOPED_TRACE(c.user);
    message.clear();
    EXPECT_EQ(login(1, QString::fromUtf8(c.user)), c.result);
    EXPECT_EQ(message, QString::fromUtf8(c.message));
    EXPECT_EQ(ftp.LastCommand(), QString::fromUtf8(c.lastCommand));
    EXPECT_EQ(ftp.IsConnected(), c.result == 0);
    if (c.result == 0) {
      // Logged in: the session works.
      EXPECT_TRUE(ftp.NoopTimerEvent());
      QList<QString> lines;
      EXPECT_TRUE(ftp.GetList(QString(), QString(), lines));
      EXPECT_EQ(lines.size(), 2);
    }
  }
}

TEST_F(Scripted, CopiesShareOneSessionThatTheLastOneEnds) {
  ASSERT_EQ(start("default"), 0u);
  {
    CFtpAccess copy(ftp);
    CFtpAccess assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.NoopTimerEvent());
  }
  EXPECT_TRUE(ftp.IsConnected());
  EXPECT_TRUE(ftp.NoopTimerEvent());
  auto last = std::make_unique<CFtpAccess>(ftp);
  ASSERT_TRUE(ftp.FtpCtrlRegeneration());  // this one gets a new client; the copy keeps the session
  EXPECT_FALSE(ftp.IsConnected());
  EXPECT_TRUE(last->IsConnected());
  last.reset();  // quits the session
}

TEST_F(Scripted, CommandsAndTheirReplies) {
  ASSERT_EQ(start("default"), 0u);
  unsigned long long bytes = 0;
  EXPECT_TRUE(ftp.Stat(bytes));
  EXPECT_EQ(bytes, 1048576u);
  EXPECT_TRUE(ftp.SetAttr(QStringLiteral("/p/f"), 0x755));
  EXPECT_EQ(ftp.LastCommand(), QStringLiteral("SITE CHMOD 755 /p/f"));
  EXPECT_TRUE(ftp.MkDir(QStringLiteral("x")));
  EXPECT_TRUE(ftp.LastError().isEmpty());
  long exists = -5;
  EXPECT_TRUE(ftp.IsFolderExist(QStringLiteral("missing"), exists));
  EXPECT_EQ(exists, 0);
  EXPECT_TRUE(ftp.IsFolderExist(QStringLiteral("/there"), exists));
  EXPECT_EQ(exists, 1);
  utimbuf times{};
  ASSERT_TRUE(ftp.GetTimeStamp(QStringLiteral("f"), times));
  std::tm fields{};
  const time_t stamp = times.modtime;
  localtime_r(&stamp, &fields);
  EXPECT_EQ(fields.tm_year + 1900, 2024);
  EXPECT_EQ(fields.tm_mon + 1, 1);
  EXPECT_EQ(fields.tm_mday, 31);
  EXPECT_EQ(fields.tm_sec, 59);
  EXPECT_EQ(times.actime, times.modtime);
  EXPECT_TRUE(ftp.SetTimeStamp(QStringLiteral("f"), times));
  QString host;
  int port = 0;
  EXPECT_TRUE(ftp.GetPasvEndPoint(host, port));
  EXPECT_EQ(host, QStringLiteral("127.0.0.1"));
  // A line break in a caller's text never reaches the server as a second command.
  const QString before = ftp.LastCommand();
  EXPECT_FALSE(ftp.ChDir(QStringLiteral("a\r\nDELE x")));
  EXPECT_EQ(ftp.LastCommand(), before);
  EXPECT_TRUE(ftp.IsConnected());
  EXPECT_TRUE(ftp.Logout());
  EXPECT_FALSE(ftp.IsConnected());
  EXPECT_FALSE(ftp.IsFolderExist(QStringLiteral("/there"), exists));
  EXPECT_EQ(exists, -1);
  EXPECT_FALSE(ftp.NoopTimerEvent());
}

void recordCode(void* user, unsigned int code) { static_cast<std::vector<unsigned>*>(user)->push_back(code); }

TEST_F(Scripted, NetworkEventsReachTheCallback) {
  std::vector<unsigned> codes;
  ftp.SetNetworkCallback(recordCode, &codes);
  EXPECT_EQ(ftp.NetworkCallback(), &recordCode);
  uint16_t closedPort = 0;
  ASSERT_TRUE(CASTcpSocket::EmptyPort(closedPort));
  ftp.Login(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"), 1, closedPort, QString(), 30000, message);
  EXPECT_FALSE(ftp.NoopTimerEvent());
  EXPECT_EQ(start("greeting_refused"), 0x83000103u);
  EXPECT_EQ(start("default", 1, QStringLiteral("wrongpass")), 1u);
  ASSERT_TRUE(ftp.FtpCtrlRegeneration());  // keeps the callback
  EXPECT_EQ(login(1, QStringLiteral("account")), 1u);
  EXPECT_EQ(codes, (std::vector<unsigned>{0x83000100, 0x83000104, 0x83000103, 0x83000106, 0x83000106}));
}

TEST_F(Scripted, WindowsServerFoldersAndMissingCommands) {
  ASSERT_EQ(start("default", 1, QStringLiteral("windows")), 0u);
  QString directory;
  ASSERT_TRUE(ftp.Pwd(directory));
  EXPECT_EQ(directory, QStringLiteral("C:/ftp/in"));
  EXPECT_EQ(ftp.CurrentDirectory(), QStringLiteral("C:/ftp/in/"));
  EXPECT_TRUE(ftp.ChDir(QStringLiteral("sub")));  // a relative folder is asked for with PWD
  EXPECT_EQ(ftp.LastCommand(), QStringLiteral("PWD"));
  utimbuf times{};
  EXPECT_FALSE(ftp.GetTimeStamp(QStringLiteral("f"), times));
  EXPECT_TRUE(ftp.LastError().isEmpty());
  EXPECT_FALSE(ftp.GetTimeStamp(QStringLiteral("g"), times));
  EXPECT_EQ(ftp.LastCommand(), QStringLiteral("MDTM f"));  // not sent again
  EXPECT_TRUE(ftp.Rename(QStringLiteral("a"), QStringLiteral("b")));
  EXPECT_TRUE(ftp.Delete(QStringLiteral("b")));
  EXPECT_TRUE(ftp.RmDir(QStringLiteral("gone")));
  EXPECT_TRUE(ftp.LastError().isEmpty());
  EXPECT_TRUE(ftp.SendSTOR_Direct(QStringLiteral("up.bin")));
  EXPECT_EQ(ftp.LastCommand(), QStringLiteral("STOR up.bin"));
}

TEST_F(Scripted, TwoRepliesInOneBurstAreReturnedOneByOne) {
  ASSERT_EQ(start("burst"), 0u);
  QList<QString> lines;
  EXPECT_TRUE(ftp.GetList(QString(), QString(), lines));
  EXPECT_EQ(lines.size(), 2);
  EXPECT_EQ(ftp.LastMessage(), QStringLiteral("226 Transfer complete (QUE)"));
}

TEST_F(Scripted, LineFeedOnlyLinesKeepTheirLastLetter) {
  ASSERT_EQ(start("lfonly"), 0u);
  QString directory;
  EXPECT_TRUE(ftp.Pwd(directory));
  EXPECT_EQ(directory, QStringLiteral("/"));
  QList<QString> lines;
  ASSERT_TRUE(ftp.GetList(QString(), QString(), lines));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("file.txt")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("folder")));
}

TEST_F(Scripted, TheLastListingLineWithoutLineEndIsDelivered) {
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(start("last_line_open", mode), 0u);
    Collector collector;
    bool acceptTimedOut = true;
    EXPECT_TRUE(ftp.GetListThread(QStringLiteral("/d"), &collector, acceptTimedOut));
    EXPECT_FALSE(acceptTimedOut);
    ASSERT_EQ(collector.lines.size(), 2);
    EXPECT_TRUE(collector.lines[1].endsWith(QStringLiteral(" folder")));
  }
}

TEST_F(Scripted, CraftedNamesNeverLeaveTheListedFolder) {
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(start("crafted", mode), 0u);
    const QList<FtpFileInfo> records = ftptest::listRecords(ftp, QStringLiteral("/d"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].getName(), QStringLiteral("good.txt"));
  }
}

QStringList namesOf(const QList<FtpFileInfo>& records) {
  QStringList names;
  for (const FtpFileInfo& record : records) names.append(record.getName());
  return names;
}

TEST_F(Scripted, NamesComeOutAsTheServerSentThem) {
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(start("names", mode), 0u);
    EXPECT_EQ(namesOf(ftptest::listRecords(ftp, QStringLiteral("/d"))),
              (QStringList{QStringLiteral("a:b colon.txt"), QStringLiteral("data.txt:secret"), QStringLiteral(" lead"),
                           QStringLiteral("trail  "), QStringLiteral("cr\rinside"), QStringLiteral("Feb  3  2020"),
                           QString::fromUtf8("r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt")}));
    // The collected lines and the name list keep the names' blanks as well.
    QList<QString> lines;
    ASSERT_TRUE(ftp.GetList(QString(), QString(), lines));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" trail  ")));
    QList<QString> names;
    ASSERT_TRUE(ftp.GetNameList(QString(), QString(), names));
    EXPECT_EQ(names, (QList<QString>{QStringLiteral("a:b colon.txt"), QStringLiteral("data.txt:secret"), QStringLiteral(" lead"),
                                     QStringLiteral("trail  "), QStringLiteral("cr\rinside"), QStringLiteral("Feb  3  2020"),
                                     QString::fromUtf8("r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt")}));
  }
}

TEST_F(Scripted, ABrokenLineCostsOnlyItself) {
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(start("broken_lines", mode), 0u);
    EXPECT_EQ(namesOf(ftptest::listRecords(ftp, QStringLiteral("/d"))), (QStringList{QStringLiteral("before.txt"), QStringLiteral("after.txt")}));
    QList<QString> lines;
    ASSERT_TRUE(ftp.GetList(QString(), QString(), lines));
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(ftp.NoopTimerEvent());
  }
}

TEST_F(Scripted, APassiveReplyNamingAnotherMachineConnectsToTheServerItself) {
  ASSERT_EQ(start("pasv_foreign"), 0u);
  QString host;
  int port = 0;
  EXPECT_TRUE(ftp.GetPasvEndPoint(host, port));
  EXPECT_EQ(host, QStringLiteral("10.0.0.5"));
  QList<QString> lines;
  EXPECT_TRUE(ftp.GetList(QString(), QString(), lines));
  EXPECT_EQ(lines.size(), 2);
}

TEST_F(Scripted, ActiveModeAcceptsOnlyTheServersConnection) {
  ASSERT_EQ(start("rogue_active", 0), 0u);
  QList<QString> lines;
  EXPECT_TRUE(ftp.GetList(QString(), QString(), lines));
  EXPECT_EQ(lines.size(), 2);
}

TEST_F(Scripted, ActiveModeWhenTheServerNeverConnects) {
  ASSERT_EQ(start("never_connect", 0), 0u);
  Collector collector;
  bool acceptTimedOut = false;
  EXPECT_FALSE(ftp.GetListThread(QString(), &collector, acceptTimedOut));
  EXPECT_TRUE(acceptTimedOut);
  EXPECT_TRUE(collector.lines.isEmpty());
}

TEST_F(Scripted, RepliesOutOfOrderFailTheListingWithoutHanging) {
  ASSERT_EQ(start("out_of_order"), 0u);
  QList<QString> lines;
  EXPECT_FALSE(ftp.GetList(QString(), QString(), lines));
}

TEST_F(Scripted, DroppedConnectionsMidListing) {
  for (const char* scenario : {"drop_control", "drop_data", "stall_data"}) {
    for (int mode : {1, 0}) {
      SCOPED_TRACE(std::string(scenario) + (mode ? " passive" : " active"));
      ASSERT_EQ(start(scenario, mode), 0u);
      Collector collector;
      bool acceptTimedOut = false;
      EXPECT_FALSE(ftp.GetListThread(QString(), &collector, acceptTimedOut));
      EXPECT_LE(collector.lines.size(), 1);
    }
  }
}

TEST_F(Scripted, DroppedConnectionsMidFile) {
  struct Case {
    const char* scenario;
    bool readResult;
    int bytes;
    unsigned status;
  };
  for (const Case& c : {Case{"drop_data", true, 1024, 0}, Case{"drop_control", false, 1024, 1}, Case{"stall_data", false, 1024, 0}}) {
    SCOPED_TRACE(c.scenario);
    ASSERT_EQ(start(c.scenario), 0u);
    ASSERT_TRUE(ftp.OpenSRCStream(QStringLiteral("f"), 0, 0, false, NetworkUtility::CopyFileTypeNone, 30000));
    std::vector<char> buffer(4096);
    int read = -1;
    EXPECT_EQ(ftp.ReadStream(buffer.data(), 4096, &read, 1500), c.readResult);
    EXPECT_EQ(read, c.bytes);
    unsigned status = 99;
    EXPECT_FALSE(ftp.CloseStream(false, &status));
    if (c.status != 0) EXPECT_EQ(status, c.status);
  }
}

TEST_F(Scripted, AMeasuredTransferEndMeansTheConnectionIsLost) {
  ASSERT_EQ(start("measured"), 0u);
  ASSERT_TRUE(ftp.OpenSRCStream(QStringLiteral("f"), 0, 0, false, NetworkUtility::CopyFileTypeNone, 30000));
  std::vector<char> buffer(65536);
  int read = 0;
  EXPECT_TRUE(ftp.ReadStream(buffer.data(), 65536, &read, 10000));
  EXPECT_EQ(read, 2048);
  unsigned status = 0;
  EXPECT_FALSE(ftp.CloseStream(false, &status));
  EXPECT_EQ(status, 0xFFFFFFFFu);
  EXPECT_FALSE(ftp.CloseStream(false, &status));
  EXPECT_EQ(status, 0x80000001u);
}

}  // namespace
