// Readers of the driver's replies and of reparse data, each bounded by the bytes it is given: a count
// or offset in a reply never makes a reader look outside the reply.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "LibDriveIf.h"

namespace LibDriveRecords {

// One entry of a folder's child node list.
struct ChildNode {
  uint64_t uniqueId = 0;
  uint64_t parentId = 0;
  uint64_t size = 0;
  uint32_t attributes = 0;
  uint16_t discBits = 0;
  uint64_t creationTime = 0;
  uint64_t lastWriteTime = 0;
  std::u16string name;  // up to the first NUL, at most 128 units
};

// The entries a child node list holds (at most what its buffer has room for).
uint32_t childNodeCount(const LibDriveIf::NodeListBuffer& list);
// Entry `index` (0 is the folder itself); false when the list does not hold it.
bool childNode(const LibDriveIf::NodeListBuffer& list, uint32_t index, ChildNode* node);
// The name of one 304-byte entry.
std::u16string childNodeName(const uint8_t* entry);

// One entry of a hash list.
struct HashEntry {
  uint64_t uniqueId = 0;
  uint16_t hashType = 0;  // 3: MD5
  std::string hash;       // the hash bytes
};
// Calls `visit` for each whole entry inside the list's entry area, at most NumOfHashReturned_ of them;
// false when the area ends inside an entry.
bool forEachHash(const LibDriveIf::HashListData& hashes, const std::function<void(const HashEntry&)>& visit);
// The lower-case hexadecimal text of a hash.
std::string hexText(const std::string& bytes);

// The substitute name of symbolic-link reparse data of `length` bytes; false for another tag, or when a
// name field reaches outside the data.
bool symbolicLinkSubstitute(const uint8_t* data, size_t length, uint32_t* tag, std::u16string* substitute);

}  // namespace LibDriveRecords
