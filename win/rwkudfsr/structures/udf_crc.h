// Checksums of the UDF structures: the descriptor CRC (CRC-CCITT), the tag checksum, CRC-32 and the
// two CRCs over 16-bit characters, with the test of a descriptor tag and the rule that finishes one.
//
// Everything here is a pure function of its arguments over constant tables: no lock, no allocation,
// no log and no kernel runtime, so that the user-mode UDF reader uses the same code. The driver's
// logging tag check (YmfsCheckDescriptorCRCAndChecksum, udf_tag.h) is built on UdfCheckDescriptorTag.
#pragma once

#include "base/types.h"
#include "structures/ecma167.h"

// The most descriptor bytes a tag's CRC may cover.
constexpr ULONG UDF_MAX_CRC_LENGTH = 2048;

// CRC-CCITT (polynomial 0x1021, initial value 0, most significant bit first, no final complement)
// of Length bytes; 0 for a length of 0 or less.
USHORT UdfTagCrc(const void* Buffer, LONG Length);
// Sum of Length bytes modulo 256.
UCHAR TagChecksum(const void* Buffer, LONG Length);
// CRC-32 of ISO-HDLC / IEEE 802.3 (reflected, initial value all ones, final complement).
ULONG Crc32(const void* Buffer, ULONGLONG Length);
// The two CRCs over 16-bit characters, each character taken as its high byte, then its low byte:
// the OSTA Unicode checksum (CRC-CCITT as UdfTagCrc) and CRC-32 as Crc32.
USHORT UdfUnicodeCrc(const WCHAR* Characters, LONG Count);
ULONG UdfUnicodeCrc32(const WCHAR* Characters, LONG Count);

enum class UdfTagState {
  Intact,
  // CRCLength above UDF_MAX_CRC_LENGTH, or the descriptor does not fit in the caller's buffer.
  BadCRCLength,
  BadCRC,
  BadChecksum,
};

// Tests the tag of the descriptor at the start of a buffer of BufferLength bytes: the CRC of the
// CRCLength bytes that follow the tag, then the checksum of the tag. Nothing outside the buffer is
// read. The tag identifier, version, serial number and location are the caller's to compare.
UdfTagState UdfCheckDescriptorTag(const void* Descriptor, ULONG BufferLength);

// Finishes the tag of a descriptor that is recorded in RecordedLength bytes (at least 16): fills the
// identifier, version 3, serial number and location, then the CRC over the bytes after the tag and,
// last, the checksum over the finished tag.
void UdfFinishDescriptorTag(void* Descriptor, ULONG RecordedLength, USHORT TagIdentifier, USHORT TagSerialNumber,
                            ULONG TagLocation);
