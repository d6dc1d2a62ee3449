#include "YQEUtility.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "DriveManager.h"
#include "JOVUserModeDialog.h"
#include "MainFrm.h"
#include "UtilityLog.h"
#include "YQEUtilityView.h"
#include "base/dos_path.h"
#include "base/text.h"
#include "registry/winreg.h"
#include "ui/controls.h"
#include "ui/resources.h"
#include "win32/host_system.h"
#include "win32/shell.h"

namespace {

constexpr const WCHAR* kLogSource = u"YQEUtility.cpp";
constexpr UINT ID_VIEW_UPDATE = 32775;
constexpr UINT ID_HELP_SHOW = 32777;
constexpr const WCHAR* kModuleMutex = u"Global\\YQEUtility_Module";
constexpr const WCHAR* kLanguageMemory = u"Global\\YQEUtilityLangID_SHARED_MEMORY";

struct LanguageEntry {
  WORD primary;
  LANGID id;
};
// By language index: Japanese, English, simplified Chinese, traditional Chinese, Korean, German,
// Spanish, French.
constexpr LanguageEntry kLanguages[] = {{0x11, 1041}, {0x09, 1033}, {0x04, 2052}, {0x04, 1028},
                                        {0x12, 1042}, {0x07, 1031}, {0x0A, 1034}, {0x0C, 1036}};

void closeIfSet(HANDLE handle) {
  if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// The language and the launcher's process id written in the language shared memory; false when the
// memory cannot be read.
bool readLanguageMemory(LANGID* language, DWORD* launcher, bool write, LANGID writeLanguage, DWORD writeProcess) {
  HANDLE mapping = nullptr;
  if (!YQEUtilityIF::openLangIdMem(&mapping)) {
    UTILITY_INFO(u"readLanguageMemory", u"YQEUtilityIF::openLangIdMem() error %u", unsigned(GetLastError()));
    return false;
  }
  void* view = nullptr;
  if (!YQEUtilityIF::getLangIdMem(mapping, &view)) {
    UTILITY_INFO(u"readLanguageMemory", u"YQEUtilityIF::getLangIdMem() error %u", unsigned(GetLastError()));
    CloseHandle(mapping);
    return false;
  }
  auto* bytes = static_cast<uint8_t*>(view);
  if (write) {
    std::memcpy(bytes, &writeLanguage, 2);
    std::memcpy(bytes + 4, &writeProcess, 4);
  } else {
    std::memcpy(language, bytes, 2);
    std::memcpy(launcher, bytes + 4, 4);
  }
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return true;
}

bool sameTextNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

}  // namespace

LANGID uiLanguageId = 1033;
CString programDriveRoot = u"C:\\";

namespace YQEUtilityIF {

JOVProcessMutex::JOVProcessMutex() { event = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

JOVProcessMutex::~JOVProcessMutex() {
  closeIfSet(mutex);
  closeIfSet(event);
}

bool openLangIdMem(HANDLE* mapping) {
  *mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, kLanguageMemory);
  return *mapping != nullptr;
}

bool getLangIdMem(HANDLE mapping, void** view) {
  *view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  return *view != nullptr;
}

}  // namespace YQEUtilityIF

BEGIN_MESSAGE_MAP(CYQEUtilityApp, CWinAppEx)
  ON_COMMAND(ID_VIEW_UPDATE, OnUpdate)
  ON_COMMAND(ID_HELP_SHOW, OnShowHelp)
  ON_COMMAND(ID_APP_ABOUT_SYSTEM, OnAppAbout)
  ON_COMMAND(ID_APP_ABOUT_HELP, OnHelpAbout)
  ON_COMMAND(ID_TOOLS_SYSTEM_CHECK, OnSystemCheck)
  ON_COMMAND(ID_TOOLS_CACHE_DESTINATION, OnChangeCacheDestination)
END_MESSAGE_MAP()

CYQEUtilityApp::CYQEUtilityApp() : CWinAppEx(u"JOVUtility") {}

CYQEUtilityApp::~CYQEUtilityApp() = default;

CYQEUtilityApp* theUtility() { return dynamic_cast<CYQEUtilityApp*>(AfxGetApp()); }

void CYQEUtilityApp::ParseParam(LPCWSTR param, BOOL isSwitch, BOOL) {
  if (isSwitch || !param) return;
  const std::u16string text = param;
  if (text == u"CreateUtilityWithLocalSystemUser") {
    localSystemStart = true;
  } else if (text.compare(0, 7, u"LangID=") == 0) {
    languageGiven = true;
    const std::string number = jov::Utf16ToUtf8(text.substr(7));
    languageId = WORD(std::strtoul(number.c_str(), nullptr, 0));
  } else {
    recogniseHelperOption(param);
  }
}

int CYQEUtilityApp::languageIndexFromLangId(LANGID language) {
  const WORD primary = PRIMARYLANGID(language);
  if (primary == 0x04) {
    // Chinese: the traditional script for Taiwan, Hong Kong and Macau, else the simplified one.
    const WORD sub = SUBLANGID(language);
    return sub == 0x01 || sub == 0x03 || sub == 0x05 ? 3 : sub == 0x02 || sub == 0x04 ? 2 : 1;
  }
  for (int i = 0; i < 8; ++i) {
    if (kLanguages[i].primary == primary && primary != 0x04) return i;
  }
  return 1;
}

LANGID CYQEUtilityApp::langIdFromLanguageIndex(int index) {
  return index >= 0 && index < 8 ? kLanguages[index].id : LANGID(1033);
}

LANGID CYQEUtilityApp::getLangID() {
  const LANGID language = GetUserDefaultUILanguage();
  UTILITY_DEBUG(u"CYQEUtilityApp::getLangID", u"GetUserDefaultUILanguage=0x%X", unsigned(language));
  return langIdFromLanguageIndex(languageIndexFromLangId(language));
}

bool getActiveSession(DWORD* sessionId) {
  *sessionId = 0xFFFFFFFF;
  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return false;
  bool found = false;
  for (DWORD i = 0; i < count && !found; ++i) {
    if (sessions[i].State == WTSActive) {
      *sessionId = sessions[i].SessionId;
      found = true;
    }
  }
  WTSFreeMemory(sessions);
  return found;
}

std::u16string CYQEUtilityApp::processMutexName() {
  std::u16string name = u"Global\\JOVUtilityProcessMutexName";
  DWORD session = 0;
  if (getActiveSession(&session)) name += u"_" + jov::Utf8ToUtf16(std::to_string(session));
  return name;
}

bool CYQEUtilityApp::createProcessMutex(HANDLE* mutex) {
  SECURITY_DESCRIPTOR descriptor{};
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const std::u16string name = processMutexName();
  for (int attempt = 0; attempt < 10; ++attempt) {
    HANDLE created = CreateMutexW(&attributes, TRUE, name.c_str());
    if (!created) return false;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      *mutex = created;
      return true;
    }
    CloseHandle(created);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

CString CYQEUtilityApp::getMenuString(HMENU menu, UINT id) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  if (!GetMenuItemInfoW(menu, id, FALSE, &info)) {
    UTILITY_INFO(u"CYQEUtilityApp::getMenuString", u"GetMenuItemInfoW(%u) error GetLastError=%u", id,
                 unsigned(GetLastError()));
    return CString();
  }
  std::u16string text(info.cch + 1, u'\0');
  info.dwTypeData = text.data();
  info.cch += 1;
  if (!GetMenuItemInfoW(menu, id, FALSE, &info)) {
    UTILITY_INFO(u"CYQEUtilityApp::getMenuString", u"GetMenuItemInfoW(%u) cch=%u error GetLastError=%u", id,
                 unsigned(info.cch), unsigned(GetLastError()));
    return CString();
  }
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return CString(text);
}

bool CYQEUtilityApp::setMenuString(HMENU menu, UINT id, const CString& text) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  std::u16string copy = text.str();
  info.dwTypeData = copy.data();
  if (SetMenuItemInfoW(menu, id, FALSE, &info)) return true;
  UTILITY_INFO(u"CYQEUtilityApp::setMenuString", u"SetMenuItemInfoW(%u) [%s] error GetLastError=%u", id, text.GetString(),
               unsigned(GetLastError()));
  return false;
}

