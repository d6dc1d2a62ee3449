// A stand-in of a program the service starts or serves (built once per name): it records how it was
// started in <machine root>/standin.log and then acts its part.
//
//   JOVWriterHandler E, 0      records, then runs until it is ended (raw mount "0, 1": exits 0)
//   JOVWriterHandler E, 0 exit=<n>   records, exits with n
//   (with JOV_STANDIN_SIGNAL=<event> a writer handler sets that event and exits 0)
//   JOVUtility CreateUtilityWithLocalSystemUser LangID=0x..   records, exits 0
//   JOVUtility|JOVFiler wait   runs until ended (a dump target)
//   JOVFiler link <link> <target> <flags> [badcommand|oddname|bigname|shortflags]
//                              serves the filer-operation pipe and asks for a link (with a wrong frame)
//   JOVUtility|JOVFiler helper <command> [file]      serves its helper pipe, asks once
//   JOVUtility hold <mutex>    holds the named mutex until it is ended
//   JOVUtility_Helper <file>   prints two lines
// A client's answers are printed on standard output, one per line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "YQEMessagePipe.h"
#include "base/machine.h"
#include "base/text.h"
#include "win32/windows.h"

namespace {

using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::VariableData>;

void Record(int argc, char** argv) {
  std::string line = std::string(STAND_IN_NAME) + " pid=" + std::to_string(getpid()) +
                     " uid=" + std::to_string(getuid()) + " args=";
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? "|" : "") + argv[i];
  for (const char* name : {"HOME", "USER", "DISPLAY", "XDG_RUNTIME_DIR"}) {
    const char* value = getenv(name);
    line += std::string(" ") + name + "=" + (value ? value : "");
  }
  line += "\n";
  const std::string path = (jov::MachineRoot() / "standin.log").string();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd >= 0) {
    (void)!write(fd, line.data(), line.size());
    close(fd);
  }
}

void SendNumber(Pipe& pipe, uint32_t value) {
  YQEUtilityIF::VariableData frame{4, &value};
  bool stopped = false;
  pipe.send(frame, stopped);
}

void SendText(Pipe& pipe, const std::string& text) {
  std::u16string wide = jov::Utf8ToUtf16(text);
  SendNumber(pipe, static_cast<uint32_t>(wide.size()));
  YQEUtilityIF::VariableData frame{static_cast<uint32_t>(wide.size() * 2), wide.data()};
  bool stopped = false;
  pipe.send(frame, stopped);
}

// A server pipe with the service connected: made, its request event set, the connect waited for.
bool Serve(Pipe& pipe, const char16_t* event) {
  pipe.createPipe(65536);
  HANDLE request = CreateEventW(nullptr, FALSE, FALSE, event);
  SetEvent(request);
  const bool connected = pipe.waitConnect();
  CloseHandle(request);
  return connected;
}

bool ReceiveBytes(Pipe& pipe, std::vector<char>* bytes) {
  bytes->assign(65536, 0);
  YQEUtilityIF::VariableData frame{static_cast<uint32_t>(bytes->size()), bytes->data()};
  bool stopped = false;
  pipe.receive(frame, stopped);
  bytes->resize(frame.size);
  return !stopped;
}

