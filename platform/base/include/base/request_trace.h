// The trace of the requests a machine serves, when JOV_HOST_TRACE names a file: one line per request,
//   <start, monotonic microseconds> <process id> <kind> <detail> <duration in microseconds>
// so that what one file costs can be counted by kind in each layer. The kernel host writes the
// requests of its socket clients (kinds below 100, the wire's), the I/O manager the requests that reach
// a file system (100 + the major function) and a storage device (200: a CDB's operation code, or a
// device control's code), so a small file's cost can be told from the writer handler down to the unit.
// A request handed from one thread to another on the way writes a line of kind 300 naming the hand-off
// ("work-item": a work item queued for a worker thread; "port-message": a filter port's message to its
// client process and the reply back), so that the hops a file makes can be counted by kind as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace jov {

class RequestTrace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kFileSystemKind = 100;  // + the major function
  static constexpr uint32_t kStorageKind = 200;
  static constexpr uint32_t kHandOffKind = 300;

  // The trace of this process, or null when JOV_HOST_TRACE names none (asked once).
  static RequestTrace* Active();
  void Write(Clock::time_point start, long pid, uint32_t kind, const std::string& detail);

 private:
  explicit RequestTrace(FILE* file) : file_(file) {}
  FILE* file_;
};

}  // namespace jov
