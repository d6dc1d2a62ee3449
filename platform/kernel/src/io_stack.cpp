// The calling thread's stack limits, from the thread's own attributes (the main thread's stack is the
// one the process started with, up to its limit). Each thread asks once; its stack never moves.
#include <pthread.h>

#include "kernel/io.h"

namespace {

struct StackLimits {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
};

const StackLimits& ThreadStack() {
  thread_local StackLimits limits = [] {
    StackLimits found;
    pthread_attr_t attributes;
    // Not known (never seen): the limits stay 0, and the whole address space counts as stack.
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return found;
    void* base = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &base, &size);
    pthread_attr_destroy(&attributes);
    found.low = reinterpret_cast<ULONG_PTR>(base);
    found.high = found.low + size;
    return found;
  }();
  return limits;
}

}  // namespace

void IoGetStackLimits(ULONG_PTR* LowLimit, ULONG_PTR* HighLimit) {
  const StackLimits& limits = ThreadStack();
  *LowLimit = limits.low;
  *HighLimit = limits.high;
}

ULONG_PTR IoGetRemainingStackSize() {
  const StackLimits& limits = ThreadStack();
  const auto frame = reinterpret_cast<ULONG_PTR>(__builtin_frame_address(0));
  return frame > limits.low ? frame - limits.low : 0;
}
