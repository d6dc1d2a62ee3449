// A test-only reader of File Identifier Descriptors, sharing no code with the driver's FID writers, and
// a keeper of the names that test control blocks point at.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "structures/udf_crc.h"
#include "structures/ymfs_struc.h"

namespace jov::rwkudfsr::testing {

// A FID read without the driver's structures.
struct DecodedFid {
  USHORT tag;
  ULONG location;
  UCHAR characteristics;
  UCHAR lengthOfIdentifier;
  ULONG icbLength;
  ULONG icbBlock;
  ULONG uniqueId;
  std::vector<UCHAR> identifier;
  ULONG padded;
  bool intact;
};

inline ULONG U32(const UCHAR* p) { return ULONG{p[0]} | ULONG{p[1]} << 8 | ULONG{p[2]} << 16 | ULONG{p[3]} << 24; }

inline DecodedFid DecodeFid(const UCHAR* p) {
  DecodedFid f{};
  f.tag = static_cast<USHORT>(p[0] | p[1] << 8);
  f.location = U32(p + 12);
  f.characteristics = p[18];
  f.lengthOfIdentifier = p[19];
  f.icbLength = U32(p + 20);
  f.icbBlock = U32(p + 24);
  f.uniqueId = U32(p + 32);
  f.identifier.assign(p + 38, p + 38 + f.lengthOfIdentifier);
  f.padded = (38 + f.lengthOfIdentifier + 3) & ~3u;
  f.intact = UdfCheckDescriptorTag(p, f.padded) == UdfTagState::Intact &&
             static_cast<ULONG>(p[10] | p[11] << 8) == f.padded - 16;
  return f;
}

// Names kept alive for the control blocks that point at them.
class Names {
 public:
  void Set(PFCB fcb, const std::u16string& name) { fcb->ExactCaseLongName = Keep(name); }
  void Set(PSTREAM_ENTRY stream, const std::u16string& name) { stream->Name = Keep(name); }

 private:
  UNICODE_STRING Keep(const std::u16string& name) {
    names_.push_back(name);
    std::u16string& kept = names_.back();
    return UNICODE_STRING{static_cast<USHORT>(kept.size() * 2), static_cast<USHORT>(kept.size() * 2), kept.data()};
  }
  std::deque<std::u16string> names_;
};

}  // namespace jov::rwkudfsr::testing
