// Shell, session, environment and version calls over the desktop's shared databases (see win32/shell.h).
#include "win32/shell.h"

#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "base/format.h"
#include "base/text.h"
#include "win32/process.h"
#include "win32/sessions.h"

#ifndef JOV_FILE_VERSION
#define JOV_FILE_VERSION 3, 0, 0, 0
#endif

namespace jov::win32 {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Home() {
  if (const std::string home = Env("HOME"); !home.empty()) return home;
  passwd* entry = getpwuid(geteuid());
  return entry && entry->pw_dir ? entry->pw_dir : "/";
}

// The value of a variable, or its default on a machine.
bool Variable(std::u16string_view name, std::u16string* value) {
  const std::string narrow = Utf16ToUtf8(name);
  if (const char* set = std::getenv(narrow.c_str())) {
    *value = Utf8ToUtf16(set);
    return true;
  }
  auto same = [&](std::u16string_view other) {
    return name.size() == other.size() &&
           std::equal(name.begin(), name.end(), other.begin(), [](char16_t a, char16_t b) {
             return std::towupper(a) == std::towupper(b);
           });
  };
  if (same(u"LOCALAPPDATA")) {
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty()) data = Home() + "/.local/share";
    *value = HostToDosPath(data);
    // A home outside every drive: the Windows default on drive C:.
    if (value->empty()) {
      passwd* entry = getpwuid(geteuid());
      *value = u"C:\\Users\\" + Utf8ToUtf16(entry ? entry->pw_name : "user") + u"\\AppData\\Local";
    }
    return true;
  }
  if (same(u"ProgramData") || same(u"ALLUSERSPROFILE")) {
    *value = u"C:\\ProgramData";
    return true;
  }
  if (same(u"SystemDrive")) {
    *value = u"C:";
    return true;
  }
  if (same(u"USERNAME")) {
    passwd* entry = getpwuid(geteuid());
    if (!entry) return false;
    *value = Utf8ToUtf16(entry->pw_name);
    return true;
  }
  return false;
}

// The data folders of the desktop, most personal first.
std::vector<std::string> DataFolders() {
  std::vector<std::string> folders;
  std::string home = Env("XDG_DATA_HOME");
  folders.push_back(home.empty() ? Home() + "/.local/share" : home);
  std::string dirs = Env("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    if (!dir.empty()) folders.push_back(dir);
  }
  return folders;
}

std::vector<std::string> ConfigFolders() {
  std::vector<std::string> folders;
  std::string home = Env("XDG_CONFIG_HOME");
  folders.push_back(home.empty() ? Home() + "/.config" : home);
  std::string dirs = Env("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    if (!dir.empty()) folders.push_back(dir);
  }
  return folders;
}

// The MIME type of a file name by the databases' glob patterns: the highest weight, then the longest
// pattern; empty when none matches.
std::string MimeTypeOf(const std::string& name) {
  std::string best;
  int bestWeight = -1;
  size_t bestLength = 0;
  for (const auto& folder : DataFolders()) {
    std::ifstream in(folder + "/mime/globs2");
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::stringstream fields(line);
      std::string weight, type, glob, flags;
      if (!std::getline(fields, weight, ':') || !std::getline(fields, type, ':') || !std::getline(fields, glob, ':')) {
        continue;
      }
      std::getline(fields, flags);
      const int flag = flags.find("cs") != std::string::npos ? 0 : FNM_CASEFOLD;
      if (fnmatch(glob.c_str(), name.c_str(), flag) != 0) continue;
      const int w = std::atoi(weight.c_str());
      if (w > bestWeight || (w == bestWeight && glob.size() > bestLength)) {
        best = type;
        bestWeight = w;
        bestLength = glob.size();
      }
    }
  }
  return best;
}

// The English comment of a MIME type ("Plain text document"); empty when no database has it.
std::string MimeComment(const std::string& type) {
  for (const auto& folder : DataFolders()) {
    std::ifstream in(folder + "/mime/" + type + ".xml");
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    for (size_t at = xml.find("<comment"); at != std::string::npos; at = xml.find("<comment", at + 1)) {
      const size_t close = xml.find('>', at);
      if (close == std::string::npos) break;
      if (xml.substr(at, close - at).find("xml:lang") != std::string::npos) continue;
      const size_t end = xml.find("</comment>", close);
      if (end == std::string::npos) break;
      return xml.substr(close + 1, end - close - 1);
    }
  }
  return {};
}

