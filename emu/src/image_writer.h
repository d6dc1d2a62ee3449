// The write-behind of a disc image: what a unit keeps in its write cache before the medium holds it.
//
// A write's sectors are copied into a staging buffer and the call returns; a thread of the disc
// writes the buffers out in their order, each as one large write that bypasses the page cache where
// the file system allows it (O_DIRECT). Contiguous writes join one buffer, which goes out once it is
// full, once a later buffer follows it or when a drain waits for it, so the image takes few, large
// writes whatever the size of the unit's commands, the thread wakes once per buffer, and a command
// costs a copy into memory that is already mapped instead of fresh page-cache pages. Up to 32 MiB
// wait (what a writer sends between two synchronisations), so a moment of a slow disk holds up the
// next synchronisation, not every command before it; a thread that fell behind writes several
// contiguous buffers with one call.
//
// Reads see every staged sector (Read lays them over what the file holds); a large read into memory
// aligned for it bypasses the page cache too (the bytes of a disc are mostly read once, and the
// writes left none of them there). Drain() waits until the
// file holds everything: the disc drains before it synchronises, punches, erases, loses power or
// closes, so the image file on disc is as before at each of those points.
#pragma once

#include <sys/uio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace jov::emu::detail {

class ImageWriter {
 public:
  // fd: the image opened for reading and writing (kept by the caller); image: its path, opened
  // again for the unbuffered writes.
  ImageWriter(int fd, const std::filesystem::path& image);
  ~ImageWriter();  // drains
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // Stages the bytes for the file at offset; false when a write-out failed since the last Drain
  // (that data is lost, as a unit's cache would lose it). Offsets and lengths are whole sectors.
  bool Write(uint64_t offset, std::span<const uint8_t> data);
  // Reads the bytes at offset as the unit sees them: the file, with the staged bytes over it.
  bool Read(uint64_t offset, std::span<uint8_t> data);
  // Waits until the file holds every staged byte; false when a write-out failed since the last Drain.
  bool Drain();

  static constexpr size_t kBatchBytes = size_t(2) << 20;  // one staging buffer, one write-out
  static constexpr size_t kMaxBatches = 16;               // staged at most, then Write waits
  static constexpr size_t kMaxWriteOut = 4;               // contiguous batches written with one call
  static constexpr size_t kDirectReadBytes = size_t(128) << 10;  // reads from this size go unbuffered

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  using Buffer = std::unique_ptr<uint8_t, Free>;
  struct Batch {
    uint64_t offset = 0;
    size_t length = 0;
    Buffer bytes;
  };
  void Run();
  // Writes contiguous batches from the offset.
  bool WriteOut(const iovec* batches, size_t count, off_t offset);
  // The batch a write at offset can join, or null.
  Batch* Joinable(uint64_t offset, size_t length);
  // Whether the batch at `index` may go out now (under the lock); Due: the front one.
  bool DueAt(size_t index) const;
  bool Due() const { return !pending_.empty() && DueAt(0); }

  const int fd_;
  int directFd_ = -1;  // O_DIRECT, or -1 where the file system refuses it
  int directReadFd_ = -1;  // O_DIRECT for large reads (under mu_), or -1 once refused
  std::mutex mu_;
  std::condition_variable work_;  // a batch was staged, or the writer stops
  std::condition_variable done_;  // a batch was written out
  std::deque<Batch> pending_;     // oldest first; the first `writing_` are being written
  std::vector<Buffer> spare_;     // buffers of written batches, for the next ones (fresh memory costs page faults)
  size_t writing_ = 0;
  bool failed_ = false;
  bool stop_ = false;
  int draining_ = 0;  // threads in Drain
  std::thread thread_;  // started with the first write
};

}  // namespace jov::emu::detail
