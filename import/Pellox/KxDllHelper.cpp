// Language satellites of a module's resources and the initialisers of dynamic libraries.
#include "KxDllHelper.h"

#include <algorithm>
#include <vector>

#include "base/dos_path.h"
#include "base/text.h"

LANGID CKxDllHelper::m_wDefaultLanguageID = 1041;
WCHAR CKxDllHelper::m_strSatelliteDllDirectory[260] = u".\\";

namespace {

constexpr LANGID kEnglishUnitedStates = 1033;
constexpr LANGID kDefaultLanguage = 1024;
constexpr int kMaxLibraries = 256;

// A module's file in the Windows form ("C:\app\KxCommUI.dll"), or its Linux path when no drive holds it.
CString ModuleFileName(HMODULE module) {
  const std::string host = jov::res::ModuleFileName(module);
  if (host.empty()) return CString();
  std::u16string dos = jov::HostToDosPath(host);
  return CString(dos.empty() ? jov::Utf8ToUtf16(host).c_str() : dos.c_str());
}

}  // namespace

BOOL CKxDllHelper::SetDefaultLanguageID(LANGID language) {
  m_wDefaultLanguageID = language;
  return 1;
}

BOOL CKxDllHelper::SetSatelliteDllDirectory(LPCWSTR path) {
  if (!path) return 0;
  const size_t length = std::char_traits<char16_t>::length(path);
  const bool ends = length > 0 && path[length - 1] == u'\\';
  // The folder and its closing backslash must fit in 259 characters.
  if (length + (ends ? 0 : 1) >= 260) return 0;
  std::copy_n(path, length, m_strSatelliteDllDirectory);
  size_t end = length;
  if (!ends) m_strSatelliteDllDirectory[end++] = u'\\';
  m_strSatelliteDllDirectory[end] = 0;
  return 1;
}

LPCWSTR CKxDllHelper::StripFileName(LPCWSTR path) {
  LPCWSTR name = path;
  for (LPCWSTR p = path; *p; ++p)
    if (*p == u'\\') name = p + 1;
  return name;
}

int CKxDllHelper::ParseString(LPWSTR text, LPWSTR* names) {
  int count = 0;
  for (LPWSTR p = text; *p && count < kMaxLibraries;) {
    names[count++] = p;
    while (*p && *p != u';') ++p;
    if (*p) *p++ = 0;
  }
  return count;
}

BOOL CKxDllHelper::MakeSatelliteDllName(LANGID language, CString& path) {
  if (language != kEnglishUnitedStates) return 1;
  CString name = StripFileName(path);
  const int dot = name.ReverseFind(u'.');
  if (dot >= 0) name = name.Left(dot);
  path = CString(m_strSatelliteDllDirectory) + name + u"ENU.Dll";
  return 1;
}

BOOL CKxDllHelper::InitDynLibrary(LPCWSTR modules) {
  if (!modules) return 0;
  std::u16string copy(modules);
  std::vector<LPWSTR> names(kMaxLibraries);
  const int count = ParseString(copy.data(), names.data());
  BOOL result = 1;
  using InitProc = BOOL (*)();
  for (int i = count - 1; i >= 0; --i) {
    HMODULE module = GetModuleHandleW(names[i]);
    auto init = module ? KxProcCast<InitProc>(GetProcAddress(module, "_InitDll@0")) : nullptr;
    if (!init) {
      result = 0;
      continue;
    }
    if (!init()) return 0;
  }
  return result;
}

BOOL CKxDllHelper::LoadResourceDll(HMODULE module, LANGID language) {
  if (language == kDefaultLanguage) language = m_wDefaultLanguageID;
  CString path = ModuleFileName(module);
  if (path.IsEmpty() || !MakeSatelliteDllName(language, path)) return 0;
  HINSTANCE satellite = AfxLoadLibrary(path);
  if (!satellite) return 0;
  if (module == AfxGetInstanceHandle()) {
    AfxSetResourceHandle(satellite);
    return 1;
  }
  for (CDynLinkLibrary* link : AfxDynLinkLibraries())
    if (link->m_hModule == module) {
      link->m_hResource = satellite;
      return 1;
    }
  return 0;
}

BOOL CKxDllHelper::LoadResourceDll(AFX_EXTENSION_MODULE& module, LANGID language) {
  if (language == kDefaultLanguage) language = m_wDefaultLanguageID;
  CString path = ModuleFileName(module.hModule);
  HINSTANCE satellite = nullptr;
  if (!path.IsEmpty() && MakeSatelliteDllName(language, path)) satellite = AfxLoadLibrary(path);
  if (!satellite) {
    new CDynLinkLibrary(module);
    return 0;
  }
  if (module.hModule == AfxGetInstanceHandle()) {
    if (satellite != module.hResource) {
      new CDynLinkLibrary(module);
      AfxSetResourceHandle(satellite);
    }
    return 1;
  }
  const auto links = AfxDynLinkLibraries();
  auto chained = [&](HMODULE resource) {
    return std::any_of(links.begin(), links.end(), [&](CDynLinkLibrary* l) {
      return l->m_hModule == module.hModule && l->m_hResource == resource;
    });
  };
  if (!chained(module.hResource)) new CDynLinkLibrary(module);
  if (satellite != module.hResource && !chained(satellite)) {
    AFX_EXTENSION_MODULE translated = module;
    translated.hResource = satellite;
    new CDynLinkLibrary(translated);
  }
  return 0;
}
