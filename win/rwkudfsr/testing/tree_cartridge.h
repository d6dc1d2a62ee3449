// Test support: a formatted cartridge (testing/formatted_cartridge.h) over two discs whose volume holds a
// small tree of files, laid down with the test-only descriptor writer:
//
//   \docs\              a.txt (4096 bytes), b.txt (empty), sub\deep.txt (70000 bytes, past 64 KiB)
//   \big.bin            100000 bytes in two extents: the first on disc 0, the second on disc 1
//   \note.txt           300 bytes embedded in its file entry (it reads as an empty file)
//   \data.bin           5000 bytes with a parity stream in its stream directory
//   \link               a symbolic link to \docs\a.txt (it reads as an empty file)
//
// Each file's bytes are known to the test (Content()); the first extent of big.bin lies on disc 0 only,
// and disc 1 holds other bytes at the same place, so reading it from the wrong disc shows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/formatted_cartridge.h"

namespace tree {

using namespace formatted;

// Where things lie: metadata sectors (RSN) of the entries and directories, and data blocks of the
// physical partitions (partition-relative).
constexpr uint32_t kDocsRsn = 6, kDocsFidsRsn = 7, kBigRsn = 8, kNoteRsn = 9, kLinkRsn = 10, kDataRsn = 11;
constexpr uint32_t kDataStreamsRsn = 12, kDataStreamsFidsRsn = 13, kParityRsn = 14, kSubRsn = 15, kSubFidsRsn = 16;
constexpr uint32_t kATxtRsn = 17, kBTxtRsn = 18, kDeepRsn = 19;
// Data extents start at whole recording units (32 sectors).
constexpr uint32_t kBigFirstBlock = 0x200, kBigSecondBlock = 0x300, kDataBlock = 0x340, kParityBlock = 0x360;
constexpr uint32_t kATxtBlock = 0x380, kDeepBlock = 0x3A0;
constexpr uint32_t kBigFirstLength = 65536, kBigLength = 100000;
constexpr uint32_t kDataPartitionOfDisc0 = 1, kDataPartitionOfDisc1 = 2;

// Deterministic bytes of a file: a pattern that differs per file and per offset.
inline Bytes Pattern(size_t length, uint8_t seed) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed * 31 + (i >> 11)) & 0xFF);
  return b;
}

inline Bytes SymlinkData() {
  return Concat({PathComponent(2), PathComponent(5, u"docs"), PathComponent(5, u"a.txt")});
}

inline Bytes NoteData() {
  std::string note;
  while (note.size() < 300) note += "an embedded note of the archive. ";
  note.resize(300);
  return Bytes(note.begin(), note.end());
}

// The bytes every file reads as, by its path.
inline std::map<std::u16string, Bytes> Content() {
  std::map<std::u16string, Bytes> files;
  files[u"\\docs\\a.txt"] = Pattern(4096, 1);
  files[u"\\docs\\b.txt"] = {};
  files[u"\\docs\\sub\\deep.txt"] = Pattern(70000, 2);
  files[u"\\big.bin"] = Pattern(kBigLength, 3);
  // The system records no data inside a file's entry: such a file is listed and opens, but shows no
  // data (and the volume is taken as needing repair).
  files[u"\\note.txt"] = {};
  files[u"\\data.bin"] = Pattern(5000, 4);
  // A symbolic link reads as an empty file: its path components give its target, not its data.
  files[u"\\link"] = {};
  return files;
}

inline Efe DataEntry(uint64_t length, uint64_t uniqueId, Bytes ads) {
  Efe e;
  e.icbFlags = kAdLong;
  e.informationLength = e.objectSize = length;
  e.uniqueId = uniqueId;
  e.allocationDescriptors = std::move(ads);
  return e;
}

inline Efe EmbeddedEntry(const Bytes& data, uint64_t uniqueId, uint8_t fileType = kTypeFile) {
  Efe e;
  e.fileType = fileType;
  e.icbFlags = kAdEmbedded;
  e.informationLength = e.objectSize = data.size();
  e.uniqueId = uniqueId;
  e.allocationDescriptors = data;
  return e;
}

inline Efe DirectoryEntry(const Bytes& fids, uint32_t fidsRsn, uint64_t uniqueId, uint8_t fileType = kTypeDirectory) {
  Efe e;
  e.fileType = fileType;
  e.informationLength = e.objectSize = fids.size();
  e.uniqueId = uniqueId;
  e.allocationDescriptors = ShortAd(static_cast<uint32_t>(fids.size()), fidsRsn);
  return e;
}

// Places a descriptor at a metadata sector, in both copies of the metadata file.
inline void PutMeta(std::map<uint32_t, Bytes>& laid, const Volume& volume, uint32_t rsn, const Bytes& descriptor) {
  for (uint32_t run : {volume.mainRun, volume.mirrorRun}) {
    Bytes& copy = laid.at(kPartitionStart + run);
    std::fill(copy.begin() + rsn * kSector, copy.begin() + (rsn + 1) * kSector, 0);
    std::copy(descriptor.begin(), descriptor.end(), copy.begin() + rsn * kSector);
  }
}

