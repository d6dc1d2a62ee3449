// The module records shared by the module and resource calls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/resources.h"

namespace jov::res {

struct Module {
  uintptr_t base = 0;
  std::string path;
  std::string stem;  // the name compared by GetModuleHandleW and LoadLibraryW
  void* handle = nullptr;  // dlopen's, while LoadLibraryW holds the library
  int references = 0;
  bool program = false;
  bool builtin = false;
  std::vector<const Table*> tables;
  std::map<std::string, FARPROC> exports;
};

// The tables of a module (null: the program); `known` tells whether the handle names a module.
std::vector<const Table*> TablesOf(HMODULE module, bool* known);

}  // namespace jov::res
