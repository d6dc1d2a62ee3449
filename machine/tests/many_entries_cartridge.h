// A cartridge whose root holds the directory "many" with `count` entries "f00000", "f00001"...,
// all names of one file of `fileBytes` bytes, or with `folders` all names of one empty directory.
#pragma once

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/text.h"
#include "testing/edited_cartridge.h"
#include "testing/tree_cartridge.h"

inline void MakeManyEntriesCartridge(const std::string& name, uint32_t count, uint32_t fileBytes = 0, bool folders = false) {
  using namespace formatted;
  constexpr uint32_t kManyRsn = 6, kFileRsn = 7, kFolderFidsRsn = 8, kManyFidsRsn = 16;
  constexpr uint64_t kFileId = 100;  // every name carries the unique ID of the one file entry
  Volume volume;
  // Room for the directory's identifiers (under 64 bytes each), in whole 32-sector clusters.
  volume.metaSectors = std::max<uint32_t>(512, (kManyFidsRsn + count / (kSector / 64) + 64) / 32 * 32);
  volume.mirrorRun = volume.mainRun + volume.metaSectors;
  auto sectors = volume.Sectors();
  const Bytes rootFids = Concat({ParentFid(kRootRsn, kRootFidsRsn),
                                 NamedFid(u"many", kManyRsn, 16, kCharDirectory, kRootFidsRsn)});
  Bytes fids = ParentFid(kRootRsn, kManyFidsRsn);
  char entry[16];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(entry, sizeof entry, "f%05u", i);
    const uint32_t at = kManyFidsRsn + static_cast<uint32_t>(fids.size() / kSector);
    const Bytes fid = NamedFid(jov::Utf8ToUtf16(entry), kFileRsn, kFileId, folders ? kCharDirectory : 0, at);
    fids.insert(fids.end(), fid.begin(), fid.end());
  }
  if (kManyFidsRsn + fids.size() / kSector >= volume.metaSectors) throw std::runtime_error("too many entries");
  tree::PutMeta(sectors, volume, kRootRsn, tree::DirectoryEntry(rootFids, kRootFidsRsn, 0).Build(kRootRsn));
  tree::PutMeta(sectors, volume, kRootFidsRsn, rootFids);
  tree::PutMeta(sectors, volume, kManyRsn, tree::DirectoryEntry(fids, kManyFidsRsn, 16).Build(kManyRsn));
  tree::PutMeta(sectors, volume, kManyFidsRsn, fids);
  // The file's bytes in a whole cluster of the partition past the metadata file's two copies.
  const uint32_t fileBlock = std::max<uint32_t>(1024, (volume.mirrorRun + volume.metaSectors + 31) / 32 * 32);
  if (folders) {
    const Bytes folderFids = ParentFid(kManyRsn, kFolderFidsRsn);
    tree::PutMeta(sectors, volume, kFileRsn, tree::DirectoryEntry(folderFids, kFolderFidsRsn, kFileId).Build(kFileRsn));
    tree::PutMeta(sectors, volume, kFolderFidsRsn, folderFids);
  } else {
    const Efe file = fileBytes ? DataFile(fileBytes, kFileId, fileBlock) : tree::DataEntry(0, kFileId, {});
    tree::PutMeta(sectors, volume, kFileRsn, file.Build(kFileRsn));
  }
  if (fileBytes) sectors[kPartitionStart + fileBlock] = Block(Bytes(fileBytes, 'x'));
  MakeEditedCartridge(name, 0xF1, [&](jov::emu::Cartridge& cartridge) {
    LayCartridge(cartridge, volume, FormatRecord(kPartitionStart + kMetaFeRsn, volume.slot), sectors);
  });
}
