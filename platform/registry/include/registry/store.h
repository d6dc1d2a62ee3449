// The machine's registry store: keys, values and their paths, shared by every process of the machine.
//
// Paths. A key is named by a path of case-insensitive components separated by "\" (empty components
// are ignored). An absolute path starts at "\Registry" or at a root key name:
//   "\Registry\Machine\..."       HKEY_LOCAL_MACHINE, HKLM
//   "\Registry\User\..."          HKEY_USERS, HKU
//   "\Registry\User\<user>\..."   HKEY_CURRENT_USER, HKCU (<user> is the Linux account name)
//   "\Registry\Machine\SOFTWARE\Classes\..."   HKEY_CLASSES_ROOT, HKCR
// A "Wow6432Node" component right under a SOFTWARE key folds away, so the 32-bit view and the native
// view are the same keys: "HKLM\SOFTWARE\X", "HKLM\SOFTWARE\Wow6432Node\X" and
// "\Registry\Machine\Software\Wow6432Node\X" all name one key. A key name is at most 255 characters,
// a value name at most 16383 (longer: STATUS_INVALID_PARAMETER).
//
// Storage. The store lives in <machine root>/registry: one folder per key, nested as the keys are,
// each holding its values in one checksummed file. Every change runs under one machine-wide lock
// (an flock, which the kernel drops when its holder dies) and is committed by renaming a complete
// new file or folder into place, so a reader sees the old state or the new one and a process killed
// mid-write leaves the old state. A damaged values file makes only its own key report
// STATUS_REGISTRY_CORRUPT; its subkeys and every other key stay readable, and deleting the key
// removes the damage.
//
// Order. Subkeys enumerate in the order of their upper-cased names; values in the order they were
// first set. Indexes are stable while nobody changes the key.
//
// Results are NTSTATUS: STATUS_OBJECT_NAME_NOT_FOUND for a missing key or value,
// STATUS_OBJECT_PATH_SYNTAX_BAD for a path that is not absolute, STATUS_KEY_DELETED when the key of a
// Key object was deleted, STATUS_NO_MORE_ENTRIES past the last index, STATUS_CANNOT_DELETE for a key
// that still has subkeys, STATUS_ACCESS_DENIED for the built-in keys, STATUS_REGISTRY_CORRUPT for a
// damaged values file; file-system failures map through NtStatusFromErrno.
//
// The kernel's Zw calls are built on Key: QueryValue and EnumerateValue give name, type and raw
// bytes (KEY_VALUE_PARTIAL/FULL_INFORMATION), EnumerateSubKey and QueryInfo give names and last-write
// times (KEY_BASIC_INFORMATION); the caller applies its buffer-size rules to them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/types.h"
#include "registry/constants.h"

namespace jov::registry {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

struct Value {
  std::u16string name;  // "" is the key's default value
  ULONG type = REG_NONE;
  std::vector<BYTE> data;  // raw bytes as set; strings are UTF-16LE with whatever terminator was stored
};

struct SubKey {
  std::u16string name;  // as created (case preserved)
  int64_t lastWriteTime = 0;  // 100 ns since 1601, UTC
};

struct KeyInfo {
  std::u16string name;  // the key's own name (last path component); "Registry" for the root
  ULONG subKeys = 0;
  ULONG maxSubKeyNameLength = 0;  // characters
  ULONG values = 0;
  ULONG maxValueNameLength = 0;  // characters
  ULONG maxValueDataLength = 0;  // bytes
  int64_t lastWriteTime = 0;  // last change of a value or of the subkey list
};

// An open key. Copyable; holds no file open. Every call reads the store afresh, so it sees what other
// processes have changed since. A Key never opened answers STATUS_INVALID_HANDLE.
class Key {
 public:
  Key() = default;

  // "\Registry\..." with each component as stored. Append "\" and a relative path to name a subkey.
  std::u16string Path() const;
  // The folder that holds the key (tools and tests).
  const std::filesystem::path& Directory() const { return dir_; }

  NTSTATUS QueryValue(std::u16string_view name, Value* value) const;
  NTSTATUS SetValue(std::u16string_view name, ULONG type, const void* data, size_t size) const;
  NTSTATUS DeleteValue(std::u16string_view name) const;
  NTSTATUS EnumerateValue(ULONG index, Value* value) const;
  NTSTATUS EnumerateSubKey(ULONG index, SubKey* subKey) const;
  NTSTATUS QueryInfo(KeyInfo* info) const;
  // All values and all subkeys in enumeration order, read at one moment.
  NTSTATUS ReadValues(std::vector<Value>* values) const;
  NTSTATUS ReadSubKeys(std::vector<SubKey>* subKeys) const;

  // Deletes the key; it must have no subkeys (STATUS_CANNOT_DELETE).
  NTSTATUS Delete() const;
  // Deletes the key with all its subkeys.
  NTSTATUS DeleteTree() const;

 private:
  friend NTSTATUS OpenKey(std::u16string_view, Key*);
  friend NTSTATUS CreateKey(std::u16string_view, Key*, bool*);
  std::filesystem::path store_;  // the store folder
  std::filesystem::path dir_;
  std::vector<std::u16string> names_;  // components below "\Registry", as stored
};

// The store folder of the current machine: <MachineRoot()>/registry.
std::filesystem::path StoreDirectory();

// Opens an existing key by absolute path.
NTSTATUS OpenKey(std::u16string_view path, Key* key);
// Opens a key, creating it and any missing parents; *created (optional) tells whether the key itself
// was new.
NTSTATUS CreateKey(std::u16string_view path, Key* key, bool* created = nullptr);

namespace testing {
// Called inside every change after the new state is fully written and before it is committed;
// nullptr removes it. Tests pause or kill a process here.
void SetBeforeCommitHook(void (*hook)());
}  // namespace testing

}  // namespace jov::registry
