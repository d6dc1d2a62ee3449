// The cartridge of the read benchmarks: one disc whose root holds \big.bin of kBigFileBytes in two
// extents, its bytes a pattern that differs per sector (BigFileFill). Header-only; it needs the
// tree cartridge's helpers (testing/tree_cartridge.h) included first.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

constexpr uint64_t kBigFileBytes = uint64_t(1) << 30;

// The bytes of the file at an offset.
inline void BigFileFill(uint8_t* out, size_t length, uint64_t offset) {
  for (size_t i = 0; i < length; ++i) {
    const uint64_t at = offset + i;
    out[i] = static_cast<uint8_t>(at * 7 + (at >> 11) * 13);
  }
}

// The volume (one disc) with \big.bin in two extents; aborts when the emulated disc refuses a write.
inline void LayBigFileCartridge(jov::emu::Cartridge& cartridge) {
  constexpr uint32_t kDataBlock = 0x1000;  // partition-relative, whole recording units
  constexpr uint32_t kExtentBytes = static_cast<uint32_t>(kBigFileBytes / 2);
  constexpr size_t kLayChunk = size_t(64) << 20;
  auto check = [](bool ok) {
    if (!ok) std::abort();
  };
  formatted::Volume volume;
  std::map<uint32_t, formatted::Bytes> disc0Only;
  auto sectors = tree::Sectors(volume, &disc0Only);
  const formatted::Bytes fids =
      formatted::Concat({formatted::ParentFid(formatted::kRootRsn, formatted::kRootFidsRsn),
                         formatted::NamedFid(u"big.bin", tree::kBigRsn, 21, 0, formatted::kRootFidsRsn)});
  tree::PutMeta(sectors, volume, formatted::kRootRsn,
                tree::DirectoryEntry(fids, formatted::kRootFidsRsn, 0).Build(formatted::kRootRsn));
  tree::PutMeta(sectors, volume, formatted::kRootFidsRsn, fids);
  tree::PutMeta(sectors, volume, tree::kBigRsn,
                tree::DataEntry(kBigFileBytes, 21,
                                formatted::Concat({formatted::LongAd(kExtentBytes, kDataBlock, 1),
                                                   formatted::LongAd(kExtentBytes, kDataBlock + kExtentBytes / 2048, 1)}))
                    .Build(tree::kBigRsn));
  // The open track reaches past the file: its last sector is laid with the volume.
  const uint32_t first = formatted::kPartitionStart + kDataBlock;
  sectors[first + static_cast<uint32_t>(kBigFileBytes / 2048)] = formatted::Bytes(2048, 0);
  formatted::LayCartridge(cartridge, volume,
                          formatted::FormatRecord(formatted::kPartitionStart + formatted::kMetaFeRsn, 0), sectors);
  auto disc = cartridge.OpenDisc(0);
  std::vector<uint8_t> chunk(kLayChunk);
  for (uint64_t done = 0; done < kBigFileBytes; done += kLayChunk) {
    BigFileFill(chunk.data(), chunk.size(), done);
    check(disc->WriteSectors(first + static_cast<uint32_t>(done / 2048), chunk));
    check(disc->Synchronize());
  }
}
