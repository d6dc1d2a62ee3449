// jovreg: shows, sets and deletes registry values of a machine, so a person can configure it.
//
//   jovreg [--root DIR] show [KEY]                 the key (default: all) with its values and subkeys
//   jovreg [--root DIR] set KEY NAME TYPE VALUE... creates the key if needed and sets one value
//   jovreg [--root DIR] delete KEY [NAME]          deletes one value, or the key with its subkeys
//   jovreg --help                                  the usage (with any command too: changes nothing)
//
// KEY is "HKLM\SOFTWARE\...", "HKEY_LOCAL_MACHINE\...", "HKCU\..." or "\Registry\...". NAME "" is the
// key's default value. TYPE and VALUE: dword and qword take a decimal or 0x-prefixed hexadecimal
// number; sz and expand_sz one text; multi_sz any number of non-empty texts; binary hexadecimal digits
// ("01ff"). The machine root is --root, else JOV_ROOT, else the checkout's var/; it must
// exist (jovreg makes no machine).
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/machine.h"
#include "base/text.h"
#include "registry/store.h"

namespace {

using jov::registry::Key;
using jov::registry::Value;

constexpr char kUsage[] =
    "usage: jovreg [--root DIR] show [KEY]\n"
    "       jovreg [--root DIR] set KEY NAME TYPE VALUE...\n"
    "       jovreg [--root DIR] delete KEY [NAME]\n"
    "       jovreg --help   this text (with any command: changes nothing)\n"
    "  show     the key (default: the whole registry) with its values and subkeys\n"
    "  set      create the key if needed and set one value\n"
    "  delete   delete one value, or the key with its subkeys\n"
    "KEY: HKLM\\..., HKEY_LOCAL_MACHINE\\..., HKCU\\... or \\Registry\\...; NAME \"\" is the key's default value.\n"
    "TYPE: dword, qword (decimal or 0x hex), sz, expand_sz (one text), multi_sz (texts), binary (hex digits)\n"
    "The machine is --root, else JOV_ROOT (default: the checkout's var/), which must exist.\n";

struct TypeName {
  const char* name;
  ULONG type;
};
constexpr TypeName kTypes[] = {{"sz", REG_SZ},       {"expand_sz", REG_EXPAND_SZ}, {"binary", REG_BINARY},
                               {"dword", REG_DWORD}, {"multi_sz", REG_MULTI_SZ},   {"qword", REG_QWORD}};

int Error(const std::string& message) {
  std::fprintf(stderr, "jovreg: %s\n", message.c_str());
  return 1;
}

std::string Narrow(std::u16string_view text) { return jov::Utf16ToUtf8(text); }

// Access denied is the store's files closed to this user, or, for the deletion of a key that the
// store lets this user change, a built-in key.
bool BuiltInRefusal(bool deletingKey) {
  return deletingKey && access(jov::registry::StoreDirectory().c_str(), R_OK | W_OK | X_OK) == 0;
}

// What went wrong, in words, for a key or a value of it.
std::string Describe(NTSTATUS status, const std::string& key, const std::string& value = {}, bool deletingKey = false) {
  switch (status) {
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return value.empty() ? "no such key: " + key : "no such value: \"" + value + "\" in " + key;
    case STATUS_OBJECT_PATH_SYNTAX_BAD:
      return "not a registry key path: \"" + key + "\" (start it with HKLM\\, HKCU\\ or \\Registry\\)";
    case STATUS_INVALID_PARAMETER:
      return "name too long in " + key + (value.empty() ? "" : " / \"" + value + "\"") +
             " (a key name takes at most 255 characters, a value name 16383)";
    case STATUS_REGISTRY_CORRUPT:
      return "the stored values of " + key + " are corrupt; `jovreg delete " + key + "` removes the key";
    case STATUS_ACCESS_DENIED:
      if (BuiltInRefusal(deletingKey)) return key + " is a built-in key and cannot be deleted";
      return "permission denied: " + key + " (the machine's registry is open to its owner and group only)";
    case STATUS_KEY_DELETED:
      return key + " was deleted meanwhile";
    default:
      return jov::Format("%s: failed with status 0x%08X", key.c_str(), static_cast<unsigned>(status));
  }
}

std::string Hex(const std::vector<BYTE>& data) {
  std::string out;
  for (BYTE b : data) out += jov::Format("%02X", b);
  return out;
}

std::string TypeText(ULONG type) {
  for (const auto& t : kTypes) {
    if (t.type == type) {
      std::string upper = "REG_";
      for (const char* c = t.name; *c; ++c) upper += static_cast<char>(std::toupper(*c));
      return upper;
    }
  }
  return jov::Format("REG_0x%X", type);
}

std::string DataText(const Value& v) {
  std::u16string text(v.data.size() / 2, u'\0');
  std::memcpy(text.data(), v.data.data(), text.size() * 2);
  switch (v.type) {
    case REG_DWORD:
    case REG_QWORD:
      if (v.data.size() == (v.type == REG_DWORD ? 4u : 8u)) {
        uint64_t n = 0;
        std::memcpy(&n, v.data.data(), v.data.size());
        return jov::Format("0x%llX (%llu)", static_cast<unsigned long long>(n), static_cast<unsigned long long>(n));
      }
      return Hex(v.data);  // not a number's size: show the bytes
    case REG_SZ:
    case REG_EXPAND_SZ:
      return Narrow(text.substr(0, text.find(u'\0')));
    case REG_MULTI_SZ: {
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      std::string out;
      for (char16_t c : text) out += c ? Narrow(std::u16string(1, c)) : std::string("\\0");
      return out;
    }
    default:
      return Hex(v.data);
  }
}

// Prints a key, its values and its subkeys; false when some key could not be read (it goes on).
bool Show(const Key& key) {
  std::string path = Narrow(key.Path());
  std::printf("%s\n", path.c_str());
  bool ok = true;
  std::vector<Value> values;
  NTSTATUS status = key.ReadValues(&values);
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "jovreg: %s\n", Describe(status, path).c_str());
    ok = false;
  }
  for (const auto& v : values) {
    std::string name = v.name.empty() ? "(Default)" : Narrow(v.name);
    std::printf("    %s    %s    %s\n", name.c_str(), TypeText(v.type).c_str(), DataText(v).c_str());
  }
  std::printf("\n");
  std::vector<jov::registry::SubKey> subKeys;
  status = key.ReadSubKeys(&subKeys);
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "jovreg: %s\n", Describe(status, path).c_str());
    return false;
  }
  for (const auto& sub : subKeys) {
    Key child;
    status = jov::registry::OpenKey(key.Path() + u"\\" + sub.name, &child);
    if (NT_SUCCESS(status)) {
      ok = Show(child) && ok;
    } else if (status != STATUS_OBJECT_NAME_NOT_FOUND) {  // deleted meanwhile: nothing to show
      std::fprintf(stderr, "jovreg: %s\n", Describe(status, path + "\\" + Narrow(sub.name)).c_str());
      ok = false;
    }
  }
  return ok;
}

