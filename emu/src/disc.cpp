#include "emu/disc.h"

#include "files.h"
#include "image_writer.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace jov::emu {
namespace {

// Unsynchronised data the drive keeps before it writes its cache out on its own.
constexpr size_t kUndoLimit = 64 * 1024 * 1024;

// Starting resources of a write-once disc.
constexpr uint32_t kPowReplacements = 16384;
constexpr uint32_t kPowMapEntries = 8192;
constexpr uint32_t kPowUpdates = 4096;
constexpr uint32_t kOpcCount = 1024;

off_t Offset(uint32_t lba) { return off_t(lba) * kSectorSize; }

void AddRange(RangeSet::Ranges& ranges, uint32_t start, uint32_t end) {
  if (start >= end) return;
  auto it = ranges.upper_bound(start);
  if (it != ranges.begin() && std::prev(it)->second >= start) {
    --it;
    start = it->first;
  }
  while (it != ranges.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges.erase(it);
  }
  ranges[start] = end;
}

}  // namespace

RangeSet& RangeSet::operator=(const RangeSet& other) {
  ranges_ = other.ranges_;
  changes_ = {{0, UINT32_MAX}};
  return *this;
}

void RangeSet::Add(uint32_t start, uint32_t end) {
  AddRange(ranges_, start, end);
  AddRange(changes_, start, end);
}

void RangeSet::Remove(uint32_t start, uint32_t end) {
  if (start >= end) return;
  AddRange(changes_, start, end);
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) --it;
  while (it != ranges_.end() && it->first < end) {
    auto [s, e] = *it;
    it = ranges_.erase(it);
    if (s < start) ranges_[s] = std::min(e, start);
    if (e > end) ranges_[end] = e;
  }
}

void RangeSet::Clear() {
  if (!ranges_.empty()) AddRange(changes_, ranges_.begin()->first, ranges_.rbegin()->second);
  ranges_.clear();
}

uint32_t RangeSet::FirstMissing(uint32_t start, uint32_t end) const {
  auto it = ranges_.upper_bound(start);
  if (it == ranges_.begin()) return start;
  --it;
  if (it->second <= start) return start;
  return std::min(it->second, end);
}

uint32_t RangeSet::FirstPresent(uint32_t start, uint32_t end) const {
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin() && std::prev(it)->second > start) return start;
  return it != ranges_.end() && it->first < end ? it->first : end;
}

uint32_t RangeSet::CountIn(uint32_t start, uint32_t end) const {
  uint32_t n = 0;
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && it->first < end; ++it) {
    uint32_t s = std::max(it->first, start), e = std::min(it->second, end);
    if (s < e) n += e - s;
  }
  return n;
}

DiscState Disc::InitialState(const MediumInfo& medium, uint32_t slot, uint64_t seed) {
  DiscState st;
  if (medium.writeOnce) {
    st.powReplacements = kPowReplacements;
    st.powMapEntries = kPowMapEntries;
    st.powUpdates = kPowUpdates;
  }
  st.opc = kOpcCount;
  uint64_t x = seed ^ (0x9E3779B97F4A7C15ull * (slot + 1));
  for (auto& b : st.uniqueId) {
    x ^= x >> 31, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 27;
    b = uint8_t(x >> 56);
  }
  return st;
}

Disc::Disc(const std::filesystem::path& image, const std::filesystem::path& stateFile,
           const MediumInfo& medium, uint32_t slot)
    : stateFile_(stateFile), journalFile_(std::filesystem::path(stateFile).replace_extension(".journal")), medium_(medium) {
  fd_ = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, detail::kCartridgeFileMode);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), image.string());
  detail::KeepCartridgeMode(fd_);
  if (ftruncate(fd_, Offset(medium.sectorsPerDisc)) != 0) {
    int e = errno;
    close(fd_);
    throw std::system_error(e, std::generic_category(), image.string());
  }
  image_ = std::make_unique<detail::ImageWriter>(fd_, image);
  LoadState();
  OpenJournal();
  DropUnrecorded();
}

