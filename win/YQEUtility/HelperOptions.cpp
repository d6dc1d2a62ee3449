// The helper instance: recognising its option on the command line and doing the option's job as the
// logged-on user, answering the working copy by result records, the file-operation pipe or its exit
// code.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "FileOperation.h"
#include "FileOperationCallbackImpl.h"
#include "JOVUserModeDialog.h"
#include "MainFrm.h"
#include "UtilityLog.h"
#include "YQEUtility.h"
#include "YQEUtilityLib.h"
#include "DriveModels.h"
#include "base/text.h"
#include "storage/control_codes.h"
#include "ui/dialogs.h"
#include "win32/file.h"
#include "win32/host_devices.h"
#include "win32/shell.h"
#include "win32/synch.h"

using JOVUserModeDialog::ResultSender;

namespace {

constexpr const WCHAR* kLogSource = u"HelperOptions.cpp";

std::vector<std::u16string> splitFields(const std::u16string& text) {
  std::vector<std::u16string> fields;
  size_t begin = 0;
  for (;;) {
    const size_t star = text.find(u'*', begin);
    fields.push_back(text.substr(begin, star - begin));
    if (star == std::u16string::npos) return fields;
    begin = star + 1;
  }
}

CString loadText(UINT id) {
  CString text;
  text.LoadString(id);
  return text;
}

// The folder dialog's settings, kept for its callback.
struct FolderDialogParam {
  UINT caption = 0;
  std::u16string initialPath;
  bool emptyOnly = false;
  bool initialDriveOnly = false;
  bool noArchiveDrive = false;
};

struct FolderDialogType {
  UINT title;
  bool emptyOnly;
  bool initialDriveOnly;
  bool noArchiveDrive;
  bool newFolderButton;
};
constexpr FolderDialogType kFolderTypes[] = {
    {269, false, false, false, true}, {343, false, true, false, false}, {348, true, true, false, true},
    {349, true, false, true, true},   {350, true, false, true, true},   {351, true, true, false, true},
};

WNDPROC previousFolderDialogProc = nullptr;

// The folder dialog keeps its size and comes to the front whenever it is shown.
LRESULT folderDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SHOWWINDOW && wParam) {
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 387, 366, SWP_NOMOVE);
  }
  return CallWindowProcW(previousFolderDialogProc, hwnd, message, wParam, lParam);
}

// Whether the drive of a path ("X:\...") is a cartridge drive; a drive that cannot be opened is not.
bool onArchiveDrive(const std::u16string& path, bool& known) {
  constexpr const WCHAR* kFunction = u"BrowseCallbackProc";
  known = true;
  if (path.size() < 3 || path.compare(1, 2, u":\\") != 0) return false;
  const std::u16string volume = jov::Format(u"\\\\.\\%lc:", path[0]);
  HANDLE device = CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    UTILITY_DEBUG(kFunction, u"CreateFile(%ls) error GetLastError=%u", volume.c_str(), unsigned(GetLastError()));
    return false;
  }
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  std::vector<uint8_t> answer(132, 0);
  DWORD returned = 0;
  const BOOL asked = DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, answer.data(),
                                     DWORD(answer.size()), &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(device);
  if (!asked) {
    UTILITY_DEBUG(kFunction, u"DeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY) error GetLastError=%u", unsigned(error));
    known = false;
    return false;
  }
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(answer.data());
  const ULONG offset = descriptor->ProductIdOffset;
  if (offset == 0 || offset >= std::min<DWORD>(returned, DWORD(answer.size()))) return false;
  std::string product(reinterpret_cast<const char*>(answer.data() + offset));
  while (!product.empty() && product.back() == ' ') product.pop_back();
  return YqeUtilityLib::isSupportedDriveModel(product);
}

bool folderIsEmpty(const std::u16string& path) {
  std::u16string pattern = path;
  if (pattern.empty() || pattern.back() != u'\\') pattern += u'\\';
  pattern += u'*';
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    const std::u16string name = entry.cFileName;
    if (name != u"." && name != u"..") empty = false;
  } while (empty && FindNextFileW(find, &entry));
  FindClose(find);
  return empty;
}

bool sameNoCase(std::u16string a, std::u16string b) {
  for (auto* s : {&a, &b}) {
    for (auto& c : *s) c = std::towlower(c);
  }
  return a == b;
}

int browseCallback(HWND hwnd, UINT message, LPARAM lParam, LPARAM data) {
  return CYQEUtilityApp::BrowseCallbackProc(hwnd, message, lParam, data);
}

