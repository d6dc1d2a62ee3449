// What a mount's flush owes. Every change a program makes through the mount (a file made, written,
// closed, removed or renamed, a folder made or removed, times or attributes set) is marked here in one
// call, in sequence; the volume's metadata holds it only once a flush that began after it has
// completed. A flush asked through the mount (an fsync, a `sync <path>`, the mount's end) covers every
// mark made before it began; a mark made while it runs (a release on its way) stays owed.
//
// Where the unit asks for runs of closes, the closes a flush owes are also counted as a run: its flush
// comes when the run holds a number of files or is a time old, from the close that brings it there or
// from the flusher when no close comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace jov::host {

class FlushDebt {
 public:
  // A change was made through the mount.
  void Note();
  // The marks made so far, for a flush about to begin; *owed: whether a flush is owed for any.
  uint64_t Begin(bool* owed = nullptr) const;
  // A flush that began at `mark` completed: the marks before it are on the disc.
  void Covered(uint64_t mark);
  // A close's own flush that began at `mark` (the writer flushes the volume's metadata at a file's
  // close) completed, unless a packed container held the file: the container is looked for when a
  // flush is asked for (BeginOwed), not at each close.
  void CoveredUnlessHeld(uint64_t mark);
  // As Begin, for a flush asked for now: the marks a close's own flush covered are paid first when
  // `noContainer` says no packed container held the files.
  uint64_t BeginOwed(bool* owed, const std::function<bool()>& noContainer);
  // Marks not covered yet.
  uint64_t Owed() const;
  // The marks a completed flush covers: every mark below it.
  uint64_t CoveredSoFar() const;

  // Runs of closes: their flush once `files` closes are owed or the first owed is `time` old.
  void SetRun(uint64_t files, std::chrono::milliseconds time);
  // Whether the next close brings the run to its bound.
  bool RunEndsAtNextMark() const;

  enum class Flushed { kDone, kRefused, kFailed };
  // One flush for the run by `flush` (the volume's flush itself, not a call of FlushRun), unless one
  // is under way or nothing is owed (kDone then); a refused or failed one leaves the marks owed.
  // *owed: the marks still owed after it.
  Flushed FlushRun(const std::function<Flushed()>& flush, uint64_t* owed = nullptr);
  // The flusher, until End: a run's flush (FlushRun with `flush`) once the run is its time old and no
  // close came for a second, when `closesFlush` (the writer flushes at a close; else the closes wait
  // for a flush a program asks for); tried again soon when refused, after the run's time when it
  // failed. When `present` says the volume went, its marks are forgiven (`went` is told how many).
  void RunFlusher(const std::function<bool()>& closesFlush, const std::function<bool()>& present,
                  const std::function<Flushed()>& flush, const std::function<void(uint64_t)>& went);
  // The flusher ends; false when it had ended already.
  bool End();

  static constexpr std::chrono::seconds kRunIdle{1};

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a mark came to a debt paid, or the end
  uint64_t marked_ = 0;
  uint64_t covered_ = 0;
  uint64_t coveredUnlessHeld_ = 0;
  std::chrono::steady_clock::time_point began_;  // the first mark not covered
  std::chrono::steady_clock::time_point last_;   // the last mark
  bool flushing_ = false;
  bool end_ = false;
  uint64_t runFiles_ = 1;
  std::chrono::milliseconds runTime_{10'000};
};

}  // namespace jov::host
