// Module records: the program, the shared libraries loaded through LoadLibraryW (or holding a
// registered resource table), and built-in modules. A module's handle is its load address (the
// start of its lowest mapping, what dladdr reports as the base), so the table a library's code
// registers and the handle LoadLibraryW returns meet in one record.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "base/dos_path.h"
#include "base/text.h"
#include "module.h"

namespace jov::res {

namespace {

struct Registry {
  std::mutex lock;
  std::map<uintptr_t, Module> modules;
};

Registry& TheRegistry() {
  static Registry* r = new Registry;
  return *r;
}

// The lowest mapping of every loaded object, with its name ("" for the program).
template <typename F>
void ForEachObject(F visit) {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        uintptr_t lowest = UINTPTR_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD) lowest = std::min<uintptr_t>(lowest, info->dlpi_phdr[i].p_vaddr);
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        uintptr_t base = (info->dlpi_addr + lowest) & ~(page - 1);
        return (*static_cast<F*>(data))(base, info->dlpi_name ? info->dlpi_name : "", info->dlpi_addr) ? 1 : 0;
      },
      &visit);
}

uintptr_t ProgramBase() {
  static uintptr_t base = [] {
    uintptr_t found = 0;
    ForEachObject([&](uintptr_t b, const char*, ElfW(Addr)) {
      found = b;
      return true;  // the program comes first
    });
    return found;
  }();
  return base;
}

std::string ProgramPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The comparable stem of a module name: no folder, no "lib" of a shared object, no extension,
// lower case ("C:\app\KxCommUI.dll", "libKxCommUI.so" and "kxcommui" are one module).
std::string Stem(std::string name) {
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string lower = Lower(name);
  bool sharedObject = lower.size() > 3 && lower.find(".so") != std::string::npos;
  auto dot = lower.find_last_of('.');
  if (sharedObject) dot = lower.find(".so");
  if (dot != std::string::npos && dot > 0) {
    std::string ext = lower.substr(dot);
    if (ext == ".dll" || ext == ".exe" || ext.rfind(".so", 0) == 0) lower = lower.substr(0, dot);
  }
  if (sharedObject && lower.rfind("lib", 0) == 0 && lower.size() > 3) lower = lower.substr(3);
  return lower;
}

Module& Record(Registry& r, uintptr_t base, const std::string& path) {
  auto [it, added] = r.modules.try_emplace(base);
  if (added) {
    it->second.base = base;
    it->second.path = path;
    it->second.stem = Stem(path);
  }
  return it->second;
}

Module& ProgramRecord(Registry& r) {
  Module& m = Record(r, ProgramBase(), ProgramPath());
  m.program = true;
  return m;
}

// The Linux file a module name stands for: a Windows path is mapped to its folder; a bare name is
// looked for in the program's folder and the working folder. In the folder the name matches
// without regard to case, also as lib<stem>.so or <stem>.so; otherwise the dynamic loader's search
// applies.
std::string Locate(const std::string& name) {
  namespace fs = std::filesystem;
  std::u16string wide = Utf8ToUtf16(name);
  fs::path mapped;
  std::string file = name;
  if (DosPathToHost(wide, &mapped) == DosPathResult::Ok) file = mapped.string();
  std::replace(file.begin(), file.end(), '\\', '/');
  fs::path given(file);
  std::vector<fs::path> folders;
  if (given.has_parent_path()) folders.push_back(given.parent_path());
  else folders = {fs::path(ProgramPath()).parent_path(), fs::current_path()};
  const std::string stem = Stem(file);
  const std::string wanted = Lower(given.filename().string());
  for (const auto& folder : folders) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string candidate = Lower(entry.path().filename().string());
      const bool sharedObject = candidate.find(".so") != std::string::npos;
      if (candidate == wanted || (sharedObject && Stem(candidate) == stem)) return entry.path().string();
    }
  }
  return file;
}

}  // namespace

std::vector<const Table*> TablesOf(HMODULE module, bool* known) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  uintptr_t base = module ? reinterpret_cast<uintptr_t>(module) : ProgramBase();
  auto it = r.modules.find(base);
  *known = it != r.modules.end() || base == ProgramBase();
  return it == r.modules.end() ? std::vector<const Table*>{} : it->second.tables;
}

void RegisterTable(const Table* table) {
  Dl_info info{};
  uintptr_t base = ProgramBase();
  std::string path;
  if (dladdr(table, &info) && info.dli_fbase) {
    base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    path = info.dli_fname ? info.dli_fname : "";
  }
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  Module& m = base == ProgramBase() ? ProgramRecord(r) : Record(r, base, path);
  m.tables.push_back(table);
}

