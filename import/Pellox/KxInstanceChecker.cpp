// Single-instance detection through a named 4-byte mapping that holds the first instance's main
// window, and the activation or end of that instance by a later one.
#include "KxDllHelper.h"

CKxInstanceChecker::CFileMapObject CKxInstanceChecker::m_topLevelWindow;

CKxInstanceChecker::CFileMapObject::~CFileMapObject() {
  if (m_hMapping) CloseHandle(m_hMapping);
}

CKxInstanceChecker::CKxInstanceChecker(LPCWSTR instanceName)
    : m_strInstanceName(instanceName), m_instanceMutex(FALSE, instanceName) {}

CKxInstanceChecker::CKxInstanceChecker(LPCWSTR instanceName, LPCWSTR mappingName)
    : m_strMMFName(mappingName), m_strInstanceName(instanceName) {}

CKxInstanceChecker::~CKxInstanceChecker() { ReleaseLock(); }

CString CKxInstanceChecker::GetMMFFilename() {
  return m_strMMFName.IsEmpty() ? m_strInstanceName + u"_MMF" : m_strMMFName;
}

HWND CKxInstanceChecker::GetMainWindow() {
  CWnd* main = AfxGetMainWnd();
  return main ? main->m_hWnd : nullptr;
}

BOOL CKxInstanceChecker::WaitForSafe() {
  if (m_pWaitLock) return 1;
  auto* lock = new CSingleLock(&m_instanceMutex);
  if (!lock->Lock(INFINITE)) {
    delete lock;
    return 0;
  }
  m_pWaitLock = lock;
  return 1;
}

void CKxInstanceChecker::ReleaseLock() {
  if (!m_pWaitLock) return;
  m_pWaitLock->Unlock();
  delete m_pWaitLock;
  m_pWaitLock = nullptr;
}

BOOL CKxInstanceChecker::PreviousInstanceRunning() {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, GetMMFFilename());
  if (!mapping) return 0;
  CloseHandle(mapping);
  return 1;
}

BOOL CKxInstanceChecker::StoreInstanceInfo() {
  if (PreviousInstanceRunning()) return 0;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD), GetMMFFilename());
  if (!mapping) return 0;
  auto* stored = static_cast<DWORD*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DWORD)));
  if (!stored) {
    CloseHandle(mapping);
    return 0;
  }
  if (m_topLevelWindow.m_hMapping) CloseHandle(m_topLevelWindow.m_hMapping);
  m_topLevelWindow.m_hMapping = mapping;
  {
    CSingleLock data(&m_dataMutex, TRUE);
    *stored = DWORD(reinterpret_cast<uintptr_t>(GetMainWindow()));
  }
  UnmapViewOfFile(stored);
  ReleaseLock();
  return 1;
}

bool CKxInstanceChecker::ReadStoredWindow(HWND* window) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, GetMMFFilename());
  if (!mapping) return false;
  auto* stored = static_cast<DWORD*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD)));
  if (!stored) {
    CloseHandle(mapping);
    ReleaseLock();
    return false;
  }
  {
    CSingleLock data(&m_dataMutex, TRUE);
    *window = reinterpret_cast<HWND>(uintptr_t(*stored));
  }
  UnmapViewOfFile(stored);
  CloseHandle(mapping);
  return true;
}

HWND CKxInstanceChecker::ActivatePreviousInstance() {
  HWND window = nullptr;
  if (!ReadStoredWindow(&window) || !window) return nullptr;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(GetLastActivePopup(window));
  return window;
}

void CKxInstanceChecker::ExitPreviousInstance(int exitCode) {
  HWND window = nullptr;
  if (!ReadStoredWindow(&window) || !window || !IsWindow(window)) return;
  PostMessageW(window, WM_QUIT, WPARAM(exitCode), 0);
  PostMessageW(window, WM_QUIT, WPARAM(exitCode), 0);
}
