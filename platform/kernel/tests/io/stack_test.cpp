// The calling thread's stack limits and the room left on it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "kernel/kernel.h"

namespace {

// Runs `body` on a new thread whose stack is `size` bytes.
void OnThreadWithStack(size_t size, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, size), 0);
  pthread_t thread;
  auto run = [](void* context) -> void* {
    (*static_cast<const std::function<void()>*>(context))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// The room left below a frame that holds `bytes` of its own.
[[gnu::noinline]] ULONG_PTR RemainingBelow(size_t bytes) {
  volatile char* block = static_cast<volatile char*>(__builtin_alloca(bytes));
  block[0] = 1;
  return IoGetRemainingStackSize() + block[0] - 1;
}

TEST(StackTest, LimitsAndRoomAreTheThreadsOwnStack) {
  static constexpr size_t kStack = 512 * 1024;
  OnThreadWithStack(kStack, [] {
    ULONG_PTR low = 0, high = 0;
    IoGetStackLimits(&low, &high);
    EXPECT_GE(high - low, kStack);
    const auto here = reinterpret_cast<ULONG_PTR>(__builtin_frame_address(0));
    EXPECT_GT(here, low);
    EXPECT_LT(here, high);
    const ULONG_PTR room = IoGetRemainingStackSize();
    EXPECT_LT(room, high - low);
    EXPECT_GT(room, kStack / 2);
    // A deeper frame has less room, by what lies between.
    EXPECT_LE(RemainingBelow(128 * 1024), room - 128 * 1024);
  });
  // The main thread's stack is far larger than this small one.
  EXPECT_GT(IoGetRemainingStackSize(), kStack);
}

}  // namespace
