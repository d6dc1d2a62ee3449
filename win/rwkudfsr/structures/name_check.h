// The name rules of new files, directories and volume labels, checked on the UTF-8 form of the name,
// and the UTF-16 to UTF-8 conversion that gives that form and the UTF-8 length of a path.
//
// A name may hold no byte below 0x20 and none of \ / : * ? " < > | and DEL (the asterisk is admitted
// when wildcards are), and may not end with a space or a period. A volume label may not begin with a
// period and may end with a space. Multi-byte sequences must be well formed in their lengths; overlong
// forms and encoded surrogates are not rejected.
#pragma once

#include "base/types.h"

// Converts Count characters to UTF-8; surrogate pairs become one 4-byte sequence, an unpaired
// surrogate a 3-byte sequence of its own value. With OutputSize 0 only counts. Returns the bytes
// written (or needed); 0 when a sequence does not fit in OutputSize. No terminating zero is written.
ULONG alstUTF16ToUTF8(const WCHAR* Input, ULONG Count, UCHAR* Output, ULONG OutputSize);
// UTF-8 length of a name of LengthInBytes bytes; BufferSize when it is longer than BufferSize or empty.
ULONG alstGetUTF8Length(const WCHAR* Name, ULONG LengthInBytes, ULONG BufferSize);
// Checks a UTF-16 name whose UTF-8 form must fit in BufferSize bytes. An empty name, or one that does
// not fit, is acceptable only as a volume label. Raises STATUS_INSUFFICIENT_RESOURCES when no work
// buffer can be had.
BOOLEAN alstCheckAliasNameW(const WCHAR* Name, ULONG LengthInBytes, ULONG BufferSize, BOOLEAN Volume,
                            BOOLEAN Wildcard);
// Checks a zero-terminated UTF-8 name of at most Length bytes; the check ends at the first zero byte.
BOOLEAN alstCheckAliasName(const UCHAR* Name, ULONG Length, BOOLEAN Volume, BOOLEAN Wildcard);
// 0 when the one-byte character is allowed in a name, -1 when not.
LONG alstFnameIsSystemIllegal(UCHAR Character, BOOLEAN Wildcard);
// Length 1..4 of the UTF-8 sequence at Sequence, or -1 when it is malformed. Reads no byte past the
// first one that breaks the sequence, so a zero-terminated text is never overrun.
LONG alstIsValidUtf8Char(const UCHAR* Sequence);
// TRUE for a character a name may not end with: space or period, only period for a volume label.
BOOLEAN alstIsillegalchar(UCHAR Character, BOOLEAN Volume);
