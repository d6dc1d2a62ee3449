// The log export's worker from the wait box: the files of the logs and of the session's user gathered,
// the cabinet checked by cabextract, what cannot be packed named, a link planted in the user's folder
// refused, the cabinet handed to the user's copy for the move, and every temporary folder gone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>

#include "KxUICheckBox.h"
#include "KxUIStatic.h"
#include "LogExportDialog.h"
#include "Util.h"
#include "YQELogView.h"
#include "YQEMessageBoxImpl.h"
#include "YQEProcessingDlg.h"
#include "dialog_driver.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "registry/winreg.h"
#include "test_log.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"
#include "win32/file.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The user's copy of the program, played in the test: it writes the files it is asked for (all but
// those in `refuse`) and moves the cabinet as the user would.
class FakeSession : public LogExportSession {
 public:
  explicit FakeSession(std::function<fs::path(const std::u16string&)> host) : host_(std::move(host)) {}
  bool saveDialog(HWND, const std::u16string& folder, std::vector<std::u16string>& results) override {
    startFolder = folder;
    results = saveAnswers;
    return !saveAnswers.empty();
  }
  bool systemInformation(const std::u16string& path, DWORD& exitCode) override {
    exitCode = write(path, "<system information/>") ? 1 : 0;
    return true;
  }
  bool systemSettings(const std::u16string& update, const std::u16string& power, const std::u16string& usb,
                      const std::u16string& autoPlay, DWORD& exitCode) override {
    exitCode = 0;
    const std::u16string paths[] = {update, power, usb, autoPlay};
    for (int n = 0; n < 4; ++n) {
      if (write(paths[n], "setting " + std::to_string(n) + "\n")) exitCode |= 1u << n;
    }
    return true;
  }
  bool moveFile(const std::u16string& source, const std::u16string& destination, DWORD& exitCode) override {
    moved = source;
    std::error_code error;
    fs::copy_file(host_(source), host_(destination), error);
    exitCode = error ? 1 : 0;
    if (!error) fs::remove(host_(source));
    return true;
  }
  std::set<std::string> refuse;
  std::set<std::string> foreign;  // written, then given to another user
  std::vector<std::u16string> saveAnswers;
  std::u16string startFolder;
  std::u16string moved;

 private:
  bool write(const std::u16string& path, const std::string& text) {
    const fs::path file = host_(path);
    if (refuse.count(file.filename().string())) return false;
    if (fs::is_symlink(file)) return true;  // the planted link stays; the user "wrote" through it
    std::ofstream(file) << text;
    if (foreign.count(file.filename().string()) && chown(file.c_str(), 65534, 65534) != 0) return false;
    return true;
  }
  std::function<fs::path(const std::u16string&)> host_;
};

