// A filter port client in a process of its own, through the process's default transport (the kernel
// host's filter port socket): connects to the port named by argv[1], answers one message with its
// bytes reversed, reports each step on standard output and ends.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "win32/fltuser.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::u16string name = jov::Utf8ToUtf16(argv[1]);
  HANDLE port = INVALID_HANDLE_VALUE;
  HRESULT hr = FilterConnectCommunicationPort(name.c_str(), 0, nullptr, 0, nullptr, &port);
  std::printf("connect %08x\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  if (hr != S_OK) return 1;
  std::vector<unsigned char> buffer(sizeof(FILTER_MESSAGE_HEADER) + 256);
  auto* message = reinterpret_cast<PFILTER_MESSAGE_HEADER>(buffer.data());
  hr = FilterGetMessage(port, message, static_cast<DWORD>(buffer.size()), nullptr);
  std::printf("taken %08x\n", static_cast<unsigned>(hr));
  if (hr != S_OK) return 1;
  const ULONGLONG id = message->MessageId;
  const size_t length = std::min<size_t>(message->ReplyLength, 64);
  std::vector<unsigned char> reply(sizeof(FILTER_REPLY_HEADER) + length);
  FILTER_REPLY_HEADER header{0, id};
  std::memcpy(reply.data(), &header, sizeof header);
  std::reverse_copy(buffer.begin() + sizeof(FILTER_MESSAGE_HEADER),
                    buffer.begin() + sizeof(FILTER_MESSAGE_HEADER) + length, reply.begin() + sizeof header);
  hr = FilterReplyMessage(port, reinterpret_cast<PFILTER_REPLY_HEADER>(reply.data()), static_cast<DWORD>(reply.size()));
  std::printf("replied %08x\n", static_cast<unsigned>(hr));
  CloseHandle(port);
  return hr == S_OK ? 0 : 1;
}
