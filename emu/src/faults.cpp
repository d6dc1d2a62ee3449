#include "emu/faults.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <sstream>

namespace jov::emu {
namespace {

struct KindName {
  FaultKind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {
    {FaultKind::kSense, "sense"},
    {FaultKind::kReadError, "read-error"},
    {FaultKind::kWriteError, "write-error"},
    {FaultKind::kDeferredWriteError, "deferred-write-error"},
    {FaultKind::kPowerLoss, "power-loss"},
    {FaultKind::kUnitAttention, "unit-attention"},
    {FaultKind::kShortAnswer, "short"},
    {FaultKind::kPortFailure, "port-failure"},
    {FaultKind::kDelay, "delay"},
    {FaultKind::kDeviceBusy, "device-busy"},
    {FaultKind::kDamagedTrack, "damaged-track"},
};

constexpr char kForms[] =
    "  sense op=2A key=3 asc=0C ascq=00 [info=N] [skip=N] [times=N]\n"
    "  read-error lba=N [count=N] [times=N]        (3/11/00 on reads touching the range)\n"
    "  write-error lba=N [count=N] [times=N]       (3/0C/00 on writes touching the range)\n"
    "  deferred-write-error lba=N [count=N]        (the write reports GOOD, the next SYNCHRONIZE CACHE\n"
    "                                               fails, the sectors stay blank)\n"
    "  power-loss after=N                          (power goes after N more writes)\n"
    "  unit-attention [asc=29 ascq=00] [times=-1]  (endless by default)\n"
    "  short op=12 length=N [times=N]              (data in cut to N bytes)\n"
    "  port-failure [op=..] [times=N]              (the request is not delivered)\n"
    "  delay [op=..] seconds=N [real-ms=N]         (the command takes N seconds more)\n"
    "  device-busy [times=N]                       (event status answers \"device busy\")\n"
    "  damaged-track [times=N]                     (track information reports the track damaged)\n"
    "  every kind also takes op=, skip= and times= (-1: for ever); op, key, asc, ascq are hexadecimal\n";

constexpr const char* kKeys[] = {"op",  "key",   "asc",   "ascq",   "info",    "skip",   "times",
                                 "lba", "count", "after", "length", "seconds", "real-ms"};

// Hexadecimal for op, key, asc, ascq; decimal for the rest (both accept a 0x prefix).
bool ParseNumber(std::string_view text, bool hex, int64_t* out) {
  int base = hex ? 16 : 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size() || v > 0xFFFFFFFFull) return false;
  *out = negative ? -int64_t(v) : int64_t(v);
  return true;
}

}  // namespace

const char* FaultForms() { return kForms; }

std::optional<Fault> ParseFault(std::string_view line, std::string* error) {
  std::istringstream in{std::string(line)};
  std::string word;
  in >> word;
  Fault f;
  bool known = false;
  for (const auto& k : kKindNames) {
    if (word == k.name) f.kind = k.kind, known = true;
  }
  std::string message;
  if (!error) error = &message;
  if (!known) {
    *error = "unknown fault kind '" + word + "' (kinds:";
    for (const auto& k : kKindNames) *error += std::string(" ") + k.name;
    *error += ")";
    return std::nullopt;
  }
  if (f.kind == FaultKind::kUnitAttention) f.times = -1, f.sense = {kUnitAttention, 0x29, 0x00};
  if (f.kind == FaultKind::kDeferredWriteError || f.kind == FaultKind::kPowerLoss) f.times = 1;
  while (in >> word) {
    auto eq = word.find('=');
    if (eq == std::string::npos) {
      *error = "expected key=value, got '" + word + "'";
      return std::nullopt;
    }
    std::string key = word.substr(0, eq);
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      *error = "unknown key '" + key + "' in '" + word + "' (keys:";
      for (const char* k : kKeys) *error += std::string(" ") + k;
      *error += ")";
      return std::nullopt;
    }
    bool hex = key == "op" || key == "key" || key == "asc" || key == "ascq";
    int64_t v = 0;
    if (!ParseNumber(std::string_view(word).substr(eq + 1), hex, &v)) {
      *error = "bad number in '" + word + "'";
      return std::nullopt;
    }
    if (key == "op") f.opcode = int(v & 0xFF);
    else if (key == "key") f.sense.key = uint8_t(v);
    else if (key == "asc") f.sense.asc = uint8_t(v);
    else if (key == "ascq") f.sense.ascq = uint8_t(v);
    else if (key == "info") f.sense.infoValid = true, f.sense.info = uint32_t(v);
    else if (key == "skip") f.skip = uint32_t(v);
    else if (key == "times") f.times = int32_t(v);
    else if (key == "lba") f.lba = uint32_t(v);
    else if (key == "count") f.count = uint32_t(v);
    else if (key == "after") f.after = uint32_t(v);
    else if (key == "length") f.length = uint32_t(v);
    else if (key == "seconds") f.seconds = uint32_t(v);
    else f.realMilliseconds = uint32_t(v);  // real-ms
  }
  if (f.kind == FaultKind::kSense && f.sense.key == 0) {
    *error = "a sense fault needs key=";
    return std::nullopt;
  }
  return f;
}

std::string FormatFault(const Fault& f) {
  std::string out;
  for (const auto& k : kKindNames) {
    if (k.kind == f.kind) out = k.name;
  }
  char buf[64];
  auto add = [&](const char* fmt, auto v) {
    std::snprintf(buf, sizeof buf, fmt, v);
    out += buf;
  };
  if (f.opcode >= 0) add(" op=%02X", f.opcode);
  if (f.kind == FaultKind::kSense || f.kind == FaultKind::kUnitAttention) {
    add(" key=%X", f.sense.key), add(" asc=%02X", f.sense.asc), add(" ascq=%02X", f.sense.ascq);
    if (f.sense.infoValid) add(" info=%u", f.sense.info);
  }
  if (f.kind == FaultKind::kReadError || f.kind == FaultKind::kWriteError ||
      f.kind == FaultKind::kDeferredWriteError) {
    add(" lba=%u", f.lba), add(" count=%u", f.count);
  }
  if (f.kind == FaultKind::kPowerLoss) add(" after=%u", f.after);
  if (f.kind == FaultKind::kShortAnswer) add(" length=%u", f.length);
  if (f.kind == FaultKind::kDelay) add(" seconds=%u", f.seconds), add(" real-ms=%u", f.realMilliseconds);
  if (f.skip) add(" skip=%u", f.skip);
  add(" times=%d", f.times);
  return out;
}

void Journal::Add(JournalEntry entry) {
  entry.sequence = next_++;
  if (entries_.size() == kCapacity) entries_.pop_front();
  entries_.push_back(entry);
}

std::string Journal::Format(const JournalEntry& e) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "#%llu%s", static_cast<unsigned long long>(e.sequence),
                e.blockPath ? " block" : "");
  std::string out = buf;
  for (size_t i = 0; i < e.cdbLength; ++i) {
    std::snprintf(buf, sizeof buf, " %02X", e.cdb[i]);
    out += buf;
  }
  static const char* kDir[] = {"none", "in", "out"};
  std::snprintf(buf, sizeof buf, " %s %u slot %d -> ", kDir[int(e.direction)], e.dataLength, e.slot);
  out += buf;
  if (e.transportError) {
    out += "transport error " + std::to_string(e.transportError);
  } else {
    std::snprintf(buf, sizeof buf, "%02X %X/%02X/%02X %u", e.status, e.sense.key, e.sense.asc,
                  e.sense.ascq, e.transferred);
    out += buf;
  }
  return out;
}

}  // namespace jov::emu
