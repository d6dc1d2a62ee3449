// The scripted writer handler in a process of its own: connects to the port named by argv[2] through
// the kernel side's socket argv[1], answers every command as the model does, says "connected" and,
// at its tenth WRITE_FILE, "writing", on standard output, and serves until it is killed. With "fast"
// as argv[3] it answers WRITE_FILE and GET_VOLUME_SIZE_INFORMATION at once, without the model.
#include <unistd.h>

#include <cstdio>
#include <string>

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
  namespace dp = scripted::dp;
  const bool fast = argc > 3 && std::string(argv[3]) == "fast";
  const std::vector<uint8_t> size =
      dp::BuildReply(0, scripted::WriterModel::kSession, 0, dp::RecordBytes(dp::DRUL_PORT_VOLUME_SIZE_REPLY{1 << 30, 1 << 29}));
  int writes = 0;
  client.SetScript([&](const scripted::Packet& p) {
    if (p.Code() == dp::Code::WRITE_FILE && ++writes == 10) {
      std::printf("writing\n");
      std::fflush(stdout);
    }
    if (fast && p.Code() == dp::Code::GET_VOLUME_SIZE_INFORMATION) return scripted::Action{scripted::Action::Replace, size};
    if (fast && p.Code() == dp::Code::WRITE_FILE) {
      std::vector<uint8_t> count(4);
      dp::PutU32(count, 0, p.header.DataSize - 12);
      return scripted::Action{scripted::Action::Replace, dp::BuildReply(0, p.header.SessionHandle, p.header.FileHandle, count)};
    }
    return scripted::Action{};
  });
  client.Start();
  std::printf("connected\n");
  std::fflush(stdout);
  for (;;) pause();
}
