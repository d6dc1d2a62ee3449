// The log export's worker thread. Everything the cabinet holds is gathered into the request's file
// list; the cabinet is built in a new folder of this process's own temporary folder (nobody else can
// have placed anything there), files the session's user wrote are taken only when they are plain files
// (a link is refused) that user owns, and copied there first, and the finished cabinet is handed over
// in a new folder of the user's temporary folder, from which the user's copy of the program moves it
// to the chosen path. Every folder of the export is removed at its end, whatever the outcome.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "DriveManager.h"
#include "UtilityLog.h"
#include "Util.h"
#include "YQECompresser.h"
#include "YQELogView.h"
#include "YQEProcessingDlg.h"
#include "YQEUtility.h"
#include "UserModeLogExportSession.h"
#include "YQEUtilityLib.h"
#include "minidump_names.h"
#include "base/dos_path.h"
#include "base/format.h"
#include "base/text.h"
#include "ui/resources.h"
#include "win32/file.h"
#include "win32/sessions.h"
#include "win32/synch.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQEProcessingDlgLogExport.cpp";
constexpr const WCHAR* kFunction = u"YQEProcessingDlg::logExport";

std::string narrow(const std::u16string& text) { return jov::Utf16ToUtf8(text); }

// A new folder below `parent` (which ends with a backslash): "<prefix><number>\"; empty when none can
// be made. A name that exists, as a folder, a file or a link, is never used.
std::u16string newFolder(const std::u16string& parent, const std::u16string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    WCHAR name[MAX_PATH] = {};
    if (GetTempFileNameW(parent.c_str(), prefix.c_str(), UINT(1 + (GetTickCount64() + attempt) % 0xFFFE), name) == 0) return {};
    std::u16string folder = name;
    folder.resize(folder.size() - 4);  // ".tmp"
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder + u"\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return {};
    Sleep(1);
  }
  return {};
}

