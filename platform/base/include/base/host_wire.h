// The kernel host's wire: length-prefixed binary messages over the Unix stream socket in the machine's
// runtime folder. Every message is a header (kind, payload length, both little-endian 32-bit) and the
// payload. A reply carries the kind of its request with kReplyBit set, and its payload starts with the
// NTSTATUS of the request. One request is in flight per connection. The host learns who sends a request
// from the socket (SO_PEERCRED), never from the payload.
//
// Payload fields are written in order with Writer and read back with Reader; a reader that runs past
// its payload or meets a length that does not fit turns bad and stays bad, so a malformed message is
// found before any of its fields is used.
#pragma once

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/call_channel.h"

namespace jov::wire {

// The largest payload either side accepts; a larger header ends the connection.
constexpr uint32_t kMaxPayload = 64u << 20;
// The largest data transfer of one read, write or control request.
constexpr uint32_t kMaxTransfer = kMaxPayload - 4096;
constexpr uint32_t kReplyBit = 0x80000000u;
// A read's reply before its data: status U32, information U64, count of the data U32.
constexpr uint32_t kReadReplyFixed = 16;
// Where a write request's data begin in its payload (after h, has offset, offset and the data's count).
constexpr uint32_t kWriteDataAt = 21;

// Request kinds, with their payload fields in order ("->" the reply's fields after the status).
// h: a handle number of the connection (U64); text: Text; data: Bytes. Records are the NT records
// of the information class or control code, in this machine's layout.
enum Kind : uint32_t {
  // Requests on files and devices, served for any user of the machine.
  kCreate = 1,             // path text, access, share, disposition, options, attributes (U32) -> h, information
  kClose = 2,              // h
  kRead = 3,               // h, length U32, has offset U8, offset I64 -> information U64, data
  kWrite = 4,              // h, has offset U8, offset I64, data -> information U64
  kQueryInformation = 5,   // h, class U32, length U32 -> information U64, record data
  kSetInformation = 6,     // h, class U32, record data -> information U64
  kQueryDirectory = 7,     // h, class, length (U32), single, restart, has pattern (U8), pattern text
                           //   -> information U64, entries data
  kQueryVolume = 8,        // as kQueryInformation, with a volume information class
  kSetVolume = 9,          // as kSetInformation, with a volume information class
  kDeviceControl = 10,     // h, code U32, has input U8, input data, has output U8, output length U32
                           //   -> information U64, output data
  kFsControl = 11,         // as kDeviceControl, to the file system
  kFlush = 12,             // h
  kLock = 13,              // h, offset I64, length I64, key U32, fail immediately U8, exclusive U8
  kUnlock = 14,            // h, offset I64, length I64, key U32
  kDelete = 15,            // path text
  kNotifyChange = 16,      // h, watch subtree U8, filter U32, length U32 -> information U64, records data;
                           //   waits for a change of the directory (send it on a connection of its own)
  // The connection's shared buffer (base/shared_buffer.h), passed with the request (SCM_RIGHTS, no
  // payload): a write's data then cross through it instead of the socket. A buffer that is missing,
  // no sealed memfd or too large is refused (STATUS_INVALID_PARAMETER) and the connection goes on; a
  // later one takes the place of the first.
  kShareBuffer = 17,
  kWriteShared = 18,       // h, has offset U8, offset I64, data offset U64, count U32 in the shared buffer
                           //   -> information U64 (no buffer, or a part past its end:
                           //   STATUS_INVALID_PARAMETER); the client leaves the bytes alone until the reply
  kReadShared = 19,        // h, length U32, has offset U8, offset I64, data offset U64 (8-byte aligned) in
                           //   the shared buffer -> information U64, count U32; the data lie at that
                           //   offset (a missing buffer, an unaligned offset or a part past the buffer's
                           //   end: STATUS_INVALID_PARAMETER, no data)
  // A control request whose record holds the address of more of the caller's memory
  // (host/caller_buffers.h): kDeviceControl's fields, then the bytes that address names: in shared U8;
  // in the shared buffer: data offset U64, count U32; else: data. -> information U64, output data,
  // data back (the bytes the device gave, when they did not lie in the shared buffer). The host points
  // its copy of the record at its own copy of the bytes; a count other than the record's length, a part
  // past the shared buffer's end or a code without such a record: STATUS_INVALID_PARAMETER.
  kDeviceControlData = 20,
  kQueryAttributes = 21,  // path text -> record data (FILE_NETWORK_OPEN_INFORMATION of the file, the link
                          //   itself for a symbolic link)
  // The connection's call channel (Channel below), passed with the request (SCM_RIGHTS, no payload): a
  // sealed memfd of kChannelShape's size. After its success the connection's requests go through the
  // channel; one that is missing, of another size or a second one is refused (STATUS_INVALID_PARAMETER)
  // and the connection goes on over the socket.
  kOpenChannel = 22,
  // Requests about the machine.
  kStatus = 100,    // -> the status text
  kLetters = 101,   // -> the drive letters of the host's devices (U32 mask, bit 0 = A:)
  kStop = 102,      // dismount, stop; the owner only
  kLoad = 103,      // unit text, cartridge text -> error text; the owner only
  kEject = 104,     // unit text -> error text; the owner only
  kRemoveUnit = 105,  // unit text, by surprise U8 -> error text; the owner only
  kAddUnit = 106,     // unit text (configured under the machine root) -> error text; the owner only
};

struct Header {
  uint32_t kind;
  uint32_t length;
};

class Writer {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U32(uint32_t v);
  void U64(uint64_t v);
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  // A counted byte string (32-bit length, then the bytes).
  void Bytes(std::span<const uint8_t> data);
  void Bytes(const void* data, size_t size) { Bytes({static_cast<const uint8_t*>(data), size}); }
  // A counted UTF-16 string (32-bit count of code units, then the units).
  void Text(std::u16string_view text);
  void Text(std::string_view utf8);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> payload) : data_(payload) {}
  uint8_t U8();
  uint32_t U32();
  uint64_t U64();
  int64_t I64() { return static_cast<int64_t>(U64()); }
  std::span<const uint8_t> Bytes();
  std::u16string Text16();
  std::string Text8();
  // False once any read ran past the payload.
  bool ok() const { return ok_; }
  // True when every byte was read and nothing ran over.
  bool done() const { return ok_ && at_ == data_.size(); }

