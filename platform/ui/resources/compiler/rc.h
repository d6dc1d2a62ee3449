// The resource compiler: resource scripts (.rc, the ordinary syntax) to the tables modules carry.
//
// Understood: the preprocessor's #include (resource headers; the system's headers are built in),
// #define, #undef, #if/#ifdef/#ifndef/#elif/#else/#endif; LANGUAGE; DIALOG and DIALOGEX with their
// controls and font; MENU; STRINGTABLE; BITMAP (BMP or PNG file); ICON (PNG or ICO file);
// ACCELERATORS; VERSIONINFO; RCDATA and resources of a type of their own (file or inline data).
// Scripts are read as UTF-8. Errors name the file and line; nothing in a script can crash the
// compiler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace jov::rc {

struct Resource {
  uint16_t typeId = 0;
  std::u16string typeName;  // used when typeId is 0
  uint16_t nameId = 0;
  std::u16string nameName;  // used when nameId is 0
  uint16_t language = 0x0409;
  std::vector<uint8_t> data;
};

struct Result {
  std::vector<Resource> resources;
  std::string error;  // "file:line: message"; empty on success
  std::vector<std::string> dependencies;  // files read (scripts, headers, pictures)
};

struct Options {
  std::vector<std::filesystem::path> includeDirs;
};

Result CompileFile(const std::filesystem::path& script, const Options& options = {});
// A script given as text; `fileName` names it in errors and is where relative files are found.
Result CompileText(const std::string& text, const std::filesystem::path& fileName, const Options& options = {});

// C++ source of a table holding the resources that registers itself with its module.
std::string EmitTable(const std::vector<Resource>& resources);

}  // namespace jov::rc
