#include "names.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>

#include "base/status.h"
#include "base/text.h"
#include "registry/store.h"

namespace jov::registry::detail {
namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The key HKEY_CURRENT_USER stands for: the account this process runs as.
std::u16string CurrentUserName() {
  char buffer[4096];
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
    return Utf8ToUtf16(found->pw_name);
  }
  return Utf8ToUtf16(std::to_string(geteuid()));
}

// Components of a root key name, or false when the name is not one.
bool RootKey(std::u16string_view name, std::vector<std::u16string>* names) {
  if (SameName(name, u"HKEY_LOCAL_MACHINE") || SameName(name, u"HKLM")) {
    *names = {u"Machine"};
  } else if (SameName(name, u"HKEY_USERS") || SameName(name, u"HKU")) {
    *names = {u"User"};
  } else if (SameName(name, u"HKEY_CURRENT_USER") || SameName(name, u"HKCU")) {
    *names = {u"User", CurrentUserName()};
  } else if (SameName(name, u"HKEY_CLASSES_ROOT") || SameName(name, u"HKCR")) {
    *names = {u"Machine", u"SOFTWARE", u"Classes"};
  } else {
    return false;
  }
  return true;
}

// Machine\SOFTWARE\Wow6432Node and User\<user>\SOFTWARE\Wow6432Node are SOFTWARE itself.
void FoldWow64(std::vector<std::u16string>* names) {
  size_t software = 0;
  if (names->size() >= 3 && SameName((*names)[0], u"Machine")) {
    software = 1;
  } else if (names->size() >= 4 && SameName((*names)[0], u"User")) {
    software = 2;
  } else {
    return;
  }
  if (SameName((*names)[software], u"SOFTWARE") && SameName((*names)[software + 1], u"Wow6432Node")) {
    names->erase(names->begin() + static_cast<ptrdiff_t>(software + 1));
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (auto& c : folded) c = Upper(c);
  return folded;
}

NTSTATUS ParsePath(std::u16string_view path, std::vector<std::u16string>* names) {
  std::vector<std::u16string> parts;
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > pos) parts.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  names->clear();
  if (!path.empty() && path[0] == u'\\') {
    if (parts.empty() || !SameName(parts[0], u"Registry")) return STATUS_OBJECT_PATH_SYNTAX_BAD;
  } else if (parts.empty() || !RootKey(parts[0], names)) {
    return STATUS_OBJECT_PATH_SYNTAX_BAD;
  }
  names->insert(names->end(), parts.begin() + 1, parts.end());
  for (const auto& name : *names) {
    // The folder name must fit the file system too; only names far from ASCII reach that limit.
    if (name.size() > kMaxKeyNameLength || EncodeName(name).size() > NAME_MAX) return STATUS_INVALID_PARAMETER;
  }
  FoldWow64(names);
  return STATUS_SUCCESS;
}

std::string EncodeName(std::u16string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c >= 0x20 && c < 0x7F && c != u'/' && c != u'%' && !(i == 0 && c == u'.')) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      for (int shift = 12; shift >= 0; shift -= 4) encoded += kHex[(c >> shift) & 0xF];
    }
  }
  return encoded;
}

bool DecodeName(std::string_view encoded, std::u16string* name) {
  if (encoded.empty() || encoded[0] == '.') return false;
  name->clear();
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      name->push_back(static_cast<char16_t>(static_cast<unsigned char>(encoded[i])));
      continue;
    }
    if (encoded.size() - i < 5) return false;
    char16_t c = 0;
    for (size_t k = 1; k <= 4; ++k) {
      int digit = HexDigit(encoded[i + k]);
      if (digit < 0) return false;
      c = static_cast<char16_t>((c << 4) | digit);
    }
    name->push_back(c);
    i += 4;
  }
  // One key, one folder name: "%0041" is not another spelling of "A".
  return EncodeName(*name) == encoded;
}

}  // namespace jov::registry::detail