// "123" or "0x7B", within max.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* n) {
  int base = 10;
  const char* begin = text.c_str();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    begin += 2;
  }
  const char* end = text.c_str() + text.size();
  auto [stop, ec] = std::from_chars(begin, end, *n, base);
  return begin != end && ec == std::errc() && stop == end && *n <= max;
}

void AppendText(std::vector<BYTE>* data, const std::string& text) {
  std::u16string wide = jov::Utf8ToUtf16(text);
  wide.push_back(u'\0');
  const BYTE* p = reinterpret_cast<const BYTE*>(wide.data());
  data->insert(data->end(), p, p + wide.size() * 2);
}

// The bytes of a value given on the command line, or an error message.
std::string ParseData(ULONG type, const std::vector<std::string>& args, std::vector<BYTE>* data) {
  if (type == REG_MULTI_SZ) {
    for (const auto& a : args) {
      if (a.empty()) return "multi_sz entries cannot be empty (an empty entry ends the list)";
      AppendText(data, a);
    }
    data->insert(data->end(), {0, 0});
    return {};
  }
  if (args.size() != 1) return "this type takes exactly one VALUE";
  const std::string& a = args[0];
  uint64_t n;
  switch (type) {
    case REG_DWORD:
    case REG_QWORD: {
      size_t size = type == REG_DWORD ? 4 : 8;
      if (!ParseNumber(a, size == 4 ? UINT32_MAX : UINT64_MAX, &n)) {
        return "not a " + std::to_string(size * 8) + "-bit number: \"" + a + "\" (decimal, or hexadecimal with 0x)";
      }
      data->resize(size);
      std::memcpy(data->data(), &n, size);
      return {};
    }
    case REG_SZ:
    case REG_EXPAND_SZ:
      AppendText(data, a);
      return {};
    default:  // REG_BINARY
      if (a.size() % 2 != 0) return "binary data needs an even number of hexadecimal digits: \"" + a + "\"";
      for (size_t i = 0; i < a.size(); i += 2) {
        uint8_t byte;
        auto [stop, ec] = std::from_chars(a.data() + i, a.data() + i + 2, byte, 16);
        if (ec != std::errc() || stop != a.data() + i + 2) return "not hexadecimal digits: \"" + a + "\"";
        data->push_back(byte);
      }
      return {};
  }
}

