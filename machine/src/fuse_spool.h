// The writer's turn on a mount, and the spool that keeps programs from waiting for it.
//
// The writer handler writes one file at a time: its open-file table takes one file, and the writer
// keeps its open lock from a file's open to its close. A mount's program that opens a file for
// writing while another file is being written (by another program, or by itself: git keeps a lock
// file open while it writes the next, a database its journal) gets the turn when nobody holds it;
// otherwise its new file is made in the spool, a folder of the machine root (<root>/spool/<unit>),
// where the program writes, reads, renames, removes and syncs it as any local file, without waiting.
// The mount shows spooled files where their names say, over the volume's listing. Once the turn is
// free and no program writes a spooled file any more, the bridge hands it to the writer: it writes it
// onto the volume under a name of its own in the file's folder and then gives it its name (replacing a
// file of that name), and the spool lets it go once a flush of the volume covers that name (a host that
// ends before hands it over again at its next start). A file being handed over was closed by its program: a
// program's new file waits for that hand-over (a file's write) instead of going to the spool, and the
// hand-over lets such a program go first, so that a program writing one file after another takes turns
// with the hand-over rather than send all its later files through the spool. fsync and close make a spooled file durable on the
// machine's disk; files still in the spool when the host stops wait there for the next time their
// cartridge's volume is served, and are handed over then.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/io.h"

namespace jov::host {

class Spool {
 public:
  struct File {
    ~File();
    uint64_t id = 0;
    std::string path;        // the file's name on the mount now ("/dir/name")
    std::string handOverPath;  // its name on the volume while it is handed over
    int fd = -1;             // its bytes (closed with the record); its times are this file's own
    std::atomic<bool> readOnly = false;  // the volume's read-only attribute it gets
    int writers = 0;         // writing opens of programs
    pid_t writer = 0;        // the process of those opens (one program writes a file at a time)
    bool handing = false;    // being written onto the volume now
    // A program wrote on it (or opened it for writing) while it was handed over: the hand-over is
    // dropped, and the file waits for the next one.
    std::atomic<bool> recalled = false;
    bool removed = false;    // removed, or replaced by a rename (while handed over: taken off after)
    bool failed = false;     // the hand-over failed: it waits for the volume to be served again
    // It took its name on the volume once, but the host ended before a flush of the volume covered
    // that: the volume may hold it under its name, under its hand-over name, or not at all.
    bool placed = false;
    // The program that made it: the hand-over writes in its name (the host's after a restart).
    std::optional<kernel::ProcessIdentity> identity;
  };
  using FilePtr = std::shared_ptr<File>;

  // `key`: the key of a mount path, equal for every spelling of a volume's name.
  static constexpr std::chrono::seconds kHandOverWait{5};

  explicit Spool(std::function<std::u16string(const std::string& path)> key) : key_(std::move(key)) {}
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // The volume `volume` is served: its spooled files, kept in `folder` from before, are shown again
  // and wait for their hand-over.
  void Serve(const std::filesystem::path& folder, const std::string& volume);
  // The volume went: the spool keeps its files for the next time, and shows none meanwhile.
  void Leave();

  // Who may open a file for writing now (the turn is the writer handler's one file).
  enum class Turn {
    kTaken,    // the caller has the turn: it opens the file at the writer handler
    kSpooled,  // the name is a spooled file (*file)
    kBusy,     // someone else has the turn
  };
  // For a writing open of `path` by `holder`; *busy: who has the turn (kBusy). A hand-over that has the
  // turn is waited for (kHandOverWait at most; a signal to the caller's program ends the wait).
  Turn BeginWrite(const std::string& path, const void* holder, FilePtr* file, const void** busy);
  // Waits until `holder` no longer has the turn (`bound` at most); false when it still has.
  bool WaitTurnLeaves(const void* holder, std::chrono::milliseconds bound);
  // Takes the turn for `holder` when it is free (or held by it already).
  bool TakeTurn(const void* holder);
  // Takes the turn for `holder` once it is free (`bound` at most), before the hand-over takes it
  // again; false when it was not free in time.
  bool AwaitTurn(const void* holder, std::chrono::milliseconds bound);
  // The holder's file is closed at the writer handler: the next may have the turn.
  void EndTurn(const void* holder);

  // A new spooled file of that name, made by `process` in the name of `identity`; null with *error (an
  // errno) when it cannot be made.
  FilePtr Add(const std::string& path, pid_t process, const kernel::ProcessIdentity& identity, int* error);
  // The spooled file of that name; null when none.
  FilePtr Find(const std::string& path);
  // The names (last parts) of the spooled files in the folder, with their files.
  std::vector<std::pair<std::string, FilePtr>> Children(const std::string& folder);
  // Whether some spooled file lies below the folder.
  bool AnyBelow(const std::string& folder);
  // Whether there are spooled files shown now (a cheap look before the others).
  bool Empty() const { return shown_.load() == 0; }