void CYQEUtilityApp::applySystemMenuTexts(HMENU menu) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::applySystemMenuTexts";
  JOVUserModeDialog::Request request;
  if (!request.waitForPipeProcess(JOVUserModeDialog::optionName(JOVUserModeDialog::OptionGetSystemMenuItem), u"")) {
    UTILITY_INFO(kFunction, u"doGetSystemMenuItem error");
    return;
  }
  if (request.results.size() != 6) {
    UTILITY_INFO(kFunction, u"result.size()=%u != 6", unsigned(request.results.size()));
    return;
  }
  static constexpr struct {
    UINT command;
    const char16_t* line;
  } kItems[] = {{SC_RESTORE, u"SC_RESTORE  [%s] %d"}, {SC_MOVE, u"SC_MOVE     [%s] %d"},
                {SC_SIZE, u"SC_SIZE     [%s] %d"},    {SC_MINIMIZE, u"SC_MINIMIZE [%s] %d"},
                {SC_MAXIMIZE, u"SC_MAXIMIZE [%s] %d"}, {SC_CLOSE, u"SC_CLOSE    [%s] %d"}};
  for (size_t i = 0; i < std::size(kItems); ++i) {
    const std::u16string& text = request.results[i];
    const bool set = setMenuString(menu, kItems[i].command, CString(text));
    if (kItems[i].command == SC_CLOSE) {
      UTILITY_INFO(kFunction, kItems[i].line, text.c_str(), int(set));
    } else {
      UTILITY_DEBUG(kFunction, kItems[i].line, text.c_str(), int(set));
    }
  }
}

