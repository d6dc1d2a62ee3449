// The log page's export button and its search for log files.
#include "DriveManager.h"
#include "LogExportDialog.h"
#include "UserModeLogExportSession.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQELogView.h"
#include "YQEProcessingDlg.h"
#include "YQEUtility.h"
#include "base/text.h"
#include "ui/dialogs.h"
#include "win32/file.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQELogViewExport.cpp";
constexpr const WCHAR* kFunction = u"YQELogView::OnBnClickedButtonLogExport";
constexpr UINT kCaption = 233, kExporting = 268, kCompleted = 330, kIncompleted = 331;
constexpr const char kCabinetName[] = "JOVLOGtempFile.cab";

// Whether any connected drive can hand out its own log.
bool anyDriveLog() {
  DriveManager* drives = DriveManager::getInstance();
  if (!drives) return false;
  for (const DriveInfo& drive : drives->getDriveInfoList()) {
    YqeUtilityLib::YQEUtility utility(std::u16string(1, drive.driveLetter) + u":", nullptr);
    bool supported = false;
    if (utility.isDriveLogVersion(supported, true) == 0 && supported) return true;
  }
  return false;
}

// The operating system's setup log, by the system's version.
std::u16string setupLogPath() {
  WCHAR root[MAX_PATH + 1] = {};
  std::u16string folder = u"C:\\Windows";
  const DWORD length = GetEnvironmentVariableW(u"SystemRoot", root, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    UTILITY_DEBUG(kFunction, u"GetEnvironmentVariable(SystemRoot) error GetLastError=%d", int(GetLastError()));
  } else {
    folder = root;
  }
  if (CYQEUtilityApp::IsOSVersionLater(2)) return folder + u"\\Inf\\setupapi.setup.log";
  if (CYQEUtilityApp::IsOSVersionLater(0)) return folder + u"\\inf\\setupapi.app.log";
  return folder + u"\\setupapi.log";
}

// Every log file the export packs, in its order.
std::list<std::string> collectLogFiles() {
  std::list<std::string> files;
  for (const YqeUtilityLib::YQEUtility::LogTypeInfo& source : YQELogView::logSources()) {
    YQELogView::enumLogFiles(files, source.folder, source.pattern);
  }
  CString driverFolder;
  Util::getLogSetting(u"jovudfsr", driverFolder);
  YQELogView::enumLogFiles(files, driverFolder.str(), u"ERROR_LCF");

  WCHAR common[MAX_PATH] = {};
  if (SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, FALSE)) {
    // The Divar's log folder, spelt as the Divar makes it: this file system tells the cases apart.
    const std::u16string folder = std::u16string(common) + u"\\Zarv Corporation\\Velarion Software\\Log\\";
    YQELogView::enumLogFiles(files, folder, u"JOVF_*.log");
    YQELogView::enumLogFiles(files, folder, u"V?T-K*_*.log");
  } else {
    UTILITY_DEBUG(kFunction, u"SHGetSpecialFolderPathW(CSIDL_COMMON_APPDATA) error GetLastError=%d", int(GetLastError()));
  }

  const std::u16string setupLog = setupLogPath();
  if (GetFileAttributesW(setupLog.c_str()) != INVALID_FILE_ATTRIBUTES) {
    files.push_back(jov::Utf16ToUtf8(setupLog));
  } else {
    UTILITY_INFO(kFunction, u"Log file not found. [%hs]", jov::Utf16ToUtf8(setupLog).c_str());
  }
  return files;
}

}  // namespace

void YQELogView::enumLogFiles(std::list<std::string>& files, const std::u16string& folder,
                              const std::u16string& pattern) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + pattern).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    files.push_back(jov::Utf16ToUtf8(folder + found.cFileName));
    UTILITY_INFO(u"YQELogView::enumLogFiles", u">>>> %hs", files.back().c_str());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

void YQELogView::OnBnClickedButtonLogExport() {
  LogExportDialog question(this);
  question.m_bDriveLogAvailable = anyDriveLog();
  if (question.DoModal() != IDOK) return;

  if (!m_exportSession) m_exportSession = std::make_shared<UserModeLogExportSession>();
  CWnd* owner = AfxGetMainWnd() ? AfxGetMainWnd() : GetParent();
  std::vector<std::u16string> answers;
  if (!m_exportSession->saveDialog(owner ? owner->GetSafeHwnd() : GetSafeHwnd(),
                                   Util::getLogExportDestination().str(), answers) ||
      answers.empty() || answers[0].empty()) {
    return;  // cancelled
  }
  const std::u16string chosen = answers[0];
  const size_t lastSeparator = chosen.find_last_of(u"\\/");
  Util::setLogExportDestination(lastSeparator == std::u16string::npos ? std::u16string() : chosen.substr(0, lastSeparator));

  if (answers.size() < 2 || answers[1].empty()) {
    UtilityMessage::show(this, kIncompleted, kCaption, MB_ICONSTOP);
    return;
  }
  const std::u16string& folders = answers[1];
  const size_t star = folders.find(u'*');
  std::u16string tempFolder = folders.substr(0, star);
  std::u16string userDataFolder;
  if (star != std::u16string::npos) userDataFolder = folders.substr(star + 1, folders.find(u'*', star + 1) - star - 1);
  if (tempFolder.empty() || tempFolder.back() != u'\\') tempFolder += u'\\';

  YQEProcessingDlg::log_export_info request;
  request.directoryPath = jov::Utf16ToUtf8(tempFolder);
  request.zipFileName = kCabinetName;
  request.tempCabinetPath = tempFolder + jov::Utf8ToUtf16(kCabinetName);
  request.destinationPath = chosen;
  request.includeDriveLog = question.includeDriveLog();
  request.driveLogFlag = true;
  request.userDataFolder = userDataFolder;
  UTILITY_INFO(kFunction, u"log export path is [%s]", chosen.c_str());
  UTILITY_INFO(kFunction, u"temporary path is [%s]", request.tempCabinetPath.c_str());
  request.fileList = collectLogFiles();

  YQEProcessingDlg processing(kCaption, kExporting, YQEProcessingDlg::ModeLogExport, this);
  processing.setExportRequest(request);
  processing.m_exportSession = m_exportSession;
  processing.DoModal();
  if (processing.m_bResult) {
    UtilityMessage::show(this, kCompleted, kCaption, MB_ICONINFORMATION);
  } else {
    UtilityMessage::show(this, kIncompleted, kCaption, MB_ICONSTOP);
  }
}
