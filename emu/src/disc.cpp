#include "emu/disc.h"

#include "files.h"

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

bool PreadAll(int fd, uint8_t* p, size_t n, off_t off) {
  while (n > 0) {
    ssize_t r = pread(fd, p, n, off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {  // beyond the end of a short file: zeros
      std::fill_n(p, n, 0);
      return true;
    }
    p += r, n -= size_t(r), off += r;
  }
  return true;
}

bool PwriteAll(int fd, const uint8_t* p, size_t n, off_t off) {
  while (n > 0) {
    ssize_t r = pwrite(fd, p, n, off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, n -= size_t(r), off += r;
  }
  return true;
}

off_t Offset(uint32_t lba) { return off_t(lba) * kSectorSize; }

void WriteRanges(std::ostream& out, const char* key, const RangeSet& set) {
  for (const auto& [start, end] : set.ranges()) out << key << ' ' << start << ' ' << end << '\n';
}

}  // namespace

void RangeSet::Add(uint32_t start, uint32_t end) {
  if (start >= end) return;
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin() && std::prev(it)->second >= start) {
    --it;
    start = it->first;
  }
  while (it != ranges_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_[start] = end;
}

void RangeSet::Remove(uint32_t start, uint32_t end) {
  if (start >= end) return;
  auto it = ranges_.upper_bound(start);
  if (it != ranges_.begin()) --it;
  while (it != ranges_.end() && it->first < end) {
    auto [s, e] = *it;
    it = ranges_.erase(it);
    if (s < start) ranges_[s] = std::min(e, start);
    if (e > end) ranges_[end] = e;
  }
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
    : stateFile_(stateFile), medium_(medium) {
  fd_ = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), image.string());
  if (ftruncate(fd_, Offset(medium.sectorsPerDisc)) != 0) {
    int e = errno;
    close(fd_);
    throw std::system_error(e, std::generic_category(), image.string());
  }
  LoadState();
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
  close(fd_);
}

bool Disc::ReadSectors(uint32_t lba, std::span<uint8_t> data) const {
  return PreadAll(fd_, data.data(), data.size(), Offset(lba));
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
  if (!(fresh && zeros) && !PwriteAll(fd_, data.data(), data.size(), Offset(lba))) return false;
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
  if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, Offset(lba), Offset(count)) != 0) {
    std::vector<uint8_t> zeros(size_t(count) * kSectorSize);
    PwriteAll(fd_, zeros.data(), zeros.size(), Offset(lba));
  }
}

bool Disc::Erase() {
  if (ftruncate(fd_, 0) != 0 || ftruncate(fd_, Offset(medium_.sectorsPerDisc)) != 0) return false;
  state_.recorded.Clear();
  undo_.clear();
  undoBytes_ = 0;
  return true;
}

bool Disc::Synchronize() {
  undo_.clear();
  undoBytes_ = 0;
  return WriteStateFile(stateFile_, state_);
}

void Disc::PowerLoss() {
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    if (it->old.empty()) {
      Punch(it->lba, it->count);
    } else {
      PwriteAll(fd_, it->old.data(), it->old.size(), Offset(it->lba));
    }
  }
  undo_.clear();
  undoBytes_ = 0;
  LoadState();
}

// State file: one record per line, "key values...".
void Disc::LoadState() {
  std::ifstream in(stateFile_);
  if (!in) throw std::runtime_error("missing disc state " + stateFile_.string());
  DiscState st;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string key;
    f >> key;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (key == "status") {
      f >> a;
      st.status = DiscStatus(a);
    } else if (key == "formatted") {
      f >> a;
      st.formatted = a != 0;
    } else if (key == "track") {
      f >> a >> b >> c >> d;
      st.tracks.push_back(Track{a, b, c, d != 0});
    } else if (key == "recorded" || key == "reserved" || key == "failed" || key == "overwritten") {
      f >> a >> b;
      RangeSet& set = key == "recorded"   ? st.recorded
                      : key == "reserved" ? st.reserved
                      : key == "failed"   ? st.failed
                                          : st.overwritten;
      set.Add(a, b);
    } else if (key == "pow") {
      f >> st.powReplacements >> st.powMapEntries >> st.powUpdates;
    } else if (key == "opc") {
      f >> st.opc;
    } else if (key == "defect") {
      f >> a >> b >> c;
      st.defects.push_back(DefectEntry{uint8_t(a), b, c});
    } else if (key == "uid") {
      std::string hex;
      f >> hex;
      for (size_t i = 0; i < st.uniqueId.size() && 2 * i + 1 < hex.size(); ++i) {
        st.uniqueId[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
      }
    } else if (!key.empty() && key[0] != '#') {
      throw std::runtime_error("bad line in disc state " + stateFile_.string() + ": " + line);
    }
    if (f.fail() && key != "uid") {
      throw std::runtime_error("bad line in disc state " + stateFile_.string() + ": " + line);
    }
  }
  state_ = std::move(st);
}

bool Disc::WriteStateFile(const std::filesystem::path& file, const DiscState& st) {
  std::ostringstream out;
  out << "status " << int(st.status) << '\n' << "formatted " << int(st.formatted) << '\n';
  for (const auto& t : st.tracks) {
    out << "track " << t.start << ' ' << t.size << ' ' << t.nwa << ' ' << int(t.closed) << '\n';
  }
  WriteRanges(out, "recorded", st.recorded);
  WriteRanges(out, "reserved", st.reserved);
  WriteRanges(out, "failed", st.failed);
  WriteRanges(out, "overwritten", st.overwritten);
  out << "pow " << st.powReplacements << ' ' << st.powMapEntries << ' ' << st.powUpdates << '\n';
  out << "opc " << st.opc << '\n';
  for (const auto& d : st.defects) {
    out << "defect " << int(d.type) << ' ' << d.psn << ' ' << d.length << '\n';
  }
  out << "uid ";
  char hex[3];
  for (uint8_t b : st.uniqueId) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out << hex;
  }
  out << '\n';
  return detail::WriteFileAtomic(file, out.str());
}

}  // namespace jov::emu
