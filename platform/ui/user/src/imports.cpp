// Import tables on pages of their own, made read-only once filled.
#include "ui/imports.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "base/status.h"

namespace jov::user {

// The page holds the descriptors, the slots and the names, in that order.
struct ImportTable::Block {
  void* pages = nullptr;
  size_t size = 0;
  HMODULE module = nullptr;
  ImportDescriptor* directory = nullptr;
  FARPROC* slots = nullptr;
  const char* const* names = nullptr;
  size_t count = 0;
};

namespace {

std::mutex lock;
std::map<HMODULE, const ImportDescriptor*>& Directories() {
  static auto* m = new std::map<HMODULE, const ImportDescriptor*>;
  return *m;
}

}  // namespace

ImportTable::ImportTable(HMODULE module, std::initializer_list<const char*> functions, const char* dll)
    : block_(new Block) {
  size_t strings = std::strlen(dll) + 1;
  for (const char* f : functions) strings += std::strlen(f) + 1;
  const size_t n = functions.size();
  const size_t bytes = 2 * sizeof(ImportDescriptor) + (n + 1) * sizeof(FARPROC) + (n + 1) * sizeof(char*) + strings;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  block_->size = (bytes + page - 1) / page * page;
  block_->pages = mmap(nullptr, block_->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block_->pages == MAP_FAILED) throw std::bad_alloc();
  auto* p = static_cast<char*>(block_->pages);
  auto* directory = reinterpret_cast<ImportDescriptor*>(p);
  p += 2 * sizeof(ImportDescriptor);
  auto* slots = reinterpret_cast<FARPROC*>(p);
  p += (n + 1) * sizeof(FARPROC);
  auto* names = reinterpret_cast<const char**>(p);
  p += (n + 1) * sizeof(char*);
  auto copy = [&](const char* s) {
    char* at = p;
    std::memcpy(p, s, std::strlen(s) + 1);
    p += std::strlen(s) + 1;
    return at;
  };
  // The window manager's calls come from the User32 module; another built-in module by its name.
  User32Module();
  std::string dllName(dll);
  HMODULE source = GetModuleHandleW(std::u16string(dllName.begin(), dllName.end()).c_str());
  if (!source) source = User32Module();
  size_t i = 0;
  for (const char* f : functions) {
    names[i] = copy(f);
    slots[i] = GetProcAddress(source, f);
    ++i;
  }
  directory[0] = {copy(dll), names, slots};
  directory[1] = {nullptr, nullptr, nullptr};
  block_->module = module;
  block_->directory = directory;
  block_->slots = slots;
  block_->names = names;
  block_->count = n;
  mprotect(block_->pages, block_->size, PROT_READ);
  std::lock_guard g(lock);
  Directories()[module] = directory;
}

ImportTable::~ImportTable() {
  {
    std::lock_guard g(lock);
    auto it = Directories().find(block_->module);
    if (it != Directories().end() && it->second == block_->directory) Directories().erase(it);
  }
  munmap(block_->pages, block_->size);
  delete block_;
}

FARPROC ImportTable::Slot(const char* function) const {
  for (size_t i = 0; i < block_->count; ++i)
    if (std::strcmp(block_->names[i], function) == 0) return block_->slots[i];
  return nullptr;
}

const ImportDescriptor* ImportDirectory(HMODULE module) {
  std::lock_guard g(lock);
  auto it = Directories().find(module);
  return it == Directories().end() ? nullptr : it->second;
}

}  // namespace jov::user
