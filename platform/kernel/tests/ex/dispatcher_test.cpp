// Events, kernel mutexes, waits and time-outs, fast mutexes, spin locks and critical regions.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "thread_runner.h"

namespace {

using jov::testing::Eventually;
using jov::testing::ThreadRunner;

constexpr int64_t kSecond = 10'000'000;

LARGE_INTEGER Ticks(int64_t value) {
  LARGE_INTEGER t;
  t.QuadPart = value;
  return t;
}

NTSTATUS Wait(PVOID object, int64_t timeout) {
  LARGE_INTEGER t = Ticks(timeout);
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &t);
}

NTSTATUS WaitForever(PVOID object) { return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr); }

TEST(EventTest, SynchronizationReleasesOneWaiterPerSetNotificationReleasesAll) {
  for (EVENT_TYPE type : {SynchronizationEvent, NotificationEvent}) {
    SCOPED_TRACE(type);
    KEVENT event;
    KeInitializeEvent(&event, type, FALSE);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        EXPECT_EQ(WaitForever(&event), STATUS_SUCCESS);
        ++woken;
      });
    }
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    if (type == SynchronizationEvent) {
      // Each set lets exactly one waiter through and is consumed by it.
      for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(Eventually([&] { return woken == expected && KeReadStateEvent(&event) == 0; }));
        if (expected < 3) KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
      }
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(KeReadStateEvent(&event), type == NotificationEvent ? 1 : 0);
    EXPECT_EQ(KeResetEvent(&event), type == NotificationEvent ? 1 : 0);
  }
}

TEST(WaitTest, WaitAnyAndWaitAll) {
  KEVENT sync, notification, other;
  KeInitializeEvent(&sync, SynchronizationEvent, FALSE);
  KeInitializeEvent(&notification, NotificationEvent, FALSE);
  KeInitializeEvent(&other, NotificationEvent, FALSE);
  PVOID objects[] = {&sync, &notification, &other};
  LARGE_INTEGER now = Ticks(0);

  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &now, nullptr), STATUS_TIMEOUT);
  KeSetEvent(&notification, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &now, nullptr), STATUS_WAIT_1);
  KeSetEvent(&sync, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &now, nullptr), STATUS_WAIT_0);
  EXPECT_EQ(KeReadStateEvent(&sync), 0) << "a satisfied wait consumes a synchronization event";

  KeSetEvent(&sync, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &now, nullptr), STATUS_TIMEOUT);
  EXPECT_EQ(KeReadStateEvent(&sync), 1) << "an unsatisfied wait-all takes nothing";

  ThreadRunner setter;
  setter.Start([&] { KeSetEvent(&other, IO_NO_INCREMENT, FALSE); });
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&sync), 0);
  EXPECT_EQ(KeReadStateEvent(&notification), 1);

  std::vector<PVOID> tooMany(MAXIMUM_WAIT_OBJECTS + 1, &other);
  EXPECT_EQ(KeWaitForMultipleObjects(ULONG(tooMany.size()), tooMany.data(), WaitAny, Executive, KernelMode, FALSE,
                                     &now, nullptr),
            STATUS_INVALID_PARAMETER);
}