// Data in the image outside the recorded sectors was written but never synchronised by a unit
// that did not close (a crash is a power loss): it goes, so that unrecorded sectors are holes.
void Disc::DropUnrecorded() {
  const off_t size = Offset(medium_.sectorsPerDisc);
  for (off_t pos = 0; pos < size;) {
    off_t data = lseek(fd_, pos, SEEK_DATA);
    if (data < 0) break;
    off_t hole = std::min(lseek(fd_, data, SEEK_HOLE), size);
    if (hole <= data) break;
    const uint32_t first = uint32_t(data / kSectorSize), end = uint32_t((hole + kSectorSize - 1) / kSectorSize);
    for (uint32_t at = first; at < end;) {
      uint32_t gap = state_.recorded.FirstMissing(at, end);
      if (gap == end) break;
      uint32_t next = state_.recorded.FirstPresent(gap, end);
      Punch(gap, next - gap);
      at = next;
    }
    pos = hole;
  }
}

Disc::~Disc() {
  Synchronize();
  image_.reset();
  close(fd_);
  if (journalFd_ >= 0) close(journalFd_);
}

bool Disc::ReadSectors(uint32_t lba, std::span<uint8_t> data) const {
  return image_->Read(uint64_t(Offset(lba)), data);
}

bool Disc::WriteSectors(uint32_t lba, std::span<const uint8_t> data) {
  uint32_t count = uint32_t(data.size() / kSectorSize);
  Undo undo{lba, count, {}};
  const bool fresh = state_.recorded.CountIn(lba, lba + count) == 0;
  if (!fresh) {
    undo.old.resize(data.size());
    if (!ReadSectors(lba, undo.old)) return false;
  }
  // Sectors that never held data are holes of the image: zeros need not be written there.
  const bool zeros = !data.empty() && data[0] == 0 && std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0;
  if (!(fresh && zeros) && !image_->Write(uint64_t(Offset(lba)), data)) return false;
  state_.recorded.Add(lba, lba + count);
  undoBytes_ += undo.old.size() + sizeof(Undo);
  undo_.push_back(std::move(undo));
  if (undoBytes_ > kUndoLimit) return Synchronize();
  return true;
}

void Disc::Forget(uint32_t lba, uint32_t end) {
  Punch(lba, end - lba);
  state_.recorded.Remove(lba, end);
}

void Disc::Punch(uint32_t lba, uint32_t count) {
  image_->Drain();  // a staged write of these sectors would land after the punch
  if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, Offset(lba), Offset(count)) != 0) {
    std::vector<uint8_t> zeros(size_t(count) * kSectorSize);
    detail::PwriteAll(fd_, zeros.data(), zeros.size(), Offset(lba));
  }
}

bool Disc::Erase() {
  image_->Drain();
  if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, Offset(medium_.sectorsPerDisc)) != 0) return false;
  state_.recorded.Clear();
  undo_.clear();
  undoBytes_ = 0;
  return true;
}