  // Another writing open of a spooled file by `process` (one being handed over is recalled); 0, or EBUSY
  // with *why while another program writes it, or ENOENT when it is gone.
  int Reopen(const FilePtr& file, pid_t process, const char** why);
  // A writing open of the file ended; the hand-over may begin once none is left.
  void Released(const FilePtr& file);
  // Changes of names go under the spool's lock (Hold), so that a hand-over's end sees them all or none:
  // the spooled file of a name, a file removed (it leaves the spool at once, or after its hand-over),
  // a file renamed (a spooled file of the new name is replaced).
  std::unique_lock<std::mutex> Hold() { return std::unique_lock(mutex_); }
  FilePtr FindHeld(const std::string& path);
  void RemoveHeld(const FilePtr& file);
  void RenameHeld(const FilePtr& file, const std::string& to);
  // A folder's rename renames the spooled files below it.
  void RenameBelow(const std::string& from, const std::string& to);
  // Runs `change` on the spooled file (`known`, else the one of that name) under the spool's lock; no
  // value when there is none. A change of its bytes (`bytes`) recalls a hand-over under way; its times
  // and attributes the hand-over takes at its end.
  std::optional<int> Change(const FilePtr& known, const std::string& path, bool bytes,
                            const std::function<int(File&)>& change);
  // Writes the file's record; with `durable` its bytes and record reach the machine's disk first.
  // False (errno in errno) when they could not be written.
  bool Keep(const FilePtr& file, bool durable);

  // The hand-over: waits until a file may be handed over and takes the turn for it, or until `Stop`.
  // Null at the stop.
  FilePtr NextToHand();
  // The hand-over's end: `place` gives the file written onto the volume (as its handOverPath) its name
  // and attributes now, or takes it off again when the file was removed or recalled meanwhile, and says
  // whether it is there; changes of names and attributes wait meanwhile. The file then leaves the spool,
  // or waits: for the next hand-over when it was recalled, else for the volume to be served again.
  // With `settleAt` (read once `place` has run), a file that took its name keeps its bytes and record
  // in the spool's folder, out of the listing, until the volume's flushes cover the change mark
  // *settleAt (Settled): a host that dies before finds it at its next start and hands it over again,
  // so that no hand-over name is left on the volume.
  bool Place(const FilePtr& file, const std::function<bool(const File& file)>& place,
             const uint64_t* settleAt = nullptr);
  // The volume's flushes cover every change mark below `covered`: the placed files they cover go.
  void Settled(uint64_t covered);
  // Whether placed files wait for a flush to cover them.
  bool AnyPlaced() const { return placedCount_.load() != 0; }
  // Waits (up to `bound`) while the hand-over can go on: until no file waits for it, or the turn is a
  // program's; false when the time ran out.
  bool Drain(std::chrono::milliseconds bound);
  // The hand-over thread ends (NextToHand answers null from now on).
  void Stop();
  // A hand-over that could not begin (the writer handler took another program's file, or has no
  // session) or was recalled: the file waits for the next try, and the turn is free.
  void Later(const FilePtr& file);
  // Wakes the hand-over to look again (the writer handler's session may have come).
  void Poke();
  // Waits for the time, or less when the spool changes or stops.
  void Pause(std::chrono::milliseconds time);

  // What the status says of the spool; empty when it holds nothing.
  std::string StatusText();

 private:
  void Load(const std::filesystem::path& folder, const std::string& volume);
  bool WriteRecord(const File& file, bool durable);
  void Drop(const File& file);
  std::string ParentOf(const std::string& path) const;
  bool Ready(const File& file) const { return !file.handing && !file.failed && file.writers == 0 && !file.removed; }

  std::function<std::u16string(const std::string&)> key_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::filesystem::path folder_;  // empty while no volume is served
  std::string volume_;
  uint64_t nextId_ = 1;
  std::map<std::u16string, FilePtr> files_;  // by the key of their name
  std::vector<std::pair<uint64_t, FilePtr>> placed_;  // placed files, by the mark that settles them
  std::atomic<size_t> placedCount_{0};
  std::atomic<size_t> shown_{0};
  size_t elsewhere_ = 0;  // files of other volumes in the folder
  const void* turn_ = nullptr;
  const File* handOver_ = nullptr;  // the file whose hand-over holds the turn
  // Holders waiting for the turn (a program's new file in BeginWrite, a folder's fsync in AwaitTurn):
  // the hand-over takes no next file while any waits.
  int waiting_ = 0;
  bool stop_ = false;
};

// The name the hand-over gives a spooled file on the volume until it gets its own ("/dir/.jovspool-7~").
std::string HandOverName(const std::string& path, uint64_t id);
// Whether a volume name is such a name (a listing leaves it out).
bool IsHandOverName(std::string_view name);

}  // namespace jov::host
