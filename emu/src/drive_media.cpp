// Commands on the disc in the drive: reads and writes with the write-once and rewritable rules,
// disc and track information, format, track reservation, close and finalization, range reserve,
// the disc structures (layout, defect list) and the defect status of GET PERFORMANCE.
//
// Write-once discs: FORMAT UNIT turns a blank disc into an incomplete one with a single open track
// over the whole disc. A write must start at or below the track's next writable address (NWA) and
// stay inside its track, or lie wholly inside a range reserved with D2h. Rewriting used sectors
// (recorded, or below their track's NWA: a reserved write past the NWA moves it and leaves a blank
// gap behind) is a pseudo-overwrite (POW): each such command uses one POW update, every 32-sector
// cluster with used sectors it writes one replacement, and every such cluster written for the first
// time one reallocation map entry. After a write the NWA moves to the end of the cluster the write ended
// in (clusters count from the track start). RESERVE TRACK splits the open track so that a second
// track covers the end of the disc; CLOSE TRACK/SESSION closes a track or finalizes the disc.
// Sectors that were never recorded fail reads with BLANK CHECK.
//
// Rewritable discs: unreadable and unwritable until formatted; then every sector reads (zeros when
// never written) and writes go anywhere.
#include <algorithm>

#include "drive_impl.h"