BOOL CYQEUtilityApp::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_SYSKEYDOWN && (GetKeyState(VK_MENU) & 0x8000)) {
    HWND main = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    HWND top = msg->hwnd;
    for (HWND up; top && (up = GetParent(top)) != nullptr;) top = up;
    if (msg->hwnd == main || top != main) {
      if (msg->wParam == VK_F4) return TRUE;
    } else {
      msg->hwnd = main;
    }
  }
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_CANCEL)) return TRUE;
  return CWinAppEx::PreTranslateMessage(msg);
}

bool CYQEUtilityApp::IsOSVersionLater(DWORD minor) {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = minor;
  uint64_t mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  if (VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION, mask)) return true;
  if (GetLastError() != ERROR_OLD_WIN_VERSION) {
    UTILITY_DEBUG(u"CYQEUtilityApp::IsOSVersionLater", u"VerifyVersionInfo error[%d]", int(GetLastError()));
  }
  return false;
}

bool CYQEUtilityApp::LunchAppWithNormalUser(const CString& commandLine, PROCESS_INFORMATION* process, bool hidden) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::LunchAppWithNormalUser";
  DWORD session = 0;
  if (!getActiveSession(&session)) {
    UTILITY_INFO(kFunction, u"getActiveSession failed[%d]", int(GetLastError()));
    return false;
  }
  HANDLE user = nullptr, primary = nullptr;
  void* environment = nullptr;
  bool started = false;
  if (!WTSQueryUserToken(session, &user)) {
    UTILITY_INFO(kFunction, u"WTSQueryUserToken error[%d]", int(GetLastError()));
  } else if (!DuplicateTokenEx(user, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    UTILITY_INFO(kFunction, u"DuplicateTokenEx error[%d]", int(GetLastError()));
  } else if (!CreateEnvironmentBlock(&environment, primary, FALSE)) {
    UTILITY_INFO(kFunction, u"CreateEnvironmentBlock error[%d]", int(GetLastError()));
  } else {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::u16string desktop = u"winsta0\\default";
    startup.lpDesktop = desktop.data();
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = hidden ? SW_HIDE : SW_SHOW;
    UTILITY_DEBUG(kFunction, u"CreateProcessAsUser commandline[%s]", commandLine.GetString());
    std::u16string line = commandLine.str();
    started = CreateProcessAsUserW(primary, nullptr, line.data(), nullptr, nullptr, FALSE,
                                   DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, environment, nullptr, &startup,
                                   process) != FALSE;
    if (!started) {
      UTILITY_INFO(kFunction, u"CreateProcessAsUser FileName[%s] error[%d]", commandLine.GetString(),
                   int(GetLastError()));
    }
  }
  if (environment) DestroyEnvironmentBlock(environment);
  closeIfSet(primary);
  closeIfSet(user);
  return started;
}

