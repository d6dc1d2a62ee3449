// The Win32 registry calls: handles over jov::registry::Key, and the buffer rules of the API.
#include "registry/winreg.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/text.h"
#include "registry/store.h"

namespace {

using jov::registry::Key;
using jov::registry::Value;

// Open keys by handle value. Handles are never reused, so a stale handle fails cleanly.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<ULONG_PTR, Key> keys;
  ULONG_PTR next = 0x1000;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// The path a predefined handle stands for, or null.
const char16_t* PredefinedPath(HKEY hKey) {
  if (hKey == HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
  if (hKey == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
  if (hKey == HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
  if (hKey == HKEY_USERS) return u"HKEY_USERS";
  return nullptr;
}

LSTATUS ToError(NTSTATUS status) { return NT_SUCCESS(status) ? ERROR_SUCCESS : static_cast<LSTATUS>(RtlNtStatusToDosError(status)); }

// The key a handle names.
LSTATUS KeyOf(HKEY hKey, Key* key) {
  if (const char16_t* path = PredefinedPath(hKey)) return ToError(jov::registry::OpenKey(path, key));
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  auto it = table.keys.find(reinterpret_cast<ULONG_PTR>(hKey));
  if (it == table.keys.end()) return ERROR_INVALID_HANDLE;
  *key = it->second;
  return ERROR_SUCCESS;
}

// The path of hKey\lpSubKey (lpSubKey may be null or empty: hKey itself).
LSTATUS SubKeyPath(HKEY hKey, LPCWSTR lpSubKey, std::u16string* path) {
  if (const char16_t* root = PredefinedPath(hKey)) {
    *path = root;
  } else {
    Key key;
    LSTATUS error = KeyOf(hKey, &key);
    if (error != ERROR_SUCCESS) return error;
    *path = key.Path();
  }
  if (lpSubKey && *lpSubKey) *path += u"\\" + std::u16string(lpSubKey);
  return ERROR_SUCCESS;
}

LSTATUS OpenSubKey(HKEY hKey, LPCWSTR lpSubKey, Key* key) {
  if (!lpSubKey || !*lpSubKey) return KeyOf(hKey, key);
  std::u16string path;
  LSTATUS error = SubKeyPath(hKey, lpSubKey, &path);
  return error != ERROR_SUCCESS ? error : ToError(jov::registry::OpenKey(path, key));
}

// Reads a value of a handle's key and reports its type.
LSTATUS ReadValue(HKEY hKey, std::u16string_view name, LPDWORD lpType, Value* v) {
  Key key;
  LSTATUS error = KeyOf(hKey, &key);
  if (error == ERROR_SUCCESS) error = ToError(key.QueryValue(name, v));
  if (error == ERROR_SUCCESS && lpType) *lpType = v->type;
  return error;
}

HKEY NewHandle(Key key) {
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  ULONG_PTR value = table.next;
  table.next += 4;
  table.keys.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

// Gives data to a caller's buffer: the size always (when asked), the bytes only when they fit.
LSTATUS CopyOut(const void* src, size_t size, void* data, LPDWORD cbData) {
  if (data) {
    if (*cbData < size) {
      *cbData = static_cast<DWORD>(size);
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(data, src, size);
  }
  if (cbData) *cbData = static_cast<DWORD>(size);
  return ERROR_SUCCESS;
}

// Gives a name to a caller's character buffer: with its NUL, count out without it.
LSTATUS CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD cch) {
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::u16string Wide(LPCSTR s) { return s ? jov::Utf8ToUtf16(s) : std::u16string(); }

std::u16string WideOf(const std::vector<BYTE>& data) {
  std::u16string text(data.size() / sizeof(WCHAR), u'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));  // no data: no pointer
  return text;
}

std::vector<BYTE> BytesOf(std::u16string_view text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  return std::vector<BYTE>(p, p + text.size() * sizeof(WCHAR));
}

// "%NAME%" replaced by the environment variable; unknown names stay as written.
std::u16string ExpandEnvironment(std::u16string_view text) {
  std::u16string out;
  for (size_t pos = 0; pos < text.size();) {
    size_t open = text.find(u'%', pos);
    size_t close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    std::string name = jov::Utf16ToUtf8(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += jov::Utf8ToUtf16(value);
      pos = close + 1;
    } else {
      out += text.substr(open, close - open);
      pos = close;
    }
  }
  return out;
}

// The RRF_RT_* bit of a value type.
DWORD TypeFlag(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return RRF_RT_ANY;  // other types pass only an unrestricted query
  }
}

// What RegGetValueW returns for a stored value under dwFlags, or an error.
LSTATUS GetValueData(DWORD flags, Value* v) {
  if (v->type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
    v->data = BytesOf(ExpandEnvironment(WideOf(v->data).c_str()));
    v->type = REG_SZ;
  }
  DWORD allowed = flags & RRF_RT_ANY;
  DWORD flag = TypeFlag(v->type);
  if (flag == RRF_RT_ANY ? allowed != RRF_RT_ANY : !(flag & allowed)) return ERROR_UNSUPPORTED_TYPE;
  size_t size = v->data.size();
  if ((v->type == REG_DWORD && size != 4) || (v->type == REG_QWORD && size != 8) ||
      (v->type == REG_BINARY && allowed == RRF_RT_DWORD && size != 4) ||
      (v->type == REG_BINARY && allowed == RRF_RT_QWORD && size != 8)) {
    return ERROR_DATATYPE_MISMATCH;
  }
  if (IsStringType(v->type)) {
    // Strings end in a NUL, lists in two, whatever was stored.
    std::u16string text = WideOf(v->data);
    size_t nuls = v->type == REG_MULTI_SZ ? 2 : 1;
    size_t have = 0;
    while (have < nuls && have < text.size() && text[text.size() - 1 - have] == u'\0') ++have;
    if (v->type == REG_MULTI_SZ && text.size() == have) nuls = 1;  // an empty list is one NUL
    text.append(nuls > have ? nuls - have : 0, u'\0');
    v->data = BytesOf(text);
  }
  return ERROR_SUCCESS;
}

// Data of the narrow calls as stored: strings become UTF-16.
std::vector<BYTE> StoredData(DWORD type, const BYTE* data, DWORD size) {
  if (!IsStringType(type)) return std::vector<BYTE>(data, data + size);
  return BytesOf(jov::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size)));
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  std::u16string path;
  LSTATUS error = SubKeyPath(hKey, lpSubKey, &path);
  if (error != ERROR_SUCCESS) return error;
  Key key;
  bool created = false;
  error = ToError(jov::registry::CreateKey(path, &key, &created));
  if (error != ERROR_SUCCESS) return error;
  *phkResult = NewHandle(std::move(key));
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
  std::u16string subKey = Wide(lpSubKey);
  return RegCreateKeyExW(hKey, lpSubKey ? subKey.c_str() : nullptr, Reserved, nullptr, dwOptions, samDesired,
                         lpSecurityAttributes, phkResult, lpdwDisposition);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  Key key;
  LSTATUS error = OpenSubKey(hKey, lpSubKey, &key);
  if (error != ERROR_SUCCESS) return error;
  *phkResult = NewHandle(std::move(key));
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  std::u16string subKey = Wide(lpSubKey);
  return RegOpenKeyExW(hKey, lpSubKey ? subKey.c_str() : nullptr, ulOptions, samDesired, phkResult);
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (PredefinedPath(hKey)) return ERROR_SUCCESS;
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  return table.keys.erase(reinterpret_cast<ULONG_PTR>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  Value v;
  LSTATUS error = ReadValue(hKey, lpValueName ? lpValueName : u"", lpType, &v);
  return error != ERROR_SUCCESS ? error : CopyOut(v.data.data(), v.data.size(), lpData, lpcbData);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  Value v;
  LSTATUS error = ReadValue(hKey, Wide(lpValueName), lpType, &v);
  if (error != ERROR_SUCCESS) return error;
  if (IsStringType(v.type)) {
    std::string text = jov::Utf16ToUtf8(WideOf(v.data));
    v.data.assign(text.begin(), text.end());
  }
  return CopyOut(v.data.data(), v.data.size(), lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  Key key;
  LSTATUS error = KeyOf(hKey, &key);
  if (error != ERROR_SUCCESS) return error;
  return ToError(key.SetValue(lpValueName ? lpValueName : u"", dwType, lpData, cbData));
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> data = StoredData(dwType, lpData, cbData);
  std::u16string name = Wide(lpValueName);
  return RegSetValueExW(hKey, name.c_str(), Reserved, dwType, data.data(), static_cast<DWORD>(data.size()));
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData) {
  if ((pvData && !pcbData) || !(dwFlags & RRF_RT_ANY) ||
      ((dwFlags & RRF_RT_ANY) == RRF_RT_REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND))) {
    return ERROR_INVALID_PARAMETER;
  }
  Key key;
  Value v;
  LSTATUS error = OpenSubKey(hkey, lpSubKey, &key);
  if (error == ERROR_SUCCESS) error = ToError(key.QueryValue(lpValue ? lpValue : u"", &v));
  if (error == ERROR_SUCCESS) error = GetValueData(dwFlags, &v);
  if (error == ERROR_SUCCESS) {
    if (pdwType) *pdwType = v.type;
    error = CopyOut(v.data.data(), v.data.size(), pvData, pcbData);
  }
  if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA && pvData && (dwFlags & RRF_ZEROONFAILURE)) {
    std::memset(pvData, 0, *pcbData);
  }
  return error;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  Key key;
  LSTATUS error = KeyOf(hKey, &key);
  return error != ERROR_SUCCESS ? error : ToError(key.DeleteValue(lpValueName ? lpValueName : u""));
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  Key key;
  LSTATUS error = OpenSubKey(hKey, lpSubKey, &key);
  return error != ERROR_SUCCESS ? error : ToError(key.Delete());
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
  return RegDeleteKeyW(hKey, lpSubKey);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  Key key;
  LSTATUS error = OpenSubKey(hKey, lpSubKey, &key);
  if (error != ERROR_SUCCESS) return error;
  if (lpSubKey) return ToError(key.DeleteTree());
  // The key itself stays: its subkeys and values go.
  std::vector<jov::registry::SubKey> subKeys;
  std::vector<Value> values;
  NTSTATUS status = key.ReadSubKeys(&subKeys);
  for (size_t i = 0; NT_SUCCESS(status) && i < subKeys.size(); ++i) {
    Key sub;
    status = jov::registry::OpenKey(key.Path() + u"\\" + subKeys[i].name, &sub);
    if (NT_SUCCESS(status)) status = sub.DeleteTree();
  }
  if (NT_SUCCESS(status)) status = key.ReadValues(&values);
  for (size_t i = 0; NT_SUCCESS(status) && i < values.size(); ++i) status = key.DeleteValue(values[i].name);
  return ToError(status);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  Key key;
  jov::registry::SubKey sub;
  LSTATUS error = KeyOf(hKey, &key);
  if (error == ERROR_SUCCESS) error = ToError(key.EnumerateSubKey(dwIndex, &sub));
  if (error == ERROR_SUCCESS) error = CopyName(sub.name, lpName, lpcchName);
  if (error != ERROR_SUCCESS) return error;
  if (lpClass && lpcchClass && *lpcchClass) *lpClass = u'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = jov::ToFileTime(sub.lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Key key;
  Value v;
  LSTATUS error = KeyOf(hKey, &key);
  if (error == ERROR_SUCCESS) error = ToError(key.EnumerateValue(dwIndex, &v));
  if (error == ERROR_SUCCESS) error = CopyName(v.name, lpValueName, lpcchValueName);
  if (error != ERROR_SUCCESS) return error;
  if (lpType) *lpType = v.type;
  return CopyOut(v.data.data(), v.data.size(), lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
  Key key;
  jov::registry::KeyInfo info;
  LSTATUS error = KeyOf(hKey, &key);
  if (error == ERROR_SUCCESS) error = ToError(key.QueryInfo(&info));
  if (error != ERROR_SUCCESS) return error;
  if (lpClass && lpcchClass && *lpcchClass) *lpClass = u'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpcSubKeys) *lpcSubKeys = info.subKeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyNameLength;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLength;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueDataLength;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = jov::ToFileTime(info.lastWriteTime);
  return ERROR_SUCCESS;
}
