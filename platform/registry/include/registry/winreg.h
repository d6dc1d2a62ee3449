// The Win32 registry API over the machine's registry store (registry/store.h).
//
// Keys are opened by handle; the predefined handles name the root keys. Results are Win32 error
// codes (LSTATUS), returned rather than set as the last error: ERROR_FILE_NOT_FOUND for a missing
// key or value, ERROR_MORE_DATA when a buffer is too small (with the size needed), ERROR_INVALID_PARAMETER
// for a key name over 255 characters or a value name over 16383, ERROR_INVALID_HANDLE for a handle
// that is not open, ERROR_KEY_DELETED when the key behind a handle was deleted, ERROR_REGISTRY_CORRUPT
// for a key whose stored values are damaged.
//
// The 32-bit and 64-bit views are one set of keys (KEY_WOW64_32KEY and KEY_WOW64_64KEY are accepted
// and change nothing). Class names, security attributes and REG_OPTION_VOLATILE are accepted and
// ignored (every key is kept). The narrow ("A") forms take and give UTF-8 text; string values are
// stored as UTF-16 either way.
#pragma once

#include "base/status.h"
#include "base/time.h"
#include "base/types.h"
#include "registry/constants.h"

using LSTATUS = LONG;

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LPBYTE = BYTE*;
using PDWORD = DWORD*;
using PFILETIME = FILETIME*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Predefined keys (sign-extended, as on 64-bit Windows).
#define JOV_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(v)))))
#define HKEY_CLASSES_ROOT JOV_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER JOV_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE JOV_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS JOV_PREDEFINED_HKEY(0x80000003u)

// RegGetValue flags: the types accepted, and what to do with them.
constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
constexpr DWORD RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;  // 4-byte data only
constexpr DWORD RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;  // 8-byte data only
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
constexpr DWORD RRF_SUBKEY_WOW6464KEY = 0x00010000;
constexpr DWORD RRF_SUBKEY_WOW6432KEY = 0x00020000;
constexpr DWORD RRF_NOEXPAND = 0x10000000;
constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);

// lpData null: only the size is returned. A buffer too small: ERROR_MORE_DATA, *lpcbData = size needed.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
// String values come back as UTF-8; sizes count those bytes.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is UTF-8 and stored as UTF-16.
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// Reads a value of hKey\lpSubKey (lpSubKey may be null) restricted to the RRF_RT_* types in dwFlags
// (others: ERROR_UNSUPPORTED_TYPE; RRF_RT_DWORD/QWORD data of another size: ERROR_DATATYPE_MISMATCH).
// Strings are returned NUL-terminated; REG_EXPAND_SZ is expanded from the environment and reported
// as REG_SZ unless RRF_NOEXPAND is given.
LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key without subkeys (else ERROR_ACCESS_DENIED).
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
// Deletes lpSubKey with its subtree; with lpSubKey null, deletes the subkeys and values of hKey itself.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Names are in characters: in, the buffer size with room for the NUL; out, the length without it.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime);
