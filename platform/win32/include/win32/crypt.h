// Data protection for the current user (CryptProtectData, CryptUnprotectData): data sealed by one
// user of the machine that only the same user can open again.
//
// Each user has a key of their own in the machine root (users/<uid>/protect.key, readable by that
// user only, made on the first protection); a sealed blob is "JOVP", a version byte, a 12-byte nonce,
// the data encrypted with AES-256-GCM under that key and the 16-byte tag. Another user reaches no key
// or a key that does not open the blob: CryptUnprotectData fails with ERROR_INVALID_DATA (or the
// error of reading the key). The description, the entropy and the prompt are not supported (they
// must be null); the output is allocated with LocalAlloc and freed with LocalFree.
#pragma once

#include "base/types.h"

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using PDATA_BLOB = DATA_BLOB*;

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* entropy, PVOID reserved, PVOID prompt,
                      DWORD flags, DATA_BLOB* dataOut);
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* entropy, PVOID reserved, PVOID prompt,
                        DWORD flags, DATA_BLOB* dataOut);

using HLOCAL = void*;
HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalFree(HLOCAL memory);
