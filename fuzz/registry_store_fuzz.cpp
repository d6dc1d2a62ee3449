// The registry store's files as found on disk: key folders with whatever names, values files with
// whatever bytes, read through the store (keys, subkeys, values, key information) and through the
// Win32 calls with their buffer rules (narrow strings, RegGetValueW's type and terminator rules,
// expansion of REG_EXPAND_SZ).
//
// The input lays out the tree of the key "\Registry\Machine\Fuzz", one step after the other:
//   0 n name[n]   a subkey folder of that raw name in the current folder, which becomes current
//                 (at most 4 deep; "/" and NUL become "_", "." and ".." are left alone)
//   1             back to the parent folder
//   2 lo hi data  the current folder's values file: that many bytes
//   3 lo hi data  the same, the file's CRC appended, so that the parser reads the values
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "registry/store.h"
#include "base/text.h"
#include "registry/winreg.h"
#include "testsupport/temp_machine.h"
#include "memory_machine.h"

namespace {

namespace fs = std::filesystem;
using jov::registry::Key;

constexpr int kMaxDepth = 4;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Lays the input's tree into the folder; stops at the first step the input does not hold whole.
void Lay(const fs::path& top, const uint8_t* data, size_t size) {
  std::vector<fs::path> folders{top};
  for (size_t at = 0; at < size;) {
    const uint8_t step = data[at++] % 4;
    std::error_code ec;
    if (step == 0) {
      if (at >= size) return;
      const size_t n = data[at++];
      if (n > size - at) return;
      std::string name(reinterpret_cast<const char*>(data + at), n);
      at += n;
      std::replace(name.begin(), name.end(), '/', '_');
      std::replace(name.begin(), name.end(), '\0', '_');
      if (name.empty() || name == "." || name == ".." || folders.size() > kMaxDepth) continue;
      fs::create_directory(folders.back() / name, ec);
      if (!ec && fs::is_directory(folders.back() / name, ec)) folders.push_back(folders.back() / name);
    } else if (step == 1) {
      if (folders.size() > 1) folders.pop_back();
    } else {
      if (size - at < 2) return;
      const size_t n = data[at] | data[at + 1] << 8;
      at += 2;
      if (n > size - at) return;
      std::string bytes(reinterpret_cast<const char*>(data + at), n);
      at += n;
      if (step == 3) {
        const uint32_t crc = static_cast<uint32_t>(crc32(0L, data + at - n, static_cast<uInt>(n)));
        bytes.append(reinterpret_cast<const char*>(&crc), sizeof crc);
      }
      WriteFile(folders.back() / ".values", bytes);
    }
  }
}

// Every value of an open key through the Win32 calls, with buffers too small and large enough.
void ReadWin32(HKEY key) {
  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName, &maxData, nullptr,
                   nullptr);
  for (DWORD i = 0; i <= std::min<DWORD>(values, 16); ++i) {
    WCHAR name[300];
    DWORD nameChars = 300, type = 0;
    std::vector<BYTE> data(std::min<DWORD>(maxData, 1 << 16) + 16);
    DWORD bytes = static_cast<DWORD>(data.size());
    if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS) continue;
    for (DWORD size : {0u, 1u, 4u, static_cast<DWORD>(data.size())}) {
      bytes = size;
      RegQueryValueExW(key, name, nullptr, &type, data.data(), &bytes);
      bytes = size;
      RegQueryValueExA(key, jov::Utf16ToUtf8(name).c_str(), nullptr, &type, data.data(), &bytes);
      for (DWORD flags : {RRF_RT_ANY, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_RT_REG_MULTI_SZ,
                          RRF_RT_ANY | RRF_NOEXPAND, RRF_RT_DWORD, RRF_RT_QWORD}) {
        bytes = size;
        RegGetValueW(key, nullptr, name, flags, &type, data.data(), &bytes);
      }
    }
  }
  for (DWORD i = 0; i <= std::min<DWORD>(subKeys, 16); ++i) {
    WCHAR name[300];
    DWORD nameChars = 300;
    RegEnumKeyExW(key, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
  }
}

// The key and its subkeys through the store, then through the Win32 calls.
void Read(const std::u16string& path, int depth) {
  Key key;
  if (!NT_SUCCESS(jov::registry::OpenKey(path, &key))) return;
  jov::registry::KeyInfo info;
  key.QueryInfo(&info);
  std::vector<jov::registry::Value> values;
  key.ReadValues(&values);
  jov::registry::Value value;
  for (ULONG i = 0; NT_SUCCESS(key.EnumerateValue(i, &value)) && i < 16; ++i) key.QueryValue(value.name, &value);
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (path.substr(std::u16string(u"\\Registry\\Machine\\").size())).c_str(), 0,
                    KEY_READ, &handle) == ERROR_SUCCESS) {
    ReadWin32(handle);
    RegCloseKey(handle);
  }
  std::vector<jov::registry::SubKey> subKeys;
  if (depth >= kMaxDepth || !NT_SUCCESS(key.ReadSubKeys(&subKeys))) return;
  for (const jov::registry::SubKey& subKey : subKeys) Read(key.Path() + u"\\" + subKey.name, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jov::fuzz::MachineInMemory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  static jov::testing::TempMachine machine;  // for the whole process
  const std::u16string path = u"\\Registry\\Machine\\Fuzz";
  Key top;
  if (!NT_SUCCESS(jov::registry::CreateKey(path, &top))) return 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(top.Directory(), ec)) fs::remove_all(entry.path(), ec);
  Lay(top.Directory(), data, size);
  Read(path, 0);
  return 0;
}
