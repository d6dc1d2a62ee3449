// Informational hard errors: the pop-ups a driver raises (a damaged file, say) wait in a queue with
// their status, text and thread until the machine's kernel host (or a test) takes them. The queue is
// bounded, as the platform refuses pop-ups when too many are pending.
#include <deque>
#include <mutex>

#include "base/text.h"
#include "io_internal.h"

namespace jov::kernel {
namespace {

constexpr size_t kMaxPendingHardErrors = 64;

struct HardErrorQueue {
  std::mutex mutex;
  std::deque<HardError> pending;
};

HardErrorQueue& Queue() {
  static auto* queue = new HardErrorQueue;
  return *queue;
}

}  // namespace

std::vector<HardError> TakeHardErrors() {
  HardErrorQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);
  std::vector<HardError> taken(queue.pending.begin(), queue.pending.end());
  queue.pending.clear();
  return taken;
}

}  // namespace jov::kernel

BOOLEAN IoRaiseInformationalHardError(NTSTATUS ErrorStatus, PUNICODE_STRING String, PETHREAD Thread) {
  jov::kernel::HardErrorQueue& queue = jov::kernel::Queue();
  std::lock_guard lock(queue.mutex);
  if (queue.pending.size() >= jov::kernel::kMaxPendingHardErrors) return FALSE;
  queue.pending.push_back({ErrorStatus, String ? std::u16string(jov::View(*String)) : std::u16string(), Thread});
  return TRUE;
}
