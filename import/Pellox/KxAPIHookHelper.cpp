// The import-table patcher and the scroll-bar patches of skinned windows (see KxAPIHookHelper.h).
#include "KxAPIHookHelper.h"
#include "KxDllHelper.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "win32/memory.h"

using jov::user::ImportDescriptor;

namespace {

std::string Narrow(LPCWSTR text) { return text ? jov::Utf16ToUtf8(text) : std::string(); }

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// Modules whose imports are never patched and whose dependencies are not followed.
const char kSkipList[] =
    "NTDLL.DLL;USER32.DLL;KERNEL32.DLL;GDI32.DLL;\t\t\t\t\t\t\t\t\t\tSHELL32.DLL;ADVAPI32.DLL;RPCRT4.DLL;USP10.DLL;"
    "IPHLPAPI.DLL;NTDSAPI.DLL;\t\t\t\t\t\t\t\t\t\tVERSION.DLL;SHIMENG.DLL;\t\t\t\t\t\t\t\t\t\tKERNELBASE.DLL;URLMON.DLL";

// A module a module imports: its handle (null when not loaded) and the name it is imported by.
struct Dependency {
  HMODULE module;
  std::string name;
};

std::vector<Dependency> Dependencies(HMODULE module) {
  std::vector<Dependency> out;
  for (const ImportDescriptor* d = module ? jov::user::ImportDirectory(module) : nullptr; d && d->Name; ++d) {
    std::string name = d->Name;
    const std::u16string wide = jov::Utf8ToUtf16(name);
    out.push_back({GetModuleHandleW(wide.c_str()), name});
  }
  return out;
}

bool Skipped(const Dependency& d) {
  if (!d.module) return true;
  std::string file = d.name.substr(d.name.find_last_of("\\/") == std::string::npos ? 0 : d.name.find_last_of("\\/") + 1);
  return std::strstr(kSkipList, Upper(file).c_str()) != nullptr;
}

// The four calls and their replacements.
using SetScrollPosProc = int (*)(HWND, int, int, BOOL);
using SetScrollRangeProc = BOOL (*)(HWND, int, int, int, BOOL);
using SetScrollInfoProc = int (*)(HWND, int, const SCROLLINFO*, BOOL);
using GetScrollInfoProc = BOOL (*)(HWND, int, SCROLLINFO*);

struct Patches {
  std::recursive_mutex lock;
  SetScrollPosProc setScrollPos = nullptr;
  SetScrollRangeProc setScrollRange = nullptr;
  SetScrollInfoProc setScrollInfo = nullptr;
  GetScrollInfoProc getScrollInfo = nullptr;
  std::map<HMODULE, int> patched;
  std::set<HMODULE> unpatchable;
  // Skinned windows: their count of bars and the module that registered their class.
  struct Window {
    int bars = 0;
    HMODULE module = nullptr;
  };
  std::map<HWND, Window> windows;
};

Patches& P() {
  static auto* p = new Patches;
  return *p;
}

thread_local int trackPosition = 0;

// Whether calls for this window and bar go to the skinned bars (the bar of a scroll-bar control,
// SB_CTL, never does).
bool Skinned(HWND hwnd, int bar) {
  std::lock_guard g(P().lock);
  return (bar == SB_HORZ || bar == SB_VERT) && P().windows.count(hwnd);
}

// The system draws nothing; the window's non-client area is painted again when a redraw was asked.
void Repaint(HWND hwnd) { SendMessageW(hwnd, WM_NCPAINT, 1, 0); }

int PatchedSetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  if (!Skinned(hwnd, bar)) return P().setScrollPos(hwnd, bar, pos, redraw);
  const int result = P().setScrollPos(hwnd, bar, pos, FALSE);
  if (redraw) Repaint(hwnd);
  return result;
}

BOOL PatchedSetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  if (!Skinned(hwnd, bar)) return P().setScrollRange(hwnd, bar, minPos, maxPos, redraw);
  const BOOL result = P().setScrollRange(hwnd, bar, minPos, maxPos, FALSE);
  if (redraw) Repaint(hwnd);
  return result;
}

int PatchedSetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (!Skinned(hwnd, bar)) return P().setScrollInfo(hwnd, bar, info, redraw);
  const int result = P().setScrollInfo(hwnd, bar, info, FALSE);
  if (redraw) Repaint(hwnd);
  return result;
}

BOOL PatchedGetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  const BOOL result = P().getScrollInfo(hwnd, bar, info);
  if (info && (info->fMask & SIF_TRACKPOS) && Skinned(hwnd, bar)) info->nTrackPos = trackPosition;
  return result;
}

struct Replacement {
  const char16_t* name;
  FARPROC address;
};

const Replacement kReplacements[] = {
    {u"SetScrollPos", KxProcCast<FARPROC>(&PatchedSetScrollPos)},
    {u"SetScrollRange", KxProcCast<FARPROC>(&PatchedSetScrollRange)},
    {u"SetScrollInfo", KxProcCast<FARPROC>(&PatchedSetScrollInfo)},
    {u"GetScrollInfo", KxProcCast<FARPROC>(&PatchedGetScrollInfo)},
};

FARPROC Original(const char16_t* name) {
  Patches& p = P();
  if (std::u16string_view(name) == u"SetScrollPos") return KxProcCast<FARPROC>(p.setScrollPos);
  if (std::u16string_view(name) == u"SetScrollRange") return KxProcCast<FARPROC>(p.setScrollRange);
  if (std::u16string_view(name) == u"SetScrollInfo") return KxProcCast<FARPROC>(p.setScrollInfo);
  return KxProcCast<FARPROC>(p.getScrollInfo);
}

