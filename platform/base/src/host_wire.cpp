#include "base/host_wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/machine.h"
#include "base/status.h"
#include "base/text.h"

namespace jov::wire {

void Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Writer::U64(uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Writer::Bytes(std::span<const uint8_t> data) {
  U32(static_cast<uint32_t>(data.size()));
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void Writer::Text(std::u16string_view text) {
  U32(static_cast<uint32_t>(text.size()));
  for (char16_t c : text) {
    bytes_.push_back(static_cast<uint8_t>(c));
    bytes_.push_back(static_cast<uint8_t>(c >> 8));
  }
}

void Writer::Text(std::string_view utf8) { Text(Utf8ToUtf16(utf8)); }

std::span<const uint8_t> Reader::Take(size_t n) {
  if (!ok_ || n > data_.size() - at_) {
    ok_ = false;
    return {};
  }
  auto part = data_.subspan(at_, n);
  at_ += n;
  return part;
}

uint8_t Reader::U8() {
  auto b = Take(1);
  return b.empty() ? 0 : b[0];
}

uint32_t Reader::U32() {
  auto b = Take(4);
  uint32_t v = 0;
  for (size_t i = 0; i < b.size(); ++i) v |= static_cast<uint32_t>(b[i]) << (8 * i);
  return v;
}

uint64_t Reader::U64() {
  auto b = Take(8);
  uint64_t v = 0;
  for (size_t i = 0; i < b.size(); ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return v;
}

std::span<const uint8_t> Reader::Bytes() {
  const uint32_t n = U32();
  return Take(n);
}

std::u16string Reader::Text16() {
  const uint32_t n = U32();
  if (n > (data_.size() - std::min(at_, data_.size())) / 2) {
    ok_ = false;
    return {};
  }
  auto b = Take(size_t(n) * 2);
  std::u16string text(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return text;
}

std::string Reader::Text8() { return Utf16ToUtf8(Text16()); }

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Both parts in one call where the socket takes them (one wake-up of the reader, not two).
bool WriteBoth(int fd, std::span<const uint8_t> first, std::span<const uint8_t> second) {
  iovec parts[2] = {{const_cast<uint8_t*>(first.data()), first.size()}, {const_cast<uint8_t*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t n;
  while ((n = sendmsg(fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  const auto sent = static_cast<size_t>(n);
  if (sent < first.size()) return WriteAll(fd, first.data() + sent, first.size() - sent) && WriteAll(fd, second.data(), second.size());
  return WriteAll(fd, second.data() + (sent - first.size()), second.size() - (sent - first.size()));
}

bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size) {
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Waits until the reply starts to come, for answerMs at most (-1: as long as it takes); false (errno
// EAGAIN when the time ran out) without it. A thread blocked in recv on a Unix stream socket is also
// woken when the peer takes the request (its send room comes back): a poll for input sleeps through
// that, one thread wake-up fewer per call.
bool AwaitReply(int fd, int answerMs) {
  pollfd ready{fd, POLLIN, 0};
  int count;
  while ((count = poll(&ready, 1, answerMs)) < 0 && errno == EINTR) {
  }
  if (count == 0) errno = EAGAIN;
  return count > 0;
}

// Reads a reply's first `size` bytes at least, and what more of it the socket holds, up to `room`;
// the count read, or 0 at the end or on an error. Nothing follows a reply on its connection until
// the next request, so one read mostly takes a small reply whole.
size_t ReadReplyStart(int fd, uint8_t* data, size_t size, size_t room, int answerMs) {
  if (!AwaitReply(fd, answerMs)) return 0;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = recv(fd, data + got, room - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
  }
  return got;
}

// A reply's kind and payload, read as ReadReplyStart reads.
bool ReceiveReply(int fd, uint32_t* kind, std::vector<uint8_t>* payload, int answerMs) {
  uint8_t start[256];
  const size_t got = ReadReplyStart(fd, start, 8, sizeof start, answerMs);
  if (got == 0) return false;
  Reader header({start, 8});
  *kind = header.U32();
  const uint32_t length = header.U32();
  if (length > kMaxPayload || got - 8 > length) {
    errno = EMSGSIZE;
    return false;
  }
  payload->assign(start + 8, start + got);
  payload->resize(length);
  return ReadAll(fd, payload->data() + (got - 8), length - (got - 8));
}

// The status at the start of a reply's payload, taken off it; a reply too short for one is a lost
// connection.
int32_t TakeStatus(std::vector<uint8_t>* reply) {
  if (reply->size() < 4) {
    reply->clear();
    return STATUS_PORT_DISCONNECTED;
  }
  const auto status = static_cast<int32_t>(Reader(*reply).U32());
  reply->erase(reply->begin(), reply->begin() + 4);
  return status;
}

// The reply of a read request (information U64 and data) on the socket, its data straight into `data`.
int32_t ReceiveInto(int fd, uint32_t kind, uint64_t* information, std::span<uint8_t> data, size_t* received) {
  constexpr uint32_t kFixed = kReadReplyFixed;
  uint8_t raw[8 + kFixed];
  if (!AwaitReply(fd, -1) || !ReadAll(fd, raw, 8)) return STATUS_PORT_DISCONNECTED;
  Reader header({raw, 8});
  const uint32_t replyKind = header.U32();
  const uint32_t length = header.U32();
  if (replyKind != (kind | kReplyBit) || length > kMaxPayload || length < 4) return STATUS_PORT_DISCONNECTED;
  if (length < kFixed) {
    // A failure without the rest of the record.
    uint8_t status[kFixed];
    if (!ReadAll(fd, status, length)) return STATUS_PORT_DISCONNECTED;
    Reader r({status, length});
    const auto result = static_cast<int32_t>(r.U32());
    return result >= 0 ? STATUS_PORT_DISCONNECTED : result;
  }
  if (!ReadAll(fd, raw + 8, kFixed)) return STATUS_PORT_DISCONNECTED;
  Reader fixed({raw + 8, kFixed});
  const auto status = static_cast<int32_t>(fixed.U32());
  *information = fixed.U64();
  const uint32_t count = fixed.U32();
  if (count != length - kFixed || count > data.size() || !ReadAll(fd, data.data(), count)) {
    return STATUS_PORT_DISCONNECTED;
  }
  *received = count;
  return status;
}

}  // namespace

bool PeerGone(int fd) {
  pollfd peer{fd, POLLRDHUP, 0};
  return poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool SendMessage(int fd, uint32_t kind, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) {
    errno = EMSGSIZE;
    return false;
  }
  Writer header;
  header.U32(kind);
  header.U32(static_cast<uint32_t>(payload.size()));
  if (payload.size() <= 4096) {  // one write for small messages
    header.bytes().insert(header.bytes().end(), payload.begin(), payload.end());
    return WriteAll(fd, header.bytes().data(), header.bytes().size());
  }
  return WriteBoth(fd, header.bytes(), payload);
}

bool SendMessage(int fd, uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  if (head.size() + tail.size() > kMaxPayload) {
    errno = EMSGSIZE;
    return false;
  }
  Writer first;
  first.U32(kind);
  first.U32(static_cast<uint32_t>(head.size() + tail.size()));
  first.bytes().insert(first.bytes().end(), head.begin(), head.end());
  return WriteBoth(fd, first.bytes(), tail);
}

bool ReceiveMessage(int fd, uint32_t* kind, std::vector<uint8_t>* payload) {
  uint8_t raw[8];
  if (!ReadAll(fd, raw, sizeof raw)) return false;
  Reader header({raw, sizeof raw});
  *kind = header.U32();
  const uint32_t length = header.U32();
  if (length > kMaxPayload) {
    errno = EMSGSIZE;
    return false;
  }
  payload->resize(length);
  return ReadAll(fd, payload->data(), length);
}

std::filesystem::path HostSocketPath() { return RuntimeDir() / "kernel-host"; }
std::filesystem::path FilterPortSocketPath() { return RuntimeDir() / "filter-ports"; }
std::filesystem::path HostPidPath() { return RuntimeDir() / "kernel-host.pid"; }

void WidenSocketBuffers(int fd) {
  constexpr int kRoom = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kRoom, sizeof kRoom);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kRoom, sizeof kRoom);
}

int ConnectHost() {
  const std::string path = HostSocketPath().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  WidenSocketBuffers(fd);
  return fd;
}

int32_t Call(int fd, uint32_t kind, std::span<const uint8_t> request, std::vector<uint8_t>* reply, int answerMs) {
  return Call(fd, kind, request, {}, reply, answerMs);
}

int32_t Call(int fd, uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail,
             std::vector<uint8_t>* reply, int answerMs) {
  reply->clear();
  uint32_t replyKind = 0;
  const bool sent = tail.empty() ? SendMessage(fd, kind, head) : SendMessage(fd, kind, head, tail);
  if (!sent || !ReceiveReply(fd, &replyKind, reply, answerMs) || replyKind != (kind | kReplyBit)) {
    reply->clear();
    return STATUS_PORT_DISCONNECTED;
  }
  return TakeStatus(reply);
}

bool SendPassing(int fd, uint32_t kind, int passed) {
  Writer header;
  header.U32(kind);
  header.U32(0);
  iovec part{header.bytes().data(), header.bytes().size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(rights), &passed, sizeof passed);
  ssize_t n;
  while ((n = sendmsg(fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(part.iov_len);
}

int32_t CallPassing(int fd, uint32_t kind, int passed) {
  std::vector<uint8_t> reply;
  uint32_t replyKind = 0;
  if (!SendPassing(fd, kind, passed) || !ReceiveReply(fd, &replyKind, &reply, -1) || replyKind != (kind | kReplyBit)) {
    return STATUS_PORT_DISCONNECTED;
  }
  return TakeStatus(&reply);
}

int32_t ShareBuffer(int fd, int buffer) { return CallPassing(fd, kShareBuffer, buffer); }

int32_t CallInto(int fd, uint32_t kind, std::span<const uint8_t> request, uint64_t* information,
                 std::span<uint8_t> data, size_t* received) {
  *information = 0;
  *received = 0;
  if (!SendMessage(fd, kind, request)) return STATUS_PORT_DISCONNECTED;
  return ReceiveInto(fd, kind, information, data, received);
}

// ---- the call channel

std::unique_ptr<Channel> Channel::Open(int fd) {
  int passed = -1;
  std::unique_ptr<SharedBuffer> region = SharedBuffer::Create(kChannelShape.RegionBytes(), &passed, "jov-host-calls");
  if (!region) return nullptr;
  const int32_t status = CallPassing(fd, kOpenChannel, passed);
  close(passed);
  if (status != STATUS_SUCCESS) return nullptr;
  return std::unique_ptr<Channel>(new Channel(fd, std::move(region)));
}

Channel::Channel(int fd, std::unique_ptr<SharedBuffer> region)
    : fd_(fd), region_(std::move(region)), slot_(SlotAt(*region_, kChannelShape, 0)) {}

void Channel::Post(uint32_t code, std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  const CallHeader header{code, uint32_t(head.size()), 0, uint32_t(tail.size())};
  std::memcpy(slot_ + kSlotHeaderAt, &header, sizeof header);
  if (!head.empty()) std::memcpy(SlotParams(slot_), head.data(), head.size());
  if (!tail.empty()) std::memcpy(SlotBulk(slot_, kChannelShape), tail.data(), tail.size());
  SlotState(slot_).Publish(kSlotPosted);
}

bool Channel::Await(ReplyHeader* header) {
  WakeWord& state = SlotState(slot_);
  uint32_t now = state.value.load(std::memory_order_acquire);
  while (now == kSlotPosted || now == kSlotTaken) {
    const uint32_t seen = now;
    now = state.AwaitChangeFor(seen, kCallSpin, kPeerLook);
    if (now == seen && PeerGone(fd_)) return false;
  }
  if (now != kSlotReplied) return false;
  std::memcpy(header, slot_ + kSlotHeaderAt, sizeof *header);
  state.value.store(kSlotFree, std::memory_order_relaxed);
  return true;
}

bool Channel::Send(uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  if (head.size() <= kChannelShape.param_bytes && tail.size() <= kChannelShape.bulk_bytes) {
    Post(kind, head, tail);
    return true;
  }
  Post(kOnSocket, {}, {});
  return tail.empty() ? SendMessage(fd_, kind, head) : SendMessage(fd_, kind, head, tail);
}

int32_t Channel::Finish(uint32_t kind, const ReplyHeader& header, std::vector<uint8_t>* reply) {
  reply->clear();
  if (header.status == kReplyOnSocket) {
    uint32_t replyKind = 0;
    if (!ReceiveReply(fd_, &replyKind, reply, -1) || replyKind != (kind | kReplyBit)) {
      reply->clear();
      return STATUS_PORT_DISCONNECTED;
    }
    return TakeStatus(reply);
  }
  // The channel's own refusal of a malformed slot.
  if (header.status != 0) return header.status;
  if (!SlotFits(CallHeader{0, header.param_length, header.bulk_offset, header.bulk_length}, kChannelShape)) {
    return STATUS_PORT_DISCONNECTED;
  }
  const uint8_t* params = SlotParams(slot_);
  const uint8_t* bulk = SlotBulk(slot_, kChannelShape) + header.bulk_offset;
  reply->reserve(header.param_length + header.bulk_length);
  reply->assign(params, params + header.param_length);
  reply->insert(reply->end(), bulk, bulk + header.bulk_length);
  return TakeStatus(reply);
}

int32_t Channel::Call(uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail,
                      std::vector<uint8_t>* reply) {
  reply->clear();
  ReplyHeader header;
  if (!Send(kind, head, tail) || !Await(&header)) return STATUS_PORT_DISCONNECTED;
  return Finish(kind, header, reply);
}

int32_t Channel::Pass(uint32_t kind, int passed) {
  Post(kOnSocket, {}, {});
  ReplyHeader header;
  std::vector<uint8_t> reply;
  if (!SendPassing(fd_, kind, passed) || !Await(&header)) return STATUS_PORT_DISCONNECTED;
  return Finish(kind, header, &reply);
}

int32_t Channel::CallInto(uint32_t kind, std::span<const uint8_t> request, uint64_t* information,
                          std::span<uint8_t> data, size_t* received) {
  *information = 0;
  *received = 0;
  ReplyHeader header;
  if (!Send(kind, request, {}) || !Await(&header)) return STATUS_PORT_DISCONNECTED;
  if (header.status == kReplyOnSocket) return ReceiveInto(fd_, kind, information, data, received);
  if (header.status != 0) return header.status;
  // The reply's fields in the parameter place, its data in the bulk place, as the host writes them.
  const CallHeader parts{0, header.param_length, header.bulk_offset, header.bulk_length};
  if (!SlotFits(parts, kChannelShape) || header.param_length < 4) return STATUS_PORT_DISCONNECTED;
  Reader fixed({SlotParams(slot_), header.param_length});
  const auto status = static_cast<int32_t>(fixed.U32());
  if (header.param_length < kReadReplyFixed) {
    // A failure without the rest of the record.
    return status >= 0 || header.bulk_length ? STATUS_PORT_DISCONNECTED : status;
  }
  const uint64_t told = fixed.U64();
  const uint32_t count = fixed.U32();
  if (!fixed.done() || count != header.bulk_length || count > data.size()) return STATUS_PORT_DISCONNECTED;
  if (count) std::memcpy(data.data(), SlotBulk(slot_, kChannelShape) + header.bulk_offset, count);
  *information = told;
  *received = count;
  return status;
}

}  // namespace jov::wire
