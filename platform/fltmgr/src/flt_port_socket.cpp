// The kernel side of a filter port client's socket (frames: base/filter_port_wire.h): who the client
// is comes from the socket; its requests go to the connection; messages and answers go back at once
// when the socket has room, else through a writer thread, so a client that reads slowly never holds
// up a kernel sender. Replies on the client's reply socket are read and answered by the sender that
// waits for one, else by a standby thread (base/shared_reader.h). With the client's shared buffer,
// a message goes into the place its receive names and a reply is read from the place it names: only
// their headers cross the socket.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "base/filter_port_wire.h"
#include "base/kept_buffers.h"
#include "base/machine.h"
#include "fltmgr/port_clients.h"

namespace jov::fltmgr {
namespace {

using namespace jov::filterwire;

class Outbox {
 public:
  explicit Outbox(int fd) : fd_(fd) {}
  ~Outbox() {
    std::thread writer;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      writer = std::move(thread_);
    }
    ready_.notify_one();
    if (writer.joinable()) writer.join();
  }
  // Sends at once from where the payload lies when nothing waits before it and the socket has room;
  // else queues a copy of the frame, for the writer thread, which the first such frame starts.
  void Push(const FrameHeader& header, const void* payload = nullptr, size_t size = 0) {
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() && !sending_ && SendFrame(fd_, header, payload, size, MSG_DONTWAIT)) return;
      queue_.push_back(Frame(header, payload, size));
      if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { Run(); });
    }
    ready_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::vector<uint8_t> frame = std::move(queue_.front());
      queue_.pop_front();
      sending_ = true;
      lock.unlock();
      // A client that is gone loses what was still to go.
      if (!SendFrame(fd_, frame)) shutdown(fd_, SHUT_RDWR);
      lock.lock();
      sending_ = false;
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<uint8_t>> queue_;
  bool stopping_ = false;
  bool sending_ = false;  // the writer thread sends a frame outside the lock
  std::thread thread_;  // none until a frame has to wait
};

// A connection's frame buffer, left as it comes (a frame reads only the bytes it received) and taken
// over from a connection that ended.
using FrameBuffers = jov::KeptBuffers<kMaxFrame, alignof(std::max_align_t), 8>;

jov::kernel::ProcessIdentity PeerOf(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length);
  struct stat root{};
  const bool owner = stat(jov::MachineRoot().c_str(), &root) == 0 && root.st_uid == peer.uid;
  jov::kernel::ProcessIdentity identity;
  if (!NT_SUCCESS(jov::kernel::LinuxProcessIdentity(static_cast<ULONG>(peer.pid), owner, &identity))) {
    identity = {};
    identity.ProcessId = static_cast<ULONG>(peer.pid);
    identity.MachineOwner = owner;
  }
  return identity;
}

void AnswerInstances(int fd, const uint8_t* payload, uint32_t size) {
  std::u16string volume(size / 2, u'\0');
  std::memcpy(volume.data(), payload, volume.size() * 2);
  std::vector<FilterInstanceRecord> records;
  FrameHeader answer{kInstanceList};
  answer.status = VolumeInstances(volume, &records);
  std::vector<uint8_t> list;
  for (const FilterInstanceRecord& r : records) {
    for (const std::u16string* text : {&r.instanceName, &r.altitude, &r.volumeName, &r.filterName}) PutString(list, *text);
  }
  answer.replyLength = static_cast<uint32_t>(records.size());
  SendFrame(fd, Frame(answer, list.data(), list.size()));
}

bool IsReply(uint32_t type) { return type == kReply || type == kReplyShared || type == kReplyUnconfirmed; }

// Answers a reply frame (kReply, kReplyUnconfirmed, or kReplyShared with its bytes in the shared
// buffer, when there is one).
NTSTATUS TakeReply(FilterPortChannel& channel, const FrameHeader& header, const uint8_t* payload,
                   const SharedBuffer* shared) {
  if (header.type != kReplyShared) return channel.Reply(header.messageId, payload, header.size);
  Span span;
  if (header.size != sizeof span) return STATUS_INVALID_PARAMETER;
  std::memcpy(&span, payload, sizeof span);
  const uint8_t* bytes = shared ? shared->At(span) : nullptr;
  if (!bytes) return STATUS_INVALID_PARAMETER;
  return channel.Reply(header.messageId, bytes, span.length);
}

// An open connection's receives, posted on its socket or, ahead of a reply, on its reply socket.
struct Receives {
  Receives(std::shared_ptr<FilterPortChannel> port, Outbox& outbox, std::shared_ptr<SharedBuffer> buffer)
      : channel(std::move(port)), out(outbox), shared(std::move(buffer)) {}

