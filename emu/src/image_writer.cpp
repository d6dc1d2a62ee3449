#include "image_writer.h"

#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>

namespace jov::emu::detail {
namespace {

constexpr size_t kAlignment = 4096;  // of the staging buffers, for O_DIRECT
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
  if (pending_.empty() || (busy_ && pending_.size() == 1)) return nullptr;  // the front is on its way out
  Batch& last = pending_.back();
  return last.offset + last.length == offset && last.length + length <= kBatchBytes ? &last : nullptr;
}

bool ImageWriter::Due() const {
  return !pending_.empty() &&
         (pending_.size() > 1 || pending_.front().length == kBatchBytes || draining_ > 0 || stop_);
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

bool ImageWriter::WriteOut(const Batch& batch) {
  if (directFd_ >= 0) {
    if (PwriteAll(directFd_, batch.bytes.get(), batch.length, off_t(batch.offset))) return true;
    if (errno != EINVAL) return false;
    close(directFd_);  // the file system takes no unbuffered write of this form: buffered from now on
    directFd_ = -1;
  }
  return PwriteAll(fd_, batch.bytes.get(), batch.length, off_t(batch.offset));
}

void ImageWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || Due(); });
    if (pending_.empty()) return;
    busy_ = true;
    const Batch& front = pending_.front();  // stays put: only this thread removes batches
    lock.unlock();
    const bool written = WriteOut(front);
    lock.lock();
    if (!written) failed_ = true;
    spare_.push_back(std::move(pending_.front().bytes));
    pending_.pop_front();
    busy_ = false;
    done_.notify_all();
  }
}

}  // namespace jov::emu::detail
