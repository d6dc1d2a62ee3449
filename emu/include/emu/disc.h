// One disc of a cartridge: its sparse image file and its recording state.
//
// The image is a sparse file of the disc's full capacity; nothing is ever filled in advance.
// The state file holds what the drive has synchronised: disc status and tracks (write-once),
// the format flag (rewritable), the recorded sector ranges, range reservations, the pseudo-
// overwrite and OPC resources, the defect list and the disc's unique id. A synchronisation
// appends only what changed to the state's journal ("disc-NN.journal"): one batch of records
// closed by a checksummed end line, so that a batch cut short is ignored as a whole. When the
// journal has grown past its share, the state file is rewritten whole under the next generation
// and a fresh journal of that generation follows; a journal of another generation than the
// state file's is stale and ignored.
//
// Writes go to the image at once (through the drive's write-behind, which every read of the disc
// sees and which the image file holds at each synchronisation, erase, power loss and close), but the
// drive remembers what each unsynchronised write replaced; Synchronize() forgets that and saves the
// state, PowerLoss() puts the old bytes back and returns to the saved state. So the image always
// holds exactly the synchronised data after a power loss.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "emu/models.h"
#include "emu/scsi.h"

namespace jov::emu {
namespace detail {
class ImageWriter;
}

// Half-open sector ranges [start, end), merged. The set also keeps where Add, Remove and Clear
// have changed it since ForgetChanges(), so that a synchronisation compares only there: its cost
// follows what changed, not what the disc holds. An assignment counts as a change everywhere.
class RangeSet {
 public:
  using Ranges = std::map<uint32_t, uint32_t>;  // start -> end

  RangeSet() = default;
  RangeSet(const RangeSet&) = default;
  RangeSet& operator=(const RangeSet& other);
  void Add(uint32_t start, uint32_t end);
  void Remove(uint32_t start, uint32_t end);
  void Clear();
  // First sector of [start, end) not in the set; end when all are.
  uint32_t FirstMissing(uint32_t start, uint32_t end) const;
  // First sector of [start, end) in the set; end when none is.
  uint32_t FirstPresent(uint32_t start, uint32_t end) const;
  uint32_t CountIn(uint32_t start, uint32_t end) const;
  const Ranges& ranges() const { return ranges_; }
  // The windows that may differ from the set as it was at the last ForgetChanges().
  const Ranges& changes() const { return changes_; }
  void ForgetChanges() { changes_.clear(); }
  bool operator==(const RangeSet& other) const { return ranges_ == other.ranges_; }

 private:
  Ranges ranges_;
  Ranges changes_;
};

enum class DiscStatus : uint8_t { kEmpty = 0, kIncomplete = 1, kComplete = 2 };

struct Track {
  uint32_t start = 0;
  uint32_t size = 0;
  uint32_t nwa = 0;  // next writable address
  bool closed = false;
  uint32_t FreeBlocks() const { return closed ? 0 : start + size - nwa; }
  bool operator==(const Track&) const = default;
};

struct DefectEntry {
  uint8_t type = 0;  // high nibble of entry byte 0: 00h, 10h, 40h, 80h are defects
  uint32_t psn = 0;
  uint32_t length = 0;  // in 32-sector units, type 40h only
  bool operator==(const DefectEntry&) const = default;
};

struct DiscState {
  DiscStatus status = DiscStatus::kEmpty;  // write-once
  bool formatted = false;                  // rewritable
  std::vector<Track> tracks;               // write-once, once formatted
  RangeSet recorded;                       // sectors that hold data
  RangeSet reserved;                       // write-once range reservations (D2h)
  RangeSet failed;                         // sectors whose recording failed after GOOD
  RangeSet overwritten;                    // write-once clusters replaced by pseudo-overwrite
  uint32_t powReplacements = 0;
  uint32_t powMapEntries = 0;
  uint32_t powUpdates = 0;
  uint32_t opc = 0;
  std::vector<DefectEntry> defects;
  std::array<uint8_t, 14> uniqueId{};
  bool operator==(const DiscState&) const = default;
};

class Disc {
 public:
  // Opens (creating when missing) the image and state of one slot.
  Disc(const std::filesystem::path& image, const std::filesystem::path& stateFile,
       const MediumInfo& medium, uint32_t slot);
  ~Disc();
  Disc(const Disc&) = delete;
  Disc& operator=(const Disc&) = delete;

  static DiscState InitialState(const MediumInfo& medium, uint32_t slot, uint64_t seed);
  static bool WriteStateFile(const std::filesystem::path& file, const DiscState& state);

  const MediumInfo& medium() const { return medium_; }
  uint32_t capacity() const { return medium_.sectorsPerDisc; }
  DiscState& state() { return state_; }
  const DiscState& state() const { return state_; }

  // Raw image I/O of whole sectors; false on a file error.
  bool ReadSectors(uint32_t lba, std::span<uint8_t> data) const;
  // Records data and remembers what it replaced until the next Synchronize().
  bool WriteSectors(uint32_t lba, std::span<const uint8_t> data);
  // Drops recorded sectors [lba, end): they read as never written again.
  void Forget(uint32_t lba, uint32_t end);
  // Zeros and forgets the whole image (rewritable format).
  bool Erase();

  bool Synchronize();  // saves the state; unsynchronised writes become permanent
  void PowerLoss();    // drops every unsynchronised write and state change

  // Rewrites the state file whole under the next generation and starts its journal afresh; a
  // synchronisation does it when the journal has grown past kJournalCompactBytes and four times
  // the state file's size. The state must be synchronised.
  bool Compact();
  static constexpr size_t kJournalCompactBytes = size_t(1) << 20;

 private:
  struct Undo {
    uint32_t lba;
    uint32_t count;
    std::vector<uint8_t> old;  // empty: the sectors held nothing
  };
  void LoadState();
  void OpenJournal();
  void DropUnrecorded();
  void Punch(uint32_t lba, uint32_t count);  // back to a hole (zeros)

  std::filesystem::path stateFile_;
  std::filesystem::path journalFile_;
  const MediumInfo& medium_;
  int fd_ = -1;
  std::unique_ptr<detail::ImageWriter> image_;  // every read and write of fd_'s sectors goes through it
  int journalFd_ = -1;
  uint64_t generation_ = 0;   // of the state file and of the journal that follows it
  size_t journalBytes_ = 0;   // the journal's length up to its last whole batch
  size_t snapshotBytes_ = 0;  // the state file's length
  DiscState state_;
  DiscState synced_;  // the state as the files hold it
  std::vector<Undo> undo_;
  size_t undoBytes_ = 0;
};

}  // namespace jov::emu
