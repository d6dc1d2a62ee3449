#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "win32/runtime.h"
#include "win32_test_support.h"

namespace {

using jov::win32::testing::Handle;

class RuntimeTest : public ::testing::Test {
 protected:
  jov::testing::TempMachine machine;
};

TEST_F(RuntimeTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  LeaveCriticalSection(&section);
  std::atomic<int> other{-1};
  std::thread([&] { other = TryEnterCriticalSection(&section); }).join();
  EXPECT_EQ(other.load(), FALSE);
  LeaveCriticalSection(&section);
  std::thread([&] {
    other = TryEnterCriticalSection(&section);
    if (other) LeaveCriticalSection(&section);
  }).join();
  EXPECT_EQ(other.load(), TRUE);
  DeleteCriticalSection(&section);
}

unsigned Twice(void* argument) { return 2 * *static_cast<unsigned*>(argument); }

TEST_F(RuntimeTest, RunTimeThreadEndsWithItsResult) {
  unsigned value = 21, id = 0;
  Handle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Twice, &value, 0, &id)));
  ASSERT_TRUE(thread);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(_beginthreadex(nullptr, 0, Twice, &value, CREATE_SUSPENDED, nullptr), 0u);
}

TEST_F(RuntimeTest, VirtualMemoryIsPageAlignedAndZeroFilled) {
  auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 100000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[99999], 0);
  std::memset(block, 0xAB, 100000);
  EXPECT_FALSE(VirtualFree(block, 100000, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, SIZE_T{1} << 60, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

// The pages of a large region are faulted in by a background thread while the caller fills it: what
// the caller writes stays, the rest reads zero, and regions freed while being populated go cleanly.
TEST_F(RuntimeTest, ALargeRegionsPagesComeInWhileItIsFilled) {
  constexpr size_t kSize = size_t{48} << 20;
  {
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool supported = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(probe, 4096);
    if (!supported) GTEST_SKIP() << "this system cannot populate pages ahead (MADV_POPULATE_WRITE)";
  }
  auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  // The caller fills the first half as the background thread populates.
  for (size_t at = 0; at < kSize / 2; at += 4096) std::memset(block + at, static_cast<int>(1 + at / 4096 % 250), 4096);
  std::vector<unsigned char> resident(kSize / 4096);
  auto present = [&] {
    EXPECT_EQ(mincore(block, kSize, resident.data()), 0);
    size_t count = 0;
    for (unsigned char page : resident) count += page & 1;
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (present() < resident.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(present(), resident.size()) << "pages of the region the caller never touched were not populated";
  size_t wrong = 0;
  for (size_t at = 0; at < kSize; at += 4096) {
    const uint8_t expected = at < kSize / 2 ? static_cast<uint8_t>(1 + at / 4096 % 250) : 0;
    if (block[at] != expected || block[at + 4095] != expected) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));

  // Regions freed at once, while queued or being populated.
  for (int round = 0; round < 20; ++round) {
    void* region = VirtualAlloc(nullptr, size_t{8} << 20, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
  }
}

TEST_F(RuntimeTest, CounterAndExecutionState) {
  LARGE_INTEGER frequency{}, first{}, second{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1000000000);
  ASSERT_TRUE(QueryPerformanceCounter(&first));
  ASSERT_TRUE(QueryPerformanceCounter(&second));
  EXPECT_GE(second.QuadPart, first.QuadPart);
  // The tick count is the same clock in milliseconds.
  const ULONGLONG ticks = GetTickCount64();
  EXPECT_GE(ticks, ULONGLONG(second.QuadPart) / 1000000);
  Sleep(20);
  EXPECT_GE(GetTickCount64() - ticks, 20u);
  const EXECUTION_STATE awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED;
  EXPECT_EQ(SetThreadExecutionState(awake), ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), awake);
  EXPECT_EQ(SetThreadExecutionState(ES_SYSTEM_REQUIRED), ES_CONTINUOUS) << "a one-off request changes nothing";
}

}  // namespace
