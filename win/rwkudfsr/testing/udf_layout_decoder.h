// A test-only reader of the volume structures a format lays down: the descriptor tag, dstrings,
// entity identifiers and the records of structures/ecma167.h copied out of the sector bytes. It
// shares no code with the driver's builders, so a field the builder puts in the wrong place or
// with the wrong value shows as a difference.
#pragma once

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "structures/ecma167.h"
#include "structures/udf_crc.h"

namespace jov::rwkudfsr::testing {

// Bytes of a sector, or of several consecutive ones.
using Sectors = std::vector<UCHAR>;

// A record of type T copied from Offset bytes into the sectors.
template <class T>
T RecordAt(const Sectors& s, size_t Offset = 0) {
  T record{};
  if (Offset + sizeof(T) <= s.size()) std::memcpy(&record, s.data() + Offset, sizeof(T));
  return record;
}

struct DecodedTag {
  USHORT id;
  USHORT version;
  USHORT serial;
  USHORT crcLength;
  ULONG location;
  bool intact;  // checksum and CRC hold
};

inline DecodedTag DecodeTag(const Sectors& s, size_t Offset = 0) {
  const auto tag = RecordAt<UdfDescriptorTag>(s, Offset);
  const bool intact = Offset < s.size() &&
                      UdfCheckDescriptorTag(s.data() + Offset, static_cast<ULONG>(s.size() - Offset)) ==
                          UdfTagState::Intact;
  return {tag.TagIdentifier, tag.DescriptorVersion, tag.TagSerialNumber, tag.CRCLength, tag.TagLocation, intact};
}

// The text of an 8-bit dstring of Size bytes and its length byte.
struct Dstring {
  std::string text;
  UCHAR lengthByte;
  bool operator==(const Dstring&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Dstring& d) {
  return out << '"' << d.text << "\" (length byte " << int{d.lengthByte} << ")";
}
inline Dstring DecodeDstring(const UCHAR* Field, size_t Size) {
  const UCHAR length = Field[Size - 1];
  if (Field[0] != 8 || length == 0 || length > Size - 1) return {"<not a dstring>", length};
  return {std::string(reinterpret_cast<const char*>(Field + 1), length - 1), length};
}
template <size_t N>
Dstring DecodeDstring(const UCHAR (&Field)[N]) {
  return DecodeDstring(Field, N);
}

// An entity identifier: flags, the identifier text (up to 23 bytes, NULs dropped) and the suffix.
struct EntityId {
  std::string text;
  std::vector<UCHAR> suffix;
};
inline EntityId DecodeEntityId(const UCHAR* Field) {
  EntityId id{std::string(reinterpret_cast<const char*>(Field + 1), strnlen(reinterpret_cast<const char*>(Field + 1), 23)),
              std::vector<UCHAR>(Field + 24, Field + 32)};
  return id;
}
// The UDF revision of a domain or UDF suffix (bytes 24-25 of the identifier).
inline USHORT EntityRevision(const UCHAR* Field) { return static_cast<USHORT>(Field[24] | Field[25] << 8); }

// A 7-byte volume structure descriptor of the recognition sequence ("BEA01", "NSR03", "TEA01").
inline std::string VolumeStructure(const Sectors& s, size_t Offset) {
  if (Offset + 7 > s.size() || s[Offset] != 0 || s[Offset + 6] != 1) return "<none>";
  return std::string(reinterpret_cast<const char*>(s.data() + Offset + 1), 5);
}

inline bool AllZero(const Sectors& s, size_t Offset, size_t Length) {
  for (size_t i = Offset; i < Offset + Length && i < s.size(); ++i) {
    if (s[i] != 0) return false;
  }
  return true;
}

// What is missing from a volume followed from its anchors to its file set: both anchors (256 and
// Last), the six descriptors of the main sequence, the integrity descriptor, the metadata file entry
// that the metadata partition map names and the file set at the head that the entry describes. Read
// gives a sector (empty when it cannot be read). Empty: the volume is whole.
inline std::vector<std::string> MissingFromVolume(const std::function<Sectors(ULONG)>& Read, ULONG Last,
                                                  ULONG MainSequence, ULONG Integrity) {
  std::vector<std::string> missing;
  auto expect = [&](ULONG lsn, USHORT tag, const char* what) {
    const Sectors s = Read(lsn);
    const DecodedTag t = DecodeTag(s);
    if (s.empty() || t.id != tag || !t.intact) missing.push_back(std::string(what) + " at " + std::to_string(lsn));
    return s;
  };
  expect(256, UDF_TAG_AVDP, "first anchor");
  expect(Last, UDF_TAG_AVDP, "second anchor");
  const USHORT sequence[] = {UDF_TAG_PVD, UDF_TAG_IUVD, UDF_TAG_PD, UDF_TAG_LVD, UDF_TAG_USD, UDF_TAG_TD};
  for (ULONG i = 0; i < 6; ++i) expect(MainSequence + i, sequence[i], "main sequence descriptor");
  expect(Integrity, UDF_TAG_LVID, "integrity descriptor");
  const auto map = RecordAt<UdfMetadataPartitionMap>(Read(MainSequence + 3), sizeof(UdfLogicalVolumeDescriptor));
  const Sectors entry = expect(4096 + map.MetadataFileLocation, UDF_TAG_EFE, "metadata file entry");
  const auto efe = RecordAt<UdfExtendedFileEntry>(entry);
  const auto ad = RecordAt<UdfShortAd>(entry, sizeof(UdfExtendedFileEntry) + efe.LengthOfExtendedAttributes);
  expect(4096 + ad.ExtentPosition, UDF_TAG_FSD, "file set descriptor");
  return missing;
}

}  // namespace jov::rwkudfsr::testing