void ResolveUser32() {
  Patches& p = P();
  if (p.setScrollPos) return;
  HMODULE user32 = GetModuleHandleW(u"User32");
  p.setScrollPos = KxProcCast<SetScrollPosProc>(GetProcAddress(user32, "SetScrollPos"));
  p.setScrollRange = KxProcCast<SetScrollRangeProc>(GetProcAddress(user32, "SetScrollRange"));
  p.setScrollInfo = KxProcCast<SetScrollInfoProc>(GetProcAddress(user32, "SetScrollInfo"));
  p.getScrollInfo = KxProcCast<GetScrollInfoProc>(GetProcAddress(user32, "GetScrollInfo"));
}

// Patches (or unpatches) a module and then the modules it depends on, from the last import to the
// first, each module once per walk so that a cycle ends and both walks meet the same modules.
void Walk(HMODULE module, bool attach, std::set<HMODULE>& visited) {
  if (!visited.insert(module).second) return;
  Patches& p = P();
  if (attach) {
    if (p.patched.count(module)) {
      ++p.patched[module];
    } else if (!p.unpatchable.count(module)) {
      int replaced = 0;
      for (const Replacement& r : kReplacements)
        replaced += CKxAPIHookHelper::HookAPIByName(module, u"USER32.DLL", r.name, r.address, nullptr);
      if (replaced) p.patched[module] = 1;
      else p.unpatchable.insert(module);
    }
  } else if (auto it = p.patched.find(module); it != p.patched.end()) {
    if (--it->second == 0) {
      p.patched.erase(it);
      for (const Replacement& r : kReplacements)
        CKxAPIHookHelper::HookAPIByName(module, u"USER32.DLL", r.name, Original(r.name), nullptr);
    }
  }
  const auto dependencies = Dependencies(module);
  for (auto d = dependencies.rbegin(); d != dependencies.rend(); ++d)
    if (!Skipped(*d)) Walk(d->module, attach, visited);
}

HMODULE ClassModule(HWND hwnd) { return reinterpret_cast<HMODULE>(GetClassLongPtrW(hwnd, GCL_HMODULE)); }

}  // namespace

// ---- CKxAPIHookHelper ----------------------------------------------------------------------------

const ImportDescriptor* CKxAPIHookHelper::GetImportedDescriptor(HMODULE module, LPCWSTR dll) {
  const ImportDescriptor* d = module ? jov::user::ImportDirectory(module) : nullptr;
  if (!d || !d->Name) return nullptr;
  if (!dll) return d;
  const std::string wanted = Narrow(dll);
  for (; d->Name; ++d)
    if (strcasecmp(d->Name, wanted.c_str()) == 0) return d;
  return nullptr;
}

BOOL CKxAPIHookHelper::HookAPIByName(HMODULE module, LPCWSTR dll, LPCWSTR function, FARPROC replacement, FARPROC* old) {
  const ImportDescriptor* d = GetImportedDescriptor(module, dll);
  if (!d || !function) return 0;
  const std::string wanted = Narrow(function);
  for (size_t i = 0; d->FunctionNames[i]; ++i) {
    if (std::strcmp(d->FunctionNames[i], wanted.c_str()) != 0) continue;
    FARPROC* slot = &d->FirstThunk[i];
    MEMORY_BASIC_INFORMATION mbi{};
    if (VirtualQuery(slot, &mbi, sizeof mbi) != sizeof mbi) return 0;
    DWORD protect = 0;
    if (!VirtualProtect(mbi.BaseAddress, mbi.RegionSize, PAGE_READWRITE, &protect)) return 0;
    if (old) *old = *slot;
    *slot = replacement;
    VirtualProtect(mbi.BaseAddress, mbi.RegionSize, protect, &protect);
    return 1;
  }
  return 0;
}

int CKxAPIHookHelper::GetDependModules(HMODULE module, HMODULE* modules, int capacity) {
  if (!modules || capacity <= 0) return 0;
  int count = 0;
  for (const Dependency& d : Dependencies(module)) {
    if (count == capacity) break;
    modules[count++] = d.module;
  }
  return count;
}

// ---- the scroll-bar patches ----------------------------------------------------------------------

BOOL KxAttachScrollPatch(HWND hwnd) {
  std::lock_guard g(P().lock);
  const HMODULE module = ClassModule(hwnd);
  if (!module) return FALSE;
  // The modules are patched for the window's first bar only, as they are unpatched for its last one:
  // the counts of both walks stay balanced.
  Patches::Window& w = P().windows[hwnd];
  if (w.bars++ == 0) {
    ResolveUser32();
    std::set<HMODULE> visited;
    Walk(module, true, visited);
    w.module = module;
  }
  return TRUE;
}

BOOL KxDetachScrollPatch(HWND hwnd) {
  std::lock_guard g(P().lock);
  auto it = P().windows.find(hwnd);
  if (it == P().windows.end()) return FALSE;
  if (it->second.bars > 1) {
    --it->second.bars;
    return TRUE;
  }
  // The module recorded when the window was attached: a window that is gone can no longer tell it.
  const HMODULE module = it->second.module;
  P().windows.erase(it);
  std::set<HMODULE> visited;
  Walk(module, false, visited);
  return TRUE;
}

void KxSetScrollTrackPos(int position) { trackPosition = position; }

int KxScrollPatchCount(HMODULE module) {
  std::lock_guard g(P().lock);
  auto it = P().patched.find(module);
  return it == P().patched.end() ? 0 : it->second;
}

BOOL KxIsUnpatchableModule(HMODULE module) {
  std::lock_guard g(P().lock);
  return P().unpatchable.count(module) != 0;
}

int KxSkinnedBarCount(HWND hwnd) {
  std::lock_guard g(P().lock);
  auto it = P().windows.find(hwnd);
  return it == P().windows.end() ? 0 : it->second.bars;
}