// Removes a folder of the export with the files in it.
void removeFolder(const std::u16string& folder) {
  if (folder.empty()) return;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + u"*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// Whether the opened file (its information from the handle) is a plain file of the active session's
// user: the file the path names now, not followed if a link, must be the opened one (same index) and
// belong to that user.
bool ownedBySessionUser(const std::u16string& path, const BY_HANDLE_FILE_INFORMATION& info) {
  const std::optional<jov::win32::LogonSession> session = jov::win32::ActiveSession();
  std::filesystem::path host;
  struct stat status {};
  if (!session || jov::DosPathToHost(path, &host) != jov::DosPathResult::Ok || lstat(host.c_str(), &status) != 0) return false;
  const uint64_t index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return S_ISREG(status.st_mode) && uint64_t(status.st_ino) == index && status.st_uid == session->uid;
}

// Copies a file the session's user wrote into `ownFolder`, reading it as it is: a link is refused, not
// followed. The copy's path, or empty.
std::u16string takeUserFile(const std::u16string& path, const std::u16string& ownFolder) {
  HANDLE source = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (source == INVALID_HANDLE_VALUE) {
    UTILITY_INFO(kFunction, u"user file %ls open error GetLastError=%d", path.c_str(), int(GetLastError()));
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(source, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    UTILITY_INFO(kFunction, u"user file %ls is not a plain file: left out", path.c_str());
    CloseHandle(source);
    return {};
  }
  if (!ownedBySessionUser(path, info)) {
    UTILITY_INFO(kFunction, u"user file %ls is not the session user's own: left out", path.c_str());
    CloseHandle(source);
    return {};
  }
  const std::u16string name = path.substr(path.find_last_of(u"\\/") + 1);
  const std::u16string copy = ownFolder + name;
  HANDLE target = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = target != INVALID_HANDLE_VALUE;
  std::vector<char> chunk(1 << 16);
  while (ok) {
    DWORD got = 0, put = 0;
    ok = ReadFile(source, chunk.data(), DWORD(chunk.size()), &got, nullptr) != FALSE;
    if (!ok || got == 0) break;
    ok = WriteFile(target, chunk.data(), got, &put, nullptr) && put == got;
  }
  CloseHandle(source);
  if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
  if (!ok) {
    UTILITY_INFO(kFunction, u"user file %ls copy error GetLastError=%d", path.c_str(), int(GetLastError()));
    DeleteFileW(copy.c_str());
    return {};
  }
  return copy;
}

}  // namespace

void YQEProcessingDlg::logExport() {
  SetThreadUILanguage(uiLanguageId);
  const HWND window = GetSafeHwnd();
  const std::shared_ptr<log_export_info> request = m_pExportRequest;
  if (!request) {
    ::PostMessageW(window, WM_PROCESSING_EXPORT_END, 0, 0);
    return;
  }
  UTILITY_INFO(kFunction, u"DirectoryPath=%hs ZipFileName=%hs", request->directoryPath.c_str(),
               request->zipFileName.c_str());
  CString base;
  base.LoadString(m_messageId);
  auto showStep = [&](const std::u16string& step) { m_message.SetWindowText(base + CString(step)); };
  auto endStep = [&] { m_message.SetWindowText(base); };
  std::list<std::string>& files = request->fileList;
  if (!m_exportSession) m_exportSession = std::make_shared<UserModeLogExportSession>();

  CString logFolderText;
  Util::getLogSetting(u"utility", logFolderText);
  const std::u16string logFolder = logFolderText.str();

  YqeUtilityLib::YQEUtility::checkUsb();
  YqeUtilityLib::YQEUtility::diskpartLogOutput(false);

  if (request->includeDriveLog) {
    YqeUtilityLib::YQEUtility::driveLogDelete(logFolder);
    for (const DriveInfo& drive : DriveManager::getInstance()->getDriveInfoList()) {
      const WCHAR letter = drive.driveLetter;
      YqeUtilityLib::YQEUtility utility(std::u16string(1, letter) + u":", nullptr);
      std::u16string driveLogFile;
      if (const uint32_t result = utility.makeDriveLogFileName(logFolder, 0, driveLogFile); result != 0) {
        UTILITY_OPERATION_WARNING(u"drive(%c:) makeDriveLogFileName error result=0x%X", letter, result);
        continue;
      }
      showStep(jov::Format(u"\n \n    Drive log (%hs)", drive.getSerialNumber().c_str()));
      if (const uint32_t result = utility.outputDriveLog(driveLogFile, request->driveLogFlag); result != 0) {
        UTILITY_OPERATION_WARNING(u"drive(%c:) outputDriveLog error result=0x%X", letter, result);
      }
      endStep();
    }
  }

  // The service writes the dumps of the running programs on request, under its names for them.
  for (const char* program : {MinidumpNames::kUtility, MinidumpNames::kDivar}) {
    files.push_back(narrow(logFolder) + MinidumpNames::dumpFileName(true, program));
  }
  const WCHAR* const requestName = u"Global\\YqeGetMinidumpFromUtilityEvent";
  const WCHAR* const endName = u"Global\\YqeGetMinidumpFromUtilityEndEvent";
  HANDLE dumpRequest = OpenEventW(EVENT_MODIFY_STATE, FALSE, requestName);
  if (!dumpRequest) UTILITY_INFO(kFunction, u"--- OpenEventW(%ls)  error[%d]---", requestName, int(GetLastError()));
  HANDLE dumpEnd = OpenEventW(EVENT_ALL_ACCESS, FALSE, endName);
  if (!dumpEnd) UTILITY_INFO(kFunction, u"--- OpenEventW(%ls)  error[%d]---", endName, int(GetLastError()));
  if (dumpRequest && dumpEnd) {
    showStep(u"\n \n    MiniDump");
    ResetEvent(dumpEnd);
    if (!SetEvent(dumpRequest)) {
      UTILITY_INFO(kFunction, u"--- SetEvent(%ls)  error[%d]---", requestName, int(GetLastError()));
    } else if (const DWORD wait = WaitForSingleObject(dumpEnd, m_dumpWaitMs); wait != WAIT_OBJECT_0) {
      UTILITY_INFO(kFunction, u"--- WaitForSingleObject(%ls) %hs error[%d]---", endName,
                   wait == WAIT_TIMEOUT ? "TIMEOUT" : "ABANDONED", int(GetLastError()));
    }
    endStep();
  }
  if (dumpRequest) CloseHandle(dumpRequest);
  if (dumpEnd) CloseHandle(dumpEnd);

  // The process's own folder: the cabinet, and the copies of the files the session's user wrote.
  char tempPath[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tempPath);
  const std::u16string ownFolder = newFolder(jov::Utf8ToUtf16(tempPath), u"JOV");
  if (ownFolder.empty()) UTILITY_INFO(kFunction, u"temporary folder error GetLastError=%d", int(GetLastError()));
  auto addUserFile = [&](const std::u16string& path) {
    if (ownFolder.empty()) return;
    if (const std::u16string copy = takeUserFile(path, ownFolder); !copy.empty()) files.push_back(narrow(copy));
  };

  showStep(u"\n \n    System Information");
  DWORD exitCode = 0;
  if (m_exportSession && m_exportSession->systemInformation(request->userDataFolder + u"SystemInfo.nfo", exitCode) &&
      exitCode != 0) {
    addUserFile(request->userDataFolder + u"SystemInfo.nfo");
  } else {
    UTILITY_OPERATION_WARNING(u"outputSystemInformationLog error");
  }
  endStep();

  showStep(u"\n \n    System Event");
  if (YqeUtilityLib::YQEUtility::outputSystemEventLog(logFolder + u"WindowsEvents.evtx")) {
    files.push_back(narrow(logFolder + u"WindowsEvents.evtx"));
  } else {
    UTILITY_OPERATION_WARNING(u"outputSystemEventLog error");
  }
  endStep();

  showStep(u"\n \n    System Settings");
  const std::u16string settings[] = {u"WindowsUpdate.reg", u"Power.reg", u"UsbSelectiveSuspend.txt", u"AutoPlay.reg"};
  DWORD written = 0;
  if (!m_exportSession ||
      !m_exportSession->systemSettings(request->userDataFolder + settings[0], request->userDataFolder + settings[1],
                                       request->userDataFolder + settings[2], request->userDataFolder + settings[3],
                                       written)) {
    written = 0;
  }
  for (int n = 0; n < 4; ++n) {
    if (written & (1u << n)) {
      addUserFile(request->userDataFolder + settings[n]);
    } else {
      UTILITY_OPERATION_WARNING(u"outputSystemSettingLog error:%ls", settings[n].c_str());
    }
  }
  endStep();

  YQELogView::enumLogFiles(files, logFolder, u"V?T-K*_*.log");

  std::vector<std::string> failed, copied;
  bool success = !ownFolder.empty() &&
                 YQECompresser::doCompressedMSZip(narrow(ownFolder), request->zipFileName,
                                                  std::vector<std::string>(files.begin(), files.end()), failed, copied);
  if (!failed.empty() || !copied.empty()) getopenfiles();

  // The cabinet goes to the user in a new folder of the user's own temporary folder.
  std::u16string handOver;
  if (success) {
    handOver = newFolder(jov::Utf8ToUtf16(request->directoryPath), u"JOV");
    const std::u16string cabinet = ownFolder + jov::Utf8ToUtf16(request->zipFileName);
    const std::u16string given = handOver + jov::Utf8ToUtf16(request->zipFileName);
    exitCode = 1;
    success = !handOver.empty() && CopyFileW(cabinet.c_str(), given.c_str(), TRUE) && m_exportSession &&
              m_exportSession->moveFile(given, request->destinationPath, exitCode) && exitCode == 0;
    if (!success) {
      UTILITY_INFO(kFunction, u"LunchAppWithNormalUser Option MoveFile error exit=%d", int(exitCode));
    }
  }
  removeFolder(handOver);
  removeFolder(ownFolder);

  if (!success) {
    UTILITY_OPERATION_ERROR(u"Logs export failed.");
  } else {
    UTILITY_OPERATION(u"Logs export completed.");
    if (!failed.empty()) {
      std::string names;
      for (const std::string& name : failed) names += (names.empty() ? "" : ",") + name;
      UTILITY_OPERATION_WARNING(u"Logs export failed. unable to get %hs", names.c_str());
    }
  }
  ::PostMessageW(window, WM_PROCESSING_EXPORT_END, success ? 1 : 0, 0);
}
