// Test support of the host's tests and benchmarks: a cartridge whose disc 0 carries a volume this
// system formatted, with files in its root.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "emu/cartridge.h"
#include "testing/formatted_cartridge.h"

// A cartridge carrying the formatted volume on disc 0, with the files in its root (their entries in
// the metadata file's free sectors from sector 6 on, their data in whole clusters of the partition).
inline void MakeFilesCartridge(const std::string& name,
                               const std::vector<std::pair<std::u16string, std::string>>& files = {}) {
  using namespace formatted;
  Volume volume;
  auto sectors = volume.Sectors();
  if (!files.empty()) {
    // Each metadata sector lies in both copies of the metadata file.
    auto put = [&](uint32_t rsn, Bytes bytes) {
      bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0);
      for (uint32_t run : {kMainRun, kMirrorRun}) {
        std::copy(bytes.begin(), bytes.end(), sectors[kPartitionStart + run].begin() + rsn * kSector);
      }
    };
    Bytes fids = ParentFid(kRootRsn, kRootFidsRsn);
    uint32_t entry = 6;
    uint32_t data = 1024;  // partition blocks, in whole 32-sector clusters
    uint32_t uniqueId = 16;
    for (const auto& [fileName, content] : files) {
      fids = Concat({fids, NamedFid(fileName, entry, uniqueId, 0, kRootFidsRsn)});
      put(entry, DataFile(content.size(), uniqueId++, data).Build(entry));
      sectors[kPartitionStart + data] = Block(Bytes(content.begin(), content.end()));
      data += static_cast<uint32_t>(Block(Bytes(content.begin(), content.end())).size() / kSector);
      ++entry;
    }
    Efe root;
    root.fileType = kTypeDirectory;
    root.informationLength = root.objectSize = fids.size();
    root.allocationDescriptors = ShortAd(static_cast<uint32_t>(fids.size()), kRootFidsRsn);
    put(kRootRsn, root.Build(kRootRsn));
    put(kRootFidsRsn, fids);
  }
  const auto path = jov::emu::CartridgePath(name);
  jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(0xF1), "SN-" + name);
  jov::emu::Cartridge cartridge(path);
  const auto record = FormatRecord(kPartitionStart + kMetaFeRsn, volume.slot);
  LayCartridge(cartridge, volume, record, sectors);
  cartridge.SaveMemory();
}
