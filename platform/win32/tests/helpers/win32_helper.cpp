// The other process of the multi-process tests: win32_helper COMMAND ARGS...
//   args ...              prints its arguments, one a line
//   exit CODE             ends with CODE
//   env NAME              prints the variable
//   cwd                   prints the working folder
//   hold-mutex NAME READY takes the mutex, sets the event READY and waits to be killed
//   set-event NAME        sets the named event
//   hold-objects READY    makes named objects (Global\Held{Event,Mutex,Semaphore,Section}, the event
//                         set, the mutex owned) and an unnamed section, opens Global\SharedEvent, sets
//                         the event READY and waits to be killed
//   pipe-echo PIPE        connects to the pipe, reads one byte record of 5 bytes and writes it back
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"
#include "win32/windows.h"

namespace {

std::u16string Wide(const char* s) { return jov::Utf8ToUtf16(s); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string command = argv[1];
  if (command == "args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "env" && argc == 3) {
    const char* v = std::getenv(argv[2]);
    std::printf("%s\n", v ? v : "(unset)");
    return 0;
  }
  if (command == "cwd") {
    char buf[4096];
    std::printf("%s\n", getcwd(buf, sizeof buf));
    return 0;
  }
  if (command == "hold-mutex" && argc == 4) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(argv[2]).c_str());
    if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 101;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(argv[3]).c_str());
    if (!ready || !SetEvent(ready)) return 102;
    for (;;) pause();
  }
  if (command == "hold-objects" && argc == 3) {
    const bool made = CreateEventW(nullptr, TRUE, TRUE, u"Global\\HeldEvent") &&
                      CreateMutexW(nullptr, TRUE, u"Global\\HeldMutex") &&
                      CreateSemaphoreW(nullptr, 3, 5, u"Global\\HeldSemaphore") &&
                      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\HeldSection") &&
                      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr) &&
                      OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\SharedEvent");
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(argv[2]).c_str());
    if (!made || !ready || !SetEvent(ready)) return 107;
    for (;;) pause();
  }
  if (command == "set-event" && argc == 3) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(argv[2]).c_str());
    return event && SetEvent(event) ? 0 : 103;
  }
  if (command == "pipe-echo" && argc == 3) {
    HANDLE pipe = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 104;
    char record[5];
    DWORD done = 0, total = 0;
    while (total < sizeof record) {
      if (!ReadFile(pipe, record + total, sizeof record - total, &done, nullptr)) return 105;
      total += done;
    }
    return WriteFile(pipe, record, sizeof record, &done, nullptr) && done == sizeof record ? 0 : 106;
  }
  return 100;
}