// The writability test: a new file of a name no one uses, removed again. The chosen folder's own files
// are never touched.
bool folderWritable(const std::u16string& folder) {
  constexpr const WCHAR* kFunction = u"Util::FolderAccessCheck";
  std::u16string base = folder;
  if (base.empty() || base.back() != u'\\') base += u'\\';
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::u16string probe =
        base + jov::Format(u"jov_tmp_%u_%u_%d.txt", unsigned(GetCurrentProcessId()), unsigned(std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFF), attempt);
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      UTILITY_DEBUG(kFunction, u"CreateFile success(%s)", probe.c_str());
      CloseHandle(file);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      UTILITY_DEBUG(kFunction, u"CreateFile error (%s) ::GetLastError()=%d", probe.c_str(), int(error));
      return false;
    }
  }
  return false;
}

}  // namespace

bool CYQEUtilityApp::recogniseHelperOption(const CString& argument) {
  if (helperOption != JOVUserModeDialog::OptionNone) return false;
  const std::u16string text = argument.str();
  const size_t equals = text.find(u'=');
  if (equals == std::u16string::npos || equals == 0) return false;
  const int index = JOVUserModeDialog::optionIndex(text.substr(0, equals));
  if (index == JOVUserModeDialog::OptionNone) return false;
  helperOption = index;
  helperArgument = text.substr(equals + 1);
  return true;
}

bool CYQEUtilityApp::mkdirIfNotExist(const std::u16string& path) {
  constexpr const WCHAR* kFunction = u"mkdirIfNotExist";
  const size_t cut = path.find_last_of(u"\\/");
  if (cut == std::u16string::npos) {
    UTILITY_INFO(kFunction, u"%ls has no descriptor", path.c_str());
    return false;
  }
  const std::u16string parent = path.substr(0, cut);
  const DWORD attributes = GetFileAttributesW(parent.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!mkdirIfNotExist(parent)) return false;
    if (!CreateDirectoryW(parent.c_str(), nullptr)) {
      UTILITY_INFO(kFunction, u"CreateDirectoryW(%ls) failed GetLastError=%u", parent.c_str(), unsigned(GetLastError()));
      return false;
    }
    return true;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    UTILITY_INFO(kFunction, u"%ls not directory", parent.c_str());
    return false;
  }
  return true;
}

void CYQEUtilityApp::ShowSaveDialog(ResultSender& sender) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::ShowSaveDialog";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::u16string file = jov::Format(u"jov_%04d%02d%02d.cab", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  file.resize(MAX_PATH, u'\0');
  const std::u16string folder = helperArgument.str();
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = u"cab file(*.cab)\0*.cab\0\0";
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.lpstrDefExt = u"cab";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_CREATEPROMPT | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN | OFN_NONETWORKBUTTON |
              OFN_EXPLORER;
  if (!GetSaveFileNameW(&ofn)) return;
  sender.sendResult(file.c_str(), 0, 0);

  const char16_t* variable = IsOSVersionLater(0) ? u"LOCALAPPDATA" : u"APPDATA";
  std::u16string appData(MAX_PATH, u'\0');
  const DWORD length = GetEnvironmentVariableW(variable, appData.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    UTILITY_INFO(kFunction, u"GetEnvironmentVariable(%s) error GetLastError=%d", variable, int(GetLastError()));
    appData.clear();
  } else {
    appData.resize(length);
    appData += u"\\Zarv Corporation\\Velarion Software\\";
  }
  std::u16string temp(MAX_PATH + 1, u'\0');
  const DWORD tempLength = GetTempPathW(MAX_PATH + 1, temp.data());
  if (tempLength == 0 || tempLength > MAX_PATH) return;
  temp.resize(tempLength);
  sender.sendResult(temp + u"*" + appData, 2, 0);
}

void CYQEUtilityApp::ShowFileDialogMulti(ResultSender& sender) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::ShowFileDialogMulti";
  // The dialog's result for many files (a folder and names); a selection that does not fit fails.
  constexpr DWORD kBufferChars = 62640001;
  std::u16string buffer(kBufferChars, u'\0');
  const std::u16string folder = helperArgument.str();
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = u"All Files\0*.*\0\0";
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = kBufferChars;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
              OFN_NONETWORKBUTTON | OFN_EXPLORER;
  if (!GetOpenFileNameW(&ofn)) return;
  // One path, or the folder followed by the names.
  const std::u16string first = buffer.c_str();
  std::vector<std::u16string> paths;
  size_t at = first.size() + 1;
  if (at >= buffer.size() || buffer[at] == 0) {
    paths.push_back(first);
  } else {
    const std::u16string base = first.empty() || first.back() == u'\\' ? first : first + u'\\';
    while (at < buffer.size() && buffer[at] != 0) {
      const std::u16string name = buffer.c_str() + at;
      paths.push_back(base + name);
      at += name.size() + 1;
    }
  }
  for (std::u16string path : paths) {
    for (size_t twice; (twice = path.find(u"\\\\", 1)) != std::u16string::npos;) path.erase(twice, 1);
    sender.sendResult(path, 0, 0);
    UTILITY_DEBUG(kFunction, u"send [%s]", path.c_str());
  }
}

