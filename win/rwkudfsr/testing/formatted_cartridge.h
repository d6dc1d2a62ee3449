// Test support for whole mounts: a write-once cartridge whose discs carry the volume this system
// records, laid down sector by sector with the test-only descriptor writer before any unit opens the
// cartridge, and the cartridge memory's format record (1500h) and last written slot (0D00h).
//
// The volume of the last written disc: the recognition sequence, the anchor at 256 and at the last
// sector of the disc, both descriptor sequences, the integrity sequence, the metadata file's entries (main at
// kMetaFeRsn, mirror 16 sectors on) and the metadata partition with the file set descriptor and the
// root directory. Tests change the layout's fields, or damage the laid sectors, before Lay().
#pragma once

#include <map>
#include <string>
#include <vector>

#include "emu/cartridge.h"
#include "emu/disc.h"
#include "testing/udf_image_writer.h"

namespace formatted {

using namespace jov::rwkudfsr::testing::udf;

constexpr uint32_t kMvds = 288;
constexpr uint32_t kRvds = 304;
constexpr uint32_t kLvis = 320;
constexpr uint32_t kPartitionStart = 4096;
constexpr uint32_t kMetaFeRsn = 32;         // the metadata file's entry (RSN); its mirror's is 16 on
constexpr uint32_t kMainRun = 64;           // the metadata file's sectors, partition-relative
constexpr uint32_t kMirrorRun = 128;
constexpr uint32_t kMetaSectors = 32;
constexpr uint32_t kRootRsn = 2;            // metadata sectors: FSD at 0 and its TD, root entry, its FIDs
constexpr uint32_t kRootFidsRsn = 3;
constexpr uint32_t kStreamDirRsn = 4;       // the system stream directory
constexpr uint32_t kPartitionLength = 0x100000;
constexpr uint16_t kSerial = 9;

inline Bytes Block(Bytes bytes) {
  bytes.resize((bytes.size() + 32 * kSector - 1) / (32 * kSector) * 32 * kSector, 0);
  return bytes;
}

// A d-string of `size` bytes in 8-bit compression.
inline Bytes DString(const std::string& text, size_t size) {
  Bytes b(size, 0);
  b[0] = 8;
  for (size_t i = 0; i < text.size(); ++i) b[1 + i] = static_cast<uint8_t>(text[i]);
  b[size - 1] = static_cast<uint8_t>(text.size() + 1);
  return b;
}

inline Bytes EntityId(const std::string& text, std::initializer_list<std::pair<size_t, uint8_t>> suffix = {}) {
  Bytes id = RegId(text);
  id.resize(32);
  for (const auto& [at, value] : suffix) id[at] = value;
  return id;
}

// The volume of one disc of the cartridge.
struct Volume {
  uint32_t slot = 0;       // the disc the volume lies on (the last written)
  uint16_t discs = 1;      // discs recorded so far (the largest volume sequence number)
  std::string label = "ARCHIVE01";
  std::string setId = "0A1B2C3DJOVFS   SERIAL-0001";
  uint32_t integrity = 1;  // closed
  uint8_t fsMajor = 0x0C, fsMinor = 0x02;
  // Where the metadata file's entries (RSN) and its two copies (partition-relative) lie.
  uint32_t metaFeRsn = kMetaFeRsn, mainRun = kMainRun, mirrorRun = kMirrorRun;
  uint32_t metaSectors = kMetaSectors;  // the length of each copy of the metadata file

