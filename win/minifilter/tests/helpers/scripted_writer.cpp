// The scripted writer handler in a process of its own: connects to the port named by argv[2] through
// the kernel side's socket argv[1], answers every command as the model does, says "connected" and,
// at its tenth WRITE_FILE, "writing", on standard output, and serves until it is killed.
#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "scripted_port_client.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  jov::win32::SocketFilterTransport transport(argv[1]);
  jov::win32::SetFilterTransport(&transport);
  scripted::Client client;
  client.record = false;
  if (!client.Connect(jov::Utf8ToUtf16(argv[2]))) {
    std::printf("refused\n");
    return 1;
  }
  int writes = 0;
  client.SetScript([&](const scripted::Packet& p) {
    if (p.Code() == scripted::dp::Code::WRITE_FILE && ++writes == 10) {
      std::printf("writing\n");
      std::fflush(stdout);
    }
    return scripted::Action{};
  });
  client.Start();
  std::printf("connected\n");
  std::fflush(stdout);
  for (;;) pause();
}