bool CYQEUtilityApp::LunchAppWithElevation(const std::string& commandLine, STARTUPINFOW* startup,
                                           PROCESS_INFORMATION* process) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::LunchAppWithElevation";
  DWORD session = 0;
  if (!getActiveSession(&session)) {
    UTILITY_INFO(kFunction, u"getActiveSession failed[%d]", int(GetLastError()));
    return false;
  }
  HANDLE user = nullptr, linked = nullptr, primary = nullptr;
  void* environment = nullptr;
  bool started = false;
  if (!WTSQueryUserToken(session, &user)) {
    UTILITY_INFO(kFunction, u"WTSQueryUserToken(%d) error[%d]", int(session), int(GetLastError()));
    return false;
  }
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(user, TokenElevation, &elevation, sizeof elevation, &size)) {
    UTILITY_INFO(kFunction, u"GetTokenInformation(TokenElevation) error[%d]", int(GetLastError()));
    elevation.TokenIsElevated = 0;
  }
  UTILITY_DEBUG(kFunction, u"TokenIsElevated %d", int(elevation.TokenIsElevated));
  if (!elevation.TokenIsElevated) {
    TOKEN_LINKED_TOKEN link{};
    if (GetTokenInformation(user, TokenLinkedToken, &link, sizeof link, &size)) {
      linked = link.LinkedToken;
    } else {
      UTILITY_INFO(kFunction, u"GetTokenInformation(TokenLinkedToken) error[%d]", int(GetLastError()));
    }
  }
  if (!DuplicateTokenEx(linked ? linked : user, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    UTILITY_INFO(kFunction, u"DuplicateTokenEx error[%d]", int(GetLastError()));
  } else if (!CreateEnvironmentBlock(&environment, primary, FALSE)) {
    UTILITY_INFO(kFunction, u"CreateEnvironmentBlock error[%d]", int(GetLastError()));
  } else {
    std::string line = commandLine;
    started = CreateProcessAsUserA(primary, nullptr, line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment, nullptr, startup,
                                   process) != FALSE;
    if (!started) UTILITY_INFO(kFunction, u"CreateProcessAsUser [%hs] error[%d]", commandLine.c_str(), int(GetLastError()));
  }
  if (environment) DestroyEnvironmentBlock(environment);
  closeIfSet(primary);
  closeIfSet(linked);
  closeIfSet(user);
  return started;
}

bool CYQEUtilityApp::runLauncher() {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::InitInstance";
  moduleMutex = CreateMutexW(nullptr, FALSE, kModuleMutex);
  const bool running = !moduleMutex || GetLastError() == ERROR_ALREADY_EXISTS;
  // The launcher only asks whether a copy runs: it lets the name go before it asks for a copy, which
  // could otherwise find the launcher's handle and end as a second copy.
  if (moduleMutex) {
    CloseHandle(moduleMutex);
    moduleMutex = nullptr;
  }
  std::u16string event;
  if (running) {
    UTILITY_DEBUG(kFunction, u"--- SetEvent Mode Show ---");
    event = u"Global\\YqeShowUtilityEvent";
  } else {
    const LANGID language = GetUserDefaultUILanguage();
    if (readLanguageMemory(nullptr, nullptr, true, language, processId)) {
      UTILITY_DEBUG(kFunction, u"GetUserDefaultUILanguage=0x%X", unsigned(language));
      event = u"Global\\YqeCreateAndShowUtilityAnyEvent";
    } else {
      switch (languageIndexFromLangId(getLangID())) {
        case 0: event = u"Global\\YqeCreateAndShowUtilityEvent"; break;
        case 2: event = u"Global\\YqeCreateAndShowUtilityZH_CNEvent"; break;
        case 3: event = u"Global\\YqeCreateAndShowUtilityZH_TWEvent"; break;
        case 4: event = u"Global\\YqeCreateAndShowUtilityKOEvent"; break;
        default: event = u"Global\\YqeCreateAndShowUtilityEnglishEvent"; break;
      }
    }
    UTILITY_DEBUG(kFunction, u"--- SetEvent Mode Create And Show %ls---", event.c_str());
  }
  const char* multiCheck = running ? "false" : "true";
  HANDLE handle = OpenEventW(EVENT_MODIFY_STATE, TRUE, event.c_str());
  if (!handle) {
    UTILITY_INFO(kFunction, u"--- OpenEventW(isMultiCheckOK = %hs)  error[%d]---", multiCheck, int(GetLastError()));
    return false;
  }
  if (!SetEvent(handle)) {
    UTILITY_INFO(kFunction, u"--- SetEvent(isMultiCheckOK = %hs) error[%d]---", multiCheck, int(GetLastError()));
  }
  CloseHandle(handle);
  UTILITY_INFO(kFunction, u"--- SetEvent Mode (finish)---");
  return false;
}