// The values of a key in one section of an ini-style file, split at ';'.
std::vector<std::string> IniValues(const std::string& path, const std::string& section, const std::string& key) {
  std::ifstream in(path);
  std::vector<std::string> values;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inSection = line == "[" + section + "]";
      continue;
    }
    if (!inSection || line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::stringstream list(line.substr(key.size() + 1));
    for (std::string value; std::getline(list, value, ';');) {
      if (!value.empty()) values.push_back(value);
    }
  }
  return values;
}

// The desktop entry of an application id ("org.gnome.gedit.desktop"); empty when none is installed.
std::string DesktopEntry(const std::string& id) {
  for (const auto& folder : DataFolders()) {
    const std::string path = folder + "/applications/" + id;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return {};
}

// The program of a desktop entry: the first word of its Exec line, found on PATH.
std::string EntryProgram(const std::string& entry) {
  const auto exec = IniValues(entry, "Desktop Entry", "Exec");
  if (exec.empty()) return {};
  std::string program = exec.front().substr(0, exec.front().find(' '));
  program.erase(std::remove(program.begin(), program.end(), '"'), program.end());
  if (program.empty()) return {};
  if (program[0] == '/') return access(program.c_str(), X_OK) == 0 ? program : std::string();
  std::stringstream path(Env("PATH").empty() ? "/usr/bin:/bin" : Env("PATH"));
  for (std::string dir; std::getline(path, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The desktop entry ids associated with a MIME type in the order they are asked: the default
// applications, then the added associations and the installed applications' cache.
std::vector<std::string> AssociatedIds(const std::string& type) {
  std::vector<std::string> lists;
  for (const auto& folder : ConfigFolders()) lists.push_back(folder + "/mimeapps.list");
  for (const auto& folder : DataFolders()) lists.push_back(folder + "/applications/mimeapps.list");
  std::vector<std::pair<std::string, std::string>> sources;  // file, section
  for (const auto& list : lists) sources.push_back({list, "Default Applications"});
  for (const auto& list : lists) sources.push_back({list, "Added Associations"});
  for (const auto& folder : DataFolders()) sources.push_back({folder + "/applications/mimeinfo.cache", "MIME Cache"});
  std::vector<std::string> ids;
  for (const auto& [file, section] : sources) {
    for (const auto& id : IniValues(file, section, type)) ids.push_back(id);
  }
  return ids;
}

// The program associated with a MIME type: the first associated entry whose program is found.
std::string AssociatedProgram(const std::string& type) {
  for (const auto& id : AssociatedIds(type)) {
    const std::string entry = DesktopEntry(id);
    if (entry.empty()) continue;
    if (std::string program = EntryProgram(entry); !program.empty()) return program;
  }
  return {};
}

// The words of an Exec line: blanks separate them, double quotes group them (a backslash escapes the
// next character inside quotes).
std::vector<std::string> ExecWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  return words;
}

// The command of a desktop entry for a file: its program found on PATH, the field codes of its Exec
// line filled (%f %F %u %U with the file, %% a percent sign, the others dropped); empty when the
// program is not found.
std::vector<std::string> EntryCommand(const std::string& entry, const std::string& file) {
  const std::string program = EntryProgram(entry);
  const auto exec = IniValues(entry, "Desktop Entry", "Exec");
  if (program.empty() || exec.empty()) return {};
  std::vector<std::string> command{program};
  bool named = false;
  const std::vector<std::string> words = ExecWords(exec.front());
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "%f" || word == "%F" || word == "%u" || word == "%U") {
      command.push_back(file);
      named = true;
      continue;
    }
    std::string filled;
    for (size_t j = 0; j < word.size(); ++j) {
      if (word[j] != '%' || j + 1 == word.size()) {
        filled += word[j];
      } else if (word[++j] == '%') {
        filled += '%';
      }
    }
    if (!filled.empty()) command.push_back(filled);
  }
  if (!named) command.push_back(file);
  return command;
}

std::string FileName(std::u16string_view path) {
  const size_t cut = path.find_last_of(u"\\/");
  return Utf16ToUtf8(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// The version resource every program carries: its fixed part only.
VS_FIXEDFILEINFO BuildVersion() {
  const DWORD parts[4] = {JOV_FILE_VERSION};
  VS_FIXEDFILEINFO info{};
  info.dwSignature = 0xFEEF04BD;
  info.dwStrucVersion = 0x00010000;
  info.dwFileVersionMS = info.dwProductVersionMS = (parts[0] << 16) | (parts[1] & 0xFFFF);
  info.dwFileVersionLS = info.dwProductVersionLS = (parts[2] << 16) | (parts[3] & 0xFFFF);
  info.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
  info.dwFileType = 1;         // VFT_APP
  return info;
}

bool HostFile(LPCWSTR name, std::filesystem::path* host) {
  if (!name || !*name) return false;
  std::u16string path(name);
  if (path.size() >= 2 && path[1] == u':') return DosPathToHost(path, host) == DosPathResult::Ok;
  *host = Utf16ToUtf8(path);  // a Linux path, as GetModuleFileNameW gives it
  return true;
}

}  // namespace
}  // namespace jov::win32

using namespace jov;
using namespace jov::win32;

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  std::u16string value;
  if (!name || !Variable(name, &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  if (!buffer || size < value.size() + 1) return static_cast<DWORD>(value.size() + 1);
  std::memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(value.size());
}

int StrCmpLogicalW(LPCWSTR a, LPCWSTR b) {
  std::u16string_view x = a ? a : u"", y = b ? b : u"";
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (digit(x[i]) && digit(y[j])) {
      // Digit runs compare by value: without leading zeros, the longer is larger, else digit by digit.
      size_t si = i, sj = j;
      while (si < x.size() && x[si] == u'0') ++si;
      while (sj < y.size() && y[sj] == u'0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < x.size() && digit(x[ei])) ++ei;
      while (ej < y.size() && digit(y[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      if (int c = x.substr(si, ei - si).compare(y.substr(sj, ej - sj)); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const auto ca = std::towupper(x[i]), cb = std::towupper(y[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < x.size()) return 1;
  if (j < y.size()) return -1;
  return 0;
}

HINSTANCE FindExecutableW(LPCWSTR file, LPCWSTR directory, LPWSTR result) {
  if (result) result[0] = 0;
  std::u16string path = file ? file : u"";
  if (directory && *directory && !(path.size() >= 2 && (path[1] == u':' || path[0] == u'\\' || path[0] == u'/'))) {
    std::u16string folder(directory);
    if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
    path = folder + path;
  }
  std::filesystem::path host;
  std::error_code error;
  if (!HostFile(path.c_str(), &host) || !std::filesystem::exists(host, error)) {
    return reinterpret_cast<HINSTANCE>(SE_ERR_FNF);
  }
  const std::string type = std::filesystem::is_directory(host, error) ? "inode/directory" : MimeTypeOf(FileName(path));
  const std::string program = type.empty() ? std::string() : AssociatedProgram(type);
  std::u16string windows = program.empty() ? std::u16string() : HostToDosPath(program);
  if (windows.empty() || windows.size() >= MAX_PATH) return reinterpret_cast<HINSTANCE>(SE_ERR_NOASSOC);
  if (result) std::memcpy(result, windows.c_str(), (windows.size() + 1) * sizeof(WCHAR));
  return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
}

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) {
  if (!path || !info || size < sizeof(SHFILEINFOW)) return 0;
  bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (!(flags & SHGFI_USEFILEATTRIBUTES)) {
    std::filesystem::path host;
    std::error_code error;
    if (!HostFile(path, &host) || !std::filesystem::exists(host, error)) return 0;
    folder = std::filesystem::is_directory(host, error);
  }
  if (flags & SHGFI_TYPENAME) {
    std::u16string typeName;
    if (folder) {
      typeName = u"File folder";
    } else {
      const std::string name = FileName(path);
      const std::string type = MimeTypeOf(name);
      typeName = Utf8ToUtf16(type.empty() ? "" : MimeComment(type));
      if (typeName.empty()) {
        const size_t dot = name.rfind('.');
        std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
        for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        typeName = Utf8ToUtf16(extension.empty() ? "File" : extension + " File");
      }
    }
    const size_t n = std::min<size_t>(typeName.size(), 79);
    std::memcpy(info->szTypeName, typeName.data(), n * sizeof(WCHAR));
    info->szTypeName[n] = 0;
  }
  if (flags & SHGFI_DISPLAYNAME) {
    // A drive root shows as "Local Disk (C:)", anything else as its last component.
    const std::u16string_view text(path);
    std::u16string displayName;
    if ((text.size() == 2 || text.size() == 3) && text[1] == u':' && (text.size() == 2 || text[2] == u'\\')) {
      displayName = u"Local Disk (" + std::u16string(1, static_cast<char16_t>(std::towupper(text[0]))) + u":)";
    } else {
      displayName = Utf8ToUtf16(FileName(path));
    }
    const size_t n = std::min<size_t>(displayName.size(), MAX_PATH - 1);
    std::memcpy(info->szDisplayName, displayName.data(), n * sizeof(WCHAR));
    info->szDisplayName[n] = 0;
  }
  return 1;
}

BOOL WTSEnumerateSessionsW(HANDLE, DWORD reserved, DWORD version, WTS_SESSION_INFOW** sessions, DWORD* count) {
  if (reserved != 0 || version != 1 || !sessions || !count) return Fail(ERROR_INVALID_PARAMETER);
  const auto list = EnumerateSessions();
  // One block: the records, then their station names.
  constexpr char16_t kStation[] = u"Console";
  const size_t names = list.size() * sizeof kStation;
  auto* block = static_cast<uint8_t*>(std::calloc(1, list.size() * sizeof(WTS_SESSION_INFOW) + names + 1));
  if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* records = reinterpret_cast<WTS_SESSION_INFOW*>(block);
  auto* text = reinterpret_cast<char16_t*>(block + list.size() * sizeof(WTS_SESSION_INFOW));
  for (size_t i = 0; i < list.size(); ++i) {
    std::memcpy(text, kStation, sizeof kStation);
    records[i] = {list[i].id, text, list[i].active ? WTSActive : WTSDisconnected};
    text += sizeof kStation / sizeof(char16_t);
  }
  *sessions = records;
  *count = static_cast<DWORD>(list.size());
  return TRUE;
}

void WTSFreeMemory(PVOID memory) { std::free(memory); }

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  std::filesystem::path host;
  std::error_code error;
  if (!HostFile(fileName, &host) || !std::filesystem::is_regular_file(host, error)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return sizeof(VS_FIXEDFILEINFO);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data) {
  const DWORD needed = GetFileVersionInfoSizeW(fileName, nullptr);
  if (needed == 0) return FALSE;
  if (!data || size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const VS_FIXEDFILEINFO info = BuildVersion();
  std::memcpy(data, &info, sizeof info);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer || !length) return FALSE;
  if (std::u16string_view(subBlock) != u"\\") {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *buffer = const_cast<LPVOID>(block);
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

namespace jov::win32 {

std::u16string ProgramFileVersion() {
  WCHAR program[4096];
  const DWORD n = GetModuleFileNameW(nullptr, program, 4096);
  if (n == 0 || n >= 4096) return {};
  const DWORD size = GetFileVersionInfoSizeW(program, nullptr);
  if (size == 0) return {};
  std::vector<uint8_t> block(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(program, 0, size, block.data()) ||
      !VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) {
    return {};
  }
  return jov::Format(u"%u.%u.%u.%u", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                     fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
}

std::vector<OpenWithProgram> OpenWithPrograms(LPCWSTR file) {
  std::filesystem::path host;
  std::error_code error;
  if (!HostFile(file, &host) || !std::filesystem::exists(host, error)) return {};
  const std::string type =
      std::filesystem::is_directory(host, error) ? "inode/directory" : MimeTypeOf(FileName(file));
  std::vector<std::pair<std::string, bool>> ids;  // id, associated with the type
  auto add = [&ids](const std::string& id, bool associated) {
    if (std::none_of(ids.begin(), ids.end(), [&](const auto& known) { return known.first == id; })) {
      ids.push_back({id, associated});
    }
  };
  if (!type.empty()) {
    for (const auto& id : AssociatedIds(type)) add(id, true);
  }
  std::vector<std::string> installed;
  for (const auto& folder : DataFolders()) {
    for (const auto& item : std::filesystem::directory_iterator(folder + "/applications", error)) {
      if (item.path().extension() == ".desktop") installed.push_back(item.path().filename().string());
    }
  }
  std::sort(installed.begin(), installed.end());
  for (const auto& id : installed) add(id, false);
  std::vector<OpenWithProgram> programs;
  for (const auto& [id, associated] : ids) {
    const std::string entry = DesktopEntry(id);
    if (entry.empty()) continue;
    const auto hidden = IniValues(entry, "Desktop Entry", "NoDisplay");
    if (!hidden.empty() && hidden.front() == "true") continue;
    std::vector<std::string> command = EntryCommand(entry, host.string());
    if (command.empty()) continue;
    const auto names = IniValues(entry, "Desktop Entry", "Name");
    programs.push_back({Utf8ToUtf16(names.empty() ? id : names.front()), std::move(command), associated});
  }
  return programs;
}

}  // namespace jov::win32
