// The Divar's readers of the driver's replies: a folder's child node list, a hash list and a symbolic
// link's reparse data. The first byte chooses the reader; the rest is the reply, whose own header
// words (node count, entry area length, entries returned) are taken as the driver gave them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LibDriveRecords.h"

namespace {

uint32_t Word(const uint8_t* data, size_t size, size_t at) {
  uint32_t value = 0;
  if (at + 4 <= size) std::memcpy(&value, data + at, 4);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const uint8_t kind = data[0] % 3;
  ++data;
  --size;
  switch (kind) {
    case 0: {
      LibDriveIf::NodeListBuffer list;
      list.size = static_cast<uint32_t>(size);
      list.buffer.reset(new uint8_t[size + 1]);
      std::memcpy(list.buffer.get(), data, size);
      list.count = Word(data, size, 4);
      LibDriveRecords::ChildNode node;
      for (uint32_t i = 0; LibDriveRecords::childNode(list, i, &node); ++i) {
      }
      break;
    }
    case 1: {
      if (size < LibDriveIf::kHashListHeaderSize) return 0;
      LibDriveIf::HashListData hashes;
      hashes.size = static_cast<uint32_t>(size);
      hashes.buffer.reset(new uint8_t[size]);
      std::memcpy(hashes.buffer.get(), data, size);
      hashes.entries = hashes.buffer.get() + LibDriveIf::kHashListHeaderSize;
      hashes.TotalNumOfHashInfo_ = Word(data, size, 0);
      hashes.TotalHashListLength = Word(data, size, 4);
      hashes.NumOfHashReturned_ = Word(data, size, 8);
      size_t text = 0;
      LibDriveRecords::forEachHash(hashes, [&](const LibDriveRecords::HashEntry& hash) {
        text += LibDriveRecords::hexText(hash.hash).size();
      });
      break;
    }
    default: {
      uint32_t tag = 0;
      std::u16string substitute;
      LibDriveRecords::symbolicLinkSubstitute(data, size, &tag, &substitute);
      break;
    }
  }
  return 0;
}
