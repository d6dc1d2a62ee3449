#include "image_writer.h"

#include "files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>

namespace jov::emu::detail {
namespace {

// Of the staging buffers: a whole huge page each where the system gives them (one page fault per
// buffer instead of 512), and O_DIRECT's alignment in any case.
constexpr size_t kAlignment = size_t(2) << 20;
constexpr size_t kDirectUnit = 512;  // what an unbuffered read's place, length and memory align to

}  // namespace

void ImageWriter::Free::operator()(uint8_t* p) const { std::free(p); }

ImageWriter::ImageWriter(int fd, const std::filesystem::path& image) : fd_(fd) {
  directFd_ = open(image.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
  directReadFd_ = open(image.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
}

ImageWriter::~ImageWriter() {
  Drain();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (directFd_ >= 0) close(directFd_);
  if (directReadFd_ >= 0) close(directReadFd_);
}

ImageWriter::Batch* ImageWriter::Joinable(uint64_t offset, size_t length) {
  if (pending_.size() <= writing_) return nullptr;  // the last batch is on its way out
  Batch& last = pending_.back();
  return last.offset + last.length == offset && last.length + length <= kBatchBytes ? &last : nullptr;
}

bool ImageWriter::DueAt(size_t index) const {
  return index + 1 < pending_.size() || pending_[index].length == kBatchBytes || draining_ > 0 || stop_;
}

bool ImageWriter::Write(uint64_t offset, std::span<const uint8_t> data) {
  std::unique_lock lock(mu_);
  if (failed_) return false;
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  while (!data.empty()) {
    const size_t length = std::min(data.size(), kBatchBytes);
    Batch* batch = Joinable(offset, length);
    if (!batch) {
      // The batches staged so far by this call are the writer thread's to take before it waits for room.
      if (!pending_.empty()) work_.notify_one();
      done_.wait(lock, [&] { return pending_.size() < kMaxBatches; });
      Batch fresh{offset, 0, nullptr};
      if (!spare_.empty()) {
        fresh.bytes = std::move(spare_.back());
        spare_.pop_back();
      } else {
        fresh.bytes.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, kBatchBytes)));
        if (!fresh.bytes) return false;
        madvise(fresh.bytes.get(), kBatchBytes, MADV_HUGEPAGE);  // a hint: without it, small pages
      }
      batch = &pending_.emplace_back(std::move(fresh));
    }
    std::memcpy(batch->bytes.get() + batch->length, data.data(), length);
    batch->length += length;
    offset += length;
    data = data.subspan(length);
  }
  const bool due = Due();
  lock.unlock();
  if (due) work_.notify_one();
  return true;
}

bool ImageWriter::Read(uint64_t offset, std::span<uint8_t> data) {
  // Under the lock no staged batch leaves: what a write-out in progress changes under the read is
  // laid over again from its batch.
  std::lock_guard lock(mu_);
  const bool direct = directReadFd_ >= 0 && data.size() >= kDirectReadBytes && offset % kDirectUnit == 0 &&
                      data.size() % kDirectUnit == 0 && reinterpret_cast<uintptr_t>(data.data()) % kDirectUnit == 0;
  if (!direct || !PreadAll(directReadFd_, data.data(), data.size(), off_t(offset))) {
    if (direct && errno == EINVAL) {  // the file system takes no unbuffered read of this form
      close(directReadFd_);
      directReadFd_ = -1;
    }
    if (!PreadAll(fd_, data.data(), data.size(), off_t(offset))) return false;
  }
  const uint64_t end = offset + data.size();
  for (const Batch& batch : pending_) {  // oldest first: a later write wins
    const uint64_t from = std::max(offset, batch.offset), to = std::min(end, batch.offset + batch.length);
    if (from < to) std::memcpy(data.data() + (from - offset), batch.bytes.get() + (from - batch.offset), to - from);
  }
  return true;
}

bool ImageWriter::Drain() {
  std::unique_lock lock(mu_);
  ++draining_;
  if (!pending_.empty()) work_.notify_one();
  done_.wait(lock, [&] { return pending_.empty(); });
  --draining_;
  return !std::exchange(failed_, false);
}

bool ImageWriter::WriteOut(const iovec* batches, size_t count, off_t offset) {
  iovec parts[kMaxWriteOut];  // what is left to write
  std::copy_n(batches, count, parts);
  if (directFd_ >= 0) {
    if (PwritevAll(directFd_, parts, count, offset)) return true;
    if (errno != EINVAL) return false;
    close(directFd_);  // the file system takes no unbuffered write of this form: buffered from now on
    directFd_ = -1;
    std::copy_n(batches, count, parts);
  }
  return PwritevAll(fd_, parts, count, offset);
}

void ImageWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || Due(); });
    if (pending_.empty()) return;
    // The front batch, with the due batches that continue it. Their bytes stay put while they are
    // written: only this thread removes batches, and no write joins a batch on its way out.
    iovec batches[kMaxWriteOut];
    size_t count = 0;
    do {
      batches[count] = {pending_[count].bytes.get(), pending_[count].length};
      ++count;
    } while (count < std::min(pending_.size(), kMaxWriteOut) &&
             pending_[count].offset == pending_[count - 1].offset + pending_[count - 1].length && DueAt(count));
    const off_t offset = off_t(pending_.front().offset);
    writing_ = count;
    lock.unlock();
    const bool written = WriteOut(batches, count, offset);
    lock.lock();
    if (!written) failed_ = true;
    for (size_t i = 0; i < count; ++i) {
      spare_.push_back(std::move(pending_.front().bytes));
      pending_.pop_front();
    }
    writing_ = 0;
    done_.notify_all();
  }
}

}  // namespace jov::emu::detail