// The sectors of the volume of `volume` (two discs, the volume on the second) with the tree; the
// sectors of big.bin's first extent as disc 0 holds them go to *disc0Only.
inline std::map<uint32_t, Bytes> Sectors(const Volume& volume, std::map<uint32_t, Bytes>* disc0Only) {
  auto laid = volume.Sectors();
  const auto files = Content();
  auto putMeta = [&](uint32_t rsn, const Bytes& descriptor) { PutMeta(laid, volume, rsn, descriptor); };
  auto putData = [&](uint32_t block, const Bytes& data) {
    Bytes sectors = data;
    sectors.resize((sectors.size() + kSector - 1) / kSector * kSector, 0);
    laid[kPartitionStart + block] = sectors;
  };

  // The root: the parent entry and five children.
  const Bytes rootFids = Concat({ParentFid(kRootRsn, kRootFidsRsn),
                                 NamedFid(u"docs", kDocsRsn, 20, kCharDirectory, kRootFidsRsn),
                                 NamedFid(u"big.bin", kBigRsn, 21, 0, kRootFidsRsn),
                                 NamedFid(u"note.txt", kNoteRsn, 22, 0, kRootFidsRsn),
                                 NamedFid(u"link", kLinkRsn, 23, 0, kRootFidsRsn),
                                 NamedFid(u"data.bin", kDataRsn, 24, 0, kRootFidsRsn)});
  putMeta(kRootRsn, DirectoryEntry(rootFids, kRootFidsRsn, 0).Build(kRootRsn));
  putMeta(kRootFidsRsn, rootFids);

  const Bytes docsFids = Concat({ParentFid(kRootRsn, kDocsFidsRsn), NamedFid(u"sub", kSubRsn, 25, kCharDirectory, kDocsFidsRsn),
                                 NamedFid(u"a.txt", kATxtRsn, 26, 0, kDocsFidsRsn),
                                 NamedFid(u"b.txt", kBTxtRsn, 27, 0, kDocsFidsRsn)});
  putMeta(kDocsRsn, DirectoryEntry(docsFids, kDocsFidsRsn, 20).Build(kDocsRsn));
  putMeta(kDocsFidsRsn, docsFids);
  const Bytes subFids = Concat({ParentFid(kDocsRsn, kSubFidsRsn), NamedFid(u"deep.txt", kDeepRsn, 28, 0, kSubFidsRsn)});
  putMeta(kSubRsn, DirectoryEntry(subFids, kSubFidsRsn, 25).Build(kSubRsn));
  putMeta(kSubFidsRsn, subFids);

  const Bytes& big = files.at(u"\\big.bin");
  putMeta(kBigRsn, DataEntry(kBigLength, 21,
                             Concat({LongAd(kBigFirstLength, kBigFirstBlock, kDataPartitionOfDisc0),
                                     LongAd(kBigLength - kBigFirstLength, kBigSecondBlock, kDataPartitionOfDisc1)}))
                       .Build(kBigRsn));
  // Disc 1 holds other bytes where disc 0 holds big.bin's first extent.
  putData(kBigFirstBlock, Pattern(kBigFirstLength, 99));
  (*disc0Only)[kPartitionStart + kBigFirstBlock] = Bytes(big.begin(), big.begin() + kBigFirstLength);
  putData(kBigSecondBlock, Bytes(big.begin() + kBigFirstLength, big.end()));

  putMeta(kNoteRsn, EmbeddedEntry(NoteData(), 22).Build(kNoteRsn));
  putMeta(kLinkRsn, EmbeddedEntry(SymlinkData(), 23, kTypeSymlink).Build(kLinkRsn));

  // data.bin and its parity stream.
  Efe data = DataEntry(5000, 24, LongAd(5000, kDataBlock, kDataPartitionOfDisc1));
  data.streamDirIcbLength = kSector;
  data.streamDirIcbBlock = kDataStreamsRsn;
  putMeta(kDataRsn, data.Build(kDataRsn));
  putData(kDataBlock, files.at(u"\\data.bin"));
  const Bytes streamFids = Concat({ParentFid(kDataRsn, kDataStreamsFidsRsn),
                                   NamedFid(u"*ECC_PARITY_V100_N=2064_K=2048", kParityRsn, 29, 0, kDataStreamsFidsRsn)});
  putMeta(kDataStreamsRsn, DirectoryEntry(streamFids, kDataStreamsFidsRsn, 24, kTypeStreamDirectory).Build(kDataStreamsRsn));
  putMeta(kDataStreamsFidsRsn, streamFids);
  Efe parity = DataEntry(kSector, 29, LongAd(kSector, kParityBlock, kDataPartitionOfDisc1));
  parity.icbFlags |= kFlagStream;
  putMeta(kParityRsn, parity.Build(kParityRsn));
  putData(kParityBlock, Pattern(kSector, 5));

  putMeta(kATxtRsn, DataEntry(4096, 26, LongAd(4096, kATxtBlock, kDataPartitionOfDisc1)).Build(kATxtRsn));
  putData(kATxtBlock, files.at(u"\\docs\\a.txt"));
  putMeta(kBTxtRsn, DataEntry(0, 27, {}).Build(kBTxtRsn));
  putMeta(kDeepRsn, DataEntry(70000, 28, LongAd(70000, kDeepBlock, kDataPartitionOfDisc1)).Build(kDeepRsn));
  putData(kDeepBlock, files.at(u"\\docs\\sub\\deep.txt"));
  return laid;
}

// Lays the tree's sectors (Sectors(), perhaps edited) on a cartridge, with disc 0's own bytes.
inline void LayTree(jov::emu::Cartridge& cartridge, const Volume& volume, const std::map<uint32_t, Bytes>& sectors,
                    const std::map<uint32_t, Bytes>& disc0Only) {
  LayCartridge(cartridge, volume, FormatRecord(kPartitionStart + kMetaFeRsn, volume.slot), sectors);
  auto disc = cartridge.OpenDisc(0);
  for (const auto& [lsn, bytes] : disc0Only) disc->WriteSectors(lsn, bytes);
  disc->Synchronize();
}

}  // namespace tree