class LogExport : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = machine_.root();
    jov::SetDriveRoot(u'L', root_);
    for (const char* folder : {"log", "own", "usertmp", "userdata", "out", "other"}) fs::create_directories(root_ / folder);
    // The session whose user wrote the user's files: this process's user.
    std::ofstream(root_ / "session.conf") << "user=" << getuid() << "\n";
    const char* tmp = getenv("TMP");
    savedTmp_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    setenv("TMP", (root_ / "own").c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\utility", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string folder = u"L:\\log";
    RegSetValueExW(key, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   DWORD((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  void TearDown() override {
    if (savedTmp_) setenv("TMP", savedTmp_->c_str(), 1); else unsetenv("TMP");
    jov::SetDriveRoot(u'L', {});
  }
  fs::path host(const std::u16string& windows) const {
    fs::path path;
    jov::DosPathToHost(windows, &path);
    return path;
  }

  jov::testing::TempMachine machine_;
  fs::path root_;
  std::optional<std::string> savedTmp_;
};

TEST_F(LogExport, TheCabinetHoldsEveryFileAndReachesTheChosenPath) {
  std::ofstream(root_ / "log" / "JOVUTILITY_20241203.log") << "[1] [09:00:00:000.000] Utility: 1 line\n";
  std::ofstream(root_ / "log" / "VMT-K12U_0001_20241203_090000.log") << "drive log\n";
  std::ofstream(root_ / "other" / "JOVF_20241203.log") << "divar log\n";
  std::ofstream(root_ / "other" / "locked.log") << "held without sharing\n";
  // A secret of another owner, and a link to it planted where the user's copy writes.
  std::ofstream(root_ / "other" / "secret.txt") << "not for the cabinet\n";
  fs::create_symlink(root_ / "other" / "secret.txt", root_ / "userdata" / "SystemInfo.nfo");

  auto session = std::make_shared<FakeSession>([this](const std::u16string& p) { return host(p); });
  session->refuse = {"Power.reg"};
  const bool asRoot = getuid() == 0;  // only root gives a file away
  if (asRoot) session->foreign = {"AutoPlay.reg"};
  YQEProcessingDlg::log_export_info request;
  request.directoryPath = "L:\\usertmp\\";
  request.zipFileName = "JOVLOGtempFile.cab";
  request.tempCabinetPath = u"L:\\usertmp\\JOVLOGtempFile.cab";
  request.destinationPath = u"L:\\out\\jov_20241203.cab";
  request.userDataFolder = u"L:\\userdata\\";
  request.fileList = {"L:\\log\\JOVUTILITY_20241203.log", "L:\\other\\JOVF_20241203.log", "L:\\other\\absent.log",
                      "L:\\other\\locked.log"};
  YQEProcessingDlg dialog(233, 268, YQEProcessingDlg::ModeLogExport);
  dialog.setExportRequest(request);
  dialog.m_exportSession = session;
  dialog.m_dumpWaitMs = 100;
  dialog.m_openFilesCommand = "true";
  HANDLE holder = CreateFileW(u"L:\\other\\locked.log", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  utillib_test::LogTail log;
  dialog.DoModal();
  CloseHandle(holder);
  ASSERT_TRUE(dialog.m_bResult) << log.text();

  const fs::path cabinet = root_ / "out" / "jov_20241203.cab";
  const auto test = jov::testing::RunProgram("/usr/bin/cabextract", {"-t", cabinet.string()});
  ASSERT_EQ(test.status, 0) << test.out << test.err;
  const fs::path out = root_ / "extracted";
  ASSERT_EQ(jov::testing::RunProgram("/usr/bin/cabextract", {"-q", "-d", out.string(), cabinet.string()}).status, 0);
  EXPECT_EQ(contents(out / "JOVUTILITY_20241203.log"), contents(root_ / "log" / "JOVUTILITY_20241203.log"));
  EXPECT_EQ(contents(out / "JOVF_20241203.log"), "divar log\n");
  EXPECT_EQ(contents(out / "VMT-K12U_0001_20241203_090000.log"), "drive log\n");
  EXPECT_EQ(contents(out / "WindowsUpdate.reg"), "setting 0\n");
  EXPECT_EQ(contents(out / "UsbSelectiveSuspend.txt"), "setting 2\n");
  if (asRoot) {
    EXPECT_FALSE(fs::exists(out / "AutoPlay.reg"));  // not the session user's own
  } else {
    EXPECT_EQ(contents(out / "AutoPlay.reg"), "setting 3\n");
  }
  EXPECT_FALSE(fs::exists(out / "Power.reg"));
  EXPECT_FALSE(fs::exists(out / "SystemInfo.nfo"));  // the link was not followed
  EXPECT_FALSE(fs::exists(out / "locked.log"));
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_EQ(contents(entry.path()).find("not for the cabinet"), std::string::npos) << entry.path();
  }

  const std::string text = log.text();
  EXPECT_NE(text.find("Logs export completed."), std::string::npos) << text;
  EXPECT_NE(text.find("outputSystemSettingLog error:Power.reg"), std::string::npos);
  EXPECT_NE(text.find("is not a plain file: left out"), std::string::npos);
  if (asRoot) EXPECT_NE(text.find("AutoPlay.reg is not the session user's own: left out"), std::string::npos) << text;
  EXPECT_NE(text.find("Logs export failed. unable to get absent.log,locked.log,MiniDump_U_Utility.dmp,MiniDump_U_Divar.dmp"),
            std::string::npos)
      << text;
  // What the cabinet lacks is told in the operation log, after its completion.
  const std::regex operation(R"(\[[1-7]\] \[[^\]]*\] (.*))");
  std::vector<std::string> lines;
  for (std::sregex_iterator it(text.begin(), text.end(), operation), end; it != end; ++it) lines.push_back((*it)[1]);
  const auto completed = std::find(lines.begin(), lines.end(), "Logs export completed.");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "outputSystemSettingLog error:Power.reg"), lines.end()) << text;
  EXPECT_NE(std::find_if(completed, lines.end(),
                         [](const std::string& line) { return line.rfind("Logs export failed. unable to get absent.log", 0) == 0; }),
            lines.end())
      << text;
  // The cabinet came to the user in a folder of the user's temporary folder; nothing is left behind.
  EXPECT_EQ(session->moved.rfind(u"L:\\usertmp\\JOV", 0), 0u);
  EXPECT_TRUE(fs::is_empty(root_ / "usertmp"));
  EXPECT_TRUE(fs::is_empty(root_ / "own"));
  EXPECT_EQ(contents(root_ / "other" / "secret.txt"), "not for the cabinet\n");
}

TEST_F(LogExport, AFailedMoveFailsTheExportAndLeavesNothing) {
  auto session = std::make_shared<FakeSession>([this](const std::u16string& p) { return host(p); });
  YQEProcessingDlg::log_export_info request;
  request.directoryPath = "L:\\usertmp\\";
  request.zipFileName = "JOVLOGtempFile.cab";
  request.destinationPath = u"L:\\no such folder\\x.cab";
  request.userDataFolder = u"L:\\userdata\\";
  YQEProcessingDlg dialog(233, 268, YQEProcessingDlg::ModeLogExport);
  dialog.setExportRequest(request);
  dialog.m_exportSession = session;
  dialog.m_dumpWaitMs = 100;
  dialog.m_openFilesCommand = "true";
  utillib_test::LogTail log;
  dialog.DoModal();
  EXPECT_FALSE(dialog.m_bResult);
  EXPECT_TRUE(log.contains("Logs export failed.")) << log.text();
  EXPECT_TRUE(fs::is_empty(root_ / "usertmp"));
  EXPECT_TRUE(fs::is_empty(root_ / "own"));
}

// The page's Export button: the question, the user's save dialog (played by the session), the files of
// every log folder, the wait box's export and the closing message.
class LogExportButton : public LogExport {
 protected:
  void SetUp() override {
    LogExport::SetUp();
    (void)utility_test::kOffscreen;
    savedC_ = jov::DriveRoot(u'C');
    jov::SetDriveRoot(u'C', root_ / "c");  // the machine's program data
    session_ = std::make_shared<FakeSession>([this](const std::u16string& p) { return host(p); });
    ASSERT_TRUE(host_.CreateEx(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 1200, 800, nullptr, nullptr));
    ASSERT_TRUE(page_.Create(YQELogView::IDD, &host_));
    page_.m_exportSession = session_;
  }
  void TearDown() override {
    page_.DestroyWindow();
    host_.DestroyWindow();
    jov::SetDriveRoot(u'C', savedC_);
    LogExport::TearDown();
  }
  // Presses Export, answers the question with Yes and gives the closing message's text (empty: none).
  std::string exportByButton(bool expectMessage) {
    utility_test::DialogDriver driver;
    std::string message;
    driver.when("the question", [](HWND d) { return GetDlgItem(d, LogExportDialog::kDriveLog) != nullptr; },
                [](HWND d) { utility_test::Click(d, LogExportDialog::kYes); });
    if (expectMessage) {
      driver.when("the closing message", [](HWND d) { return GetDlgItem(d, YQEMessageBoxImpl::kIcon) != nullptr; },
                  [&](HWND d) {
                    message = utility_test::Text8(d, YQEMessageBoxImpl::kMessage);
                    utility_test::Click(d, YQEMessageBoxImpl::kOkButton);
                  },
                  std::chrono::seconds(120));
    }
    page_.SendMessage(WM_COMMAND, MAKEWPARAM(YQELogView::kExport, BN_CLICKED), 0);
    return message;
  }

  CWnd host_;
  YQELogView page_;
  std::shared_ptr<FakeSession> session_;
  fs::path savedC_;
};

TEST_F(LogExportButton, EveryLogFolderGoesIntoTheChosenCabinet) {
  std::ofstream(root_ / "log" / "JOVUTILITY_20241203.log") << "utility log\n";
  std::ofstream(root_ / "log" / "VMT-K12U_0001_20241203_090000.log") << "drive log of the Utility's folder\n";
  // The Divar's log folder, as the Divar names it.
  const fs::path common = host(u"C:\\ProgramData\\Zarv Corporation\\Velarion Software\\Log");
  fs::create_directories(common);
  std::ofstream(common / "JOVF_20241203.log") << "divar log\n";
  std::ofstream(common / "VMT-K12U_0001_20241203_090000.log") << "the unit's own log\n";
  std::ofstream(common / "other.txt") << "not a log\n";
  // The user's temporary folder comes without its final backslash.
  session_->saveAnswers = {u"L:\\out\\chosen.cab", u"L:\\usertmp*L:\\userdata\\"};
  utillib_test::LogTail log;
  EXPECT_EQ(exportByButton(true), "Export completed.") << log.text();
  EXPECT_EQ(session_->startFolder.back(), u'\\');

  const fs::path cabinet = root_ / "out" / "chosen.cab";
  const auto test = jov::testing::RunProgram("/usr/bin/cabextract", {"-t", cabinet.string()});
  ASSERT_EQ(test.status, 0) << test.out << test.err;
  const fs::path out = root_ / "extracted";
  ASSERT_EQ(jov::testing::RunProgram("/usr/bin/cabextract", {"-q", "-d", out.string(), cabinet.string()}).status, 0);
  EXPECT_EQ(contents(out / "JOVUTILITY_20241203.log"), "utility log\n");
  EXPECT_EQ(contents(out / "JOVF_20241203.log"), "divar log\n");
  // Two files of one name: the later one numbered.
  EXPECT_EQ(contents(out / "VMT-K12U_0001_20241203_090000.log"), "the unit's own log\n");
  EXPECT_EQ(contents(out / "VMT-K12U_0001_20241203_090000(2).log"), "drive log of the Utility's folder\n");
  EXPECT_FALSE(fs::exists(out / "other.txt"));
  EXPECT_EQ(contents(out / "SystemInfo.nfo"), "<system information/>");

  const std::string text = log.text();
  EXPECT_NE(text.find("temporary path is [L:\\usertmp\\JOVLOGtempFile.cab]"), std::string::npos) << text;
  EXPECT_NE(text.find("log export path is [L:\\out\\chosen.cab]"), std::string::npos) << text;
  EXPECT_NE(text.find("packed as VMT-K12U_0001_20241203_090000(2).log"), std::string::npos) << text;
  // The folder of the chosen path is the next export's starting place.
  EXPECT_EQ(Util::getLogExportDestination().str(), u"L:\\out\\");
}

TEST_F(LogExportButton, ACancelledSaveEndsSilentlyAndAMissingFolderRecordFails) {
  session_->saveAnswers.clear();
  EXPECT_EQ(exportByButton(false), "");
  EXPECT_TRUE(session_->moved.empty());

  session_->saveAnswers = {u"L:\\out\\chosen.cab"};
  EXPECT_EQ(exportByButton(true), "Export incompleted.\nExport is discontinued due to an error.");
  EXPECT_FALSE(fs::exists(root_ / "out" / "chosen.cab"));
}


// The question before the export, with and without a drive that hands out its log.
TEST(LogExportQuestion, TheDriveLogBoxFollowsTheDrives) {
  (void)utility_test::kOffscreen;
  struct Seen {
    std::u16string title, message, note, yes, no;
    bool enabled = false, checked = false, noFocused = false;
    COLORREF noteColour = 0;
    int width = 0, height = 0;
  };
  auto read = [](HWND d, Seen& seen) {
    using utility_test::Text;
    seen.title = jov::Utf8ToUtf16(utility_test::Caption(d));  // the caption the skin draws
    seen.message = Text(d, LogExportDialog::kMessage);
    seen.note = Text(d, LogExportDialog::kNote);
    seen.yes = Text(d, LogExportDialog::kYes);
    seen.no = Text(d, LogExportDialog::kNo);
    seen.enabled = utility_test::Enabled(d, LogExportDialog::kDriveLog);
    auto* box = dynamic_cast<CKxUICheckBox*>(CWnd::FromHandlePermanent(GetDlgItem(d, LogExportDialog::kDriveLog)));
    seen.checked = box && box->GetCheck();
    auto* note = dynamic_cast<CKxUITextStatic*>(CWnd::FromHandlePermanent(GetDlgItem(d, LogExportDialog::kNote)));
    seen.noteColour = note ? note->GetTextColor() : 0;
    seen.noFocused = GetFocus() == GetDlgItem(d, LogExportDialog::kNo);
    CRect window;
    GetWindowRect(d, &window);
    seen.width = window.Width();
    seen.height = window.Height();
  };
  auto isQuestion = [](HWND d) { return GetDlgItem(d, LogExportDialog::kYes) != nullptr; };
  {
    utility_test::DialogDriver driver;
    Seen seen;
    driver.when("the question", isQuestion, [&](HWND d) {
      read(d, seen);
      utility_test::Click(d, LogExportDialog::kYes);
    });
    LogExportDialog dialog;
    dialog.m_bDriveLogAvailable = true;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(dialog.includeDriveLog());
    EXPECT_EQ(seen.title, u"Log");
    EXPECT_EQ(seen.message, u"Are you sure you want to export logs?");
    EXPECT_EQ(seen.note, u"Eject cartridge from drive.\nUnable to get the log from drive a cartridge is injected.");
    EXPECT_EQ(seen.yes, u"Yes");
    EXPECT_EQ(seen.no, u"No");
    EXPECT_TRUE(seen.enabled);
    EXPECT_TRUE(seen.checked);
    EXPECT_TRUE(seen.noFocused);
    EXPECT_NE(seen.noteColour, LogExportDialog::kGreyNote);
    EXPECT_EQ(seen.width, 606);
    EXPECT_EQ(seen.height, 268);
  }
  {
    utility_test::DialogDriver driver;
    Seen seen;
    driver.when("the question", isQuestion, [&](HWND d) {
      read(d, seen);
      utility_test::Click(d, LogExportDialog::kYes);
    });
    LogExportDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_FALSE(dialog.includeDriveLog());
    EXPECT_FALSE(seen.enabled);
    EXPECT_FALSE(seen.checked);
    EXPECT_EQ(seen.noteColour, LogExportDialog::kGreyNote);
  }
  for (bool byCloseBox : {false, true}) {
    utility_test::DialogDriver driver;
    driver.when("the question", isQuestion, [&](HWND d) {
      if (byCloseBox) utility_test::CloseFromTitleBar(d); else utility_test::Click(d, LogExportDialog::kNo);
    });
    LogExportDialog dialog;
    dialog.m_bDriveLogAvailable = true;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  }
}

}  // namespace
