// Short (8.3) names: the DOS form of a long name that the driver keeps beside it in the parent's name
// trees. Widths are bytes of the OEM code page: 8 for the base, 3 for the extension. A name that does
// not fit, or holds spaces, extra periods or characters illegal in a short name, gets "#" and three
// characters of the CRC of the whole long name in its base, where the base's last 4 bytes would be.
#pragma once

#include "base/types.h"

// Writes the short name of the Length-character long name into Output (at least 12 characters, which
// the caller has zero-filled); returns its length (0 for an empty long name).
USHORT UDFMakeShortName(WCHAR* Output, const WCHAR* Name, USHORT Length);

// Every character from 0x20 up except " & * + , / : ; < = > ? [ \ ] ^ |.
BOOLEAN IsFileNameCharLegal(WCHAR Character);
// a..z become A..Z; every other character is returned unchanged.
WCHAR UDFUpcaseAsciiChar(WCHAR Character);
// The driver treats every character as printable and no name as a reserved device name, so a long
// name such as CON keeps the short name CON.
BOOLEAN UDFIsCharPrintable(WCHAR Character);
BOOLEAN UDFIsReservedDeviceName(const WCHAR* Name, USHORT Length);