int Link(int argc, char** argv) {
  Pipe pipe(Pipe::Server, "\\\\.\\pipe\\JOV_Filer_And_Service_Pipe", 256);
  if (!Serve(pipe, u"Global\\YqeFilerOperationEventEvent")) return 3;
  try {
    const std::string frames = argc > 5 ? argv[5] : "";
    auto sendRaw = [&](uint32_t size, void* data) {
      YQEUtilityIF::VariableData frame{size, data};
      bool stopped = false;
      pipe.send(frame, stopped);
    };
    SendNumber(pipe, 7);  // an unknown command: ignored
    if (frames == "badcommand") {
      uint16_t half = 1;  // a command of 2 bytes
      sendRaw(2, &half);
    } else if (frames == "oddname") {
      SendNumber(pipe, 1);
      SendNumber(pipe, 3);  // 3 characters announced, 4 sent
      char16_t name[4] = {u'a', u'b', u'c', u'd'};
      sendRaw(8, name);
    } else if (frames == "bigname") {
      SendNumber(pipe, 1);
      SendNumber(pipe, 40000);
    } else {
      SendNumber(pipe, 1);
      SendText(pipe, argv[2]);
      SendText(pipe, argv[3]);
      if (frames == "shortflags") {
        uint16_t flags = 0;
        sendRaw(2, &flags);
      } else {
        SendNumber(pipe, static_cast<uint32_t>(std::atoi(argv[4])));
      }
    }
    std::vector<char> result, error;
    if (!ReceiveBytes(pipe, &result) || result.size() != 1 || !ReceiveBytes(pipe, &error) || error.size() != 4) {
      std::printf("no reply\n");
      return 0;
    }
    uint32_t code = 0;
    std::memcpy(&code, error.data(), 4);
    std::printf("result=%d error=%u\n", result[0], code);
    SendNumber(pipe, 0);
  } catch (const Pipe::QueueExceprion& e) {
    std::printf("no reply\n");
  }
  return 0;
}

int Helper(int argc, char** argv) {
  const bool utility = std::string(STAND_IN_NAME) == "JOVUtility";
  Pipe pipe(Pipe::Server, utility ? "\\\\.\\pipe\\JOV_Do_Helper_Utility_Pipe" : "\\\\.\\pipe\\JOV_Do_Helper_Filer_Pipe",
            256);
  if (!Serve(pipe, utility ? u"Global\\YqeDoHelperFromUtilityEvent" : u"Global\\YqeDoHelperFromFilerEvent")) return 3;
  try {
    const uint32_t command = static_cast<uint32_t>(std::atoi(argv[2]));
    SendNumber(pipe, command);
    if (command == 1) SendText(pipe, argc > 3 ? argv[3] : "");
    std::vector<char> bytes;
    if (!ReceiveBytes(pipe, &bytes) || bytes.size() != 4) {
      std::printf("no reply\n");
      return 0;
    }
    uint32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    std::printf("count=%u\n", count);
    for (uint32_t i = 0; i < count; ++i) {
      if (!ReceiveBytes(pipe, &bytes) || !ReceiveBytes(pipe, &bytes)) return 4;
      std::printf("line=%s\n", std::string(bytes.begin(), bytes.end()).c_str());
    }
    SendNumber(pipe, 0);
  } catch (const Pipe::QueueExceprion& e) {
    std::printf("no reply\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Record(argc, argv);
  const std::string name = STAND_IN_NAME;
  const std::string first = argc > 1 ? argv[1] : "";
  if (name == "JOVUtility_Helper") {
    std::printf("checked %s\r\nuid=%d\r\n", first.c_str(), static_cast<int>(getuid()));
    return 0;
  }
  if (name == "JOVWriterHandler") {
    // A benchmark's handler tells that it runs and ends at once.
    if (getenv("JOV_STANDIN_SIGNAL")) {
      HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, jov::Utf8ToUtf16(getenv("JOV_STANDIN_SIGNAL")).c_str());
      if (started) SetEvent(started);
      return 0;
    }
    if (argc > 3 && std::strncmp(argv[3], "exit=", 5) == 0) return std::atoi(argv[3] + 5);
    if (argc > 2 && std::string(argv[2]) == "1") return 0;
    for (;;) pause();
  }
  if (first == "CreateUtilityWithLocalSystemUser") return 0;
  if (first == "hold" && argc > 2) {  // holds a named mutex until it is ended
    HANDLE mutex = CreateMutexW(nullptr, TRUE, jov::Utf8ToUtf16(argv[2]).c_str());
    std::printf(mutex ? "ready\n" : "failed\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (first == "wait") {
    for (;;) pause();
  }
  if (first == "link" && argc > 4) return Link(argc, argv);
  if (first == "helper" && argc > 2) return Helper(argc, argv);
  return 2;
}
