// Table-driven CRCs: one lookup per byte over tables built at compile time.

#include "structures/udf_crc.h"

#include <array>
#include <cstring>

namespace {

// Entry i is the CRC-CCITT of the single byte i.
constexpr std::array<USHORT, 256> kCrcCcittTable = [] {
  std::array<USHORT, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<USHORT>(crc);
  }
  return table;
}();

// The standard reflected CRC-32 table (polynomial 0xEDB88320).
constexpr std::array<ULONG, 256> kCrc32Table = [] {
  std::array<ULONG, 256> table{};
  for (ULONG i = 0; i < 256; ++i) {
    ULONG crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}();

USHORT CrcCcittByte(USHORT crc, UCHAR byte) {
  return static_cast<USHORT>((crc << 8) ^ kCrcCcittTable[(crc >> 8) ^ byte]);
}

ULONG Crc32Byte(ULONG crc, UCHAR byte) { return kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

// The checksum of a tag: the sum of its 16 bytes with the checksum byte counted as 0.
UCHAR ChecksumOfTag(UdfDescriptorTag tag) {
  tag.Checksum = 0;
  return TagChecksum(&tag, sizeof(tag));
}

}  // namespace

USHORT UdfTagCrc(const void* Buffer, LONG Length) {
  const auto* bytes = static_cast<const UCHAR*>(Buffer);
  USHORT crc = 0;
  for (LONG i = 0; i < Length; ++i) crc = CrcCcittByte(crc, bytes[i]);
  return crc;
}

UCHAR TagChecksum(const void* Buffer, LONG Length) {
  const auto* bytes = static_cast<const UCHAR*>(Buffer);
  UCHAR sum = 0;
  for (LONG i = 0; i < Length; ++i) sum = static_cast<UCHAR>(sum + bytes[i]);
  return sum;
}

ULONG Crc32(const void* Buffer, ULONGLONG Length) {
  const auto* bytes = static_cast<const UCHAR*>(Buffer);
  ULONG crc = 0xFFFFFFFFu;
  for (ULONGLONG i = 0; i < Length; ++i) crc = Crc32Byte(crc, bytes[i]);
  return ~crc;
}

USHORT UdfUnicodeCrc(const WCHAR* Characters, LONG Count) {
  USHORT crc = 0;
  for (LONG i = 0; i < Count; ++i) {
    crc = CrcCcittByte(crc, static_cast<UCHAR>(Characters[i] >> 8));
    crc = CrcCcittByte(crc, static_cast<UCHAR>(Characters[i]));
  }
  return crc;
}

ULONG UdfUnicodeCrc32(const WCHAR* Characters, LONG Count) {
  ULONG crc = 0xFFFFFFFFu;
  for (LONG i = 0; i < Count; ++i) {
    crc = Crc32Byte(crc, static_cast<UCHAR>(Characters[i] >> 8));
    crc = Crc32Byte(crc, static_cast<UCHAR>(Characters[i]));
  }
  return ~crc;
}

UdfTagState UdfCheckDescriptorTag(const void* Descriptor, ULONG BufferLength) {
  if (BufferLength < sizeof(UdfDescriptorTag)) return UdfTagState::BadCRCLength;
  UdfDescriptorTag tag;
  std::memcpy(&tag, Descriptor, sizeof(tag));
  if (tag.CRCLength > UDF_MAX_CRC_LENGTH || tag.CRCLength > BufferLength - sizeof(tag)) {
    return UdfTagState::BadCRCLength;
  }
  if (UdfTagCrc(static_cast<const UCHAR*>(Descriptor) + sizeof(tag), tag.CRCLength) != tag.DescriptorCRC) {
    return UdfTagState::BadCRC;
  }
  return ChecksumOfTag(tag) == tag.Checksum ? UdfTagState::Intact : UdfTagState::BadChecksum;
}

void UdfFinishDescriptorTag(void* Descriptor, ULONG RecordedLength, USHORT TagIdentifier, USHORT TagSerialNumber,
                            ULONG TagLocation) {
  UdfDescriptorTag tag;
  std::memcpy(&tag, Descriptor, sizeof(tag));
  tag.TagIdentifier = TagIdentifier;
  tag.DescriptorVersion = 3;
  tag.TagSerialNumber = TagSerialNumber;
  tag.TagLocation = TagLocation;
  tag.CRCLength = static_cast<USHORT>(RecordedLength - sizeof(tag));
  tag.DescriptorCRC = UdfTagCrc(static_cast<const UCHAR*>(Descriptor) + sizeof(tag), tag.CRCLength);
  tag.Checksum = ChecksumOfTag(tag);
  std::memcpy(Descriptor, &tag, sizeof(tag));
}
