#include "values_file.h"

#include <zlib.h>

#include <bit>
#include <cstring>

namespace jov::registry::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "the values file is written in host order");

constexpr std::string_view kMagic = "JOVREGV1";

void PutU32(std::string* out, uint32_t v) { out->append(reinterpret_cast<const char*>(&v), sizeof v); }

uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Reads from a byte range, refusing to go past its end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool U32(uint32_t* v) { return Bytes(v, sizeof *v); }
  bool Bytes(void* out, size_t size) {
    if (bytes_.size() - pos_ < size) return false;
    if (size) std::memcpy(out, bytes_.data() + pos_, size);
    pos_ += size;
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

std::string SerializeValues(const std::vector<Value>& values) {
  std::string out(kMagic);
  PutU32(&out, static_cast<uint32_t>(values.size()));
  for (const auto& v : values) {
    PutU32(&out, v.type);
    PutU32(&out, static_cast<uint32_t>(v.name.size()));
    PutU32(&out, static_cast<uint32_t>(v.data.size()));
    out.append(reinterpret_cast<const char*>(v.name.data()), v.name.size() * sizeof(char16_t));
    out.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  }
  PutU32(&out, Crc(out));
  return out;
}

bool ParseValues(std::string_view bytes, std::vector<Value>* values) {
  if (bytes.size() < kMagic.size() + 8 || bytes.substr(0, kMagic.size()) != kMagic) return false;
  std::string_view body = bytes.substr(0, bytes.size() - 4);
  uint32_t crc;
  std::memcpy(&crc, bytes.data() + body.size(), sizeof crc);
  if (crc != Crc(body)) return false;

  Reader in(body.substr(kMagic.size()));
  uint32_t count;
  if (!in.U32(&count)) return false;
  values->clear();
  for (uint32_t i = 0; i < count; ++i) {
    Value v;
    uint32_t nameChars, dataBytes;
    if (!in.U32(&v.type) || !in.U32(&nameChars) || !in.U32(&dataBytes)) return false;
    if (nameChars > kMaxValueNameLength || dataBytes > body.size()) return false;
    v.name.resize(nameChars);
    v.data.resize(dataBytes);
    if (!in.Bytes(v.name.data(), nameChars * sizeof(char16_t)) || !in.Bytes(v.data.data(), dataBytes)) return false;
    values->push_back(std::move(v));
  }
  return in.AtEnd();
}

}  // namespace jov::registry::detail
