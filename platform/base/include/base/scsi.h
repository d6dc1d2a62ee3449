// The SCSI vocabulary shared by everything that sends commands to a drive unit or answers them: the
// emulated units, the storage stack and its backends, the tools.
//
// A request is a CDB (up to 16 bytes), a data direction, a data buffer and a time-out; the answer
// is the SCSI status, the number of bytes moved and fixed-format sense data, exactly as a unit
// behind SCSI pass-through gives them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace jov::scsi {


constexpr uint32_t kSectorSize = 2048;
constexpr size_t kMaxCdbLength = 16;

enum class DataDirection : uint8_t { kNone, kIn, kOut };

// SCSI status bytes.
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;

// Sense keys.
enum SenseKey : uint8_t {
  kNoSense = 0x0,
  kNotReady = 0x2,
  kMediumError = 0x3,
  kHardwareError = 0x4,
  kIllegalRequest = 0x5,
  kUnitAttention = 0x6,
  kDataProtect = 0x7,
  kBlankCheck = 0x8,
};

// A sense triple, with the optional Information field (sense bytes 3-6).
struct Sense {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool infoValid = false;
  uint32_t info = 0;
  bool operator==(const Sense&) const = default;
};

struct ScsiRequest {
  std::span<const uint8_t> cdb;  // 6 to 16 bytes; shorter commands may come zero-padded to 12
  DataDirection direction = DataDirection::kNone;
  std::span<uint8_t> data;       // data in or out; its size is the transfer length
  uint32_t timeoutSeconds = 60;  // 0: no limit
};

constexpr size_t kSenseLength = 18;

struct ScsiResult {
  // errno-style failure of the delivery itself (port failure, time-out: ETIMEDOUT); the other
  // fields mean nothing then.
  int transportError = 0;
  uint8_t status = kStatusGood;
  uint32_t transferred = 0;  // bytes moved
  uint32_t residual = 0;     // transfer length - transferred
  std::array<uint8_t, kSenseLength> sense{};  // fixed format (70h) when status is CHECK CONDITION
  uint8_t senseLength = 0;

  bool Good() const { return transportError == 0 && status == kStatusGood; }
  uint8_t SenseKeyOf() const { return sense[2] & 0x0F; }
  uint8_t Asc() const { return sense[12]; }
  uint8_t Ascq() const { return sense[13]; }
};


// Big-endian field helpers for CDBs and answers.
inline uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
inline void PutBe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutBe24(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 16); PutBe16(p + 1, uint16_t(v)); }
inline void PutBe32(uint8_t* p, uint32_t v) { PutBe16(p, uint16_t(v >> 16)); PutBe16(p + 2, uint16_t(v)); }
inline void PutBe64(uint8_t* p, uint64_t v) { PutBe32(p, uint32_t(v >> 32)); PutBe32(p + 4, uint32_t(v)); }

// Fixed-format sense data for a triple.
inline std::array<uint8_t, kSenseLength> BuildSense(const Sense& s) {
  std::array<uint8_t, kSenseLength> b{};
  b[0] = 0x70 | (s.infoValid ? 0x80 : 0x00);
  b[2] = s.key & 0x0F;
  PutBe32(&b[3], s.info);
  b[7] = kSenseLength - 8;
  b[12] = s.asc;
  b[13] = s.ascq;
  return b;
}

}  // namespace jov::scsi
