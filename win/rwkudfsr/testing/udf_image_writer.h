// Test-only writer of UDF descriptors: File Set Descriptors, Extended File Entries with their
// allocation descriptors and extended attributes, File Identifier Descriptors, allocation extent
// descriptors, symbolic-link path components and the metadata partition of a disc, all as plain bytes.
//
// It is written from the ECMA-167 layouts alone and shares no code with the driver (its own CRC, its
// own name compression, its own byte packing), so a fixture it builds checks the driver's reader
// rather than mirroring it. Every builder returns the descriptor's recorded bytes; tests may damage
// them afterwards (a byte, a tag, a length) to make the malformed cases.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace jov::rwkudfsr::testing::udf {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSector = 2048;

// Tag identifiers.
constexpr uint16_t kTagFsd = 256;
constexpr uint16_t kTagFid = 257;
constexpr uint16_t kTagAed = 258;
constexpr uint16_t kTagFe = 261;
constexpr uint16_t kTagEaHeader = 262;
constexpr uint16_t kTagEfe = 266;

// File types of the ICB tag.
constexpr uint8_t kTypeDirectory = 4;
constexpr uint8_t kTypeFile = 5;
constexpr uint8_t kTypeSymlink = 12;
constexpr uint8_t kTypeStreamDirectory = 13;
constexpr uint8_t kTypeMetadataFile = 250;
constexpr uint8_t kTypeMetadataMirror = 251;

// ICB flags: the allocation-descriptor kind in bits 0-2, then the flags the driver looks at.
constexpr uint16_t kAdShort = 0;
constexpr uint16_t kAdLong = 1;
constexpr uint16_t kAdExtended = 2;
constexpr uint16_t kAdEmbedded = 3;
constexpr uint16_t kFlagArchive = 0x0020;
constexpr uint16_t kFlagContiguous = 0x0200;
constexpr uint16_t kFlagSystem = 0x0400;
constexpr uint16_t kFlagStream = 0x2000;

// Extent types in the top two bits of an extent length.
constexpr uint32_t kExtRecorded = 0;
constexpr uint32_t kExtAllocated = 1;
constexpr uint32_t kExtSparse = 2;
constexpr uint32_t kExtNextAed = 3;

// File characteristics of a FID.
constexpr uint8_t kCharHidden = 0x01;
constexpr uint8_t kCharDirectory = 0x02;
constexpr uint8_t kCharDeleted = 0x04;
constexpr uint8_t kCharParent = 0x08;
constexpr uint8_t kCharMetadata = 0x10;

// ---- Byte packing ----------------------------------------------------------------------------------------