  // Posts a kReceive; false when it breaks the protocol (the connection ends then) or comes after
  // the connection was served.
  bool Post(const FrameHeader& header, const uint8_t* payload) {
    std::lock_guard posting(postMutex);
    if (retired) return false;
    const uint64_t ticket = header.ticket;
    // Where the message may land in the shared buffer, when the receive names a place.
    Span span;
    uint8_t* place = nullptr;
    if (header.size == sizeof span) {
      std::memcpy(&span, payload, sizeof span);
      place = shared ? shared->At(span) : nullptr;
      if (!place) {
        out.Push(FrameHeader{kMessage, STATUS_INVALID_PARAMETER, ticket});
        return true;
      }
    } else if (header.size != 0) {
      return false;
    }
    {
      std::lock_guard lock(mutex);
      if (!tickets.emplace(ticket, 0).second) return false;  // a ticket in use twice
    }
    const uint64_t receive = channel->Receive([this, ticket, place, room = span.length](
                                                  NTSTATUS status, const FilterPortMessage* message) {
      {
        std::lock_guard lock(mutex);
        tickets.erase(ticket);
      }
      FrameHeader answer{kMessage, status, ticket};
      if (!message) return out.Push(answer);
      answer.messageId = message->id;
      answer.replyLength = message->replyLength;
      if (!place || message->size > room) return out.Push(answer, message->data, message->size);
      // The bytes are in place before the frame that names them goes.
      std::memcpy(place, message->data, message->size);
      answer.type = kMessageShared;
      const uint32_t bytes = message->size;
      out.Push(answer, &bytes, sizeof bytes);
    });
    std::lock_guard lock(mutex);
    if (auto it = tickets.find(ticket); it != tickets.end()) it->second = receive;
    return true;
  }

  // Takes a reply frame (IsReply) and gives its kReplied in *answer (which does not go for
  // kReplyUnconfirmed). A reply frame with a ticket first posts that receive, its own payload the
  // frame's last `replyLength` bytes, so that the receive a client posts after each reply travels
  // with it; false when that receive breaks the protocol.
  bool Reply(const FrameHeader& header, const uint8_t* payload, FrameHeader* answer) {
    FrameHeader reply = header;
    if (header.ticket != 0) {
      if (header.replyLength > header.size) return false;
      reply.size = header.size - header.replyLength;
      FrameHeader receive{kReceive, 0, header.ticket};
      receive.size = header.replyLength;
      if (!Post(receive, payload + reply.size)) return false;
    }
    *answer = FrameHeader{kReplied, TakeReply(*channel, reply, payload, shared.get()), header.ticket, header.messageId};
    return true;
  }

  void Cancel(uint64_t ticket) {
    uint64_t receive = 0;
    {
      std::lock_guard lock(mutex);
      if (auto it = tickets.find(ticket); it != tickets.end()) receive = it->second;
    }
    if (receive) channel->Cancel(receive);
    out.Push(FrameHeader{kCancelled, STATUS_SUCCESS, ticket});
  }

  // The connection was served and its outbox goes: a receive that still comes is not posted.
  void Retire() {
    std::lock_guard posting(postMutex);
    retired = true;
  }

  const std::shared_ptr<FilterPortChannel> channel;
  Outbox& out;
  const std::shared_ptr<SharedBuffer> shared;
  std::mutex postMutex;  // held through a post, so that Retire waits for it
  bool retired = false;
  std::mutex mutex;
  std::map<uint64_t, uint64_t> tickets;  // the client's receives still waiting -> the connection's
};

// Serves an open connection until the client goes or breaks the protocol; `buffer` holds kMaxFrame bytes.
void Serve(int fd, Receives& receives, uint8_t* buffer) {
  // The client closed, died or broke the protocol: the connection ends before what its receivers
  // use goes.
  struct CloseAtEnd {
    FilterPortChannel& channel;
    ~CloseAtEnd() { channel.Close(); }
  } closeAtEnd{*receives.channel};
  FrameHeader header;
  const uint8_t* payload;
  while (ReceiveFrame(fd, buffer, &header, &payload)) {
    if (header.type == kReceive) {
      if (!receives.Post(header, payload)) return;
    } else if (header.type == kCancel) {
      receives.Cancel(header.ticket);
    } else if (IsReply(header.type)) {
      FrameHeader answer;
      if (!receives.Reply(header, payload, &answer)) return;
      if (header.type != kReplyUnconfirmed) receives.out.Push(answer);
    } else {
      return;  // malformed: this connection ends
    }
  }
}

