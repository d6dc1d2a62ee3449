// The library's entry: as an extension module of the framework it joins the resource chain when it
// loads, so that the program and the library's classes find its dialogs, strings and bitmaps, and
// leaves it when it unloads.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "KxDllHelper.h"

AFX_EXTENSION_MODULE KxCommUIDLL;

namespace {

constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;

CDynLinkLibrary* g_link = nullptr;

HINSTANCE ThisModule() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&ThisModule), &info);
  return static_cast<HINSTANCE>(info.dli_fbase);
}

BOOL LibraryMain(HINSTANCE instance, DWORD reason) {
  if (reason == kProcessAttach) {
    if (!AfxInitExtensionModule(KxCommUIDLL, instance)) return FALSE;
    g_link = new CDynLinkLibrary(KxCommUIDLL);
  } else if (reason == kProcessDetach) {
    AfxTermExtensionModule(KxCommUIDLL);
    delete g_link;
    g_link = nullptr;
  }
  return TRUE;
}

// The library's load and unload run the entry, as the loader runs a module's entry point.
struct Entry {
  Entry() {
    if (!LibraryMain(ThisModule(), kProcessAttach)) {
      std::fputs("KxCommUI: the library could not join the resource chain\n", stderr);
      std::abort();
    }
  }
  ~Entry() { LibraryMain(ThisModule(), kProcessDetach); }
} g_entry;

}  // namespace