  // Sector images by LSN, each a whole number of sectors.
  std::map<uint32_t, Bytes> Sectors() const {
    std::map<uint32_t, Bytes> laid;
    Bytes vrs(32 * kSector, 0);
    const char* ids[] = {"BEA01", "NSR03", "TEA01"};
    for (int i = 0; i < 3; ++i) {
      for (int c = 0; c < 5; ++c) vrs[(16 + i) * kSector + 1 + c] = static_cast<uint8_t>(ids[i][c]);
      vrs[(16 + i) * kSector + 6] = 1;
    }
    laid[0] = vrs;
    laid[256] = Block(Anchor(256));
    const Bytes sequence = Sequence(kMvds);
    laid[kMvds] = Concat({sequence, Sequence(kRvds)});
    laid[kLvis] = Block(Integrity());

    MetadataDisc meta(kPartitionStart, {{0, kPartitionStart + mainRun, metaSectors}},
                      {{0, kPartitionStart + mirrorRun, metaSectors}});
    Fsd fsd;
    fsd.rootIcbBlock = kRootRsn;
    fsd.systemStreamIcbLength = kSector;
    fsd.systemStreamIcbBlock = kStreamDirRsn;
    Bytes fsdBytes = fsd.Build(0);
    PutBytes(fsdBytes, 112, DString(label, 128));
    FinishTag(fsdBytes, kTagFsd, 0, kSerial);
    meta.Put(0, fsdBytes);
    Bytes td(kSector, 0);
    FinishTag(td, 8, 1, kSerial);
    meta.Put(1, td);
    const Bytes fids = ParentFid(kRootRsn, kRootFidsRsn);
    Efe root;
    root.fileType = kTypeDirectory;
    root.informationLength = root.objectSize = fids.size();
    root.allocationDescriptors = ShortAd(static_cast<uint32_t>(fids.size()), kRootFidsRsn);
    meta.Put(kRootRsn, root.Build(kRootRsn));
    meta.Put(kRootFidsRsn, fids);
    const Bytes streamFids = ParentFid(kStreamDirRsn, kStreamDirRsn + 1);
    Efe streams;
    streams.fileType = kTypeStreamDirectory;
    streams.informationLength = streams.objectSize = streamFids.size();
    streams.allocationDescriptors = ShortAd(static_cast<uint32_t>(streamFids.size()), kStreamDirRsn + 1);
    meta.Put(kStreamDirRsn, streams.Build(kStreamDirRsn));
    meta.Put(kStreamDirRsn + 1, streamFids);
    Bytes entries(32 * kSector, 0);
    for (bool mirror : {false, true}) {
      const Bytes fe = meta.MetadataFileEntry(mirror, metaFeRsn + (mirror ? 16 : 0));
      std::copy(fe.begin(), fe.end(), entries.begin() + (mirror ? 16 : 0) * kSector);
    }
    laid[kPartitionStart + metaFeRsn] = entries;
    for (uint32_t run : {mainRun, mirrorRun}) {
      Bytes copy(size_t{metaSectors} * kSector, 0);
      for (uint32_t i = 0; i < metaSectors; ++i) meta.ReadSector(kPartitionStart + run + i, copy.data() + i * kSector);
      laid[kPartitionStart + run] = copy;
    }
    return laid;
  }

  // The sectors of the metadata file alone (its entries and both copies): an earlier state of the
  // volume laid beside the current one.
  std::map<uint32_t, Bytes> MetadataSectors() const {
    auto all = Sectors();
    std::map<uint32_t, Bytes> metadata;
    for (uint32_t at : {metaFeRsn, mainRun, mirrorRun}) metadata[kPartitionStart + at] = all.at(kPartitionStart + at);
    return metadata;
  }

  Bytes Anchor(uint32_t location) const {
    Bytes d(kSector, 0);
    Put32(d, 16, 16 * kSector);
    Put32(d, 20, kMvds);
    Put32(d, 24, 16 * kSector);
    Put32(d, 28, kRvds);
    FinishTag(d, 2, location, kSerial);
    return d;
  }

  // PVD, IUVD, PD, LVD, USD, TD: the metadata partition map first, then one map per recorded disc.
  Bytes Sequence(uint32_t first) const {
    const uint16_t vsn = static_cast<uint16_t>(slot + 1);
    Bytes pvd(kSector, 0);
    Put16(pvd, 56, vsn);
    Put16(pvd, 58, discs);
    Put16(pvd, 60, 3);
    Put16(pvd, 62, 3);
    PutBytes(pvd, 24, DString(label, 32));
    PutBytes(pvd, 72, DString(setId + std::string(128 - 2 - setId.size(), ' '), 128));
    PutBytes(pvd, 376, Timestamp{}.Encode());
    PutBytes(pvd, 388, EntityId("*Zarv JOVFS", {{24, 6}, {26, fsMajor}}));
    Put16(pvd, 488, 1);

    Bytes iuvd(kSector, 0);
    PutBytes(iuvd, 20, EntityId("*UDF LV Info"));

    Bytes pd(kSector, 0);
    Put16(pd, 20, 1);
    PutBytes(pd, 24, EntityId("+NSR03"));
    Put32(pd, 188, kPartitionStart);
    Put32(pd, 192, kPartitionLength);
    PutBytes(pd, 196, EntityId("*Zarv JOVFS"));

    Bytes lvd(kSector, 0);
    PutBytes(lvd, 84, DString(label, 128));
    Put32(lvd, 212, kSector);
    PutBytes(lvd, 216, EntityId("*OSTA UDF Compliant", {{24, 0x60}, {25, 0x02}}));
    PutBytes(lvd, 248, LongAd(2 * kSector, 0, 0));
    const uint32_t maps = slot + 2;
    Put32(lvd, 264, 64 + 6 * (maps - 1));
    Put32(lvd, 268, maps);
    PutBytes(lvd, 272, EntityId("*Zarv JOVFS", {{24, 6}}));
    Put32(lvd, 432, 0x10000);
    Put32(lvd, 436, kLvis);
    Put8(lvd, 440, 2);
    Put8(lvd, 441, 64);
    PutBytes(lvd, 444, EntityId("*UDF Metadata Partition"));
    Put16(lvd, 476, vsn);
    Put16(lvd, 478, 0);
    Put32(lvd, 480, metaFeRsn);
    Put32(lvd, 484, metaFeRsn + 16);
    Put32(lvd, 488, 0xFFFFFFFF);
    Put32(lvd, 492, 32);
    Put16(lvd, 496, 32);
    for (uint32_t k = 1; k < maps; ++k) {
      Put8(lvd, 504 + 6 * (k - 1), 1);
      Put8(lvd, 505 + 6 * (k - 1), 6);
      Put16(lvd, 506 + 6 * (k - 1), static_cast<uint16_t>(k));
    }
    Bytes usd(kSector, 0);
    Bytes td(kSector, 0);
    Bytes copy;
    uint32_t at = first;
    for (auto [id, bytes] : std::vector<std::pair<uint16_t, Bytes>>{{1, pvd}, {4, iuvd}, {5, pd}, {6, lvd}, {7, usd}, {8, td}}) {
      FinishTag(bytes, id, at++, kSerial);
      copy.insert(copy.end(), bytes.begin(), bytes.end());
    }
    copy.resize(16 * kSector, 0);
    return copy;
  }