inline void Put8(Bytes& b, size_t at, uint8_t v) {
  if (b.size() < at + 1) b.resize(at + 1);
  b[at] = v;
}
inline void Put16(Bytes& b, size_t at, uint16_t v) {
  Put8(b, at, static_cast<uint8_t>(v));
  Put8(b, at + 1, static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(Bytes& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline void PutBytes(Bytes& b, size_t at, const Bytes& v) {
  if (b.size() < at + v.size()) b.resize(at + v.size());
  std::copy(v.begin(), v.end(), b.begin() + static_cast<ptrdiff_t>(at));
}
inline uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
inline uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16);
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---- Tags ------------------------------------------------------------------------------------------------

// CRC-ITU-T (x^16 + x^12 + x^5 + 1), register 0, bits taken most significant first.
inline uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// Writes the 16-byte tag at the start of a descriptor recorded in d: version 3, the CRC over every byte
// after the tag (at most 2048 - 16 of them), and the checksum of the tag bytes other than byte 4.
inline void FinishTag(Bytes& d, uint16_t identifier, uint32_t location, uint16_t serial = 1) {
  if (d.size() < 16) d.resize(16);
  const size_t crcLength = std::min<size_t>(d.size() - 16, kSector - 16);
  Put16(d, 0, identifier);
  Put16(d, 2, 3);
  Put8(d, 5, 0);
  Put16(d, 6, serial);
  Put16(d, 8, Crc16(d.data() + 16, crcLength));
  Put16(d, 10, static_cast<uint16_t>(crcLength));
  Put32(d, 12, location);
  uint8_t sum = 0;
  for (size_t i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  d[4] = sum;
}

// ---- Small structures ------------------------------------------------------------------------------------

// A 12-byte timestamp: type 1 (local time) with a zone offset in minutes, or type 0 (UTC) when utc.
struct Timestamp {
  int16_t year = 2024;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint8_t centiseconds = 0, hundredsOfMicroseconds = 0, microseconds = 0;
  int16_t zoneMinutes = 0;
  bool utc = false;

  Bytes Encode() const {
    Bytes b(12);
    const uint16_t type = utc ? 0 : 1;
    Put16(b, 0, static_cast<uint16_t>((type << 12) | (static_cast<uint16_t>(zoneMinutes) & 0x0FFF)));
    Put16(b, 2, static_cast<uint16_t>(year));
    b[4] = month;
    b[5] = day;
    b[6] = hour;
    b[7] = minute;
    b[8] = second;
    b[9] = centiseconds;
    b[10] = hundredsOfMicroseconds;
    b[11] = microseconds;
    return b;
  }
};

inline Bytes ShortAd(uint32_t length, uint32_t position, uint32_t extentType = kExtRecorded) {
  Bytes b(8);
  Put32(b, 0, (extentType << 30) | (length & 0x3FFFFFFF));
  Put32(b, 4, position);
  return b;
}

inline Bytes LongAd(uint32_t length, uint32_t block, uint16_t partition, uint32_t extentType = kExtRecorded,
                    uint32_t uniqueId = 0) {
  Bytes b(16);
  Put32(b, 0, (extentType << 30) | (length & 0x3FFFFFFF));
  Put32(b, 4, block);
  Put16(b, 8, partition);
  Put32(b, 12, uniqueId);  // implementation use: flags (u16 at 10), then the UDF unique ID
  return b;
}

// OSTA compressed Unicode: ID 8 when every character fits a byte, else ID 16 (big-endian units).
inline Bytes CompressName(const std::u16string& name, uint8_t forceId = 0) {
  if (name.empty()) return {};
  uint8_t id = forceId;
  if (!id) {
    id = 8;
    for (char16_t c : name)
      if (c > 0xFF) id = 16;
  }
  Bytes b{id};
  for (char16_t c : name) {
    if (id == 16) b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c));
  }
  return b;
}

// An implementation identifier (regid): flags, 23 identifier bytes, 8 suffix bytes.
inline Bytes RegId(const std::string& identifier, uint8_t flags = 0) {
  Bytes b(32);
  b[0] = flags;
  std::memcpy(b.data() + 1, identifier.data(), std::min<size_t>(identifier.size(), 23));
  return b;
}

// One path component of a symbolic link: 1 root, 2 root, 3 parent, 4 current, 5 named.
inline Bytes PathComponent(uint8_t type, const std::u16string& name = {}) {
  Bytes id = CompressName(name);
  Bytes b(4);
  b[0] = type;
  b[1] = static_cast<uint8_t>(id.size());
  return Concat({b, id});
}

// ---- Extended attributes ---------------------------------------------------------------------------------

// The 24-byte extended attribute header descriptor; the locations count from its first byte.
inline Bytes EaHeader(uint32_t implementationLocation, uint32_t applicationLocation, uint32_t tagLocation = 0) {
  Bytes b(24);
  Put32(b, 16, implementationLocation);
  Put32(b, 20, applicationLocation);
  FinishTag(b, kTagEaHeader, tagLocation);
  return b;
}

inline uint16_t EaHeaderChecksum(const Bytes& attribute) {
  uint16_t sum = 0;
  for (size_t i = 0; i < 48 && i < attribute.size(); ++i) sum = static_cast<uint16_t>(sum + attribute[i]);
  return sum;
}

// The product's hash attribute: an implementation-use attribute "*Zarv JOVFS Hash" carrying a hash
// type, its length and the hash, with the header checksum over its first 48 bytes.
inline Bytes HashEa(uint16_t hashType, const Bytes& hash, const std::string& identifier = "*Zarv JOVFS Hash") {
  const uint32_t n = static_cast<uint32_t>(hash.size());
  Bytes b((56 + n + 3) & ~3u);
  Put32(b, 0, 2048);
  b[4] = 1;
  Put32(b, 8, static_cast<uint32_t>(b.size()));
  Put32(b, 12, n + 8);
  PutBytes(b, 16, RegId(identifier));
  Put16(b, 50, hashType);
  Put16(b, 52, static_cast<uint16_t>(n));
  PutBytes(b, 56, hash);
  Put16(b, 48, EaHeaderChecksum(b));
  return b;
}

// Any other attribute: type, subtype 1 and a body, its length rounded up to 4.
inline Bytes GenericEa(uint32_t type, const Bytes& body) {
  Bytes b((12 + body.size() + 3) & ~size_t{3});
  Put32(b, 0, type);
  b[4] = 1;
  Put32(b, 8, static_cast<uint32_t>(b.size()));
  PutBytes(b, 12, body);
  return b;
}

// ---- Descriptors -----------------------------------------------------------------------------------------

// An Extended File Entry. Build() gives 216 + L_EA + L_AD bytes with the tag finished at `location`.
struct Efe {
  uint16_t tagIdentifier = kTagEfe;
  uint16_t strategyType = 4;
  uint8_t fileType = kTypeFile;
  uint16_t icbFlags = kAdShort;
  uint32_t permissions = 0x7FFF;
  uint64_t informationLength = 0;
  uint64_t objectSize = 0;
  uint64_t blocksRecorded = 0;
  Timestamp accessTime, modificationTime, creationTime, attributeTime;
  uint32_t eaIcbLength = 0;
  uint32_t eaIcbBlock = 0;
  uint32_t streamDirIcbLength = 0;
  uint32_t streamDirIcbBlock = 0;
  Bytes implementationIdentifier = RegId("*Zarv JOVFS");
  uint64_t uniqueId = 0;
  Bytes extendedAttributes;  // the whole area, header descriptor included
  Bytes allocationDescriptors;

  Bytes Build(uint32_t location) const {
    Bytes b(216);
    Put16(b, 20, strategyType);
    Put16(b, 24, 1);  // maximum number of entries
    b[27] = fileType;
    Put16(b, 34, icbFlags);
    Put32(b, 36, 0xFFFFFFFF);
    Put32(b, 40, 0xFFFFFFFF);
    Put32(b, 44, permissions);
    Put16(b, 48, 1);
    Put64(b, 56, informationLength);
    Put64(b, 64, objectSize);
    Put64(b, 72, blocksRecorded);
    PutBytes(b, 80, accessTime.Encode());
    PutBytes(b, 92, modificationTime.Encode());
    PutBytes(b, 104, creationTime.Encode());
    PutBytes(b, 116, attributeTime.Encode());
    Put32(b, 128, 1);
    PutBytes(b, 136, LongAd(eaIcbLength, eaIcbBlock, 0));
    PutBytes(b, 152, LongAd(streamDirIcbLength, streamDirIcbBlock, 0));
    PutBytes(b, 168, implementationIdentifier);
    Put64(b, 200, uniqueId);
    Put32(b, 208, static_cast<uint32_t>(extendedAttributes.size()));
    Put32(b, 212, static_cast<uint32_t>(allocationDescriptors.size()));
    b = Concat({b, extendedAttributes, allocationDescriptors});
    FinishTag(b, tagIdentifier, location);
    return b;
  }
};

// A data file of `length` bytes whose data lies in one recorded long_ad at partition 1.
inline Efe DataFile(uint64_t length, uint64_t uniqueId, uint32_t block = 0x100) {
  Efe efe;
  efe.icbFlags = kAdLong;
  efe.informationLength = efe.objectSize = length;
  efe.uniqueId = uniqueId;
  if (length) efe.allocationDescriptors = LongAd(static_cast<uint32_t>(length), block, 1);
  return efe;
}

// A File Identifier Descriptor, padded to a multiple of 4 bytes.
struct Fid {
  uint8_t characteristics = 0;
  Bytes identifier;  // compressed name (CompressName), empty for the parent entry
  uint32_t icbLength = kSector;
  uint32_t icbBlock = 0;
  uint16_t icbPartition = 0;
  uint32_t uniqueId = 0;
  Bytes implementationUse;

  Bytes Build(uint32_t location = 0) const {
    Bytes b(38);
    Put16(b, 16, 1);
    b[18] = characteristics;
    b[19] = static_cast<uint8_t>(identifier.size());
    PutBytes(b, 20, LongAd(icbLength, icbBlock, icbPartition, kExtRecorded, uniqueId));
    Put16(b, 36, static_cast<uint16_t>(implementationUse.size()));
    b = Concat({b, implementationUse, identifier});
    b.resize((b.size() + 3) & ~size_t{3});
    FinishTag(b, kTagFid, location);
    return b;
  }
};

// The parent entry that opens every directory.
inline Bytes ParentFid(uint32_t parentBlock, uint32_t location = 0) {
  Fid f;
  f.characteristics = kCharParent;
  f.icbBlock = parentBlock;
  return f.Build(location);
}

// A named entry of a directory.
inline Bytes NamedFid(const std::u16string& name, uint32_t block, uint32_t uniqueId, uint8_t characteristics = 0,
                      uint32_t location = 0) {
  Fid f;
  f.characteristics = characteristics;
  f.identifier = CompressName(name);
  f.icbBlock = block;
  f.uniqueId = uniqueId;
  return f.Build(location);
}

// An Allocation Extent Descriptor followed by its descriptors.
inline Bytes Aed(const Bytes& descriptors, uint32_t location, uint32_t previous = 0) {
  Bytes b(24);
  Put32(b, 16, previous);
  Put32(b, 20, static_cast<uint32_t>(descriptors.size()));
  b = Concat({b, descriptors});
  FinishTag(b, kTagAed, location);
  return b;
}

// A File Set Descriptor (512 bytes).
struct Fsd {
  Timestamp recordingTime;
  uint16_t interchangeLevel = 3;
  uint16_t maxInterchangeLevel = 3;
  uint32_t charSetList = 1;
  uint32_t maxCharSetList = 1;
  uint32_t fileSetNumber = 0;
  uint32_t fileSetDescriptorNumber = 0;
  uint32_t rootIcbLength = kSector;
  uint32_t rootIcbBlock = 0;
  uint32_t systemStreamIcbLength = 0;
  uint32_t systemStreamIcbBlock = 0;

  Bytes Build(uint32_t location) const {
    Bytes b(512);
    PutBytes(b, 16, recordingTime.Encode());
    Put16(b, 28, interchangeLevel);
    Put16(b, 30, maxInterchangeLevel);
    Put32(b, 32, charSetList);
    Put32(b, 36, maxCharSetList);
    Put32(b, 40, fileSetNumber);
    Put32(b, 44, fileSetDescriptorNumber);
    b[48] = 0;  // character set type CS0
    PutBytes(b, 49, Bytes{'O', 'S', 'T', 'A', ' ', 'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd', ' ', 'U', 'n',
                          'i', 'c', 'o', 'd', 'e'});
    PutBytes(b, 400, LongAd(rootIcbLength, rootIcbBlock, 0));
    PutBytes(b, 416, RegId("*OSTA UDF Compliant"));
    PutBytes(b, 464, LongAd(systemStreamIcbLength, systemStreamIcbBlock, 0));
    FinishTag(b, kTagFsd, location);
    return b;
  }
};

// ---- Metadata partition ----------------------------------------------------------------------------------

// One run of the metadata file: metadata sectors rsn.. lie at logical sectors lsn.. of the disc.
struct MetadataRun {
  uint32_t rsn;
  uint32_t lsn;
  uint32_t sectors;
};

// The sectors of a disc, with the metadata partition recorded as a metadata file and its mirror inside
// the physical partition that starts at partitionStartLsn. Descriptors are placed by metadata sector
// (RSN) and land in both copies; Image() gives the partition's bytes by RSN, as the driver's file-backed
// copy and the management cache hold them.
class MetadataDisc {
 public:
  MetadataDisc(uint32_t partitionStartLsn, std::vector<MetadataRun> main, std::vector<MetadataRun> mirror)
      : partitionStartLsn_(partitionStartLsn), main_(std::move(main)), mirror_(std::move(mirror)) {}

  uint32_t PartitionStartLsn() const { return partitionStartLsn_; }
  const std::vector<MetadataRun>& Runs(bool mirror) const { return mirror ? mirror_ : main_; }
  uint32_t Sectors() const {
    uint32_t end = 0;
    for (const MetadataRun& r : main_) end = std::max(end, r.rsn + r.sectors);
    return end;
  }

  // The logical sector of a metadata sector, or throws when the runs do not cover it.
  uint32_t LsnOf(uint32_t rsn, bool mirror = false) const {
    for (const MetadataRun& r : Runs(mirror))
      if (rsn >= r.rsn && rsn < r.rsn + r.sectors) return r.lsn + (rsn - r.rsn);
    throw std::out_of_range("metadata sector outside the metadata file");
  }

  // Places a descriptor (any length; it spans whole sectors) at a metadata sector, in both copies.
  void Put(uint32_t rsn, const Bytes& descriptor) {
    for (size_t done = 0, i = 0; done < descriptor.size() || i == 0; done += kSector, ++i) {
      Bytes part(descriptor.begin() + static_cast<ptrdiff_t>(done),
                 descriptor.begin() + static_cast<ptrdiff_t>(std::min(descriptor.size(), done + kSector)));
      for (bool mirror : {false, true})
        if (!Runs(mirror).empty()) PutSector(LsnOf(rsn + static_cast<uint32_t>(i), mirror), part);
    }
  }
  // Writes at a logical sector of the disc, outside the metadata copies (data, or one damaged copy).
  void PutSector(uint32_t lsn, const Bytes& bytes) {
    auto& sector = sectors_[lsn];
    sector.fill(0);
    // An empty list has no buffer (data() may be null): nothing to copy.
    if (!bytes.empty()) std::memcpy(sector.data(), bytes.data(), std::min<size_t>(bytes.size(), kSector));
    if (recorder) recorder(lsn, sector.data());
  }
  // Called with every sector put, after it is in place (a test records it on a disc in a drive, say).
  std::function<void(uint32_t lsn, const uint8_t* sector)> recorder;
  // The sector at a logical sector (zeros where nothing was written); false when nothing was.
  bool ReadSector(uint32_t lsn, uint8_t* out) const {
    auto it = sectors_.find(lsn);
    if (it == sectors_.end()) {
      std::memset(out, 0, kSector);
      return false;
    }
    std::memcpy(out, it->second.data(), kSector);
    return true;
  }

  // The metadata partition as one byte image, sector RSN at byte RSN x 2048 (taken from the main copy).
  Bytes Image() const {
    Bytes b(static_cast<size_t>(Sectors()) * kSector);
    for (uint32_t rsn = 0; rsn < Sectors(); ++rsn) ReadSector(LsnOf(rsn), b.data() + static_cast<size_t>(rsn) * kSector);
    return b;
  }

  // The Extended File Entry of the metadata file (250) or its mirror (251): short descriptors that give
  // each run's place in the physical partition.
  Bytes MetadataFileEntry(bool mirror, uint32_t location) const {
    Efe e;
    e.fileType = mirror ? kTypeMetadataMirror : kTypeMetadataFile;
    e.icbFlags = kAdShort | 0x0010;  // non-relocatable
    for (const MetadataRun& r : Runs(mirror))
      e.allocationDescriptors = Concat({e.allocationDescriptors, ShortAd(r.sectors * kSector, r.lsn - partitionStartLsn_)});
    e.informationLength = e.objectSize = uint64_t{Sectors()} * kSector;
    return e.Build(location);
  }

 private:
  uint32_t partitionStartLsn_;
  std::vector<MetadataRun> main_;
  std::vector<MetadataRun> mirror_;
  std::map<uint32_t, std::array<uint8_t, kSector>> sectors_;
};

// A directory's data: the parent entry and the named entries, back to back.
inline Bytes DirectoryData(std::initializer_list<Bytes> fids) { return Concat(fids); }

}  // namespace jov::rwkudfsr::testing::udf