namespace {

uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The parts of a state that its records name.
template <typename State>
auto& NamedSet(State& st, std::string_view name) {
  return name == "recorded" ? st.recorded : name == "reserved" ? st.reserved : name == "failed" ? st.failed : st.overwritten;
}
constexpr std::string_view kSetNames[] = {"recorded", "reserved", "failed", "overwritten"};

// The state now matches its synchronised copy: the next synchronisation compares from here.
void ForgetChanges(DiscState& st) {
  for (std::string_view name : kSetNames) NamedSet(st, name).ForgetChanges();
}

// Applies one record of the state file or of a journal batch; false when the line is not one.
// State file records: "status s", "formatted f", "track start size nwa closed" (appended),
// "<set> a b" (added), "pow r m u", "opc n", "defect type psn length" (appended), "uid hex",
// "generation g". Journal records besides those: "-<set> a b" (removed), "tracks n" (the count),
// "track-at i start size nwa closed", "defects-clear".
bool ApplyRecord(DiscState& st, std::string_view line, uint64_t* generation) {
  std::istringstream f{std::string(line)};
  std::string key;
  f >> key;
  uint32_t a = 0, b = 0, c = 0, d = 0, e = 0;
  if (key.empty() || key[0] == '#') return true;
  if (key == "status") {
    f >> a;
    st.status = DiscStatus(a);
  } else if (key == "formatted") {
    f >> a;
    st.formatted = a != 0;
  } else if (key == "track") {
    f >> a >> b >> c >> d;
    st.tracks.push_back(Track{a, b, c, d != 0});
  } else if (key == "tracks") {
    f >> a;
    if (a > (1u << 20)) return false;
    st.tracks.resize(a);
  } else if (key == "track-at") {
    f >> a >> b >> c >> d >> e;
    if (a >= st.tracks.size()) return false;
    st.tracks[a] = Track{b, c, d, e != 0};
  } else if (std::find(std::begin(kSetNames), std::end(kSetNames), key) != std::end(kSetNames)) {
    f >> a >> b;
    NamedSet(st, key).Add(a, b);
  } else if (key.size() > 1 && key[0] == '-' &&
             std::find(std::begin(kSetNames), std::end(kSetNames), key.substr(1)) != std::end(kSetNames)) {
    f >> a >> b;
    NamedSet(st, key.substr(1)).Remove(a, b);
  } else if (key == "pow") {
    f >> st.powReplacements >> st.powMapEntries >> st.powUpdates;
  } else if (key == "opc") {
    f >> st.opc;
  } else if (key == "defect") {
    f >> a >> b >> c;
    st.defects.push_back(DefectEntry{uint8_t(a), b, c});
  } else if (key == "defects-clear") {
    st.defects.clear();
  } else if (key == "uid") {
    std::string hex;
    f >> hex;
    for (size_t i = 0; i < st.uniqueId.size() && 2 * i + 1 < hex.size(); ++i) {
      st.uniqueId[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return true;
  } else if (key == "generation") {
    uint64_t g = 0;
    f >> g;
    if (generation) *generation = g;
  } else {
    return false;
  }
  return !f.fail();
}

void PutTrack(std::ostream& out, const Track& t) {
  out << t.start << ' ' << t.size << ' ' << t.nwa << ' ' << int(t.closed) << '\n';
}

std::string UidText(const DiscState& st) {
  std::string text;
  char hex[3];
  for (uint8_t b : st.uniqueId) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text;
}

using Spans = std::vector<std::pair<uint32_t, uint32_t>>;

// The ranges of `set` that meet [start, end), cut to it.
Spans Within(const RangeSet& set, uint32_t start, uint32_t end) {
  Spans spans;
  const auto& ranges = set.ranges();
  auto it = ranges.upper_bound(start);
  if (it != ranges.begin()) --it;
  for (; it != ranges.end() && it->first < end; ++it) {
    const uint32_t s = std::max(it->first, start), e = std::min(it->second, end);
    if (s < e) spans.emplace_back(s, e);
  }
  return spans;
}

// Calls emit(start, end) for each range of `a` that `b` does not hold, in order.
template <typename Emit>
void Subtract(const Spans& a, const Spans& b, Emit emit) {
  auto j = b.begin();
  for (const auto& [s, e] : a) {
    while (j != b.end() && j->second <= s) ++j;
    uint32_t at = s;
    for (auto k = j; at < e;) {
      if (k == b.end() || k->first >= e) {
        emit(at, e);
        break;
      }
      if (k->first > at) emit(at, k->first);
      at = k->second;
      ++k;
    }
  }
}

// The records that turn `from` into `to`: only what differs. The range sets are compared only where
// `to` has changed since `from` was its copy.
std::string Delta(const DiscState& from, const DiscState& to) {
  std::ostringstream out;
  if (from.status != to.status) out << "status " << int(to.status) << '\n';
  if (from.formatted != to.formatted) out << "formatted " << int(to.formatted) << '\n';
  if (from.tracks.size() != to.tracks.size()) out << "tracks " << to.tracks.size() << '\n';
  for (size_t i = 0; i < to.tracks.size(); ++i) {
    if (i < from.tracks.size() && from.tracks[i] == to.tracks[i]) continue;
    out << "track-at " << i << ' ';
    PutTrack(out, to.tracks[i]);
  }
  for (std::string_view name : kSetNames) {
    const RangeSet& after = NamedSet(to, name);
    for (const auto& [start, end] : after.changes()) {
      const Spans before = Within(NamedSet(from, name), start, end), now = Within(after, start, end);
      Subtract(before, now, [&](uint32_t s, uint32_t e) { out << '-' << name << ' ' << s << ' ' << e << '\n'; });
      Subtract(now, before, [&](uint32_t s, uint32_t e) { out << name << ' ' << s << ' ' << e << '\n'; });
    }
  }
  if (from.powReplacements != to.powReplacements || from.powMapEntries != to.powMapEntries ||
      from.powUpdates != to.powUpdates) {
    out << "pow " << to.powReplacements << ' ' << to.powMapEntries << ' ' << to.powUpdates << '\n';
  }
  if (from.opc != to.opc) out << "opc " << to.opc << '\n';
  if (from.defects != to.defects) {
    out << "defects-clear\n";
    for (const auto& d : to.defects) out << "defect " << int(d.type) << ' ' << d.psn << ' ' << d.length << '\n';
  }
  if (from.uniqueId != to.uniqueId) out << "uid " << UidText(to) << '\n';
  return out.str();
}

std::string SnapshotText(const DiscState& st, uint64_t generation) {
  std::ostringstream out;
  if (generation) out << "generation " << generation << '\n';
  out << "status " << int(st.status) << '\n' << "formatted " << int(st.formatted) << '\n';
  for (const auto& t : st.tracks) {
    out << "track ";
    PutTrack(out, t);
  }
  for (std::string_view name : kSetNames) {
    for (const auto& [start, end] : NamedSet(st, name).ranges()) {
      out << name << ' ' << start << ' ' << end << '\n';
    }
  }
  out << "pow " << st.powReplacements << ' ' << st.powMapEntries << ' ' << st.powUpdates << '\n';
  out << "opc " << st.opc << '\n';
  for (const auto& d : st.defects) out << "defect " << int(d.type) << ' ' << d.psn << ' ' << d.length << '\n';
  out << "uid " << UidText(st) << '\n';
  return out.str();
}

std::string JournalHead(uint64_t generation) { return "generation " + std::to_string(generation) + "\n"; }

std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Applies the whole batches of a journal to `st`; returns the length up to the last whole batch (0:
// the journal is missing, of another generation, or holds no whole batch past its head).
size_t ReplayJournal(const std::string& text, uint64_t generation, DiscState& st, const std::string& what) {
  const std::string head = JournalHead(generation);
  if (text.compare(0, head.size(), head) != 0) return 0;
  size_t good = head.size();
  size_t batchStart = good;
  std::vector<std::string_view> records;
  for (size_t at = good; at < text.size();) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos) break;  // a line cut short: the batch never completed
    std::string_view line(text.data() + at, eol - at);
    if (line.starts_with("end ")) {
      const std::string_view body(text.data() + batchStart, at - batchStart);
      char sum[17];
      std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(Fnv1a(body)));
      if (line.substr(4) != sum) break;  // a batch written in part
      for (std::string_view record : records) {
        if (!ApplyRecord(st, record, nullptr)) throw std::runtime_error("bad line in disc journal " + what + ": " + std::string(record));
      }
      records.clear();
      good = batchStart = eol + 1;
    } else {
      records.push_back(line);
    }
    at = eol + 1;
  }
  return good;
}

}  // namespace