int CYQEUtilityApp::BrowseCallbackProc(HWND hwnd, UINT message, LPARAM lParam, LPARAM data) {
  const auto* param = reinterpret_cast<const FolderDialogParam*>(data);
  if (message == BFFM_INITIALIZED) {
    SetWindowTextW(hwnd, loadText(param->caption).GetString());
    SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(param->initialPath.c_str()));
    previousFolderDialogProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&folderDialogProc)));
    if (IsWindowVisible(hwnd)) SetWindowPos(hwnd, HWND_TOP, 0, 0, 387, 366, SWP_NOMOVE);
  } else if (message == BFFM_SELCHANGED) {
    WCHAR chosen[MAX_PATH] = {};
    bool ok = SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), chosen) != FALSE;
    const std::u16string path = chosen;
    if (ok && param->initialDriveOnly) {
      ok = sameNoCase(path.substr(0, 3), param->initialPath);
    } else if (ok && param->noArchiveDrive) {
      bool known = true;
      ok = !onArchiveDrive(path, known) && known;
    }
    if (ok && param->emptyOnly) ok = folderIsEmpty(path);
    SendMessageW(hwnd, BFFM_ENABLEOK, 0, ok);
  }
  return 0;
}

void CYQEUtilityApp::ShowBrowseForFolderDialog(ResultSender& sender) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::ShowBrowseForFolderDialog";
  UTILITY_DEBUG(kFunction, u"dialog parameter = [%s]", helperArgument.GetString());
  const std::vector<std::u16string> fields = splitFields(helperArgument.str());
  const std::string typeText = jov::Utf16ToUtf8(fields[0]);
  char* end = nullptr;
  const long type = std::strtol(typeText.c_str(), &end, 10);
  if (fields.size() < 2 || typeText.empty() || *end != 0 || type < 0 || type > 5) {
    UTILITY_INFO(kFunction, u"invalid dialog parameter [%s]; nothing is shown", helperArgument.GetString());
    return;
  }
  const std::u16string target = fields.size() > 2 ? fields[2] : u"";
  FolderDialogParam param;
  param.initialPath = fields[1];
  UTILITY_DEBUG(kFunction, u"type = %d", int(type));
  UTILITY_DEBUG(kFunction, u"initial path = [%s]", param.initialPath.c_str());
  UTILITY_DEBUG(kFunction, u"target JOV drive = [%s]", target.c_str());
  if (param.initialPath == u"?") {
    WCHAR documents[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents) == S_OK) param.initialPath = documents;
  }
  const FolderDialogType& kind = kFolderTypes[type];
  const std::u16string kindLetter = fields.size() > 3 ? fields[3] : u"";
  param.caption = type == 0 ? 143 : kindLetter == u"C" ? 195 : kindLetter == u"R" ? 103 : kindLetter == u"S" ? 649 : 144;
  param.emptyOnly = kind.emptyOnly;
  param.initialDriveOnly = kind.initialDriveOnly;
  param.noArchiveDrive = kind.noArchiveDrive;
  const CString title = loadText(kind.title);

  BROWSEINFOW info{};
  info.lpszTitle = title.GetString();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | (kind.newFolderButton ? 0 : BIF_NONEWFOLDERBUTTON);
  info.lpfn = &browseCallback;
  info.lParam = reinterpret_cast<LPARAM>(&param);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (!chosen) return;
  WCHAR pathBuffer[MAX_PATH] = {};
  const BOOL got = SHGetPathFromIDListW(chosen, pathBuffer);
  CoTaskMemFree(chosen);
  if (!got) return;
  const std::u16string path = pathBuffer;

  uint32_t value = 0;
  if (target.size() == 1 && !path.empty() && path[0] == target[0]) {
    UTILITY_DEBUG(kFunction, u"selected path [%s] is JOV current drive.", path.c_str());
  } else if (!folderWritable(path)) {
    value = 1;
    UTILITY_DEBUG(kFunction, u"Permission denied [%s]", path.c_str());
  }
  const std::u16string query = path.size() >= 2 && path[1] == u':' ? path.substr(0, 2) + u"\\"
                                                                   : (path.back() == u'\\' ? path : path + u"\\");
  ULARGE_INTEGER available{}, total{}, free{};
  uint64_t number = 0;
  if (GetDiskFreeSpaceExW(query.c_str(), &available, &total, &free)) {
    number = available.QuadPart;
  } else {
    UTILITY_DEBUG(kFunction, u"GetDiskFreeSpaceEx error GetLastError=(%lu) path=(%s)", unsigned(GetLastError()),
                  path.c_str());
  }
  sender.sendResult(path, value, number);
  UTILITY_DEBUG(kFunction, u"send [%s]", path.c_str());
}

