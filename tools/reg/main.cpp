// reg export KEY FILE [/y] [/reg:64]: the key of the machine's registry store with its values and
// subkeys, in the .reg form ("Windows Registry Editor Version 5.00", UTF-16 little-endian with a byte
// order mark, CR LF), written to FILE (replaced). The store has one view, so /reg:64 changes nothing.
// A key the store does not hold: the tool's error text, exit code 1 and no file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "base/format.h"
#include "base/text.h"
#include "registry/store.h"

namespace {

using jov::registry::Key;
using jov::registry::Value;

std::u16string quoted(const std::u16string& text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

std::u16string hexBytes(const std::vector<BYTE>& data) {
  std::u16string out;
  for (size_t i = 0; i < data.size(); ++i) {
    out += jov::Utf8ToUtf16(jov::Format(i ? ",%02x" : "%02x", data[i]));
  }
  return out;
}

std::u16string valueText(const Value& v) {
  const std::u16string name = v.name.empty() ? u"@" : quoted(v.name);
  if (v.type == REG_SZ && v.data.size() % 2 == 0) {
    std::u16string text(v.data.size() / 2, u'\0');
    std::memcpy(text.data(), v.data.data(), v.data.size());
    return name + u"=" + quoted(text.substr(0, text.find(u'\0')));
  }
  if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t n = 0;
    std::memcpy(&n, v.data.data(), 4);
    return name + u"=" + jov::Utf8ToUtf16(jov::Format("dword:%08x", n));
  }
  const std::u16string kind = v.type == REG_BINARY ? u"hex" : jov::Utf8ToUtf16(jov::Format("hex(%x)", v.type));
  return name + u"=" + kind + u":" + hexBytes(v.data);
}

// The key under the name it was asked by, then its subkeys.
void exportKey(const Key& key, const std::u16string& name, std::u16string& out) {
  out += u"[" + name + u"]\r\n";
  std::vector<Value> values;
  key.ReadValues(&values);
  for (const Value& v : values) out += valueText(v) + u"\r\n";
  out += u"\r\n";
  std::vector<jov::registry::SubKey> subKeys;
  key.ReadSubKeys(&subKeys);
  for (const auto& sub : subKeys) {
    Key child;
    if (NT_SUCCESS(jov::registry::OpenKey(key.Path() + u"\\" + sub.name, &child))) {
      exportKey(child, name + u"\\" + sub.name, out);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != "export") {
    std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG EXPORT /?\" for usage.\n");
    return 1;
  }
  const std::u16string keyName = jov::Utf8ToUtf16(argv[2]);
  std::filesystem::path target;
  if (jov::DosPathToHost(jov::Utf8ToUtf16(argv[3]), &target) != jov::DosPathResult::Ok) {
    std::fprintf(stderr, "ERROR: The system was unable to find the specified path.\n");
    return 1;
  }
  Key key;
  if (!NT_SUCCESS(jov::registry::OpenKey(keyName, &key))) {
    std::fprintf(stderr, "ERROR: The system was unable to find the specified registry key or value.\n");
    return 1;
  }
  std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n";
  exportKey(key, keyName, text);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write("\xFF\xFE", 2);
  for (char16_t unit : text) {
    const char bytes[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    out.write(bytes, 2);
  }
  if (!out.good()) {
    std::fprintf(stderr, "ERROR: Error accessing the registry.\n");
    return 1;
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}