void UnregisterTable(const Table* table) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  for (auto& [base, m] : r.modules) std::erase(m.tables, table);
}

HMODULE RegisterBuiltinModule(std::u16string_view name, std::initializer_list<Export> exports) {
  // The handle is the address of a record of its own, which no loaded object can share.
  static std::vector<std::unique_ptr<char>> anchors;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  const std::string stem = Stem(Utf16ToUtf8(name));
  for (auto& [base, m] : r.modules)
    if (m.builtin && m.stem == stem) {
      // A module registered again gains the exports it lacked.
      for (const Export& e : exports) m.exports.emplace(e.name, e.function);
      return reinterpret_cast<HMODULE>(base);
    }
  anchors.push_back(std::make_unique<char>());
  Module& m = Record(r, reinterpret_cast<uintptr_t>(anchors.back().get()), Utf16ToUtf8(name));
  m.builtin = true;
  for (const Export& e : exports) m.exports.emplace(e.name, e.function);
  return reinterpret_cast<HMODULE>(m.base);
}

std::string ModuleFileName(HMODULE module) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  uintptr_t base = module ? reinterpret_cast<uintptr_t>(module) : ProgramBase();
  if (base == ProgramBase()) return ProgramPath();
  auto it = r.modules.find(base);
  return it == r.modules.end() || it->second.builtin ? std::string() : it->second.path;
}

}  // namespace jov::res

using namespace jov::res;

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) return reinterpret_cast<HMODULE>(ProgramBase());
  const std::string stem = Stem(jov::Utf16ToUtf8(name));
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  ProgramRecord(r);
  for (auto& [base, m] : r.modules)
    if (m.stem == stem && (m.builtin || m.program || m.references > 0 || !m.tables.empty()))
      return reinterpret_cast<HMODULE>(base);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string narrow = jov::Utf16ToUtf8(name);
  const std::string stem = Stem(narrow);
  Registry& r = TheRegistry();
  {
    std::lock_guard lock(r.lock);
    for (auto& [base, m] : r.modules)
      if (m.stem == stem && (m.builtin || m.program || m.handle)) {
        ++m.references;
        return reinterpret_cast<HMODULE>(base);
      }
  }
  // Loading runs the library's initialisers, which may register its tables: outside the lock.
  const std::string path = Locate(narrow);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = nullptr;
  dlinfo(handle, RTLD_DI_LINKMAP, &map);
  uintptr_t base = 0;
  ForEachObject([&](uintptr_t b, const char*, ElfW(Addr) bias) {
    if (map && bias == map->l_addr) {
      base = b;
      return true;
    }
    return false;
  });
  std::lock_guard lock(r.lock);
  Module& m = Record(r, base, map && map->l_name ? map->l_name : path);
  m.stem = stem;
  if (m.handle) dlclose(handle);  // the same object under another name
  else m.handle = handle;
  ++m.references;
  return reinterpret_cast<HMODULE>(base);
}

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string wide = jov::Utf8ToUtf16(name);
  return LoadLibraryW(wide.c_str());
}

BOOL FreeLibrary(HMODULE module) {
  Registry& r = TheRegistry();
  void* unload = nullptr;
  {
    std::lock_guard lock(r.lock);
    auto it = r.modules.find(reinterpret_cast<uintptr_t>(module));
    if (it == r.modules.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    Module& m = it->second;
    if (m.references > 0 && --m.references == 0 && m.handle) {
      unload = m.handle;
      m.handle = nullptr;
    }
  }
  if (unload) dlclose(unload);  // its tables unregister themselves
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  Registry& r = TheRegistry();
  void* handle = nullptr;
  {
    std::lock_guard lock(r.lock);
    const uintptr_t base = module ? reinterpret_cast<uintptr_t>(module) : ProgramBase();
    auto it = r.modules.find(base);
    if (it == r.modules.end() && base != ProgramBase()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (!name || IS_INTRESOURCE(name)) {
      SetLastError(ERROR_PROC_NOT_FOUND);  // no module here exports by ordinal
      return nullptr;
    }
    if (it != r.modules.end() && it->second.builtin) {
      auto e = it->second.exports.find(name);
      if (e != it->second.exports.end()) return e->second;
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    handle = it != r.modules.end() ? it->second.handle : nullptr;
  }
  void* program = handle ? nullptr : dlopen(nullptr, RTLD_NOW);
  void* symbol = dlsym(handle ? handle : program, name);
  if (program) dlclose(program);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}