bool CYQEUtilityApp::chooseLanguage(DWORD* startupProcessId) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::InitInstance";
  *startupProcessId = 0;
  LANGID language = 0;
  if (languageGiven) {
    UTILITY_DEBUG(kFunction, u"Langage specified 0x%X", unsigned(languageId));
    language = languageId;
    if (language == 0) {
      LANGID shared = 0;
      DWORD launcher = 0;
      if (readLanguageMemory(&shared, &launcher, false, 0, 0)) {
        UTILITY_INFO(kFunction, u"LangId=0x%04X pid=%u", unsigned(shared), unsigned(launcher));
        language = shared;
        *startupProcessId = launcher;
      }
      if (language == 0) {
        language = GetUserDefaultUILanguage();
        UTILITY_INFO(kFunction, u"langID => 0x%04X", unsigned(language));
      }
      language = langIdFromLanguageIndex(languageIndexFromLangId(language));
    }
    UTILITY_INFO(kFunction, u"Langage specified 0x%X", unsigned(language));
  } else {
    language = getLangID();
  }
  uiLanguageId = language;
  SetThreadUILanguage(uiLanguageId);
  return true;
}

void CYQEUtilityApp::sweepProcesses(DWORD startupProcessId) {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::sweepProcesses";
  WCHAR own[1024] = {};
  GetModuleFileNameW(nullptr, own, 1024);
  const std::u16string self = own;
  const std::u16string folder = self.substr(0, self.find_last_of(u"\\/") + 1);
  const std::u16string listener = folder + u"JOVUtility_Listener";
  std::vector<DWORD> ids(1024);
  DWORD needed = 0;
  for (;;) {
    if (!EnumProcesses(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &needed)) return;
    if (needed < ids.size() * sizeof(DWORD)) break;
    ids.resize(ids.size() * 2);
  }
  ids.resize(needed / sizeof(DWORD));
  for (DWORD id : ids) {
    if (id == 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, id);
    if (!process) {
      UTILITY_DEBUG(kFunction, u"OpenProcess error %u", unsigned(id));
      continue;
    }
    HMODULE module = nullptr;
    WCHAR name[260] = {};
    if (!EnumProcessModules(process, &module, sizeof module, &needed)) {
      UTILITY_DEBUG(kFunction, u"EnumProcessModules error %u", unsigned(id));
    } else if (!GetModuleFileNameExW(process, module, name, 260)) {
      UTILITY_DEBUG(kFunction, u"GetModuleFileNameEx error %u", unsigned(id));
    }
    const std::u16string file = name;
    bool end = false;
    if (!file.empty() && sameTextNoCase(file, self)) {
      if (id == processId) {
        UTILITY_DEBUG(kFunction, u"\"%s\" Pid=%u not kill", name, unsigned(id));
      } else if (id == startupProcessId) {
        UTILITY_INFO(kFunction, u"\"%s\" Pid=%u is startup process", name, unsigned(id));
        UTILITY_DEBUG(kFunction, u"\"%s\" Pid=%u not kill", name, unsigned(id));
      } else {
        end = true;
      }
    } else if (!file.empty() && (sameTextNoCase(file, listener) || sameTextNoCase(file, listener + u".exe"))) {
      end = true;
    } else {
      UTILITY_DEBUG(kFunction, u"\"%s\" Pid=%u not kill", name, unsigned(id));
    }
    if (end) {
      UTILITY_INFO(kFunction, u"\"%s\" Pid=%u", name, unsigned(id));
      if (TerminateProcess(process, 0)) {
        UTILITY_INFO(kFunction, u"\"%s\" Pid=%u TerminateProcess succeeds", name, unsigned(id));
      } else {
        UTILITY_INFO(kFunction, u"\"%s\" Pid=%u TerminateProcess error GetLastError=%u", name, unsigned(id),
                     unsigned(GetLastError()));
      }
    }
    CloseHandle(process);
  }
}