// The state file, then the whole batches of its journal.
void Disc::LoadState() {
  std::ifstream in(stateFile_);
  if (!in) throw std::runtime_error("missing disc state " + stateFile_.string());
  DiscState st;
  uint64_t generation = 0;
  std::string line;
  size_t bytes = 0;
  while (std::getline(in, line)) {
    bytes += line.size() + 1;
    if (!ApplyRecord(st, line, &generation)) {
      throw std::runtime_error("bad line in disc state " + stateFile_.string() + ": " + line);
    }
  }
  journalBytes_ = ReplayJournal(ReadWhole(journalFile_), generation, st, journalFile_.string());
  generation_ = generation;
  snapshotBytes_ = bytes;
  state_ = st;
  ForgetChanges(state_);
  synced_ = std::move(st);
}

// Opens the journal for appending: a stale or missing one starts afresh, a batch cut short goes.
void Disc::OpenJournal() {
  if (journalFd_ >= 0) close(journalFd_);
  journalFd_ = -1;
  if (journalBytes_ == 0) {
    const std::string head = JournalHead(generation_);
    if (!detail::WriteFileAtomic(journalFile_, head, true)) return;
    journalBytes_ = head.size();
  }
  journalFd_ = open(journalFile_.c_str(), O_WRONLY | O_CLOEXEC, 0660);
  if (journalFd_ >= 0 && ftruncate(journalFd_, off_t(journalBytes_)) != 0) {
    close(journalFd_);
    journalFd_ = -1;
  }
}