 private:
  std::span<const uint8_t> Take(size_t n);
  std::span<const uint8_t> data_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Writes one message; false (errno set) when the peer is gone. Never raises SIGPIPE.
bool SendMessage(int fd, uint32_t kind, std::span<const uint8_t> payload);
// The same with the payload in two parts, a small head and the data behind it.
bool SendMessage(int fd, uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail);
// Reads one message; false at the end of the stream, on an error or on a length over kMaxPayload.
bool ReceiveMessage(int fd, uint32_t* kind, std::vector<uint8_t>* payload);

// <runtime folder>/kernel-host: the host's socket.
std::filesystem::path HostSocketPath();
// <runtime folder>/filter-ports: the host's socket for filter port clients (base/filter_port_wire.h).
std::filesystem::path FilterPortSocketPath();
// <runtime folder>/kernel-host.pid: the running host's process id.
std::filesystem::path HostPidPath();
// A connected socket to the machine's host, or -1 (errno set) when no host listens.
int ConnectHost();
// Gives a connection socket room for a whole transfer in each direction (as far as the system
// allows), so that a large reply does not cross in many small steps.
void WidenSocketBuffers(int fd);

// Whether the other side of connection `fd` hung up (or this side shut it), without waiting.
bool PeerGone(int fd);

// Sends a message without payload with a descriptor passed along (SCM_RIGHTS); false (errno set) when
// the peer is gone.
bool SendPassing(int fd, uint32_t kind, int passed);
// A request without payload passing descriptor `passed` (SCM_RIGHTS) and its reply: the host's status.
int32_t CallPassing(int fd, uint32_t kind, int passed);
// Passes `buffer` (a descriptor) as the connection's shared buffer (kShareBuffer): the host's status.
int32_t ShareBuffer(int fd, int buffer);

// One request and its reply on a connected socket: the reply's status, or the status of a lost
// connection (STATUS_PORT_DISCONNECTED) with an empty reply. The reply is awaited for answerMs at most
// (-1: as long as it takes); one that does not start in time is a lost connection with errno EAGAIN.
int32_t Call(int fd, uint32_t kind, std::span<const uint8_t> request, std::vector<uint8_t>* reply,
             int answerMs = -1);
// The same with the request in two parts, its fields and the data behind them, sent as they lie.
int32_t Call(int fd, uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail,
             std::vector<uint8_t>* reply, int answerMs = -1);
// The same for a request whose reply is information U64 and data (kRead): the data go straight into
// `data`, *received their length. A reply that does not have that form, or whose data do not fit, is
// a lost connection (STATUS_PORT_DISCONNECTED): the caller drops the socket.
int32_t CallInto(int fd, uint32_t kind, std::span<const uint8_t> request, uint64_t* information,
                 std::span<uint8_t> data, size_t* received);

// A connection's call channel (base/call_channel.h): one slot of a region the client made, as one
// request is in flight per connection. A request is its kind as the slot's code, its fields in the
// parameter place and its data (a write's, the bytes a control record names) in the bulk place; the
// reply is the wire's reply payload the same way, the host's own fields first. The host copies a
// request out of the slot into its own memory before it reads any field. What does not fit goes on the
// socket: a request larger than the slot's places is posted as kOnSocket and follows there, as does a
// request passing a descriptor; a reply larger than the places goes there and the slot says so. The
// socket also carries the end of either side: a waiter looks at it whenever the other side was quiet for
// a while, so a call in a host that died ends with STATUS_PORT_DISCONNECTED, never hangs.
constexpr ChannelShape kChannelShape{1, 64u << 10, 256u << 10};
// The slot's code of a request that follows on the socket, and its reply header's status when the
// reply follows there (0: the reply lies in the slot; anything else: the channel's own status).
constexpr uint32_t kOnSocket = 0;
constexpr int32_t kReplyOnSocket = 1;
// How long a waiter sleeps on the slot before it looks whether the other side hung up.
constexpr auto kPeerLook = std::chrono::milliseconds(50);

class Channel {
 public:
  // Opens the channel of connection `fd` (kOpenChannel); null when no region can be made or the host
  // refuses it (the connection then goes on over its socket). The socket stays the caller's.
  static std::unique_ptr<Channel> Open(int fd);

  // As wire::Call and wire::CallInto, through the slot.
  int32_t Call(uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail, std::vector<uint8_t>* reply);
  int32_t CallInto(uint32_t kind, std::span<const uint8_t> request, uint64_t* information, std::span<uint8_t> data,
                   size_t* received);
  // A request without payload passing descriptor `passed` (kShareBuffer): the host's status.
  int32_t Pass(uint32_t kind, int passed);

 private:
  Channel(int fd, std::unique_ptr<SharedBuffer> region);
  void Post(uint32_t code, std::span<const uint8_t> head, std::span<const uint8_t> tail);
  // Posts a request: in the slot where it fits, else as kOnSocket and on the socket. False when the
  // socket is gone.
  bool Send(uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail);
  // Waits for the reply: its header, or false when the host hung up or answered out of form (the
  // caller then drops the connection).
  bool Await(ReplyHeader* header);
  // The reply of `kind` after Await: from the slot or the socket, as its header says.
  int32_t Finish(uint32_t kind, const ReplyHeader& header, std::vector<uint8_t>* reply);

  const int fd_;
  const std::unique_ptr<SharedBuffer> region_;
  uint8_t* const slot_;
};

}  // namespace jov::wire
