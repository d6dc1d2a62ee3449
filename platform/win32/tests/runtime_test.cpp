#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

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

TEST_F(RuntimeTest, CounterAndExecutionState) {
  LARGE_INTEGER frequency{}, first{}, second{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1000000000);
  ASSERT_TRUE(QueryPerformanceCounter(&first));
  ASSERT_TRUE(QueryPerformanceCounter(&second));
  EXPECT_GE(second.QuadPart, first.QuadPart);
  const EXECUTION_STATE awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED;
  EXPECT_EQ(SetThreadExecutionState(awake), ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), awake);
  EXPECT_EQ(SetThreadExecutionState(ES_SYSTEM_REQUIRED), ES_CONTINUOUS) << "a one-off request changes nothing";
}

}  // namespace