void CYQEUtilityApp::applyLanguage() {
  struct Entry {
    LANGID language;
    LCID locale;
    const WCHAR* code;
  };
  static constexpr Entry kEntries[] = {{1041, 0x0011, u"ja"}, {2052, 2052, u"zh_CN"}, {1028, 1028, u"zh_TW"},
                                       {1042, 1042, u"ko"},   {1031, 1031, u"de"},    {1034, 1034, u"es"},
                                       {1036, 1036, u"fr"}};
  LCID locale = 1033;
  languageCode = u"en";
  for (const auto& e : kEntries) {
    if (e.language == uiLanguageId) {
      locale = e.locale;
      languageCode = e.code;
    }
  }
  SetThreadLocale(locale);
  helpFilePath.Format(u"%s%shelp\\utility\\JOV_Utility_Help_Win_%s.pdf", ownDrive.GetString(), ownFolder.GetString(),
                      languageCode.GetString());
  m_pszHelpFilePath = helpFilePath.GetString();
  SetHelpMode(afxHTMLHelp);
}

void CYQEUtilityApp::readProductVersion() {
  productVersion = u"";
  HKEY uninstall = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ,
                    &uninstall) != ERROR_SUCCESS) {
    return;
  }
  for (DWORD index = 0;; ++index) {
    WCHAR name[1024];
    DWORD length = 1024;
    if (RegEnumKeyExW(uninstall, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY entry = nullptr;
    if (RegOpenKeyExW(uninstall, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
    WCHAR display[512] = {};
    DWORD size = sizeof display - sizeof(WCHAR);
    if (RegQueryValueExW(entry, u"DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(display), &size) ==
            ERROR_SUCCESS &&
        std::u16string(display) == u"Zarv Velarion Software") {
      WCHAR version[512] = {};
      size = sizeof version - sizeof(WCHAR);
      if (RegQueryValueExW(entry, u"DisplayVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(version), &size) ==
          ERROR_SUCCESS) {
        productVersion = version;
      }
    }
    RegCloseKey(entry);
  }
  RegCloseKey(uninstall);
}

BOOL CYQEUtilityApp::InitInstance() {
  constexpr const WCHAR* kFunction = u"CYQEUtilityApp::InitInstance";
  DRULLogger::setProgramKind(2);
  processId = GetCurrentProcessId();
  // The executable's Windows path: drive, folder, name and extension.
  WCHAR module[1024] = {};
  GetModuleFileNameW(nullptr, module, 1024);
  std::u16string path = jov::HostToDosPath(jov::Utf16ToUtf8(module));
  if (path.size() < 3) path = u"C:\\" + std::u16string(module);
  const size_t cut = path.find_last_of(u'\\');
  ownDrive = path.substr(0, 2);
  ownFolder = path.substr(2, cut - 1);
  const std::u16string file = path.substr(cut + 1);
  const size_t dot = file.rfind(u'.');
  ownName = file.substr(0, dot);
  ownExtension = dot == std::u16string::npos ? u"" : file.substr(dot);
  programDriveRoot = ownDrive + u"\\";

  if (!m_lpCmdLine || !*m_lpCmdLine) return runLauncher();
  ParseCommandLine(*this);
  DWORD startupProcessId = 0;
  chooseLanguage(&startupProcessId);
  INITCOMMONCONTROLSEX controls{sizeof controls, 0xFF};
  InitCommonControlsEx(&controls);
  CWinAppEx::InitInstance();
  if (!AfxOleInit()) {
    UTILITY_INFO(kFunction, u"AfxOleInit error");
    AfxMessageBox(100);
    return FALSE;
  }
  AfxEnableControlContainer();
  if (helperOption != 9) {
    UTILITY_INFO(kFunction, u"ShowProcessDialog %d", helperOption);
    runHelperOption();
    return FALSE;
  }
  if (!localSystemStart) {
    UTILITY_INFO(kFunction, u"--- optionstring error[%s]---", m_lpCmdLine);
    return FALSE;
  }
  moduleMutex = CreateMutexW(nullptr, FALSE, kModuleMutex);
  if (!moduleMutex || GetLastError() == ERROR_ALREADY_EXISTS) {
    UTILITY_INFO(kFunction, u" multiCheck");
    return FALSE;
  }
  UTILITY_DEBUG(kFunction, u"--- normal start ---");
  sweepProcesses(startupProcessId);
  applyLanguage();
  LoadStdProfileSettings(0);
  readProductVersion();
  if (IsOSVersionLater(0)) {
    using Filter = BOOL (*)(UINT, DWORD);
    if (HMODULE user32 = LoadLibraryW(u"User32.dll")) {
      // (Through void*: GCC warns of a cast between the two function types.)
      void* found = reinterpret_cast<void*>(GetProcAddress(user32, "ChangeWindowMessageFilter"));
      if (auto filter = reinterpret_cast<Filter>(found)) {
        filter(WM_DROPFILES, MSGFLT_ADD);
        filter(WM_COPYDATA, MSGFLT_ADD);
        filter(0x0049, MSGFLT_ADD);
      }
    }
  }
  processMutex = std::make_shared<YQEUtilityIF::JOVProcessMutex>();
  if (!createProcessMutex(&processMutex->mutex)) {
    UTILITY_INFO(kFunction, u"createProcessMutex error");
    return FALSE;
  }
  auto* docTemplate = new (std::nothrow)
      CMultiDocTemplate(901, RUNTIME_CLASS(CYQEUtilityDoc), RUNTIME_CLASS(CChildFrame), RUNTIME_CLASS(YQEUtilityView));
  if (!docTemplate) {
    UTILITY_INFO(kFunction, u"new CMultiDocTemplate error");
    return FALSE;
  }
  AddDocTemplate(docTemplate);
  auto* frame = new CMainFrame;
  if (!frame->LoadFrame(901, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) {
    if (frame->m_hWnd) {
      frame->DestroyWindow();
    } else {
      delete frame;
    }
    UTILITY_INFO(kFunction, u"LoadFrame error");
    return FALSE;
  }
  m_pMainWnd = frame;
  CCommandLineInfo shell;
  if (!ProcessShellCommand(shell)) {
    UTILITY_INFO(kFunction, u"ProcessShellCommand error");
    return FALSE;
  }
  // The system menu's texts in the user's language.
  if (HMENU menu = ::GetSystemMenu(frame->m_hWnd, FALSE)) {
    applySystemMenuTexts(menu);
  } else {
    UTILITY_INFO(kFunction, u"GetSystemMenu error GetLastError=%u", unsigned(GetLastError()));
  }
  if (CMDIChildWnd* child = frame->MDIGetActive()) frame->MDIMaximize(child);
  ::SetWindowPos(frame->m_hWnd, HWND_TOPMOST, 0, 0, CMainFrame::kWidth, CMainFrame::kHeight, SWP_NOMOVE);
  ::SetWindowPos(frame->m_hWnd, HWND_NOTOPMOST, 0, 0, CMainFrame::kWidth, CMainFrame::kHeight, SWP_NOMOVE);
  const BOOL shown = frame->ShowWindow(m_nCmdShow);
  UTILITY_INFO(kFunction, u"pMainFrame->ShowWindow(%d) ret=%d", m_nCmdShow, int(shown));
  frame->UpdateWindow();
  return TRUE;
}

int CYQEUtilityApp::ExitInstance() {
  // A refresh the window asked for (its session's logoff asks one) may still be scanning the drives: it
  // ends before the process takes itself down.
  if (utilityStarted) DriveManager::getInstance()->stopRefreshThread();
  if (moduleMutex) {
    CloseHandle(moduleMutex);
    moduleMutex = nullptr;
  }
  if (processId != 0 && utilityStarted) {
    const std::u16string utility = jov::Format(u"Utility: %d", int(processId));
    UTILITY_OPERATION(u"Velarion Utility finished.  %ls", utility.c_str());
    processId = 0;
  }
  UTILITY_INFO(u"CYQEUtilityApp::ExitInstance", u"ExitInstance");
  const int code = CWinAppEx::ExitInstance();
  return helperOption != 9 ? helperExitCode : code;
}

void CYQEUtilityApp::OnShowHelp() {
  CString line;
  line.Format(u"explorer.exe \"%ls\"", helpFilePath.GetString());
  PROCESS_INFORMATION process{};
  if (LunchAppWithNormalUser(line, &process, false)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

void CYQEUtilityApp::OnUpdate() {
  auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
  if (frame && frame->utilityView) frame->utilityView->onUpdate();
}
