// The other process of the two-process tests: shared_include_peer COMMAND ARGS...
//   echo-variable PIPE     client: receives variable records and sends each back, until the pipe breaks
//   echo-path PIPE         the same with PathData records
//   echo-window PIPE       the same with WindowEventInfo records
//   connect PIPE EVENT     client: connects, sets EVENT, then echoes variable records
//   send-size PIPE N       client: sends a variable-record length prefix N and waits for the pipe to break
//   lock ID READY          takes the drive lock ID, sets the event READY and waits to be killed
//   exclusive READY        takes the Divar's exclusive mutex, sets READY and waits to be killed
//   try ID                 tries the drive lock ID once: exit code 0 when taken, 2 when not
//   unlock ID              unlocks the drive lock ID, which it does not hold: exit code 2
// Exit code 0 when the pipe broke (the server closed it), 1 on any other failure.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "JOVLock.h"
#include "YQEMessagePipe.h"
#include "base/text.h"

namespace {

template <typename T>
int Echo(const std::string& name, const char* connectedEvent = nullptr) {
  YQEUtilityIF::YQEMessagePipe<T> pipe(1, name, 256);
  try {
    pipe.createPipe();
    if (connectedEvent) {
      HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, jov::Utf8ToUtf16(connectedEvent).c_str());
      if (!event || !SetEvent(event)) return 1;
    }
    std::vector<char> buffer(2 << 20);
    for (;;) {
      bool stopped = false;
      T record{};
      if constexpr (std::is_same_v<T, YQEUtilityIF::VariableData>) {
        record.size = static_cast<uint32_t>(buffer.size());
        record.data = buffer.data();
      }
      pipe.receive(record, stopped);
      pipe.send(record, stopped);
    }
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.find("GetLastError()=109") != std::string::npos ? 0 : (std::fprintf(stderr, "%s\n", e.what()), 1);
  }
}

int Hold(bool locked, const char* ready) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, jov::Utf8ToUtf16(ready).c_str());
  if (!locked || !event || !SetEvent(event)) return 1;
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string command = argv[1];
  if (command == "echo-variable" && argc == 3) return Echo<YQEUtilityIF::VariableData>(argv[2]);
  if (command == "echo-path" && argc == 3) return Echo<JOVUserModeDialog::PathData>(argv[2]);
  if (command == "echo-window" && argc == 3) return Echo<YQEUtilityIF::WindowEventInfo>(argv[2]);
  if (command == "connect" && argc == 4) return Echo<YQEUtilityIF::VariableData>(argv[2], argv[3]);
  if (command == "send-size" && argc == 4) {
    YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::VariableData> pipe(1, argv[2], 256);
    try {
      pipe.createPipe();
      bool stopped = false;
      const uint32_t size = static_cast<uint32_t>(std::stoul(argv[3]));
      pipe.writePipe(sizeof size, &size, stopped);
      char byte;
      pipe.readPipe(1, &byte, stopped);
    } catch (const std::exception& e) {
      return std::string(e.what()).find("GetLastError()=109") != std::string::npos ? 0 : 1;
    }
    return 1;
  }
  if (command == "lock" && argc == 4) {
    const WCHAR id = static_cast<WCHAR>(argv[2][0]);
    return Hold(JOVLock::getInstance()->getLockObject(id)->lock(), argv[3]);
  }
  if ((command == "try" || command == "unlock") && argc == 3) {
    auto object = JOVLock::getInstance()->getLockObject(static_cast<WCHAR>(argv[2][0]));
    const bool done = command == "try" ? object->lock() : object->unlock();
    return done ? 0 : 2;
  }
  if (command == "exclusive" && argc == 3) {
    static JOVUtil::LockObject exclusive;
    return Hold(exclusive.tryLock(), argv[2]);
  }
  return 1;
}
