#include "emu/cartridge_memory.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "emu/models.h"
#include "files.h"

namespace jov::emu {
namespace {

constexpr Sense kInvalidFieldInCdb{kIllegalRequest, 0x24, 0x00};
constexpr Sense kInvalidFieldInList{kIllegalRequest, 0x26, 0x00};

// What a host may write: identifier range, format code, value length (fixed, or a maximum).
struct HostRule {
  uint16_t first, last;
  int format;  // -1: any format code
  uint16_t length;
  bool fixed;
};

constexpr HostRule kHostRules[] = {
    {0x0800, 0x0800, kAscii, 8, true},    // application vendor
    {0x0801, 0x0801, kAscii, 32, true},   // application name
    {0x0802, 0x0802, kAscii, 8, true},    // application version
    {0x0803, 0x0803, kText, 160, true},   // user medium text label
    {0x0804, 0x0804, kAscii, 12, true},   // date and time last written
    {0x0805, 0x0805, kBinary, 1, true},   // text localisation identifier
    {0x0806, 0x0806, kAscii, 32, true},   // barcode
    {0x0D00, 0x0D00, kBinary, 1, true},   // last written slot
    {0x0D03, 0x0D03, kBinary, 1, true},   // cartridge write lock
    {0x1500, 0x1500, kBinary, 128, true}, // volume record
    {0x1501, 0x1502, kBinary, 8, true},   // volume size, free size
    {0x1503, 0x1504, kBinary, 4, true},   // files, directories
    {0x1505, 0x1505, -1, 256, false},     // media-check record
    {0x1580, 0x15FF, -1, 545, false},     // host area
};

const HostRule* FindHostRule(uint16_t id) {
  for (const auto& r : kHostRules) {
    if (id >= r.first && id <= r.last) return &r;
  }
  return nullptr;
}

std::vector<uint8_t> Padded(std::string_view text, size_t length, char pad) {
  std::vector<uint8_t> v(length, uint8_t(pad));
  std::copy_n(text.begin(), std::min(text.size(), length), v.begin());
  return v;
}

size_t Encode(const Attribute& a, uint8_t* out) {
  PutBe16(out, a.id);
  out[2] = a.format;
  PutBe16(out + 3, uint16_t(a.value.size()));
  std::copy(a.value.begin(), a.value.end(), out + 5);
  return 5 + a.value.size();
}

// Walks a run of encoded attributes; *consumed tells how far they reach.
template <typename F>
void ForEachEncoded(std::span<const uint8_t> bytes, size_t* consumed, F&& f) {
  size_t pos = 0;
  while (bytes.size() - pos >= 5) {
    const uint8_t* p = bytes.data() + pos;
    size_t len = Be16(p + 3);
    if (bytes.size() - pos - 5 < len) break;
    f(Attribute{Be16(p), p[2], std::vector<uint8_t>(p + 5, p + 5 + len)});
    pos += 5 + len;
  }
  *consumed = pos;
}

}  // namespace

CartridgeMemory CartridgeMemory::Blank(const MediumInfo& medium, std::string_view serial,
                                       std::string_view manufacturer) {
  CartridgeMemory cm;
  const uint8_t ro = kReadOnly;
  uint8_t two[2] = {0, 0};
  cm.Set(0x0007, kBinary | ro, two);
  cm.Set(0x0400, kAscii | ro, Padded(manufacturer, 8, ' '));
  cm.Set(0x0401, kAscii | ro, Padded(serial, 32, ' '));
  cm.SetByte(0x0408, medium.writeOnce ? 0x80 : 0x00);
  cm.Set(0x0409, kBinary | ro, two);
  cm.Set(0x0D00, kBinary, std::vector<uint8_t>{0});
  cm.SetByte(0x0D01, 0);
  uint8_t total[4];
  PutBe32(total, medium.discs * medium.sectorsPerDisc);
  cm.Set(0x0D02, kBinary | ro, total);
  cm.Set(0x0D03, kBinary, std::vector<uint8_t>{0});
  cm.Set(0x0D12, kBinary | ro, std::vector<uint8_t>(24, 0));
  cm.SetByte(0x1100, medium.cartridgeType);
  cm.SetByte(0x1101, 1);
  cm.SetByte(0x1102, medium.discs);
  uint8_t capacity[8];
  PutBe64(capacity, uint64_t(medium.discs) * medium.sectorsPerDisc * kSectorSize);
  cm.Set(0x1103, kBinary | ro, capacity);
  cm.Set(0x1104, kAscii | ro, Padded(medium.model, 16, medium.model.empty() ? ' ' : '\0'));
  cm.SetByte(0x1105, medium.generation);
  return cm;
}

void CartridgeMemory::Set(uint16_t id, uint8_t format, std::span<const uint8_t> value) {
  attributes_[id] = Attribute{id, format, std::vector<uint8_t>(value.begin(), value.end())};
}

void CartridgeMemory::SetByte(uint16_t id, uint8_t value) {
  auto it = attributes_.find(id);
  uint8_t format = it != attributes_.end() ? it->second.format : uint8_t(kBinary | kReadOnly);
  Set(id, format, std::span<const uint8_t>(&value, 1));
}

const Attribute* CartridgeMemory::Find(uint16_t id) const {
  auto it = attributes_.find(id);
  return it == attributes_.end() ? nullptr : &it->second;
}

CartridgeMemory CartridgeMemory::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read cartridge memory " + file.string());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CartridgeMemory cm;
  size_t consumed = 0;
  ForEachEncoded(bytes, &consumed, [&](Attribute a) { cm.attributes_[a.id] = std::move(a); });
  if (consumed != bytes.size()) throw std::runtime_error("damaged cartridge memory " + file.string());
  return cm;
}

