// A filter port client's road to the kernel side: a Unix socket (SOCK_SEQPACKET) per connection, for
// what only a socket gives, and the call channel of base/call_channel.h for the traffic. The kernel
// side takes the client's identity from the socket (SO_PEERCRED), never from a frame or a slot.
//
// The socket's frames (one frame per packet, little-endian): a 32-byte header, then the payload. The
// first frame the client sends is kConnect (payload: u32 name bytes, the UTF-16 name, then the
// connection context; answered by kConnected with the status) or kInstances (payload: the UTF-16
// volume name; answered by kInstanceList, then the socket closes). A connection's socket then carries
// the client's call region (kPortShape, passed once) and nothing more: closing it is the client's
// close (its death included), and the kernel side's hang-up fails every call of the client.
//
// The calls (base/call_channel.h codes; the parameters little-endian):
//   kCallReceive u64 order        -> answered once a message came (or the receive failed): the status,
//                                    PortMessageHead, the message's bytes as the slot's bulk bytes
//   kCallCancel  u64 order        -> STATUS_SUCCESS when that receive was waiting (its own answer,
//                                    STATUS_CANCELLED, comes first), else STATUS_NOT_FOUND
//   kCallReply   u64 messageId, the reply's bytes as bulk -> the reply's status
// Receives are numbered by the client from 1 on, one after the other; the kernel side posts them in
// that order, whatever order their slots are taken in. A malformed call (a receive out of its turn,
// a cancel or reply without its parameters) is answered STATUS_INVALID_PARAMETER, the connection
// serving on.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/call_channel.h"

namespace jov::filterwire {

enum FrameType : uint32_t {
  kConnect = 1,
  kInstances = 2,
  kConnected = 101,
  kInstanceList = 102,
};

enum PortCall : uint32_t { kCallReceive = 1, kCallCancel = 2, kCallReply = 3 };

// A connection's call region: a slot per receive or reply in flight, each with room for the largest
// message a filter sends.
constexpr ChannelShape kPortShape{16, 64, 0x20000};
static_assert(kPortShape.Valid());

// What a receive's answer holds before the message's bytes.
struct PortMessageHead {
  uint64_t messageId = 0;
  uint32_t replyLength = 0;
  uint32_t size = 0;  // the message's bytes in the slot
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

// Reads one frame into `buffer` (kMaxFrame bytes); false at the socket's end, on an error or for a
// malformed frame. With `passed`, the descriptors that came with the frame land there, `room` at most
// (the rest -1; a frame with more is malformed, and none of them is kept). With MSG_DONTWAIT in `flags`,
// a socket with no frame waiting gives false with errno EAGAIN.
inline bool ReceiveFrame(int fd, uint8_t* buffer, FrameHeader* header, const uint8_t** payload, int* passed = nullptr,
                         int flags = 0, size_t room = 1) {
  iovec part{buffer, kMaxFrame};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  size_t kept = 0;
  if (passed) {
    std::fill(passed, passed + room, -1);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  ssize_t n;
  do {
    n = recvmsg(fd, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC | flags);
  } while (n < 0 && errno == EINTR);
  bool good = n > 0 && static_cast<size_t>(n) <= kMaxFrame && !(message.msg_flags & MSG_CTRUNC);
  if (passed && n > 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
        if (kept < room) {
          passed[kept++] = received;
        } else {
          close(received);
          good = false;
        }
      }
    }
    if (!good) {
      for (size_t i = 0; i < kept; ++i) close(passed[i]);
      std::fill(passed, passed + room, -1);
    }
  }
  return good && Parse(buffer, static_cast<size_t>(n), header, payload);
}

inline bool ReceiveFrame(int fd, std::vector<uint8_t>& buffer, FrameHeader* header, const uint8_t** payload,
                         int* passed = nullptr, int flags = 0, size_t room = 1) {
  buffer.resize(kMaxFrame);
  return ReceiveFrame(fd, buffer.data(), header, payload, passed, flags, room);
}

inline bool SendFrame(int fd, const std::vector<uint8_t>& frame, int flags = 0) {
  return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | flags) == static_cast<ssize_t>(frame.size());
}

// Sends a header and its payload as one frame straight from where they lie, without building it;
// with `pass` (and `pass2`), those descriptors go along. The payload may lie in two parts (`more`).
inline bool SendFrame(int fd, const FrameHeader& header, const void* payload, size_t size, int flags = 0,
                      int pass = -1, int pass2 = -1, const void* more = nullptr, size_t moreSize = 0) {
  FrameHeader h = header;
  h.size = static_cast<uint32_t>(size + moreSize);
  iovec parts[3] = {{&h, sizeof h}, {const_cast<void*>(payload), size}, {const_cast<void*>(more), moreSize}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = moreSize ? 3 : size ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
  const int passing[2] = {pass, pass2};
  const size_t count = pass < 0 ? 0 : pass2 < 0 ? 1 : 2;
  if (count) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(c), passing, count * sizeof(int));
  }
  ssize_t n;
  do {
    n = sendmsg(fd, &message, MSG_NOSIGNAL | flags);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof h + size + moreSize);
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
