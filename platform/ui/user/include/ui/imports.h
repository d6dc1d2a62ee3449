// Import tables: a module calls the window manager through a table of function pointers of its own,
// filled when it loads, on pages that are read-only afterwards. The table's directory can be walked
// (the DLL's name, the functions' names, their address slots), and a slot can be replaced after
// VirtualProtect makes its page writable: the replacement reaches that module's calls only.
#pragma once

#include <initializer_list>
#include <string>

#include "ui/user.h"

namespace jov::user {

// One DLL a module imports from: its name, the names of the functions (null-terminated list) and
// the slots holding their addresses, in the same order.
struct ImportDescriptor {
  const char* Name;
  const char* const* FunctionNames;
  FARPROC* FirstThunk;
};

class ImportTable {
 public:
  // Fills the slots of `functions` from the named built-in module's exports (User32 by default) and
  // records the table as `module`'s import directory.
  ImportTable(HMODULE module, std::initializer_list<const char*> functions, const char* dll = "USER32.dll");
  ~ImportTable();
  ImportTable(const ImportTable&) = delete;
  ImportTable& operator=(const ImportTable&) = delete;

  // The function a call goes to now: the slot's pointer.
  template <class F>
  F Get(const char* function) const {
    return reinterpret_cast<F>(Slot(function));
  }
  FARPROC Slot(const char* function) const;

 private:
  struct Block;
  Block* block_;
};

// The import directory of a module: descriptors ending with one whose Name is null; null when the
// module has no table.
const ImportDescriptor* ImportDirectory(HMODULE module);

}  // namespace jov::user
