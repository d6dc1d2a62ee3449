// Completion ports inside the substitute: what a handle that reports to a port derives from.
#pragma once

#include <memory>
#include <mutex>

#include "win32/completion.h"

namespace jov::win32 {

class CompletionPort;

class CompletionSource {
 public:
  virtual ~CompletionSource() = default;
  // False when the source is associated already.
  bool Associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key);
  // Completes an overlapped operation: result and event (waking GetOverlappedResult), then the
  // packet for the associated port unless the event's low bit keeps it out.
  void Complete(OVERLAPPED* overlapped, NTSTATUS status, size_t bytes);

 private:
  std::mutex mutex_;
  std::shared_ptr<CompletionPort> port_;
  ULONG_PTR key_ = 0;
};

}  // namespace jov::win32
