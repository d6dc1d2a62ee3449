// The process's handle table. Handle values are multiples of 4 starting at 4, so they are never
// null nor INVALID_HANDLE_VALUE; a closed slot is reused by a later handle.
#include "win32/handle.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace jov::win32 {
namespace {

constexpr size_t kMaxHandles = 1 << 20;

struct HandleTable {
  std::mutex mutex;
  std::vector<std::shared_ptr<HandleObject>> slots;
  std::vector<size_t> free;
};

HandleTable& Handles() {
  static auto* table = new HandleTable;  // never destroyed: handles may be used until exit
  return *table;
}

size_t IndexOf(HANDLE handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  return value % 4 == 0 && value != 0 ? value / 4 - 1 : SIZE_MAX;
}

}  // namespace

BOOL HandleObject::Read(void*, DWORD, DWORD*, OVERLAPPED*) { return Fail(ERROR_INVALID_FUNCTION); }
BOOL HandleObject::Write(const void*, DWORD, DWORD*, OVERLAPPED*) { return Fail(ERROR_INVALID_FUNCTION); }

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mutex);
  size_t index;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else if (t.slots.size() < kMaxHandles) {
    index = t.slots.size();
    t.slots.emplace_back();
  } else {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  t.slots[index] = std::move(object);
  return reinterpret_cast<HANDLE>((index + 1) * 4);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  HandleTable& t = Handles();
  const size_t index = IndexOf(handle);
  {
    std::lock_guard lock(t.mutex);
    if (index < t.slots.size() && t.slots[index]) return t.slots[index];
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL FailStatus(NTSTATUS status) { return Fail(RtlNtStatusToDosError(status)); }

}  // namespace jov::win32

using namespace jov::win32;

BOOL CloseHandle(HANDLE handle) {
  HandleTable& t = Handles();
  const size_t index = IndexOf(handle);
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard lock(t.mutex);
    if (index >= t.slots.size() || !t.slots[index]) return Fail(ERROR_INVALID_HANDLE);
    object = std::move(t.slots[index]);
    t.free.push_back(index);
  }
  return object->Close();
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor || revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_PARAMETER);
  std::memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl,
                               BOOL daclDefaulted) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_PARAMETER);
  constexpr WORD kDaclPresent = 0x0004, kDaclDefaulted = 0x0008;
  sd->Control = static_cast<WORD>((sd->Control & ~(kDaclPresent | kDaclDefaulted)) |
                                  (daclPresent ? kDaclPresent : 0) | (daclDefaulted ? kDaclDefaulted : 0));
  sd->Dacl = daclPresent ? dacl : nullptr;
  return TRUE;
}
