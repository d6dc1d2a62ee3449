// Frames of a filter port client's Unix socket (SOCK_SEQPACKET, one frame per packet, little-endian):
// a 32-byte header, then the payload. One socket per connection, so a busy port blocks no other
// request of the client's process; the kernel side takes the client's identity from the socket
// (SO_PEERCRED), never from a frame.
//
// The first frame the client sends is kConnect (payload: u32 name bytes, the UTF-16 name, then the
// connection context; answered by kConnected with the status) or kInstances (payload: the UTF-16
// volume name; answered by kInstanceList, then the socket closes). On a connection:
//   kReceive  ticket              -> kMessage ticket, status, messageId, replyLength, message bytes
//   kCancel   ticket              -> kMessage ticket STATUS_CANCELLED (when it was waiting), then kCancelled
//   kReply    messageId, bytes    -> kReplied status
// Closing the socket is the client's close (its death included). A malformed frame ends the
// connection.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace jov::filterwire {

enum FrameType : uint32_t {
  kConnect = 1,
  kInstances = 2,
  kReceive = 3,
  kCancel = 4,
  kReply = 5,
  kConnected = 101,
  kInstanceList = 102,
  kMessage = 103,
  kCancelled = 104,
  kReplied = 105,
};

struct FrameHeader {
  uint32_t type = 0;
  int32_t status = 0;
  uint64_t ticket = 0;
  uint64_t messageId = 0;
  uint32_t replyLength = 0;
  uint32_t size = 0;  // payload bytes that follow
};
static_assert(sizeof(FrameHeader) == 32);

// The largest frame: a message of the largest size a filter sends, with room to spare.
constexpr size_t kMaxFrame = sizeof(FrameHeader) + 0x20000;

inline std::vector<uint8_t> Frame(const FrameHeader& header, const void* payload = nullptr, size_t size = 0) {
  std::vector<uint8_t> frame(sizeof(FrameHeader) + size);
  FrameHeader h = header;
  h.size = static_cast<uint32_t>(size);
  std::memcpy(frame.data(), &h, sizeof h);
  if (size) std::memcpy(frame.data() + sizeof h, payload, size);
  return frame;
}

// A frame's header and payload; false for a malformed frame.
inline bool Parse(const uint8_t* data, size_t length, FrameHeader* header, const uint8_t** payload) {
  if (length < sizeof(FrameHeader)) return false;
  std::memcpy(header, data, sizeof *header);
  if (header->size != length - sizeof(FrameHeader)) return false;
  *payload = data + sizeof(FrameHeader);
  return true;
}

// Reads one frame into `buffer`; false at the socket's end, on an error or for a malformed frame.
inline bool ReceiveFrame(int fd, std::vector<uint8_t>& buffer, FrameHeader* header, const uint8_t** payload) {
  buffer.resize(kMaxFrame);
  ssize_t n;
  do {
    n = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<size_t>(n) > buffer.size()) return false;
  return Parse(buffer.data(), static_cast<size_t>(n), header, payload);
}

inline bool SendFrame(int fd, const std::vector<uint8_t>& frame, int flags = 0) {
  return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | flags) == static_cast<ssize_t>(frame.size());
}

// Strings in payloads: u32 byte count, then UTF-16.
inline void PutString(std::vector<uint8_t>& out, std::u16string_view text) {
  const uint32_t bytes = static_cast<uint32_t>(text.size() * sizeof(char16_t));
  const size_t at = out.size();
  out.resize(at + sizeof bytes + bytes);
  std::memcpy(out.data() + at, &bytes, sizeof bytes);
  if (bytes) std::memcpy(out.data() + at + sizeof bytes, text.data(), bytes);
}

inline bool GetString(const uint8_t*& at, const uint8_t* end, std::u16string* text) {
  uint32_t bytes;
  if (end - at < static_cast<ptrdiff_t>(sizeof bytes)) return false;
  std::memcpy(&bytes, at, sizeof bytes);
  at += sizeof bytes;
  if (bytes % 2 || end - at < static_cast<ptrdiff_t>(bytes)) return false;
  text->resize(bytes / 2);
  if (bytes) std::memcpy(text->data(), at, bytes);
  at += bytes;
  return true;
}

}  // namespace jov::filterwire
