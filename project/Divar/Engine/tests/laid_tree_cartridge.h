// A cartridge whose volume holds a given tree of folders and files, its descriptors laid straight
// into the metadata file (a cartridge of 100,000 files takes seconds, not hours through the mount).
// Every file has its own entry with its size (its data extent lies over a shared run of the
// partition that is never read), its times and, when given, an MD5 hash attribute; every folder has
// its entry and its identifiers in sectors of their own.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/edited_cartridge.h"
#include "testing/tree_cartridge.h"

struct LaidFile {
  std::u16string name;
  uint64_t size = 0;
  formatted::Bytes md5;  // empty: no hash attribute
  formatted::Timestamp modified, created;
};

struct LaidFolder {
  std::u16string name;
  std::vector<LaidFile> files;
  std::vector<LaidFolder> folders;
  formatted::Timestamp modified, created;
};

namespace laid_tree {

using namespace formatted;

constexpr uint32_t kFirstRsn = 6;  // past the root's entry, its first identifiers and the system streams
constexpr uint64_t kLargestFile = 4u << 20;

inline uint32_t SectorsOf(size_t bytes) { return static_cast<uint32_t>((bytes + kSector - 1) / kSector); }

inline size_t FidsBytes(const LaidFolder& folder) {
  size_t bytes = ParentFid(0).size();
  for (const LaidFolder& sub : folder.folders) bytes += NamedFid(sub.name, 0, 0, kCharDirectory).size();
  for (const LaidFile& file : folder.files) bytes += NamedFid(file.name, 0, 0).size();
  return bytes;
}

// Metadata sectors below `folder` (its entry, its identifiers and everything under it).
inline uint64_t SectorsBelow(const LaidFolder& folder) {
  uint64_t sectors = 1 + SectorsOf(FidsBytes(folder)) + folder.files.size();
  for (const LaidFolder& sub : folder.folders) sectors += SectorsBelow(sub);
  return sectors;
}

class Layer {
 public:
  Layer(std::map<uint32_t, Bytes>& sectors, const Volume& volume, uint32_t dataBlock)
      : sectors_(sectors), volume_(volume), dataBlock_(dataBlock) {}

  // Lays `folder` with its entry at `entryRsn` (the root's is fixed), its identifiers from `next` on.
  void Folder(const LaidFolder& folder, uint32_t entryRsn, uint64_t folderId, uint32_t parentRsn) {
    const uint32_t fidsRsn = next_;
    next_ += SectorsOf(FidsBytes(folder));
    Bytes fids = ParentFid(parentRsn, fidsRsn);
    auto append = [&](const std::u16string& name, uint32_t rsn, uint64_t id, uint8_t characteristics) {
      const Bytes fid = NamedFid(name, rsn, static_cast<uint32_t>(id), characteristics,
                                 fidsRsn + static_cast<uint32_t>(fids.size() / kSector));
      fids.insert(fids.end(), fid.begin(), fid.end());
    };
    for (const LaidFolder& sub : folder.folders) {
      const uint32_t rsn = next_++;
      const uint64_t id = uniqueId_++;
      append(sub.name, rsn, id, kCharDirectory);
      Folder(sub, rsn, id, entryRsn);
    }
    for (const LaidFile& file : folder.files) {
      if (file.size > kLargestFile) throw std::runtime_error("a laid file is too large");
      const uint32_t rsn = next_++;
      const uint64_t id = uniqueId_++;
      append(file.name, rsn, id, 0);
      Efe entry = DataFile(file.size, id, dataBlock_);
      entry.modificationTime = entry.attributeTime = entry.accessTime = file.modified;
      entry.creationTime = file.created;
      if (!file.md5.empty()) entry.extendedAttributes = Concat({EaHeader(24, 0, rsn), HashEa(3, file.md5)});
      Put(rsn, entry.Build(rsn));
    }
    Efe entry = tree::DirectoryEntry(fids, fidsRsn, folderId);
    entry.modificationTime = entry.attributeTime = entry.accessTime = folder.modified;
    entry.creationTime = folder.created;
    Put(entryRsn, entry.Build(entryRsn));
    Put(fidsRsn, fids);
  }

 private:
  void Put(uint32_t rsn, const Bytes& descriptor) { tree::PutMeta(sectors_, volume_, rsn, descriptor); }

  std::map<uint32_t, Bytes>& sectors_;
  const Volume& volume_;
  const uint32_t dataBlock_;
  uint32_t next_ = kFirstRsn;
  uint64_t uniqueId_ = 16;
};

}  // namespace laid_tree

// Creates cartridge `name` holding `root` (its name unused) on disc 0, with the volume label given.
inline void MakeLaidTreeCartridge(const std::string& name, const LaidFolder& root, const std::string& label) {
  using namespace formatted;
  formatted::Volume volume;
  volume.label = label;
  volume.metaSectors = static_cast<uint32_t>((laid_tree::kFirstRsn + laid_tree::SectorsBelow(root) + 64 + 31) / 32 * 32);
  volume.mirrorRun = volume.mainRun + volume.metaSectors;
  const uint32_t dataBlock = (volume.mirrorRun + volume.metaSectors + 31) / 32 * 32;
  if (dataBlock + laid_tree::kLargestFile / kSector >= kPartitionLength) throw std::runtime_error("too many entries");
  auto sectors = volume.Sectors();
  laid_tree::Layer(sectors, volume, dataBlock).Folder(root, kRootRsn, 0, kRootRsn);
  MakeEditedCartridge(name, 0xF1, [&](jov::emu::Cartridge& cartridge) {
    LayCartridge(cartridge, volume, FormatRecord(kPartitionStart + kMetaFeRsn, volume.slot), sectors);
  });
}
