#include "base/request_trace.h"

#include <cstdlib>

namespace jov {

RequestTrace* RequestTrace::Active() {
  static RequestTrace* trace = [] {
    const char* path = std::getenv("JOV_HOST_TRACE");
    FILE* file = path && *path ? std::fopen(path, "a") : nullptr;
    return file ? new RequestTrace(file) : nullptr;
  }();
  return trace;
}

void RequestTrace::Write(Clock::time_point start, long pid, uint32_t kind, const std::string& detail) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const long long at = duration_cast<microseconds>(start.time_since_epoch()).count();
  const long long took = duration_cast<microseconds>(Clock::now() - start).count();
  // One call per line: the stream's own lock keeps the lines of several threads whole.
  std::fprintf(file_, "%lld %ld %u %s %lld\n", at, pid, kind, detail.empty() ? "-" : detail.c_str(), took);
  std::fflush(file_);
}

}  // namespace jov
