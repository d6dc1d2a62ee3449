#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/machine.h"
#include "win32/named_objects.h"
#include "win32_test_support.h"

namespace {

using jov::win32::testing::Child;
using jov::win32::testing::Handle;

class SynchTest : public ::testing::Test {
 protected:
  jov::testing::TempMachine machine;
};

TEST_F(SynchTest, NamespacePrefixesNameOneObjectAndKernelNamesAreTheSame) {
  Handle created(CreateEventW(nullptr, TRUE, FALSE, u"Global\\RwkPortEvent"));
  ASSERT_TRUE(created);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  for (const char16_t* name : {u"Global\\RwkPortEvent", u"Local\\RwkPortEvent", u"RwkPortEvent"}) {
    Handle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, name));
    ASSERT_TRUE(opened) << jov::Utf16ToUtf8(name);
  }
  // The kernel runtime sets the event through its own name; the user-mode handle sees it.
  jov::named::Object kernelEvent;
  ASSERT_EQ(jov::named::OpenEvent(u"\\BaseNamedObjects\\RwkPortEvent", &kernelEvent), STATUS_SUCCESS);
  ASSERT_EQ(jov::named::SetEvent(kernelEvent), STATUS_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);

  // Names are case-sensitive.
  EXPECT_FALSE(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\rwkportevent"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SynchTest, CreateOpenAndKindErrors) {
  Handle mutex(CreateMutexW(nullptr, FALSE, u"Global\\Thing"));
  ASSERT_TRUE(mutex);
  Handle again(CreateMutexW(nullptr, TRUE, u"Global\\Thing"));
  ASSERT_TRUE(again);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Creating an existing mutex with initial ownership does not take it.
  EXPECT_FALSE(ReleaseMutex(again));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  EXPECT_FALSE(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Thing"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Global\\Thing"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\Missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetEvent(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The object goes with its last handle.
  CloseHandle(mutex.h);
  mutex.h = nullptr;
  CloseHandle(again.h);
  again.h = nullptr;
  EXPECT_FALSE(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\Thing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SynchTest, EventsManualAutoAndPulse) {
  Handle manual(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Handle automatic(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 5), WAIT_TIMEOUT);
  // A pulse with nobody waiting leaves the event not signalled.
  ASSERT_TRUE(SetEvent(manual));
  ASSERT_TRUE(PulseEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  // A waiting thread is woken by another thread's SetEvent.
  std::thread setter([&] { SetEvent(automatic); });
  EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST_F(SynchTest, SemaphoreCountsUpToItsMaximum) {
  EXPECT_FALSE(CreateSemaphoreW(nullptr, 3, 2, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  Handle semaphore(CreateSemaphoreW(nullptr, 1, 2, nullptr));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
}

TEST_F(SynchTest, MutexIsRecursiveForItsThreadAndAbandonedWhenTheThreadEnds) {
  Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  DWORD otherResult = 0;
  std::thread([&] { otherResult = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(otherResult, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // A thread that ends while it holds the mutex leaves it abandoned; the next waiter owns it.
  std::thread([&] { otherResult = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(otherResult, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
}

TEST_F(SynchTest, WaitForMultipleObjectsAnyAndAll) {
  Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle c(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  const HANDLE set[] = {a, b, c};
  // Any: the lowest signalled index, and only that one is taken.
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 1), WAIT_TIMEOUT);
  // All: nothing is taken until every object is signalled.
  SetEvent(b);
  SetEvent(c);
  EXPECT_EQ(WaitForMultipleObjects(3, set, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  SetEvent(b);
  std::thread setter([&] { SetEvent(a); });
  EXPECT_EQ(WaitForMultipleObjects(3, set, TRUE, INFINITE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_TIMEOUT);

  // Bad handles and counts.
  const HANDLE bad[] = {a, reinterpret_cast<HANDLE>(0x7ffc)};
  EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(0, set, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SynchTest, NamedFileMappingIsSharedUntilItsLastHandleCloses) {
  Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 512,
                                    u"Global\\YQELogger_OSVersion_SHARED_MEMORY"));
  ASSERT_TRUE(mapping);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(view);
  EXPECT_EQ(view[511], 0);
  std::strcpy(view, "Debian 12");
  {
    Handle opened(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\YQELogger_OSVersion_SHARED_MEMORY"));
    ASSERT_TRUE(opened);
    auto* second = static_cast<const char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 512));
    ASSERT_TRUE(second);
    EXPECT_STREQ(second, "Debian 12");
    EXPECT_TRUE(UnmapViewOfFile(second));
  }
  EXPECT_FALSE(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 513));
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(mapping.h);
  mapping.h = nullptr;
  EXPECT_FALSE(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\YQELogger_OSVersion_SHARED_MEMORY"));
}

// The handle is signalled once the thread has ended, its thread-local objects destroyed, as the
// platform signals a terminated thread.
TEST_F(SynchTest, ThreadHandleIsSignalledOnceTheThreadHasEnded) {
  static std::atomic<bool> destroyed{false};
  struct ThreadRecord {
    ~ThreadRecord() {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      destroyed = true;
    }
  };
  Handle thread(CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        thread_local ThreadRecord record;
        static_cast<void>(&record);
        return 7;
      },
      nullptr, 0, nullptr));
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(destroyed);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
}

TEST_F(SynchTest, ThreadHandleIsSignalledWithItsExitCode) {
  DWORD id = 0;
  DWORD value = 42;
  Handle thread(CreateThread(nullptr, 0, [](LPVOID p) { return *static_cast<DWORD*>(p); }, &value, 0, &id));
  ASSERT_TRUE(thread);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
}

// Two processes: an event set in a helper wakes a wait on several objects here; a mutex held by a
// helper that is killed is abandoned.
TEST_F(SynchTest, EventSetInAnotherProcessWakesAWaitOnSeveralObjects) {
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle event(CreateEventW(nullptr, TRUE, FALSE, u"Global\\YQEEventFromService_VolumeChange"));
  Child child;
  ASSERT_TRUE(jov::win32::testing::Start(&child, "win32_helper", u"set-event Global\\YQEEventFromService_VolumeChange"));
  const HANDLE set[] = {stop, event};
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(child.Wait(), 0u);
}

TEST_F(SynchTest, MutexOfAKilledProcessIsAbandoned) {
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"Global\\HolderReady"));
  Handle mutex(CreateMutexW(nullptr, FALSE, u"Global\\JOVDriveLockMutex_E"));
  Child holder;
  ASSERT_TRUE(jov::win32::testing::Start(&holder, "win32_helper", u"hold-mutex Global\\JOVDriveLockMutex_E Global\\HolderReady"));
  const HANDLE readyOrEnded[] = {ready, holder.pi.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, readyOrEnded, FALSE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(mutex, 20), WAIT_TIMEOUT);

  // A waiter already blocked when the holder dies takes the mutex as abandoned.
  DWORD waited = 0;
  std::thread waiter([&] {
    waited = WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
  });
  ASSERT_TRUE(TerminateProcess(holder.pi.hProcess, 7));
  waiter.join();
  EXPECT_EQ(waited, WAIT_ABANDONED);
  EXPECT_EQ(holder.Wait(), 7u);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

// The references of a killed process die with it: the objects only it held go with their names and
// section files, a wait on them does not find the old state, and an object another process still holds
// stays, counted right.
TEST_F(SynchTest, ObjectsOfAKilledProcessGoWithIt) {
  const auto sectionFiles = [] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(jov::RuntimeDir())) {
      n += entry.path().filename().string().starts_with("section-");
    }
    return n;
  };
  Handle ready(CreateEventW(nullptr, TRUE, FALSE, u"Global\\HolderReady"));
  Handle shared(CreateEventW(nullptr, TRUE, FALSE, u"Global\\SharedEvent"));
  Child holder;
  ASSERT_TRUE(jov::win32::testing::Start(&holder, "win32_helper", u"hold-objects Global\\HolderReady"));
  const HANDLE readyOrEnded[] = {ready, holder.pi.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, readyOrEnded, FALSE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(sectionFiles(), 2);
  ASSERT_TRUE(TerminateProcess(holder.pi.hProcess, 9));
  EXPECT_EQ(holder.Wait(), 9u);

  // A name looked up again is free: the event is made afresh with the state its new creator gives.
  Handle event(CreateEventW(nullptr, TRUE, FALSE, u"Global\\HeldEvent"));
  ASSERT_TRUE(event);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  // The machine's sweep takes the rest, named or not, with the sections' files.
  ASSERT_EQ(jov::named::ReleaseEndedProcesses(), STATUS_SUCCESS);
  EXPECT_EQ(sectionFiles(), 0);
  EXPECT_FALSE(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\HeldMutex"));
  EXPECT_FALSE(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Global\\HeldSemaphore"));
  EXPECT_FALSE(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Global\\HeldSection"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // The event this process shares stays while it holds it, and goes with its last handle.
  Handle again(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\SharedEvent"));
  ASSERT_TRUE(again);
  CloseHandle(again.h);
  again.h = nullptr;
  CloseHandle(shared.h);
  shared.h = nullptr;
  EXPECT_FALSE(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\SharedEvent"));
}

}  // namespace