// The connection's reply socket: each reply is answered by the thread that reads it, a sender waiting
// for its own or the standby thread, which also posts the receives that come ahead of a reply; once
// that socket ends or breaks the protocol, the connection (`fd`) ends too. A sender waits in the
// socket's read: its own reply and the client's end come through the socket at once; what wakes it
// otherwise (the filter closing the port, the host stopping) is seen after at most kLookAgain.
struct ReplySocket {
  static constexpr std::chrono::milliseconds kLookAgain{20};

  ReplySocket(int replySocket, int connection, std::shared_ptr<Receives> connectionReceives)
      : replyFd(replySocket), fd(connection), receives(std::move(connectionReceives)),
        reader(replySocket, [this](bool wait) { return ReadOne(wait); }, kLookAgain) {}

  SharedReader::Read ReadOne(bool wait) {
    FrameHeader header;
    const uint8_t* payload;
    SharedReader::Read read = PollFrame(replyFd, buffer, &header, &payload, wait);
    if (read == SharedReader::Read::Frame) {
      if (header.type == kReceive) {
        if (!receives->Post(header, payload)) read = SharedReader::Read::End;
      } else if (IsReply(header.type)) {
        FrameHeader answer;
        if (!receives->Reply(header, payload, &answer) ||
            (header.type != kReplyUnconfirmed && !SendFrame(replyFd, answer, nullptr, 0))) {
          read = SharedReader::Read::End;
        }
      } else {
        read = SharedReader::Read::End;
      }
    }
    if (read == SharedReader::Read::End) shutdown(fd, SHUT_RDWR);
    return read;
  }

  const int replyFd;
  const int fd;
  const std::shared_ptr<Receives> receives;
  std::vector<uint8_t> buffer;  // the reading thread's (one at a time)
  SharedReader reader;
};

// Whether a socket a client passed is one a reply socket can be: a local packet socket.
bool IsPacketSocket(int fd) {
  int type = 0;
  int domain = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return false;
  length = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && type == SOCK_SEQPACKET && domain == AF_UNIX;
}

}  // namespace

void ServeFilterPortClient(int fd) {
  const FrameBuffers::Buffer buffer = FrameBuffers::Take();
  if (!buffer) throw std::bad_alloc();
  FrameHeader header;
  const uint8_t* payload;
  int passed[2];
  int& replyFd = passed[0];
  if (ReceiveFrame(fd, buffer.get(), &header, &payload, passed, 0, 2)) {
    // The shared buffer comes after a reply socket only; the connection holds its own mapping.
    std::shared_ptr<SharedBuffer> shared;
    bool sharedRefused = false;
    if (passed[1] >= 0) {
      shared = SharedBuffer::Adopt(passed[1]);
      sharedRefused = !shared;
      close(passed[1]);
    }
    if (header.type == kInstances && header.size % 2 == 0 && replyFd < 0) {
      AnswerInstances(fd, payload, header.size);
    } else if (header.type == kConnect && sharedRefused) {
      SendFrame(fd, FrameHeader{kConnected, STATUS_INVALID_PARAMETER}, nullptr, 0);
    } else if (header.type == kConnect && (replyFd < 0 || IsPacketSocket(replyFd))) {
      const uint8_t* at = payload;
      const uint8_t* end = payload + header.size;
      std::u16string name;
      if (GetString(at, end, &name)) {
        std::shared_ptr<FilterPortChannel> channel;
        const NTSTATUS status = ConnectToPort(name, PeerOf(fd), at, static_cast<uint32_t>(end - at), &channel);
        {
          Outbox out(fd);
          out.Push(FrameHeader{kConnected, status});
          if (NT_SUCCESS(status)) {
            auto receives = std::make_shared<Receives>(channel, out, shared);
            std::shared_ptr<ReplySocket> replies;
            std::thread standby;
            if (replyFd >= 0) {
              replies = std::make_shared<ReplySocket>(replyFd, fd, receives);
              ReadRepliesWhileWaiting(channel, std::shared_ptr<SharedReader>(replies, &replies->reader));
              standby = std::thread([&] { replies->reader.RunStandby(); });
            }
            Serve(fd, *receives, buffer.get());
            shutdown(fd, SHUT_RDWR);  // what is still queued has nobody to go to
            if (replies) {
              // The connection ended (its senders are woken): no sender reads the socket from now on.
              ReadRepliesWhileWaiting(channel, nullptr);
              shutdown(replyFd, SHUT_RDWR);
              replies->reader.Stop();
              standby.join();
              replies->reader.WaitIdle();
            }
            receives->Retire();
          }
        }
      }
    }
  }
  if (replyFd >= 0) close(replyFd);
  close(fd);
}

}  // namespace jov::fltmgr
