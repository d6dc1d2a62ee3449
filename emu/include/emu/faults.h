// Faults a test or the operator injects into an emulated unit, and the unit's command journal.
//
// A fault matches commands by operation code (or any command); it lets `skip` matching commands
// through, then fires `times` times (-1: for ever). The block path counts as READ(10) and
// WRITE(10). One line of text per fault is the form the tool and the unit's fault file use; FaultForms()
// lists the kinds with their keys.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "emu/scsi.h"

namespace jov::emu {

enum class FaultKind : uint8_t {
  kSense,
  kReadError,
  kWriteError,
  kDeferredWriteError,
  kPowerLoss,
  kUnitAttention,
  kShortAnswer,
  kPortFailure,
  kDelay,
  kDeviceBusy,  // GET EVENT STATUS NOTIFICATION answers "device busy" (class 6), `times` polls
  kDamagedTrack,  // READ TRACK INFORMATION reports the track damaged, `times` answers
};

struct Fault {
  FaultKind kind = FaultKind::kSense;
  int opcode = -1;  // -1: any command
  uint32_t skip = 0;
  int32_t times = 1;
  Sense sense;                 // kSense, kUnitAttention
  uint32_t lba = 0;            // sector faults
  uint32_t count = 1;
  uint32_t after = 0;          // kPowerLoss
  uint32_t length = 0;         // kShortAnswer
  uint32_t seconds = 0;        // kDelay
  uint32_t realMilliseconds = 0;
};

// The fault kinds with their keys, one line each, for a tool's help.
const char* FaultForms();
// A fault from its line; nothing, with the reason in *error (when given), for a line that is not one.
std::optional<Fault> ParseFault(std::string_view line, std::string* error);
std::string FormatFault(const Fault& fault);

struct JournalEntry {
  uint64_t sequence = 0;
  std::array<uint8_t, kMaxCdbLength> cdb{};
  uint8_t cdbLength = 0;
  DataDirection direction = DataDirection::kNone;
  uint32_t dataLength = 0;
  uint32_t timeoutSeconds = 0;
  bool blockPath = false;  // a plain sector read or write
  int slot = -1;           // disc in the drive when the command ended
  int transportError = 0;
  uint8_t status = 0;
  Sense sense;
  uint32_t transferred = 0;

  uint8_t opcode() const { return cdb[0]; }
};

// The last commands a unit received, oldest first.
class Journal {
 public:
  static constexpr size_t kCapacity = 65536;
  void Add(JournalEntry entry);
  const std::deque<JournalEntry>& entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  // "#12 2A 00 00 00 10 00 00 20 00 00 00 00 out 65536 -> 02 3/0C/00 0"
  static std::string Format(const JournalEntry& e);

 private:
  std::deque<JournalEntry> entries_;
  uint64_t next_ = 1;
};

}  // namespace jov::emu