void CYQEUtilityApp::GetSystemMenuItem(ResultSender& sender) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::GetSystemMenuItem";
  auto* frame = new CMainFrame;
  if (!frame->LoadFrame(901, WS_OVERLAPPEDWINDOW)) {
    UTILITY_INFO(kFunction, u"LoadFrame error");
    if (frame->m_hWnd) frame->DestroyWindow(); else delete frame;
    return;
  }
  struct Item {
    UINT command;
    const char16_t* line;
  };
  static constexpr Item kItems[] = {{SC_RESTORE, u"SC_RESTORE [%s]"},   {SC_MOVE, u"SC_MOVE [%s]"},
                                    {SC_SIZE, u"SC_SIZE [%s]"},         {SC_MINIMIZE, u"SC_MINIMIZE [%s]"},
                                    {SC_MAXIMIZE, u"SC_MAXIMIZE [%s]"}, {SC_CLOSE, u"SC_CLOSE [%s]"}};
  if (HMENU menu = ::GetSystemMenu(frame->m_hWnd, FALSE)) {
    for (const Item& item : kItems) {
      const CString text = getMenuString(menu, item.command);
      if (text.IsEmpty()) break;
      if (item.command == SC_CLOSE) {
        UTILITY_INFO(kFunction, item.line, text.GetString());
      } else {
        UTILITY_DEBUG(kFunction, item.line, text.GetString());
      }
      sender.sendResult(text.str(), 0, 0);
    }
  } else {
    UTILITY_INFO(kFunction, u"GetSystemMenu error GetLastError=%u", unsigned(GetLastError()));
  }
  frame->DestroyWindow();
}

int CYQEUtilityApp::activeUserMoveFile() {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::activeUserMoveFile";
  const std::vector<std::u16string> fields = splitFields(helperArgument.str());
  if (fields[0].empty()) {
    UTILITY_INFO(kFunction, u"source path not found %s", helperArgument.GetString());
    return 1;
  }
  if (fields.size() < 2 || fields[1].empty()) {
    UTILITY_INFO(kFunction, u"dest path not found %s", helperArgument.GetString());
    return 2;
  }
  const std::u16string& source = fields[0];
  const std::u16string& destination = fields[1];
  if (source != destination) {
    if (!CopyFileW(source.c_str(), destination.c_str(), FALSE)) {
      const DWORD error = GetLastError();
      UTILITY_INFO(kFunction, u"::CopyFile(%s, %s) error. GetLastError()=0x%08X", source.c_str(), destination.c_str(),
                   unsigned(error));
      return int(error);
    }
    if (!DeleteFileW(source.c_str())) {
      UTILITY_INFO(kFunction, u"::DeleteFile(%s) error. GetLastError()=0x%08X", source.c_str(), unsigned(GetLastError()));
    }
  }
  UTILITY_DEBUG(kFunction, u" success of MoveFile by active user");
  return 0;
}

void CYQEUtilityApp::activeUserOperationFile() {
  std::shared_ptr<FileOperation::Pipe> pipe = FileOperation::createFileOperationPipe(FileOperation::Pipe::Client);
  if (!pipe) return;
  YqeUtilityLib::FileOperationCallbackImpl files;
  FileOperation::serve(*pipe, files);
}

int CYQEUtilityApp::activeUserSystemInformationLog() {
  const std::u16string path = helperArgument.str();
  mkdirIfNotExist(path);
  return YqeUtilityLib::YQEUtility::outputSystemInformationLog(path) ? 1 : 0;
}