  Bytes Integrity() const {
    const uint32_t partitions = slot + 2;
    Bytes lvid(kSector, 0);
    PutBytes(lvid, 16, Timestamp{}.Encode());
    Put32(lvid, 28, integrity);
    Put64(lvid, 40, 0x1234);
    Put32(lvid, 72, partitions);
    Put32(lvid, 76, 46);
    for (uint32_t i = 0; i < partitions; ++i) Put32(lvid, 80 + 4 * i, 100 + i);
    const size_t use = 80 + 8 * partitions;
    PutBytes(lvid, use, EntityId("*Zarv JOVFS", {{24, 6}, {26, fsMajor}, {27, fsMinor}, {28, 1}}));
    Put32(lvid, use + 32, 1);
    Put32(lvid, use + 36, 1);
    Put16(lvid, use + 40, 0x0250);
    Put16(lvid, use + 42, 0x0260);
    Put16(lvid, use + 44, 0x0260);
    FinishTag(lvid, 9, kLvis, kSerial);
    Bytes td(kSector, 0);
    FinishTag(td, 8, kLvis + 1, kSerial);
    return Concat({lvid, td});
  }
};

// The 128-byte value of the format record 1500h as this system writes it: "JOV", version 1, 120 bytes
// of implementation use, the implementation identifier, the metadata entry's location, CRC-CCITT of
// the first 126 bytes (most significant byte first).
inline Bytes FormatRecord(uint32_t metaFeLsn, uint32_t slot, bool crcGood = true) {
  Bytes v(128, 0);
  v[0] = 'J';
  v[1] = 'O';
  v[2] = 'V';
  v[3] = 1;
  v[7] = 120;
  const std::string id = "*Zarv JOVFS";
  for (size_t i = 0; i < id.size(); ++i) v[8 + 1 + i] = static_cast<uint8_t>(id[i]);
  const uint32_t location = slot << 26 | (metaFeLsn / 32);
  for (int i = 0; i < 4; ++i) v[56 + i] = static_cast<uint8_t>(location >> (24 - 8 * i));
  const uint16_t crc = static_cast<uint16_t>(Crc16(v.data(), 126) ^ (crcGood ? 0 : 0x5A5A));
  v[126] = static_cast<uint8_t>(crc >> 8);
  v[127] = static_cast<uint8_t>(crc);
  return v;
}

// Lays the volume on its disc, the discs before it as full (closed) discs, and the cartridge memory's
// record and last written slot. An empty record leaves 1500h unwritten.
inline void LayCartridge(jov::emu::Cartridge& cartridge, const Volume& volume,
                         const Bytes& record, const std::map<uint32_t, Bytes>& sectors) {
  for (uint32_t slot = 0; slot <= volume.slot; ++slot) {
    auto disc = cartridge.OpenDisc(slot);
    // The second anchor in the disc's last sector.
    disc->WriteSectors(disc->capacity() - 32,
                       Concat({Bytes(31 * kSector, 0), volume.Anchor(disc->capacity() - 1)}));
    uint32_t end = 0;
    for (const auto& [lsn, bytes] : sectors) {
      disc->WriteSectors(lsn, bytes);
      end = std::max<uint32_t>(end, lsn + static_cast<uint32_t>(bytes.size() / kSector));
    }
    // Track 1 the volume's, open on the last written disc; track 2 the closed one of the last anchor.
    const bool last = slot == volume.slot;
    const uint32_t tail = disc->capacity() - 32;
    disc->state().tracks = {{0, tail, last ? (end + 31) & ~31u : tail, !last}, {tail, 32, disc->capacity(), true}};
    disc->state().status = last ? jov::emu::DiscStatus::kIncomplete : jov::emu::DiscStatus::kComplete;
    disc->Synchronize();
  }
  auto& memory = cartridge.memory();
  if (!record.empty()) memory.Set(0x1500, 0, record);
  // The application vendor this system writes with every record (the first of the attributes it reads).
  const std::string vendor = "ZARV    ";
  memory.Set(0x0800, 1, Bytes(vendor.begin(), vendor.end()));
  memory.SetByte(0x0D00, static_cast<uint8_t>(volume.slot));
}

}  // namespace formatted
