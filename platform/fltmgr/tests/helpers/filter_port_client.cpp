// A filter port client in a process of its own, for the tests that need one to die or to be another
// user: connects through the kernel side's socket (argv: socket path, port name, optionally a user
// id to become first), reports, takes one message, reports, and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "win32/fltuser.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (argc > 3) {
    const uid_t uid = static_cast<uid_t>(std::atoi(argv[3]));
    if (setgid(uid) != 0 || setuid(uid) != 0) return 3;
  }
  jov::win32::SocketFilterTransport transport(argv[1]);
  jov::win32::SetFilterTransport(&transport);
  const std::u16string name = jov::Utf8ToUtf16(argv[2]);
  HANDLE port = INVALID_HANDLE_VALUE;
  HRESULT hr = FilterConnectCommunicationPort(name.c_str(), 0, nullptr, 0, nullptr, &port);
  std::printf("connect %08x\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  if (hr != S_OK) return 1;
  struct {
    FILTER_MESSAGE_HEADER header;
    unsigned char data[64];
  } message;
  hr = FilterGetMessage(port, &message.header, sizeof message, nullptr);
  std::printf("taken %08x\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  for (;;) pause();
}
