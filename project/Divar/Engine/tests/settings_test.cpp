// The settings files in a temporary home and data folder: the first start, a master file of another
// version, the user file's migration (what is lost, what is kept), the 4.1 notice, FTPTimeOut's bounds,
// the change lines of a save, and FTP passwords sealed for the user (plain ones of older files still
// read, and sealed at the next save; another user cannot open them).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "JOVExplorerEngineImpl.h"
#include "JOVUtil.h"
#include "divar_test_log.h"
#include "testsupport/temp_machine.h"

namespace {

using divar_testing::LogCount;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "local", "data"}) std::filesystem::create_directories(machine_.root() / folder);
    setenv("HOME", (machine_.root() / "home").c_str(), 1);
    setenv("LOCALAPPDATA", Windows(machine_.root() / "local").c_str(), 1);
    setenv("ProgramData", Windows(machine_.root() / "data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LOCALAPPDATA");
    unsetenv("ProgramData");
  }
  static std::string Windows(const std::filesystem::path& path) {
    std::string text = "C:" + path.string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }
  QString Home() const { return QString::fromStdString((machine_.root() / "home").string()); }
  // Writes the user file (or the master file) from key=value lines, before the load.
  void WriteFile(const QString& path, const std::string& lines) {
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()).parent_path());
    std::filesystem::remove(path.toStdString());
    std::ofstream(path.toStdString()) << "[General]\n" << lines;
  }
  std::string Value(const QString& path, const char* key) {
    return QSettings(path, QSettings::IniFormat).value(key).toString().toStdString();
  }

  jov::testing::TempMachine machine_;
  JOVExplorerEngineImpl engine_;
};

TEST_F(SettingsTest, FirstStartWritesTheMasterFileReadOnlyAndCopiesItIntoTheUserFile) {
  engine_.loadSetting();
  const QString master = JOVExplorerEngineImpl::masterSettingsPath();
  const QString user = JOVExplorerEngineImpl::userSettingsPath();
  EXPECT_TRUE(master.endsWith("/data/Zarv Corporation/Velarion Software/.jovfilermaster")) << master.toStdString();
  struct stat info{};
  ASSERT_EQ(stat(master.toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  EXPECT_EQ(Value(master, "Version"), JOVUtil::getVersion().toStdString());
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"LogLevel", "1"}, {"MaxLogFileSize", "10485760"}, {"MaxPackedGroupSize", "4294967296"},
           {"IgnoreFiberDrive", "1"}, {"FTPTimeOut", "300"}, {"WhenFailTransferFiles", "1"}, {"CartridgeSpanning", "0"}}) {
    EXPECT_EQ(Value(master, key), value) << key;
    EXPECT_EQ(Value(user, key), value) << key;
  }
  EXPECT_EQ(Value(user, "Version"), Value(master, "Version"));
  EXPECT_EQ(engine_.getMasterSetting(), (JOVExplorerMasterSetting{JOVUtil::getVersion()}));
  EXPECT_EQ(engine_.getUserSetting(), JOVExplorerEngineImpl::getDefaultUserSetting());
  EXPECT_EQ(engine_.getUserSetting().AutoReportDestination, QString::fromStdString(Windows(machine_.root() / "home")))
      << "the home folder in the drive-letter form";
  EXPECT_EQ(engine_.getColumnsSetting(), JOVExplorerEngineImpl::getDefaultColumnsSetting());
  EXPECT_EQ(engine_.getColumnsSetting().JGListViewColumnsWidth.size(), 15);
  EXPECT_EQ(engine_.getWindowSize(), (JOVWindowSize{800, 1300}));
  EXPECT_EQ(engine_.getReportDestination(), Home());
  EXPECT_FALSE(engine_.isRestrictDiscSpanningNotice());

  // The setters write at once; a new engine reads them back.
  engine_.setWindowSize(500, 600);
  engine_.setPreviousJGResult(3, 1);
  engine_.setFileListDestination("/tmp/lists");
  ColumnsSetting columns = JOVExplorerEngineImpl::getDefaultColumnsSetting();
  columns.JGListColumnsShow[2] = "0";
  engine_.saveColumnsSetting(columns);
  JOVExplorerEngineImpl again;
  again.loadSetting();
  EXPECT_EQ(again.getWindowSize(), (JOVWindowSize{500, 600}));
  EXPECT_EQ(again.getPreviousJGResult(), (JOVPreviousJGResult{3, 1}));
  EXPECT_EQ(again.getFileListDestination(), "/tmp/lists");
  EXPECT_EQ(again.getColumnsSetting(), columns);
}

