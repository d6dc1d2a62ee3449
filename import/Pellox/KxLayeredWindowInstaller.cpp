// Translucent windows: the layered style and its attributes, through the USER32 module's
// SetLayeredWindowAttributes.
#include "KxDllHelper.h"

CKxLayeredWindowInstaller::CKxLayeredWindowInstaller() {
  m_hUser32 = LoadLibraryW(u"USER32.dll");
  if (!m_hUser32) return;
  m_pSetLayeredWindowAttributes = KxProcCast<SetLayeredProc>(GetProcAddress(m_hUser32, "SetLayeredWindowAttributes"));
  if (!m_pSetLayeredWindowAttributes) {
    FreeLibrary(m_hUser32);
    m_hUser32 = nullptr;
  }
}

// A copy takes its own reference to the module, so that each destructor releases one.
CKxLayeredWindowInstaller::CKxLayeredWindowInstaller(const CKxLayeredWindowInstaller& other) { *this = other; }

CKxLayeredWindowInstaller& CKxLayeredWindowInstaller::operator=(const CKxLayeredWindowInstaller& other) {
  if (this == &other) return *this;
  if (m_hUser32) FreeLibrary(m_hUser32);
  m_hUser32 = other.m_hUser32 ? LoadLibraryW(u"USER32.dll") : nullptr;
  m_pSetLayeredWindowAttributes = m_hUser32 ? other.m_pSetLayeredWindowAttributes : nullptr;
  return *this;
}

CKxLayeredWindowInstaller::~CKxLayeredWindowInstaller() {
  if (m_hUser32) FreeLibrary(m_hUser32);
}

DWORD CKxLayeredWindowInstaller::AddLayeredStyle(HWND window) {
  if (!m_pSetLayeredWindowAttributes || !IsWindow(window)) return 0;
  const DWORD style = DWORD(GetWindowLongW(window, GWL_EXSTYLE));
  SetWindowLongW(window, GWL_EXSTYLE, LONG(style | WS_EX_LAYERED));
  return style;
}

DWORD CKxLayeredWindowInstaller::RemoveLayeredStyle(HWND window) {
  if (!m_pSetLayeredWindowAttributes || !IsWindow(window)) return 0;
  const DWORD style = DWORD(GetWindowLongW(window, GWL_EXSTYLE));
  SetWindowLongW(window, GWL_EXSTYLE, LONG(style & ~WS_EX_LAYERED));
  return style;
}

BOOL CKxLayeredWindowInstaller::SetTransparentPercentage(HWND window, int percent) {
  if (!m_pSetLayeredWindowAttributes) return 0;
  BYTE alpha = 255;
  if (percent <= 0) alpha = 0;
  else if (percent <= 100) alpha = BYTE((percent * 255 + 50) / 100);  // percent / 100 x 255, half up
  return m_pSetLayeredWindowAttributes(window, 0, alpha, LWA_ALPHA);
}

BOOL CKxLayeredWindowInstaller::SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) {
  if (!m_pSetLayeredWindowAttributes) return 0;
  return m_pSetLayeredWindowAttributes(window, key, alpha, flags);
}
