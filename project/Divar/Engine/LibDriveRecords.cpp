#include "LibDriveRecords.h"

#include <cstring>

namespace LibDriveRecords {
namespace {

template <typename T>
T read(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

constexpr uint32_t kNameOffset = 48;
constexpr uint32_t kNameUnits = 128;

}  // namespace

uint32_t childNodeCount(const LibDriveIf::NodeListBuffer& list) {
  if (!list.buffer || list.size < LibDriveIf::kNodeListHeaderSize) return 0;
  const uint32_t room = (list.size - LibDriveIf::kNodeListHeaderSize) / LibDriveIf::kChildNodeEntrySize;
  return list.count < room ? list.count : room;
}

std::u16string childNodeName(const uint8_t* entry) {
  std::u16string name;
  for (uint32_t i = 0; i < kNameUnits; ++i) {
    const char16_t unit = read<char16_t>(entry + kNameOffset + 2 * i);
    if (unit == 0) break;
    name.push_back(unit);
  }
  return name;
}

bool childNode(const LibDriveIf::NodeListBuffer& list, uint32_t index, ChildNode* node) {
  if (index >= childNodeCount(list)) return false;
  const uint8_t* entry = list.buffer.get() + LibDriveIf::kNodeListHeaderSize + index * LibDriveIf::kChildNodeEntrySize;
  node->uniqueId = read<uint64_t>(entry);
  node->parentId = read<uint64_t>(entry + 8);
  node->size = read<uint64_t>(entry + 16);
  node->attributes = read<uint32_t>(entry + 24);
  node->discBits = read<uint16_t>(entry + 28);
  node->creationTime = read<uint64_t>(entry + 32);
  node->lastWriteTime = read<uint64_t>(entry + 40);
  node->name = childNodeName(entry);
  return true;
}

bool forEachHash(const LibDriveIf::HashListData& hashes, const std::function<void(const HashEntry&)>& visit) {
  if (!hashes.entries || !hashes.buffer) return true;
  const uint8_t* end = hashes.buffer.get() + hashes.size;
  const uint32_t area = static_cast<uint32_t>(end - hashes.entries);
  const uint32_t length = hashes.TotalHashListLength < area ? hashes.TotalHashListLength : area;
  constexpr uint32_t kFixed = 16;  // identifier, type, length, 4 bytes
  uint32_t at = 0;
  for (uint32_t n = 0; n < hashes.NumOfHashReturned_ && at < length; ++n) {
    if (length - at < kFixed) return false;
    const uint8_t* entry = hashes.entries + at;
    HashEntry hash;
    hash.uniqueId = read<uint64_t>(entry);
    hash.hashType = read<uint16_t>(entry + 8);
    const uint32_t bytes = read<uint16_t>(entry + 10);
    const uint32_t padded = (bytes + 3) / 4 * 4;
    if (length - at - kFixed < padded) return false;
    hash.hash.assign(reinterpret_cast<const char*>(entry + kFixed), bytes);
    visit(hash);
    at += kFixed + padded;
  }
  return true;
}

std::string hexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

bool symbolicLinkSubstitute(const uint8_t* data, size_t length, uint32_t* tag, std::u16string* substitute) {
  constexpr size_t kPathBuffer = 20;  // header 8, four name fields 8, flags 4
  if (!data || length < 8) return false;
  *tag = read<uint32_t>(data);
  if (*tag != IO_REPARSE_TAG_SYMLINK) return false;
  if (length < kPathBuffer) return false;
  // Only the data the reply itself says it holds counts.
  const size_t total = 8 + static_cast<size_t>(read<uint16_t>(data + 4));
  const size_t bound = total < length ? total : length;
  const size_t offset = read<uint16_t>(data + 8);
  const size_t bytes = read<uint16_t>(data + 10);
  if (bytes % 2 != 0 || kPathBuffer + offset + bytes > bound) return false;
  substitute->resize(bytes / 2);
  std::memcpy(substitute->data(), data + kPathBuffer + offset, bytes);
  return true;
}

}  // namespace LibDriveRecords