TEST_F(SettingsTest, VersionChanges) {
  const QString master = JOVExplorerEngineImpl::masterSettingsPath();
  const QString user = JOVExplorerEngineImpl::userSettingsPath();
  // A master file of another version, read-only as it was left: rewritten with the defaults.
  WriteFile(master, "Version=1.0.0.0\nLogLevel=7\nFTPTimeOut=20\nOldKey=1\n");
  chmod(master.toLocal8Bit().constData(), 0444);
  struct Case {
    const char* name;
    std::string userFile;
    bool notice;
  };
  const std::string kept =
      "EnableMD5=1\nWhenFileSameName=2\nWindowHeight=500\nFileListViewColumnsOrder=1, 0\nPreviousJGFinished=4\n"
      "LogExportDestination=/x\nAutoReportDestination=/y\nLogLevel=7\nCustom=1\nRestrictDiscSpanning=1\n"
      "[FTP]\n1\\RegistrationName=site\n1\\HostName=h\n1\\Password=plain\n1\\PortNumber=2121\n1\\PASVMode=false\n"
      "size=1\n";
  const Case cases[] = {{"from 4.1", "Version=4.1.3.0\n" + kept, true},
                        {"from 4.2", "Version=4.2.0.0\n" + kept, false},
                        {"without a version", kept, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(user, c.userFile);
    JOVExplorerEngineImpl engine;
    engine.loadSetting();
    EXPECT_EQ(Value(master, "LogLevel"), "1");
    EXPECT_EQ(Value(master, "OldKey"), "");
    EXPECT_EQ(Value(user, "Version"), JOVUtil::getVersion().toStdString());
    // The tuning values are the master's; the layout, counts and destinations return to defaults.
    EXPECT_EQ(engine.getMasterSetting().LogLevel, 1u);
    EXPECT_EQ(engine.getWindowSize(), JOVExplorerEngineImpl::getDefaultWindowSize());
    EXPECT_EQ(engine.getColumnsSetting(), JOVExplorerEngineImpl::getDefaultColumnsSetting());
    EXPECT_EQ(engine.getPreviousJGResult(), JOVPreviousJGResult{});
    EXPECT_EQ(engine.getLogExportDestination(), Home());
    EXPECT_EQ(engine.getUserSetting().AutoReportDestination, QString::fromStdString(Windows(machine_.root() / "home")));
    EXPECT_EQ(Value(user, "Custom"), "");
    // The user's choices and the FTP hosts stay.
    const auto setting = engine.getUserSetting();
    EXPECT_TRUE(setting.EnableMD5);
    EXPECT_EQ(setting.WhenFileSameName, 2);
    EXPECT_TRUE(setting.RestrictDiscSpanning);
    ASSERT_EQ(setting.ftpHosts.size(), 1);
    EXPECT_EQ(setting.ftpHosts[0].password, "plain");
    EXPECT_EQ(setting.ftpHosts[0].portNumber, 2121);
    EXPECT_EQ(setting.ftpHosts[0].pasvMode, 0);
    EXPECT_EQ(engine.isRestrictDiscSpanningNotice(), c.notice);
  }
}

TEST_F(SettingsTest, FtpTimeOutIsKeptWithinItsBounds) {
  engine_.loadSetting();
  const QString user = JOVExplorerEngineImpl::userSettingsPath();
  for (const auto& [stored, read] : {std::pair{"0", 1u}, {"5000", 1800u}, {"1800", 1800u}, {"1", 1u}, {"77", 77u}}) {
    QSettings(user, QSettings::IniFormat).setValue("FTPTimeOut", stored);
    JOVExplorerEngineImpl engine;
    engine.loadSetting();
    EXPECT_EQ(engine.getMasterSetting().FTPTimeOut, read) << stored;
  }
}

TEST_F(SettingsTest, ChangeLinesOfASave) {
  engine_.loadSetting();
  JOVExplorerUserSetting setting = engine_.getUserSetting();
  setting.EnableMD5 = true;
  setting.WhenFileSameName = 1;
  setting.WhenFailTransferFiles = 0;
  const size_t md5 = LogCount("Settings EnableMD5:ON"), same = LogCount("Settings When a file with the same name exists:Overwirte"),
               fails = LogCount("Settings When it fails:Discontinue");
  engine_.setUserSetting(setting);
  EXPECT_EQ(LogCount("Settings EnableMD5:ON"), md5 + 1);
  EXPECT_EQ(LogCount("Settings When a file with the same name exists:Overwirte"), same + 1);
  EXPECT_EQ(LogCount("Settings When it fails:Discontinue"), fails + 1);
  // Only the report type changed: written, no line.
  const size_t lines = LogCount("Settings ");
  setting.AutoReportFileType = 1;
  engine_.setUserSetting(setting);
  EXPECT_EQ(LogCount("Settings "), lines);
  EXPECT_EQ(Value(JOVExplorerEngineImpl::userSettingsPath(), "AutoReportFileType"), "1");
  // Back to the defaults except what to do when a file fails.
  const size_t defaults = LogCount("Settings are returned to default.");
  JOVExplorerUserSetting back = JOVExplorerEngineImpl::getDefaultUserSetting();
  back.WhenFailTransferFiles = 0;
  engine_.setUserSetting(back);
  EXPECT_EQ(LogCount("Settings are returned to default."), defaults + 1);
  EXPECT_EQ(LogCount("Settings EnableMD5:OFF"), 1u);
  engine_.setCallConfirmationDialog();
  engine_.setCallConfirmationDialog();
  EXPECT_EQ(LogCount("Settings Job Reg Dialog:ON"), 1u);
}

TEST_F(SettingsTest, PasswordsAreSealedForTheUser) {
  engine_.loadSetting();
  FtpHostInfo host;
  host.registrationName = "site";
  host.hostName = "ftp.example";
  host.userName = "me";
  host.password = "s3cret";
  host.portNumber = 21;
  engine_.setFtpHostList({host});
  const QString user = JOVExplorerEngineImpl::userSettingsPath();
  QSettings file(user, QSettings::IniFormat);
  const QString stored = file.value("FTP/1/Password").toString();
  EXPECT_FALSE(stored.contains("s3cret"));
  EXPECT_EQ(file.value("FTP/1/PASVMode").toString(), "true");
  EXPECT_EQ(file.value("FTP/size").toInt(), 1);
  JOVExplorerEngineImpl again;
  again.loadSetting();
  EXPECT_EQ(again.getUserSetting().ftpHosts, QList<FtpHostInfo>{host});
  EXPECT_EQ(JOVExplorerEngineImpl::unprotectPassword("plain text"), "plain text");

  // The user's key cannot be read: nothing can be sealed. The stored password stays, a new host's is
  // not written in the clear, and the save reports it.
  const std::filesystem::path key = machine_.root() / "users" / std::to_string(geteuid()) / "protect.key";
  std::string keyBytes;
  {
    std::ifstream in(key, std::ios::binary);
    keyBytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(keyBytes.size(), 32u);
  std::ofstream(key, std::ios::binary | std::ios::trunc) << "bad";
  FtpHostInfo changed = host;
  changed.password = "n3w";
  FtpHostInfo other = host;
  other.registrationName = "other";
  other.password = "0ther";
  EXPECT_FALSE(engine_.setFtpHostList({changed, other}));
  {
    QSettings kept(user, QSettings::IniFormat);
    EXPECT_EQ(kept.value("FTP/1/Password").toString(), stored);
    EXPECT_EQ(kept.value("FTP/2/RegistrationName").toString(), "other");
    EXPECT_EQ(kept.value("FTP/2/Password").toString(), "");
  }
  std::ofstream(key, std::ios::binary | std::ios::trunc) << keyBytes;
  JOVExplorerEngineImpl restored;
  restored.loadSetting();
  ASSERT_EQ(restored.getUserSetting().ftpHosts.size(), 2);
  EXPECT_EQ(restored.getUserSetting().ftpHosts[0].password, "s3cret");

  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  chmod(machine_.root().c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    _exit(JOVExplorerEngineImpl::unprotectPassword(stored).isEmpty() ? 0 : 11);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