// The state file rewritten whole under the next generation, then a fresh journal for it. A stop
// between the two leaves the new state file with a stale journal, which is ignored.
bool Disc::Compact() {
  const std::string text = SnapshotText(state_, generation_ + 1);
  if (!detail::WriteFileAtomic(stateFile_, text, true)) return false;
  ++generation_;
  snapshotBytes_ = text.size();
  synced_ = state_;
  ForgetChanges(state_);
  journalBytes_ = 0;
  OpenJournal();
  return true;
}

bool Disc::Synchronize() {
  if (!image_->Drain()) return false;
  undo_.clear();
  undoBytes_ = 0;
  const std::string delta = Delta(synced_, state_);
  if (delta.empty()) {  // nothing changed since the last synchronisation
    ForgetChanges(state_);
    return true;
  }
  char end[24];
  std::snprintf(end, sizeof end, "end %016llx\n", static_cast<unsigned long long>(Fnv1a(delta)));
  const std::string batch = delta + end;
  if (journalFd_ < 0 || journalBytes_ + batch.size() > std::max(kJournalCompactBytes, 4 * snapshotBytes_)) {
    return Compact();
  }
  if (pwrite(journalFd_, batch.data(), batch.size(), off_t(journalBytes_)) != ssize_t(batch.size())) {
    return Compact();  // what was written in part is past the last whole batch, and is overwritten
  }
  journalBytes_ += batch.size();
  // The synchronised copy follows by the same records the journal holds.
  for (size_t at = 0, eol; (eol = delta.find('\n', at)) != std::string::npos; at = eol + 1) {
    ApplyRecord(synced_, std::string_view(delta).substr(at, eol - at), nullptr);
  }
  ForgetChanges(state_);
  return true;
}

void Disc::PowerLoss() {
  image_->Drain();
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    if (it->old.empty()) {
      Punch(it->lba, it->count);
    } else {
      detail::PwriteAll(fd_, it->old.data(), it->old.size(), Offset(it->lba));
    }
  }
  undo_.clear();
  undoBytes_ = 0;
  LoadState();
}

bool Disc::WriteStateFile(const std::filesystem::path& file, const DiscState& st) {
  return detail::WriteFileAtomic(file, SnapshotText(st, 0), true);
}

}  // namespace jov::emu
