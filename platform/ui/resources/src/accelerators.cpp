// Accelerator tables: loaded from a module's ACCELERATORS resource or built from entries, and read
// back by the window manager's key translation.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "ui/resources.h"

namespace {

struct Tables {
  std::mutex lock;
  std::map<uintptr_t, std::vector<ACCEL>> tables;
  uintptr_t next = 0x40000;
};

Tables& TheTables() {
  static Tables* t = new Tables;
  return *t;
}

}  // namespace

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count) {
  if (!entries || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  uintptr_t handle = t.next;
  t.next += 4;
  t.tables.emplace(handle, std::vector<ACCEL>(entries, entries + count));
  return reinterpret_cast<HACCEL>(handle);
}

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
  HRSRC resource = FindResourceW(instance, name, RT_ACCELERATOR);
  if (!resource) return nullptr;
  const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(instance, resource)));
  const DWORD size = SizeofResource(instance, resource);
  std::vector<ACCEL> entries;
  for (DWORD at = 0; at + sizeof(ACCELTABLEENTRY) <= size; at += sizeof(ACCELTABLEENTRY)) {
    ACCELTABLEENTRY e;
    std::memcpy(&e, data + at, sizeof e);
    entries.push_back(ACCEL{BYTE(e.fFlags & 0x7F), e.wAnsi, e.wId});
    if (e.fFlags & 0x80) break;
  }
  if (entries.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return CreateAcceleratorTableW(entries.data(), int(entries.size()));
}

int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count) {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  auto it = t.tables.find(reinterpret_cast<uintptr_t>(table));
  if (it == t.tables.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!entries) return int(it->second.size());
  int n = std::min<int>(count, int(it->second.size()));
  std::copy_n(it->second.begin(), std::max(n, 0), entries);
  return std::max(n, 0);
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  Tables& t = TheTables();
  std::lock_guard lock(t.lock);
  if (!t.tables.erase(reinterpret_cast<uintptr_t>(table))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
