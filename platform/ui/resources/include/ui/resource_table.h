// The table of resources a module carries, as the resource compiler emits it. Kept free of other
// headers so that a satellite module (a shared library holding only a table) needs nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jov::res {

// A compiled resource: a type and a name, each a number (the string null) or a string, one
// language, and its bytes.
struct Entry {
  uint16_t typeId;
  const char16_t* typeName;
  uint16_t nameId;
  const char16_t* nameName;
  uint16_t language;
  const unsigned char* data;
  uint32_t size;
};
struct Table {
  const Entry* entries;
  size_t count;
};

// Adds a table to the module whose code holds it (the compiled table registers itself when its
// module loads, and leaves when it unloads). A shared library leaves these to the program.
void RegisterTable(const Table* table);
void UnregisterTable(const Table* table);

}  // namespace jov::res
