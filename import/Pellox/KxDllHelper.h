// Process services of the library: its extension-module record, language satellites of a module's
// resources, single-instance detection and translucent windows.
#pragma once

#include "ui/mfc.h"
#include "ui/mfc_util.h"

// A function pointer as another function type, through the untyped form, as GetProcAddress and
// import slots hold them.
template <typename To, typename From>
To KxProcCast(From function) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function));
}

// The library's extension-module record: its resource handle is the module the library's own
// bitmaps come from (CKxUICommonAPI::LoadBitmapFromCommUIEx, the window painters).
extern AFX_EXTENSION_MODULE KxCommUIDLL;

// Loads a language satellite of a module's resources and makes it the module's resource module.
// The satellite of "KxCommUI.dll" for English (1033) is "KxCommUIENU.Dll" in the satellite folder;
// for every other language the module keeps its own resources.
class CKxDllHelper {
 public:
  virtual ~CKxDllHelper() = default;
  static LANGID GetDefaultLanguageID() { return m_wDefaultLanguageID; }
  static BOOL SetDefaultLanguageID(LANGID language);
  static LPCWSTR GetSatelliteDllDirectory() { return m_strSatelliteDllDirectory; }
  // Stores the folder, ending it with a backslash; a path that cannot take one within 259
  // characters is refused (0) and the folder stays as it was.
  static BOOL SetSatelliteDllDirectory(LPCWSTR path);
  // Calls "_InitDll@0" of each module of the ";"-separated list (at most 256), from the last to the
  // first: 1 when every module is loaded, exports it and its call returns non-zero.
  static BOOL InitDynLibrary(LPCWSTR modules);
  // 1024 stands for the default language.
  static BOOL LoadResourceDll(HMODULE module, LANGID language);
  static BOOL LoadResourceDll(AFX_EXTENSION_MODULE& module, LANGID language);

 protected:
  static BOOL MakeSatelliteDllName(LANGID language, CString& path);
  static int ParseString(LPWSTR text, LPWSTR* names);
  static LPCWSTR StripFileName(LPCWSTR path);

 private:
  static LANGID m_wDefaultLanguageID;
  static WCHAR m_strSatelliteDllDirectory[260];
};

// Single-instance detection: the first instance stores its main window in a 4-byte shared mapping
// that later instances find, to activate or end the first.
class CKxInstanceChecker {
 public:
  explicit CKxInstanceChecker(LPCWSTR instanceName);
  CKxInstanceChecker(LPCWSTR instanceName, LPCWSTR mappingName);
  virtual ~CKxInstanceChecker();
  // The mapping's name: the one given, else the instance name with "_MMF".
  virtual CString GetMMFFilename();
  // The current thread's main window, or null.
  virtual HWND GetMainWindow();
  BOOL WaitForSafe();
  void ReleaseLock();
  BOOL PreviousInstanceRunning();
  BOOL StoreInstanceInfo();
  HWND ActivatePreviousInstance();
  void ExitPreviousInstance(int exitCode);

  // Keeps a mapping handle open until the library unloads.
  class CFileMapObject {
   public:
    ~CFileMapObject();
    HANDLE m_hMapping = nullptr;
  };

 protected:
  CString m_strMMFName;
  CString m_strInstanceName;
  CMutex m_dataMutex;
  CMutex m_instanceMutex;
  CSingleLock* m_pWaitLock = nullptr;
  static CFileMapObject m_topLevelWindow;

 private:
  // The stored window, read under the data mutex; false when no mapping exists or it cannot be mapped.
  bool ReadStoredWindow(HWND* window);
};

// Translucent windows through SetLayeredWindowAttributes, looked up in "USER32.dll"; inert when the
// module lacks it.
class CKxLayeredWindowInstaller {
 public:
  CKxLayeredWindowInstaller();
  CKxLayeredWindowInstaller(const CKxLayeredWindowInstaller& other);
  CKxLayeredWindowInstaller& operator=(const CKxLayeredWindowInstaller& other);
  virtual ~CKxLayeredWindowInstaller();
  // Sets or clears WS_EX_LAYERED; the previous extended style, or 0.
  DWORD AddLayeredStyle(HWND window);
  DWORD RemoveLayeredStyle(HWND window);
  // Opacity in percent: above 100 is opaque, 0 or less transparent.
  BOOL SetTransparentPercentage(HWND window, int percent);
  BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags);

 private:
  using SetLayeredProc = BOOL (*)(HWND, COLORREF, BYTE, DWORD);
  HMODULE m_hUser32 = nullptr;
  SetLayeredProc m_pSetLayeredWindowAttributes = nullptr;
};
