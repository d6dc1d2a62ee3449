// The finalize margin and the integrity descriptor update.
#include "FormatData.h"

#include "Descriptor.h"
#include "Util.h"
#include "base/time.h"

namespace YqeUtilityLib {
namespace {
constexpr char16_t kLogSource[] = u"FormatData";
}

bool FormatData::isEnoughToFinalize(uint32_t remainingBlocks, uint8_t mediumType) {
  const bool large = mediumType == 0xF1 || mediumType == 0xE5 || mediumType == 0xF2;
  const uint64_t margin = large ? 0xC0000000ull : 0x20000000ull;
  const uint64_t remain = static_cast<uint64_t>(remainingBlocks) * 2048;
  UTIL_LOG(kLogDebug, u"FormatData::isEnoughToFinalize", u"Remain %llu", static_cast<unsigned long long>(remain));
  UTIL_LOG(kLogDebug, u"FormatData::isEnoughToFinalize", u"Margine size=%llu", static_cast<unsigned long long>(margin));
  return remain >= margin;
}

void updateLVID(LVIDDescriptor& lvid, uint32_t integrityType, uint8_t finalizeState) {
  lvid.setIntegrityType(integrityType);
  lvid.setFinalizeState(finalizeState);
  lvid.setOSIdentifier(6, 0);
  lvid.setImplementationIdByte29(19);
  lvid.setSuffixRevision({0x55, 0x3A});
  const int64_t now = jov::Clock::SystemTime();
  TIME_FIELDS t{};
  jov::TimeToFields(jov::SystemTimeToLocalTime(now), &t);
  // Type 1 (local time) in the top four bits, the offset from UTC in minutes as 12-bit two's complement.
  const uint16_t typeAndZone = static_cast<uint16_t>(0x1000 | (jov::LocalUtcOffsetMinutes(now) & 0x0FFF));
  const uint8_t stamp[12] = {static_cast<uint8_t>(typeAndZone),   static_cast<uint8_t>(typeAndZone >> 8),
                             static_cast<uint8_t>(t.Year),        static_cast<uint8_t>(t.Year >> 8),
                             static_cast<uint8_t>(t.Month),       static_cast<uint8_t>(t.Day),
                             static_cast<uint8_t>(t.Hour),        static_cast<uint8_t>(t.Minute),
                             static_cast<uint8_t>(t.Second),      0,
                             0,                                   0};
  lvid.setRecordingDateAndTime(stamp);
  lvid.updateTag();
}

}  // namespace YqeUtilityLib