namespace jov::emu {
namespace {

constexpr uint32_t kCluster = 32;
constexpr uint32_t kL0StartPsn = 0x100000;
constexpr uint32_t kL1StartPsn = 0x2000000;  // second layer of a dual-layer disc
constexpr uint32_t kDiStart = 0x20000;       // S of the disc information

struct Layers {
  uint32_t l1StartLsn, l1StartPsn, l2StartLsn, l2StartPsn;
};

Layers LayersOf(const MediumInfo& m) {
  if (m.code == 0xE6) return {0xF89C00, 0x2F76400, 0x1F13800, 0x4100000};
  if (m.code == 0xE4) return {m.sectorsPerDisc / 2, kL1StartPsn, UINT32_MAX, UINT32_MAX};
  return {m.sectorsPerDisc, kL1StartPsn, UINT32_MAX, UINT32_MAX};
}

Track* TrackOf(DiscState& st, uint32_t lba) {
  for (auto& t : st.tracks) {
    if (lba >= t.start && lba - t.start < t.size) return &t;
  }
  return nullptr;
}

}  // namespace

uint32_t PsnOf(const MediumInfo& medium, uint32_t lsn) {
  Layers l = LayersOf(medium);
  if (lsn >= l.l2StartLsn) return l.l2StartPsn + (lsn - l.l2StartLsn);
  if (lsn >= l.l1StartLsn) return l.l1StartPsn + (lsn - l.l1StartLsn);
  return lsn + kL0StartPsn;
}

std::optional<Sense> EmulatedDrive::Impl::CheckRecordable() const {
  if (!disc) return sense::kNoMedium;
  const uint8_t code = cart->medium().code;
  if (model->generation == 3 && code != 0xF1 && code != 0xF2) return sense::kIncompatibleMedium;
  if (cart->writeProtected()) return sense::kHardwareWriteProtect;
  const Attribute* lock = cart->memory().Find(0x0D03);
  if (lock && !lock->value.empty() && lock->value[0] != 0) return sense::kCartridgeWriteLock;
  if (!writeEnabled) return sense::kWriteNotEnabled;
  if (disc->medium().writeOnce && disc->state().status == DiscStatus::kComplete) return sense::kFinalized;
  return std::nullopt;
}

// Whether [lba, end) of the disc in the drive can be read back.
static std::optional<Sense> CheckReadable(const Disc& disc, uint32_t lba, uint32_t end) {
  const DiscState& st = disc.state();
  if (disc.medium().writeOnce) {
    uint32_t blank = st.recorded.FirstMissing(lba, end);
    if (blank != end) return At(sense::kBlank, blank);
  } else {
    if (!st.formatted) return sense::kNotFormatted;
    uint32_t bad = st.failed.FirstPresent(lba, end);
    if (bad != end) return At(sense::kReadError, bad);
  }
  return std::nullopt;
}

// The checks every transfer of sectors shares: a disc, a buffer that holds the sectors (exactly, on
// the block path), sectors that exist.
std::optional<Sense> EmulatedDrive::Impl::CheckTransfer(const Command& cmd, uint32_t lba, uint32_t count) const {
  if (auto e = NeedDisc()) return e;
  const uint64_t bytes = uint64_t(count) * kSectorSize;
  if (cmd.data.size() < bytes || (cmd.blockPath && cmd.data.size() != bytes)) return sense::kInvalidField;
  if (uint64_t(lba) + count > disc->capacity()) return At(sense::kLbaOutOfRange, lba);
  return std::nullopt;
}

Outcome EmulatedDrive::Impl::Read(const Command& cmd, uint32_t lba, uint32_t count) {
  if (auto e = CheckTransfer(cmd, lba, count)) return Fail(*e);
  const uint64_t bytes = uint64_t(count) * kSectorSize;
  if (count == 0) return {};
  if (auto e = CheckReadable(*disc, lba, lba + count)) {
    if (e->key == kMediumError) RecordMediumError(e->info, cmd.op(), *e);
    return Fail(*e);
  }
  if (!disc->ReadSectors(lba, cmd.data.first(bytes))) return Fail(sense::kInternalFailure);
  return {std::nullopt, uint32_t(bytes)};
}

Outcome EmulatedDrive::Impl::Verify(const Command& cmd) {
  if (auto e = NeedDisc()) return Fail(*e);
  if (cmd.cdb[1] & 0x02) return Fail(sense::kInvalidField);  // byte-by-byte compare: not supported
  uint32_t lba = Be32(&cmd.cdb[2]), count = Be16(&cmd.cdb[7]);
  if (uint64_t(lba) + count > disc->capacity()) return Fail(At(sense::kLbaOutOfRange, lba));
  if (count == 0) return {};
  if (auto e = CheckReadable(*disc, lba, lba + count)) return Fail(*e);
  return {};
}

Outcome EmulatedDrive::Impl::Write(const Command& cmd, uint32_t lba, uint32_t count) {
  if (auto e = CheckTransfer(cmd, lba, count)) return Fail(*e);
  const uint64_t bytes = uint64_t(count) * kSectorSize;
  if (auto e = CheckRecordable()) return Fail(*e);
  DiscState& st = disc->state();
  const bool writeOnce = disc->medium().writeOnce;
  if (writeOnce ? st.status == DiscStatus::kEmpty : !st.formatted) return Fail(sense::kNotFormatted);
  if (count == 0) return {};
  const uint32_t end = lba + count;

  Track* track = nullptr;
  uint32_t rewritten = 0, firstTime = 0;
  std::vector<std::pair<uint32_t, uint32_t>> rewrittenClusters;  // sector ranges, cluster aligned
  if (writeOnce) {
    track = TrackOf(st, lba);
    const bool reserved = st.reserved.FirstMissing(lba, end) == end;
    if (!reserved && (!track || track->closed || lba > track->nwa || end - track->start > track->size)) {
      return Fail(At(sense::kInvalidWriteAddress, track && !track->closed ? track->nwa : lba));
    }
    // Pseudo-overwrite: every cluster the write touches that holds a used sector, recorded or below
    // its track's NWA, is rewritten once, however many recorded runs it holds.
    auto used = [&](uint32_t from, uint32_t to) {
      if (st.recorded.FirstPresent(from, to) != to) return true;
      return std::ranges::any_of(st.tracks,
                                 [&](const Track& t) { return std::max(from, t.start) < std::min(to, t.nwa); });
    };
    for (uint32_t c = lba / kCluster; c <= (end - 1) / kCluster; ++c) {
      const uint32_t first = c * kCluster, next = first + kCluster;
      if (!used(std::max(first, lba), std::min(next, end))) continue;
      ++rewritten;
      if (st.overwritten.FirstPresent(first, first + 1) != first) ++firstTime;
      if (!rewrittenClusters.empty() && rewrittenClusters.back().second == first) {
        rewrittenClusters.back().second = next;
      } else {
        rewrittenClusters.emplace_back(first, next);
      }
    }
    if (rewritten && (st.powUpdates == 0 || st.powReplacements < rewritten ||
                      st.powMapEntries < firstTime)) {
      return Fail(At(sense::kNoSpare, lba));
    }
  }
  if (!opcDone) {  // power calibration before the first recording on this load
    if (st.opc == 0) return Fail(sense::kOpcExhausted);
    --st.opc;
    opcDone = true;
  }
  if (!disc->WriteSectors(lba, cmd.data.first(bytes))) return Fail(sense::kInternalFailure);
  st.failed.Remove(lba, end);
  if (writeOnce) {
    if (rewritten) {
      --st.powUpdates;
      st.powReplacements -= rewritten;
      st.powMapEntries -= firstTime;
      for (const auto& [from, to] : rewrittenClusters) st.overwritten.Add(from, to);
    }
    if (track && end > track->nwa && end - track->start <= track->size) {
      uint32_t rounded = (end - track->start + kCluster - 1) / kCluster * kCluster;
      track->nwa = track->start + std::min(rounded, track->size);
      st.recorded.Add(end, track->nwa);  // the rest of the cluster is recorded as padding
    }
    const Attribute* last = cart->memory().Find(0x0D00);
    if (!last || last->value.empty() || last->value[0] != config.slot) {
      cart->memory().Set(0x0D00, kBinary, std::vector<uint8_t>{uint8_t(config.slot)});
      cart->SaveMemory();
    }
  }
  return {std::nullopt, uint32_t(bytes)};
}

Outcome EmulatedDrive::Impl::Synchronize() {
  if (auto e = NeedDisc()) return Fail(*e);
  const bool failed = syncErrorPending;
  syncErrorPending = false;
  if (!disc->Synchronize()) return Fail(sense::kInternalFailure);
  if (failed) {
    uint32_t first = disc->state().failed.ranges().empty() ? 0 : disc->state().failed.ranges().begin()->first;
    return Fail(At(sense::kWriteError, first));
  }
  return {};
}

Outcome EmulatedDrive::Impl::ReadCapacity(const Command& cmd) {
  if (auto e = NeedDisc()) return Fail(*e);
  const DiscState& st = disc->state();
  uint8_t a[8];
  bool blank = disc->medium().writeOnce && st.status == DiscStatus::kEmpty;
  PutBe32(a, blank ? 0 : disc->capacity() - 1);
  PutBe32(a + 4, kSectorSize);
  return Answer(cmd, a, 8);
}

Outcome EmulatedDrive::Impl::ReadFormatCapacities(const Command& cmd) {
  uint8_t a[20] = {};
  a[3] = 16;  // current/maximum descriptor and one formattable descriptor
  PutBe24(&a[9], kSectorSize);
  if (!disc) {
    a[8] = 3;  // no medium
  } else {
    const DiscState& st = disc->state();
    bool formatted = disc->medium().writeOnce ? st.status != DiscStatus::kEmpty : st.formatted;
    PutBe32(&a[4], disc->capacity());
    a[8] = formatted ? 2 : 1;
    PutBe32(&a[12], disc->capacity());  // full format, format type 0
  }
  return Answer(cmd, a, Be16(&cmd.cdb[7]));
}

Outcome EmulatedDrive::Impl::ReadDiscInformation(const Command& cmd) {
  if (auto e = NeedDisc()) return Fail(*e);
  const DiscState& st = disc->state();
  const bool writeOnce = disc->medium().writeOnce;
  const uint32_t allocation = Be16(&cmd.cdb[7]);
  const uint32_t tracks = uint32_t(st.tracks.size());
  switch (cmd.cdb[1] & 0x07) {
    case 0: {
      uint8_t a[34] = {};
      PutBe16(a, 32);
      uint8_t status = writeOnce ? uint8_t(st.status) : st.formatted ? 2 : 0;
      uint8_t session = status == 0 ? 0 : status == 1 ? 1 : 3;
      a[2] = uint8_t((writeOnce ? 0 : 0x10) | session << 2 | status);
      a[3] = 1;                                   // first track on disc
      a[4] = 1;                                   // sessions
      a[5] = 1;                                   // first track in last session
      a[6] = uint8_t(std::max<uint32_t>(tracks, 1));  // last track in last session
      a[11] = uint8_t(std::max<uint32_t>(tracks, 1) >> 8);
      return Answer(cmd, a, allocation);
    }
    case 1: {
      uint8_t a[12] = {};
      PutBe16(a, 10);
      a[2] = 0x20;
      PutBe16(&a[4], writeOnce ? 2 : 1);  // maximum tracks
      PutBe16(&a[6], uint16_t(writeOnce ? tracks : 1));
      PutBe16(&a[8], writeOnce ? 2 : 0);
      PutBe16(&a[10], uint16_t(std::ranges::count_if(st.tracks, [](const Track& t) { return !t.closed; })));
      return Answer(cmd, a, allocation);
    }
    case 2: {
      if (!writeOnce) return Fail(sense::kInvalidField);
      uint8_t a[16] = {};
      PutBe16(a, 14);
      a[2] = 0x40;
      PutBe32(&a[4], st.powReplacements);
      PutBe32(&a[8], st.powMapEntries);
      PutBe32(&a[12], st.powUpdates);
      return Answer(cmd, a, allocation);
    }
    default:
      return Fail(sense::kInvalidField);
  }
}

Outcome EmulatedDrive::Impl::ReadTrackInformation(const Command& cmd) {
  if (auto e = NeedDisc()) return Fail(*e);
  DiscState& st = disc->state();
  const bool writeOnce = disc->medium().writeOnce;
  const uint32_t address = Be32(&cmd.cdb[2]);
  // A blank write-once disc and a rewritable disc show one track over the whole disc.
  std::vector<Track> tracks = st.tracks;
  if (tracks.empty()) tracks.push_back(Track{0, disc->capacity(), 0, !writeOnce});
  if (!writeOnce) tracks[0].closed = true;
  uint32_t number = 0;
  switch (cmd.cdb[1] & 0x03) {
    case 0:  // logical block address
      for (uint32_t i = 0; i < tracks.size(); ++i) {
        if (address >= tracks[i].start && address - tracks[i].start < tracks[i].size) number = i + 1;
      }
      break;
    case 1:  // track number; FFFFFFFFh: the track being written
      if (address == 0xFFFFFFFF) {
        number = uint32_t(tracks.size());
        for (uint32_t i = tracks.size(); i-- > 0;) {
          if (!tracks[i].closed) number = i + 1;
        }
      } else if (address >= 1 && address <= tracks.size()) {
        number = address;
      }
      break;
    case 2:  // session number
      if (address == 1) number = 1;
      break;
  }
  if (number == 0) return Fail(sense::kInvalidField);
  const Track& t = tracks[number - 1];
  const bool blankDisc = writeOnce && st.status == DiscStatus::kEmpty;
  const bool nwaValid = writeOnce && !blankDisc && !t.closed;
  const uint32_t recorded = st.recorded.CountIn(t.start, t.start + t.size);
  uint8_t a[48] = {};
  PutBe16(a, 46);
  a[2] = uint8_t(number);
  a[3] = 1;
  a[5] = uint8_t((damagedTrack ? 0x20 : 0) | (writeOnce ? 0x05 : 0x04));  // damage bit, track mode
  a[6] = uint8_t((writeOnce && number == 2 ? 0x80 : 0) | (recorded == 0 ? 0x40 : 0) |
                 (writeOnce ? 0x20 : 0) | 0x01);
  a[7] = uint8_t((recorded ? 0x02 : 0) | (nwaValid ? 0x01 : 0));
  PutBe32(&a[8], t.start);
  if (nwaValid) PutBe32(&a[12], t.nwa);
  PutBe32(&a[16], nwaValid ? t.FreeBlocks() : 0);
  PutBe32(&a[20], kCluster);
  PutBe32(&a[24], t.size);
  if (recorded) {
    uint32_t last = t.start;
    for (const auto& [s, e] : st.recorded.ranges()) {
      if (s < t.start + t.size && e > t.start) last = std::min(e, t.start + t.size) - 1;
    }
    PutBe32(&a[28], last);
  }
  a[32] = uint8_t(number >> 8);
  return Answer(cmd, a, Be16(&cmd.cdb[7]));
}

Outcome EmulatedDrive::Impl::FormatUnit(const Command& cmd) {
  if (auto e = CheckRecordable(); e && *e != sense::kFinalized) return Fail(*e);
  DiscState& st = disc->state();
  const bool writeOnce = disc->medium().writeOnce;
  const uint8_t* c = cmd.cdb.data();
  uint32_t blocks = 0;
  if (c[1] & 0x10) {  // FmtData: a parameter list follows
    if (cmd.data.size() < 4) return Fail(sense::kParameterListLength);
    uint32_t length = Be16(&cmd.data[2]);
    if (length < 8 || cmd.data.size() < 4 + length) return Fail(sense::kParameterListLength);
    blocks = Be32(&cmd.data[4]);
    if (cmd.data[8] >> 2 != 0) return Fail(sense::kInvalidParameter);  // full format only
    if (blocks > disc->capacity()) return Fail(sense::kInvalidParameter);
  }
  const uint8_t formatCode = c[1] & 0x07;
  if (writeOnce) {
    if ((formatCode != 1 && formatCode != 0) || st.status != DiscStatus::kEmpty) {
      return Fail(sense::kInvalidField);
    }
    st.status = DiscStatus::kIncomplete;
    st.tracks = {Track{0, disc->capacity(), 0, false}};
  } else {
    if (formatCode != 7 && formatCode != 1 && formatCode != 0) return Fail(sense::kInvalidField);
    if (!disc->Erase()) return Fail(sense::kInternalFailure);
    st.formatted = true;
    st.failed.Clear();
    if (const Attribute* counts = cart->memory().Find(0x0D12); counts && counts->value.size() >= 24) {
      std::vector<uint8_t> v = counts->value;
      size_t at = size_t(config.slot) * 2;
      if (at + 2 <= v.size()) PutBe16(&v[at], uint16_t(Be16(&v[at]) + 1));
      cart->memory().Set(0x0D12, counts->format, v);
    }
  }
  if (config.slot == 0) {  // initialising the first disc initialises the cartridge
    const Attribute* init = cart->memory().Find(0x0007);
    uint8_t n[2];
    PutBe16(n, uint16_t((init && init->value.size() == 2 ? Be16(init->value.data()) : 0) + 1));
    cart->memory().Set(0x0007, kBinary | kReadOnly, n);
  }
  cart->SaveMemory();
  if (!disc->Synchronize()) return Fail(sense::kInternalFailure);
  return {};
}

std::optional<Sense> EmulatedDrive::Impl::CheckTrackChange() const {
  if (auto e = CheckRecordable()) return e;
  if (!disc->medium().writeOnce) return sense::kWrongMediumKind;
  if (disc->state().status != DiscStatus::kIncomplete) return sense::kNotFormatted;
  return std::nullopt;
}

Outcome EmulatedDrive::Impl::ReserveTrack(const Command& cmd) {
  if (auto e = CheckTrackChange()) return Fail(*e);
  DiscState& st = disc->state();
  if (!(cmd.cdb[1] & 0x01)) return Fail(sense::kInvalidField);  // only the address form
  if (st.tracks.size() != 1) return Fail(sense::kNoMoreReservations);
  const uint32_t lba = Be32(&cmd.cdb[2]);
  Track& first = st.tracks[0];
  if (lba <= first.nwa || lba >= disc->capacity()) return Fail(At(sense::kInvalidWriteAddress, lba));
  Track second{lba, disc->capacity() - lba, lba, false};
  first.size = lba - first.start;
  st.tracks.push_back(second);
  if (!disc->Synchronize()) return Fail(sense::kInternalFailure);
  return {};
}

Outcome EmulatedDrive::Impl::CloseTrackSession(const Command& cmd) {
  if (auto e = CheckTrackChange()) return Fail(*e);
  DiscState& st = disc->state();
  switch (cmd.cdb[2] & 0x07) {
    case 1: {  // close one track
      uint32_t number = Be16(&cmd.cdb[4]);
      if (number < 1 || number > st.tracks.size()) return Fail(sense::kInvalidField);
      st.tracks[number - 1].closed = true;
      break;
    }
    case 2:    // close the session: with one session per disc this completes the disc
    case 6:    // finalize
      for (auto& t : st.tracks) t.closed = true;
      st.status = DiscStatus::kComplete;
      break;
    default:
      return Fail(sense::kInvalidField);
  }
  if (!disc->Synchronize()) return Fail(sense::kInternalFailure);
  return {};
}

Outcome EmulatedDrive::Impl::ReserveRange(const Command& cmd) {
  if (auto e = CheckRecordable()) return Fail(*e);
  const uint32_t first = Be32(&cmd.cdb[4]), count = Be32(&cmd.cdb[8]);
  if (uint64_t(first) + count > disc->capacity()) return Fail(At(sense::kLbaOutOfRange, first));
  DiscState& st = disc->state();
  if (disc->medium().writeOnce ? st.status == DiscStatus::kEmpty : !st.formatted) {
    return Fail(sense::kNotFormatted);
  }
  st.reserved.Add(first, first + count);
  return {};
}

Outcome EmulatedDrive::Impl::OpcResources(const Command& cmd) {
  if (auto e = NeedDisc()) return Fail(*e);
  uint8_t a[16] = {};
  PutBe16(a, uint16_t(std::min<uint32_t>(disc->state().opc, 0xFFFF)));
  return Answer(cmd, a, uint32_t(cmd.data.size()));
}

Outcome EmulatedDrive::Impl::ReadDiscStructure(const Command& cmd) {
  if (auto e = NeedDisc()) return Fail(*e);
  const MediumInfo& medium = disc->medium();
  const Layers layers = LayersOf(medium);
  const uint32_t allocation = Be16(&cmd.cdb[8]);
  std::vector<uint8_t> a;
  switch (cmd.cdb[7]) {
    case 0x00: {  // disc information: two units of 112 bytes
      a.assign(4100, 0);
      for (int unit = 0; unit < 2; ++unit) {
        uint8_t* u = &a[4 + 112 * unit];
        u[0] = 'D', u[1] = 'I';
        u[5] = uint8_t(unit);
      }
      PutBe32(&a[0x1C], kDiStart);
      PutBe32(&a[0x20], kDiStart + (layers.l1StartLsn - 16) / 8);
      PutBe32(&a[0x8C], layers.l1StartPsn / 8);
      PutBe16(a.data(), uint16_t(a.size() - 2));
      break;
    }
    case 0x08: {  // disc definition structure
      a.assign(100, 0);
      a[4] = 'D', a[5] = 'S';
      PutBe32(&a[0x24], kL0StartPsn);
      PutBe16(a.data(), uint16_t(a.size() - 2));
      break;
    }
    case 0x12: {  // defect list, in packages of 0x8004 bytes
      constexpr size_t kPackage = 0x8004;
      const auto& defects = disc->state().defects;
      const size_t head = medium.code == 0xE6 ? 132 : 68;
      const size_t first = (kPackage - head) / 8, later = (kPackage - 4) / 8;
      const size_t packages = defects.size() <= first ? 1 : 1 + (defects.size() - first + later - 1) / later;
      const uint8_t package = cmd.cdb[5];
      if (package >= packages) return Fail(sense::kInvalidField);
      size_t from = package == 0 ? 0 : first + (package - 1) * later;
      size_t n = std::min(defects.size() - std::min(from, defects.size()), package == 0 ? first : later);
      size_t start = package == 0 ? head : 4;
      a.assign(kPackage, 0);
      PutBe16(a.data(), uint16_t(start - 2 + 8 * n));
      a[3] = uint8_t(packages);
      if (package == 0) {
        a[4] = 'D', a[5] = 'L';
        auto count = [&](uint8_t type) {
          return uint32_t(std::ranges::count_if(defects, [&](const DefectEntry& d) { return d.type == type; }));
        };
        PutBe32(&a[20], count(0x00) + count(0x10));
        PutBe32(&a[24], count(0x40));
        PutBe32(&a[28], uint32_t(std::ranges::count_if(defects, [](const DefectEntry& d) {
                          return d.type == 0x20;
                        })));
        PutBe32(&a[32], count(0x80));
      }
      for (size_t i = 0; i < n; ++i) {
        const DefectEntry& d = defects[from + i];
        uint8_t* e = &a[start + 8 * i];
        PutBe32(e, (uint32_t(d.type) << 24) | (d.psn & 0x0FFFFFFF));
        PutBe32(e + 4, d.length & 0x07FFFFFF);
      }
      break;
    }
    default:
      return Fail(sense::kInvalidField);
  }
  return Answer(cmd, a, allocation);
}

Outcome EmulatedDrive::Impl::GetPerformance(const Command& cmd) {
  if (auto e = NeedDisc()) return Fail(*e);
  if (cmd.cdb[10] != 0x02) return Fail(sense::kInvalidField);  // defect status only
  const uint32_t start = Be32(&cmd.cdb[2]);
  const uint32_t capacity = disc->capacity();
  if (start >= capacity) return Fail(At(sense::kLbaOutOfRange, start));
  const DiscState& st = disc->state();
  // The first block from start on that the drive has not recorded.
  uint32_t first = st.failed.FirstPresent(start, capacity);
  if (disc->medium().writeOnce) first = std::min(first, st.recorded.FirstMissing(start, capacity));
  std::vector<uint8_t> a(8, 0);
  if (first != capacity && Be16(&cmd.cdb[8]) > 0) {
    a.resize(8 + 2048, 0);
    PutBe32(&a[8], first);
    PutBe32(&a[12], std::min<uint64_t>(capacity - 1, uint64_t(first) + 2038 * 8 * kCluster - 1));
    a[16] = kCluster;
    a[17] = 0;     // first bit offset
    a[18] = 0x01;  // the first group is not recorded
  }
  PutBe32(a.data(), uint32_t(a.size() - 4));
  return Answer(cmd, a, uint32_t(cmd.data.size()));
}

}  // namespace jov::emu