int CYQEUtilityApp::activeUserSystemSettingLog() {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::activeUserSystemSettingLog";
  const std::vector<std::u16string> fields = splitFields(helperArgument.str());
  static constexpr const char16_t* kMissing[] = {u"filenameUpdate not found %s", u"filenamePower not found %s",
                                                 u"filenameUSB not found %s", u"filenameAutoPlay not found %s"};
  for (size_t i = 0; i < 4; ++i) {
    if (fields.size() <= i || fields[i].empty()) {
      UTILITY_INFO(kFunction, kMissing[i], helperArgument.GetString());
      return 0;
    }
  }
  return int(YqeUtilityLib::YQEUtility::outputSystemSettingLog(fields[0], fields[1], fields[2], fields[3]));
}

bool CYQEUtilityApp::activeUserSystemCheck(ResultSender& sender) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::activeUserSystemCheck";
  const std::vector<std::u16string> fields = splitFields(helperArgument.str());
  static constexpr const char16_t* kMissing[] = {u"driveNumber not found %s", u"maxGen not found %s",
                                                 u"install not found %s",     u"cache not found %s"};
  for (size_t i = 0; i < 7; ++i) {
    // The letters and codes are empty without drives; every other field must hold something.
    if (fields.size() <= i || (i < 5 && fields[i].empty())) {
      UTILITY_INFO(kFunction, i < 4 ? kMissing[i] : u"next not found %s", helperArgument.GetString());
      return false;
    }
  }
  auto number = [&](size_t i) { return uint32_t(std::strtoul(jov::Utf16ToUtf8(fields[i]).c_str(), nullptr, 0)); };
  const uint32_t count = number(0), highest = number(1);
  const bool done = number(4) != 0;
  const std::u16string& letters = fields[5];
  const std::u16string& codes = fields[6];
  if (letters.size() < count || codes.size() < count) {
    UTILITY_INFO(kFunction, u"next not found %s", helperArgument.GetString());
    return false;
  }
  UTILITY_INFO(kFunction, u"maxGen=%d", int(highest));
  std::vector<std::u16string> roots;
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < count; ++i) {
    roots.push_back(std::u16string(1, letters[i]) + u":");
    values.push_back(uint32_t(std::strtoul(jov::Utf16ToUtf8(codes.substr(i, 1)).c_str(), nullptr, 16)));
  }
  std::u16string first, second;
  uint32_t bits = 0;
  YqeUtilityLib::YQEUtility::systemCheck(count, highest, fields[2], fields[3], roots, values, done, first, second, bits);
  sender.sendResult(first + u":" + second, 0, bits);
  return true;
}

namespace {
// The working copy's process mutex abandoned (it died owning it) ends the helper with exit code 1.
void parentProcessWatcher(HANDLE stop) {
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, CYQEUtilityApp::processMutexName().c_str());
  if (!mutex) return;
  const HANDLE waits[] = {mutex, stop};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (woke == WAIT_ABANDONED_0) {
    UTILITY_INFO(u"ParentProcessWatcher", u"the Utility ended; the helper ends");
    _exit(1);
  }
  if (woke == WAIT_OBJECT_0) ReleaseMutex(mutex);
  CloseHandle(mutex);
}
}  // namespace

bool CYQEUtilityApp::runHelperOption() {
  using namespace JOVUserModeDialog;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread watcher(parentProcessWatcher, stop);
  const bool recordOption = helperOption != OptionMoveFile && helperOption != OptionOperationFile &&
                            helperOption != OptionSystemInformationLog && helperOption != OptionSystemSettingLog;
  ResultSender sender;
  if (!recordOption || sender.create()) {
    switch (helperOption) {
      case OptionShowFileDialog: ShowSaveDialog(sender); break;
      case OptionShowFileDialogMulti: ShowFileDialogMulti(sender); break;
      case OptionBrowseForFolderDialog: ShowBrowseForFolderDialog(sender); break;
      case OptionGetSystemMenuItem: GetSystemMenuItem(sender); break;
      case OptionMoveFile: helperExitCode = activeUserMoveFile(); break;
      case OptionOperationFile: activeUserOperationFile(); break;
      case OptionSystemInformationLog: helperExitCode = activeUserSystemInformationLog() & 0xFF; break;
      case OptionSystemSettingLog: helperExitCode = activeUserSystemSettingLog(); break;
      case OptionSystemCheck: activeUserSystemCheck(sender); break;
      default: break;
    }
    if (recordOption) sender.sendTerminator();
  }
  SetEvent(stop);
  watcher.join();
  CloseHandle(stop);
  return true;
}
