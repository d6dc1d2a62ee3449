// OSTA compressed Unicode and the translation of names read from the disc into names Windows
// accepts, with the small string routines the rest of the driver shares.
//
// A compressed name is one compression-ID byte, 8 or 16, followed by the characters as single bytes
// (ID 8) or as big-endian 16-bit units (ID 16). Names are counted in 16-bit characters unless a count
// of bytes is named.
//
// The translations keep legal names unchanged and otherwise replace each run of illegal characters by
// one "_", drop trailing periods and spaces, cut the name to 127 characters and add a CRC suffix that
// keeps the result unique: "#" and 4 hexadecimal digits of UdfUnicodeCrc (UDFTransName), or "#" and 8
// of UdfUnicodeCrc32 (UDFTransNameCrc32, used when a translated name collides with another one). An
// extension (at most 5 characters after the last period) stays behind the suffix.
#pragma once

#include "base/types.h"

// Output buffers of the translations hold this many characters; results have at most 127.
constexpr LONG UDF_TRANSLATED_NAME_BUFFER_CHARS = 256;
constexpr LONG UDF_MAX_TRANSLATED_NAME_CHARS = 127;

// The compression ID a name needs (8 when every character is below 0x80 and the name is not empty,
// else 16) goes to *CompressionId; the result is the compressed size in bytes, or -1 for a count
// outside 0..255 (a name that cannot be stored).
LONG UDFGetCompressSize(LONG Count, ULONG* CompressionId, const WCHAR* Characters);
// Writes the ID byte and the characters; returns the bytes written, or -1 for an ID other than 8 or 16.
LONG UDFCompressUnicode(LONG Count, ULONG CompressionId, const WCHAR* Characters, UCHAR* Output);
// Reads a compressed name of Length bytes (ID byte included) into at most MaxCharacters characters;
// returns the characters written, 0 for a length below 2, -1 for an unknown ID or an ID-16 name whose
// character bytes do not come in pairs.
LONG UDFUncompressUnicode(LONG Length, const UCHAR* Compressed, LONG MaxCharacters, WCHAR* Output);

// Output holds UDF_TRANSLATED_NAME_BUFFER_CHARS characters; the result is the translated length
// (1..127 for a non-empty name, 0 for an empty one).
LONG UDFTransName(WCHAR* Output, const WCHAR* Name, LONG Length);
LONG UDFTransNameCrc32(WCHAR* Output, const WCHAR* Name, LONG Length);

// Characters below 0x20 and \ / : * ? " < > |.
BOOLEAN UDFIsIllegalNameChar(WCHAR Character);

// Byte offset of the first character pair that differs after upper-casing, or LengthInBytes when the
// first LengthInBytes / 2 pairs are equal.
ULONG UDFUpcaseCompareLength(const WCHAR* A, const WCHAR* B, ULONG LengthInBytes);
// The first occurrence of Character among the first LengthInBytes / 2 characters, or null.
const WCHAR* UDFFindChar(const WCHAR* String, WCHAR Character, ULONG LengthInBytes);
// Up to 8 hexadecimal digits as a number; 0 for a null pointer, more than 8 digits or a non-digit.
ULONG UDFHexToULong(const CHAR* Digits, ULONG Count);