TEST(WaitTest, TimeOutsRelativeAbsoluteAndDriven) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  EXPECT_EQ(Wait(&event, 0), STATUS_TIMEOUT);
  EXPECT_EQ(Wait(&event, -10'000), STATUS_TIMEOUT);  // 1 ms, real
  EXPECT_EQ(Wait(&event, 1), STATUS_TIMEOUT);        // an absolute time long past
  LARGE_INTEGER delay = Ticks(-10'000);
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);

  // With a manual clock only moving the clock ends the waits.
  jov::ManualClock clock(133'000'000'000'000'000);
  ThreadRunner waiter;
  int64_t due = clock.Now() + 30 * kSecond;
  auto absolute = waiter.Start([&] { return Wait(&event, due); });
  clock.Advance(30 * kSecond);
  jov::KernelClockChanged();
  EXPECT_EQ(absolute.get(), STATUS_TIMEOUT);

  KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(Wait(&event, -30 * kSecond), STATUS_SUCCESS);
}

TEST(MutexTest, RecursiveForItsOwnerAndDisablesApcs) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
  EXPECT_FALSE(KeAreApcsDisabled());
  ASSERT_EQ(WaitForever(&mutex), STATUS_SUCCESS);
  ASSERT_EQ(KeWaitForMutexObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateMutex(&mutex), -1);
  EXPECT_TRUE(KeAreApcsDisabled());

  ThreadRunner other;
  EXPECT_EQ(other.Run([&] { return Wait(&mutex, 0); }), STATUS_TIMEOUT);
  NTSTATUS foreignRelease = other.Run([&] {
    return jov::SehTry([&] { return KeReleaseMutex(&mutex, FALSE), STATUS_SUCCESS; },
                       [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  });
  EXPECT_EQ(foreignRelease, STATUS_MUTANT_NOT_OWNED);

  auto waiting = other.Start([&] { return WaitForever(&mutex); });
  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
  EXPECT_TRUE(KeAreApcsDisabled());
  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
  EXPECT_FALSE(KeAreApcsDisabled());
  EXPECT_EQ(waiting.get(), STATUS_SUCCESS);
  EXPECT_TRUE(other.Run([] { return KeAreApcsDisabled(); }));
  other.Run([&] { KeReleaseMutex(&mutex, FALSE); });
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST(MutexTest, MutexesFastMutexesAndSpinLocksExcludeEachOther) {
  KMUTEX mutex;
  FAST_MUTEX fast;
  KSPIN_LOCK spin;
  KeInitializeMutex(&mutex, 0);
  ExInitializeFastMutex(&fast);
  KeInitializeSpinLock(&spin);
  long underMutex = 0, underFast = 0, underSpin = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        WaitForever(&mutex);
        ++underMutex;
        KeReleaseMutex(&mutex, FALSE);

        ExAcquireFastMutex(&fast);
        EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
        ++underFast;
        ExReleaseFastMutex(&fast);

        KIRQL old;
        KeAcquireSpinLock(&spin, &old);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        ++underSpin;
        KeReleaseSpinLock(&spin, old);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(underMutex, 2000);
  EXPECT_EQ(underFast, 2000);
  EXPECT_EQ(underSpin, 2000);

  ExAcquireFastMutex(&fast);
  ThreadRunner other;
  EXPECT_FALSE(other.Run([&] { return ExTryToAcquireFastMutex(&fast); }));
  ExReleaseFastMutex(&fast);
  EXPECT_TRUE(other.Run([&] { return ExTryToAcquireFastMutex(&fast); }));
  EXPECT_EQ(other.Run([] { return KeGetCurrentIrql(); }), APC_LEVEL);
  other.Run([&] { ExReleaseFastMutex(&fast); });
}

TEST(CriticalRegionTest, NestsAndReportsApcState) {
  EXPECT_FALSE(KeAreApcsDisabled());
  KeEnterCriticalRegion();
  KeEnterCriticalRegion();
  EXPECT_TRUE(KeAreApcsDisabled());
  EXPECT_FALSE(KeAreAllApcsDisabled());
  KeLeaveCriticalRegion();
  EXPECT_TRUE(KeAreApcsDisabled());
  KeLeaveCriticalRegion();
  EXPECT_FALSE(KeAreApcsDisabled());
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  EXPECT_TRUE(KeAreAllApcsDisabled());
  KeLowerIrql(old);
}

TEST(DispatcherTest, ObjectsWithOperationsGoThroughThem) {
  // How a named event of the machine's namespace plugs in.
  static int sets;
  sets = 0;
  static KOBJECT_OPERATIONS ops = {
      [](DISPATCHER_HEADER*) { return LONG(sets++); },
      [](DISPATCHER_HEADER*) { return LONG(7); },
      [](DISPATCHER_HEADER*) { return LONG(sets); },
      [](DISPATCHER_HEADER*, const LARGE_INTEGER* t) { return t ? STATUS_TIMEOUT : STATUS_SUCCESS; },
  };
  KEVENT named;
  KeInitializeEvent(&named, NotificationEvent, FALSE);
  named.Header.Operations = &ops;
  EXPECT_EQ(KeSetEvent(&named, IO_NO_INCREMENT, FALSE), 0);
  EXPECT_EQ(KeReadStateEvent(&named), 1);
  EXPECT_EQ(KeResetEvent(&named), 7);
  EXPECT_EQ(WaitForever(&named), STATUS_SUCCESS);
  EXPECT_EQ(Wait(&named, -1), STATUS_TIMEOUT);
  PVOID objects[] = {&named};
  EXPECT_EQ(KeWaitForMultipleObjects(1, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
}

TEST(DispatcherTest, TimeReadingsFollowTheClock) {
  jov::ManualClock clock(133'000'000'000'000'000);
  LARGE_INTEGER system, ticks, frequency;
  KeQuerySystemTime(&system);
  EXPECT_EQ(system.QuadPart, 133'000'000'000'000'000);
  ULONGLONG interrupt = KeQueryInterruptTime();
  LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
  KeQueryTickCount(&ticks);
  clock.Advance(kSecond);
  LARGE_INTEGER later;
  KeQueryTickCount(&later);
  EXPECT_EQ(frequency.QuadPart, kSecond);
  EXPECT_EQ(KeQueryInterruptTime() - interrupt, ULONGLONG(kSecond));
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - counter.QuadPart, kSecond);
  EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
  EXPECT_EQ(later.QuadPart - ticks.QuadPart, 64);

  jov::SetTimeZoneForTests("IST-5:30");
  LARGE_INTEGER local, back;
  ExSystemTimeToLocalTime(&system, &local);
  EXPECT_EQ(local.QuadPart - system.QuadPart, 330 * 60 * kSecond);
  ExLocalTimeToSystemTime(&local, &back);
  EXPECT_EQ(back.QuadPart, system.QuadPart);
  jov::SetTimeZoneForTests(nullptr);
}

TEST(DispatcherDeathTest, MisuseStopsTheSystem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(KeLeaveCriticalRegion(), "STOP: 0x00000001");
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  EXPECT_DEATH(
      {
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        WaitForever(&event);
      },
      "STOP: 0x0000000A");
  EXPECT_DEATH(
      {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KeRaiseIrql(PASSIVE_LEVEL, &old);
      },
      "STOP: 0x00000009");
}

}  // namespace