int Set(const std::vector<std::string>& args) {
  if (args.size() < 3) return Error(std::string("set needs KEY NAME TYPE VALUE...\n") + kUsage);
  const std::string& keyPath = args[0];
  const std::string& name = args[1];
  const TypeName* type = nullptr;
  for (const auto& t : kTypes) {
    if (strcasecmp(args[2].c_str(), t.name) == 0 || strcasecmp(args[2].c_str(), TypeText(t.type).c_str()) == 0) {
      type = &t;
    }
  }
  if (!type) return Error("unknown type \"" + args[2] + "\" (dword, qword, sz, expand_sz, multi_sz, binary)");
  std::vector<BYTE> data;
  std::string problem = ParseData(type->type, {args.begin() + 3, args.end()}, &data);
  if (!problem.empty()) return Error(problem);
  std::u16string wideName = jov::Utf8ToUtf16(name);
  if (wideName.size() > jov::registry::kMaxValueNameLength) return Error(Describe(STATUS_INVALID_PARAMETER, keyPath, name));

  Key key;
  NTSTATUS status = jov::registry::CreateKey(jov::Utf8ToUtf16(keyPath), &key);
  if (NT_SUCCESS(status)) status = key.SetValue(wideName, type->type, data.data(), data.size());
  return NT_SUCCESS(status) ? 0 : Error(Describe(status, keyPath, name));
}

int Delete(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return Error(std::string("delete needs KEY [NAME]\n") + kUsage);
  Key key;
  NTSTATUS status = jov::registry::OpenKey(jov::Utf8ToUtf16(args[0]), &key);
  if (NT_SUCCESS(status)) status = args.size() == 2 ? key.DeleteValue(jov::Utf8ToUtf16(args[1])) : key.DeleteTree();
  return NT_SUCCESS(status) ? 0 : Error(Describe(status, args[0], args.size() == 2 ? args[1] : "", args.size() == 1));
}

bool AsksForHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is answered before anything is looked at or changed.
  const size_t at = args.size() >= 2 && args[0] == "--root" ? 2 : 0;  // the command's place
  if ((args.size() > at && args[at] == "help") || std::any_of(args.begin(), args.end(), AsksForHelp)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() >= 2 && args[0] == "--root") {
    std::error_code ec;
    if (!std::filesystem::is_directory(args[1], ec)) return Error("no such machine root folder: " + args[1]);
    jov::SetMachineRoot(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Error(std::string("no command\n") + kUsage);
  if (const std::string problem = jov::MachineRootProblem(); !problem.empty()) return Error(problem);
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "show" && args.size() <= 1) {
    std::string path = args.empty() ? "\\Registry" : args[0];
    Key key;
    NTSTATUS status = jov::registry::OpenKey(jov::Utf8ToUtf16(path), &key);
    if (!NT_SUCCESS(status)) return Error(Describe(status, path));
    return Show(key) ? 0 : 1;
  }
  if (command == "set") return Set(args);
  if (command == "delete") return Delete(args);
  return Error("unknown command or wrong arguments: " + command + "\n" + kUsage);
}
