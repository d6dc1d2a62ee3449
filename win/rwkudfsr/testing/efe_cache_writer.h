// Test-only writer of EFE cache files: the local files from which a rollback mount rebuilds files its
// metadata no longer reaches. Records and the file are plain bytes with their own CRC-32 (reflected
// polynomial 0xEDB88320, all-ones start and final complement); tests damage them afterwards.
#pragma once

#include <vector>

#include "testing/udf_image_writer.h"

namespace jov::rwkudfsr::testing::udf {

inline uint32_t Crc32Ieee(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// One record: the parent directory's entry, the file's identifier, the file's entry and its
// allocation extent descriptors, then (with a stream directory) the stream directory's entry, the
// parity stream's entry and its descriptors; each in a 2048-byte block.
struct EfeCacheRecord {
  Bytes parent;
  Bytes fid;
  Bytes entry;
  std::vector<Bytes> fileAeds;
  Bytes streamDirectory;
  Bytes parity;
  std::vector<Bytes> parityAeds;

  Bytes Build() const {
    Bytes b(24);
    Put16(b, 20, static_cast<uint16_t>(fileAeds.size()));
    Put16(b, 22, static_cast<uint16_t>(parityAeds.size()));
    auto block = [&](const Bytes& d) {
      Bytes s = d;
      s.resize(kSector, 0);
      b.insert(b.end(), s.begin(), s.end());
    };
    block(parent);
    block(fid);
    block(entry);
    for (const Bytes& a : fileAeds) block(a);
    if (!streamDirectory.empty()) {
      block(streamDirectory);
      block(parity);
      for (const Bytes& a : parityAeds) block(a);
    }
    return b;
  }
};

// The file: header (record count, size, NoNameCheck, the rollback point's metadata file entry
// location, CRC-32 of everything after the header), then the records.
inline Bytes EfeCacheFile(const std::vector<Bytes>& records, uint32_t mfeLocation, uint8_t noNameCheck = 0) {
  Bytes b(24);
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  Put32(b, 4, static_cast<uint32_t>(records.size()));
  Put32(b, 8, static_cast<uint32_t>(b.size()));
  b[12] = noNameCheck;
  Put32(b, 16, mfeLocation);
  Put32(b, 20, Crc32Ieee(b.data() + 24, b.size() - 24));
  return b;
}

// Recomputes the CRC after a test changed bytes behind the header.
inline void ResealEfeCacheFile(Bytes& file) { Put32(file, 20, Crc32Ieee(file.data() + 24, file.size() - 24)); }

}  // namespace jov::rwkudfsr::testing::udf
