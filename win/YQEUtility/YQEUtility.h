// The Utility's application object. One executable plays three roles, chosen by its command line:
// the launcher (no arguments) asks the service to show the running Utility or to start a new one;
// the working copy ("CreateUtilityWithLocalSystemUser" "LangID=0x...", started by the service in the
// user's session) shows the main window; a helper instance does one job for the working copy.
//
// The object also holds the services the windows share: the command-line fields, the process mutex
// that marks the running working copy, the language index table, one menu item's text, the keyboard
// filter, and the start of programs as the session's user.
#pragma once

#include <memory>
#include <string>

#include "ui/mfc.h"
#include "win32/token.h"

namespace YQEUtilityIF {

// The working copy's process mutex with its event; destroying the pair closes both handles that are set.
struct JOVProcessMutex {
  HANDLE mutex = nullptr;
  HANDLE event = nullptr;
  JOVProcessMutex();
  ~JOVProcessMutex();
  JOVProcessMutex(const JOVProcessMutex&) = delete;
  JOVProcessMutex& operator=(const JOVProcessMutex&) = delete;
};

// The language shared memory the service makes: 16-bit language at 0, the launcher's process id at 4.
bool openLangIdMem(HANDLE* mapping);
bool getLangIdMem(HANDLE mapping, void** view);

}  // namespace YQEUtilityIF

namespace JOVUserModeDialog {
class ResultSender;
}

// The user interface's language, set by start-up; worker threads that load strings take it.
extern LANGID uiLanguageId;
// The drive of the Utility's executable with its backslash ("C:\").
extern CString programDriveRoot;

class CYQEUtilityApp : public CWinAppEx, public CCommandLineInfo {
 public:
  CYQEUtilityApp();
  ~CYQEUtilityApp() override;

  HANDLE moduleMutex = nullptr;
  std::shared_ptr<YQEUtilityIF::JOVProcessMutex> processMutex;
  DWORD processId = 0;
  bool utilityStarted = false;
  CString productVersion;
  // Filled by the command-line parser.
  bool localSystemStart = false;
  bool languageGiven = false;
  WORD languageId = 0;
  int helperOption = 9;  // none
  CString helperArgument;

  BOOL InitInstance() override;
  int ExitInstance() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void ParseParam(LPCWSTR param, BOOL isSwitch, BOOL isLast) override;

  // The language index of a language identifier (1, English, for every other language), and back.
  static int languageIndexFromLangId(LANGID language);
  static LANGID langIdFromLanguageIndex(int index);
  // The normalised user's UI language.
  LANGID getLangID();
  // The process mutex "Global\JOVUtilityProcessMutexName_<active session>": created owned, open to
  // every account; tried 10 times 200 ms apart while another copy holds it.
  static bool createProcessMutex(HANDLE* mutex);
  static std::u16string processMutexName();
  static CString getMenuString(HMENU menu, UINT id);
  static bool setMenuString(HMENU menu, UINT id, const CString& text);
  // The six texts of the system menu (restore, move, size, minimize, maximize, close) in the user's
  // language, asked of a helper instance in the user's session; the menu keeps its texts when the
  // helper does not answer with exactly six.
  static void applySystemMenuTexts(HMENU menu);

  // Programs in the user's session.
  static bool IsOSVersionLater(DWORD minor);
  static bool LunchAppWithNormalUser(const CString& commandLine, PROCESS_INFORMATION* process, bool hidden);
  static bool LunchAppWithElevation(const std::string& commandLine, STARTUPINFOW* startup, PROCESS_INFORMATION* process);

  // Start-up steps of the working copy, apart for their tests.
  bool chooseLanguage(DWORD* startupProcessId);
  // Ends stray copies of the Utility and of the listener of its folder, but not this process and
  // not the launcher that asked for it.
  void sweepProcesses(DWORD startupProcessId);
  void readProductVersion();
  void applyLanguage();
  // The helper option's job (the helper instance); false ends the program.
  virtual bool runHelperOption();
  // Whether an argument is a helper option (sets helperOption and helperArgument): the name before its
  // first "=" (not at the start) is one of the option names, and no option was stored before.
  virtual bool recogniseHelperOption(const CString& argument);
  // The exit code of a helper option that answers by it (0 for the others).
  int helperExitCode = 0;

  // The helper options' jobs (HelperOptions.cpp), on helperArgument.
  void ShowSaveDialog(JOVUserModeDialog::ResultSender& sender);
  void ShowFileDialogMulti(JOVUserModeDialog::ResultSender& sender);
  void ShowBrowseForFolderDialog(JOVUserModeDialog::ResultSender& sender);
  static int BrowseCallbackProc(HWND hwnd, UINT message, LPARAM lParam, LPARAM data);
  void GetSystemMenuItem(JOVUserModeDialog::ResultSender& sender);
  int activeUserMoveFile();
  void activeUserOperationFile();
  int activeUserSystemInformationLog();
  int activeUserSystemSettingLog();
  // False (nothing sent) for a malformed argument.
  bool activeUserSystemCheck(JOVUserModeDialog::ResultSender& sender);
  // Makes sure the folder that holds `path` exists, making its missing ancestors.
  static bool mkdirIfNotExist(const std::u16string& path);

  afx_msg void OnShowHelp();
  afx_msg void OnUpdate();
  // The About box (the frame's system command: mode 0; the Help menu: mode 1), the system check and
  // the file cache folder dialog (ToolsCommands.cpp).
  static constexpr UINT ID_APP_ABOUT_SYSTEM = 32785;
  static constexpr UINT ID_APP_ABOUT_HELP = 32786;
  static constexpr UINT ID_TOOLS_SYSTEM_CHECK = 32790;
  static constexpr UINT ID_TOOLS_CACHE_DESTINATION = 32791;
  afx_msg void OnAppAbout();
  afx_msg void OnHelpAbout();
  afx_msg void OnSystemCheck();
  afx_msg void OnChangeCacheDestination();

  CString ownDrive, ownFolder, ownName, ownExtension;
  CString languageCode = u"en";
  CString helpFilePath;

 private:
  bool runLauncher();
  DECLARE_MESSAGE_MAP()
};

bool getActiveSession(DWORD* sessionId);

CYQEUtilityApp* theUtility();