void CartridgeMemory::Save(const std::filesystem::path& file) const {
  std::vector<uint8_t> bytes;
  for (const auto& [id, a] : attributes_) {
    size_t at = bytes.size();
    bytes.resize(at + 5 + a.value.size());
    Encode(a, bytes.data() + at);
  }
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!detail::WriteFileAtomic(file, content, true)) {
    throw std::runtime_error("cannot write cartridge memory " + file.string());
  }
}

CartridgeMemory::ReadResult CartridgeMemory::Read(uint8_t serviceAction, uint16_t firstId,
                                                  std::span<uint8_t> data) const {
  std::vector<uint8_t> answer(4);
  if (serviceAction == 0) {
    // The requested attribute, then every following one.
    if (!Find(firstId)) return {kInvalidFieldInCdb, 0};
    for (auto it = attributes_.find(firstId); it != attributes_.end(); ++it) {
      size_t at = answer.size();
      answer.resize(at + 5 + it->second.value.size());
      Encode(it->second, answer.data() + at);
    }
  } else if (serviceAction == 1) {
    for (auto it = attributes_.lower_bound(firstId); it != attributes_.end(); ++it) {
      answer.push_back(uint8_t(it->first >> 8));
      answer.push_back(uint8_t(it->first));
    }
  } else {
    return {kInvalidFieldInCdb, 0};
  }
  PutBe32(answer.data(), uint32_t(answer.size() - 4));
  size_t n = std::min(answer.size(), data.size());
  std::copy_n(answer.begin(), n, data.begin());
  return {std::nullopt, uint32_t(n)};
}

std::optional<Sense> CartridgeMemory::Write(std::span<const uint8_t> list) {
  if (list.size() < 4) return kInvalidFieldInList;
  size_t length = std::min<size_t>(Be32(list.data()), list.size() - 4);
  auto body = list.subspan(4, length);
  std::vector<Attribute> parsed;
  size_t consumed = 0;
  ForEachEncoded(body, &consumed, [&](Attribute a) { parsed.push_back(std::move(a)); });
  // Lists are padded to a multiple of 4 bytes with zeros.
  auto tail = body.subspan(consumed);
  if (tail.size() > 3 || std::ranges::any_of(tail, [](uint8_t b) { return b != 0; })) {
    return kInvalidFieldInList;
  }
  for (const auto& a : parsed) {
    const HostRule* rule = FindHostRule(a.id);
    if (!rule) return kInvalidFieldInList;  // drive attribute or unknown identifier
    if (a.value.empty()) continue;          // length 0 deletes
    if (rule->format >= 0 && (a.format & 0x03) != rule->format) return kInvalidFieldInList;
    if (rule->fixed ? a.value.size() != rule->length : a.value.size() > rule->length) {
      return kInvalidFieldInList;
    }
  }
  for (auto& a : parsed) {
    if (a.value.empty()) {
      attributes_.erase(a.id);
    } else {
      a.format &= 0x03;
      attributes_[a.id] = std::move(a);
    }
  }
  return std::nullopt;
}

}  // namespace jov::emu
