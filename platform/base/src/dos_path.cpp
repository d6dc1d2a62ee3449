#include "base/dos_path.h"

#include <cstdlib>
#include <string>

#include "base/machine.h"
#include "base/text.h"

namespace jov {
namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(s[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

std::string DriveVariable(WCHAR letter) { return std::string("JOV_DRIVE_") + static_cast<char>(Upper(letter)); }

bool IsLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The folders of the machine's own Windows install belong to the machine: while drive C: is the Linux
// root (no JOV_DRIVE_C), "C:\ProgramData", "C:\Program Files", "C:\Program Files (x86)" and
// "C:\Windows" (any case) name the folder of that name in the machine root, so that no program of a
// machine writes its settings or logs outside it. A configured drive C: keeps them on that drive.
constexpr std::u16string_view kSystemFolders[] = {u"ProgramData", u"Program Files", u"Program Files (x86)",
                                                  u"Windows"};

// Drive C: is the Linux root because nothing configured it.
bool DefaultDriveC() { return std::getenv(DriveVariable(u'C').c_str()) == nullptr; }

// The machine's folder named (in any case) by `component`, or empty.
std::u16string_view SystemFolder(std::u16string_view component) {
  for (std::u16string_view folder : kSystemFolders) {
    if (component.size() == folder.size() && StartsWithNoCase(component, folder)) return folder;
  }
  return {};
}

}  // namespace

std::filesystem::path DriveRoot(WCHAR letter) {
  if (!IsLetter(letter)) return {};
  const char* env = std::getenv(DriveVariable(letter).c_str());
  if (env && *env) return env;
  return Upper(letter) == u'C' && !env ? std::filesystem::path("/") : std::filesystem::path();
}

void SetDriveRoot(WCHAR letter, const std::filesystem::path& root) {
  if (!IsLetter(letter)) return;
  // An empty value (rather than no variable) unmaps C: too.
  setenv(DriveVariable(letter).c_str(), root.empty() ? "" : std::filesystem::absolute(root).c_str(), 1);
}

DosPathResult DosPathToHost(std::u16string_view path, std::filesystem::path* host) {
  for (std::u16string_view prefix : {u"\\??\\", u"\\DosDevices\\", u"\\GLOBAL??\\", u"\\\\?\\"}) {
    if (StartsWithNoCase(path, prefix)) {
      path.remove_prefix(prefix.size());
      break;
    }
  }
  if (path.size() < 2 || !IsLetter(path[0]) || path[1] != u':') return DosPathResult::NotADrivePath;
  std::filesystem::path root = DriveRoot(path[0]);
  if (root.empty()) return DosPathResult::DriveNotMapped;
  const bool systemFolders = Upper(path[0]) == u'C' && DefaultDriveC();
  path.remove_prefix(2);
  if (!path.empty() && path[0] != u'\\') return DosPathResult::InvalidName;  // "C:relative"

  std::filesystem::path result = root;
  bool first = true;
  while (!path.empty()) {
    path.remove_prefix(1);  // the backslash
    size_t end = path.find(u'\\');
    std::u16string_view component = path.substr(0, end);
    path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end);
    if (component.empty()) {
      if (path.empty()) break;  // a trailing backslash names the folder itself
      return DosPathResult::InvalidName;
    }
    if (component == u"." || component == u".." ||
        component.find_first_of(std::u16string_view(u"/\0", 2)) != std::u16string_view::npos) {
      return DosPathResult::InvalidName;
    }
    const std::u16string_view system = first && systemFolders ? SystemFolder(component) : std::u16string_view();
    if (!system.empty()) {
      result = MachineRootPath() / Utf16ToUtf8(system);
    } else {
      result /= Utf16ToUtf8(component);
    }
    first = false;
  }
  *host = result;
  return DosPathResult::Ok;
}

std::u16string HostToDosPath(const std::filesystem::path& host) {
  std::u16string best;
  size_t bestDepth = 0;
  const std::filesystem::path normal = host.lexically_normal();
  if (DefaultDriveC()) {
    for (std::u16string_view folder : kSystemFolders) {
      const std::filesystem::path machineFolder = (MachineRootPath() / Utf16ToUtf8(folder)).lexically_normal();
      const auto relative = normal.lexically_relative(machineFolder);
      if (relative.empty() || *relative.begin() == "..") continue;
      std::u16string text = u"C:\\" + std::u16string(folder);
      if (relative != ".") text += u"\\" + Utf8ToUtf16(relative.string());
      for (char16_t& c : text) {
        if (c == u'/') c = u'\\';
      }
      return text;
    }
  }
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    const std::filesystem::path root = DriveRoot(letter);
    if (root.empty()) continue;
    const auto relative = normal.lexically_relative(root.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") continue;
    const size_t depth = static_cast<size_t>(std::distance(root.begin(), root.end()));
    if (!best.empty() && depth <= bestDepth) continue;
    std::u16string text = std::u16string(1, letter) + u":\\" + Utf8ToUtf16(relative == "." ? "" : relative.string());
    for (char16_t& c : text) {
      if (c == u'/') c = u'\\';
    }
    best = text;
    bestDepth = depth;
  }
  return best;
}

}  // namespace jov
