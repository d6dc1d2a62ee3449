// Kernel named events meet the user-mode events of the same name.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "kernel/kernel.h"
#include "testsupport/temp_machine.h"
#include "win32/named_objects.h"

namespace {

// "\BaseNamedObjects\<name>" opened or created by the kernel call.
PKEVENT KernelEvent(PKEVENT (*create)(PUNICODE_STRING, PHANDLE), std::u16string name, HANDLE* handle) {
  name = u"\\BaseNamedObjects\\" + name;
  UNICODE_STRING eventName = jov::MakeUnicodeString(name);
  return create(&eventName, handle);
}

TEST(NamedEventTest, KernelNotificationEventIsTheGlobalEventOfUserMode) {
  jov::testing::TempMachine machine;
  jov::named::Object user;
  ASSERT_TRUE(NT_SUCCESS(jov::named::CreateEvent(u"Global\\RwkPortEvent", true, false, &user)));

  HANDLE handle = nullptr;
  PKEVENT event = KernelEvent(IoCreateNotificationEvent, u"RwkPortEvent", &handle);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(KeReadStateEvent(event), 0) << "an existing event is opened as it is";

  std::thread waiter([&] { EXPECT_EQ(jov::named::Wait(user, jov::named::kInfinite), jov::named::kWaitObject0); });
  KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  waiter.join();
  EXPECT_EQ(jov::named::ReadState(user), 1);

  KeResetEvent(event);
  EXPECT_EQ(jov::named::ReadState(user), 0);
  jov::named::SetEvent(user);
  EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

TEST(NamedEventTest, NewKernelEventsStartSignalledAndSynchronizationEventsReleaseOne) {
  jov::testing::TempMachine machine;
  HANDLE handle = nullptr;
  PKEVENT event = KernelEvent(IoCreateSynchronizationEvent, u"RwkVolumeChangeNotifyEvent", &handle);
  ASSERT_NE(event, nullptr);
  jov::named::Object user;
  ASSERT_EQ(jov::named::OpenEvent(u"Global\\RwkVolumeChangeNotifyEvent", &user), STATUS_SUCCESS);
  LARGE_INTEGER noWait{};
  EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &noWait), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &noWait), STATUS_TIMEOUT)
      << "a synchronization event is taken by one wait";
  ZwClose(handle);
  UNICODE_STRING empty{};
  EXPECT_EQ(IoCreateNotificationEvent(&empty, &handle), nullptr);
}

TEST(NamedEventTest, AnotherProcessWaitingOnTheGlobalEventIsWoken) {
  jov::testing::TempMachine machine;
  HANDLE handle = nullptr;
  PKEVENT event = KernelEvent(IoCreateNotificationEvent, u"RwkMountNotifyEvent", &handle);
  ASSERT_NE(event, nullptr);
  KeClearEvent(event);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    jov::named::Object user;
    if (jov::named::OpenEvent(u"Global\\RwkMountNotifyEvent", &user) != STATUS_SUCCESS) _exit(2);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(3);
    _exit(jov::named::Wait(user, jov::named::kInfinite) == jov::named::kWaitObject0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);  // the child holds the event open and waits (or is about to)
  KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(ready[0]);
  close(ready[1]);
  ZwClose(handle);
}

}  // namespace
