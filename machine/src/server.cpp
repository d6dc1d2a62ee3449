// The socket server: one listening socket and one thread that waits on it, on the wake-up pipe (a stop
// request or a signal) and on every client connection at once; requests are read there as their bytes
// come and run by a pool of workers. A client process may hold several connections (one per thread
// that waits in a request): they share the process's handle table and process object, and the last of
// them to end closes what is left in the table, in the client's name.
#include "host/server.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/call_channel.h"
#include "base/machine.h"
#include "base/page_buffer.h"
#include "base/process_id.h"
#include "base/request_trace.h"
#include "base/shared_buffer.h"
#include "fltmgr/port_clients.h"
#include "host/calls.h"

namespace jov::host {

// A client process as the host knows it: one per pid and start time, so that a pid reused by a new
// process never finds the handles of the one that ended.
struct Server::ClientProcess {
  explicit ClientProcess(const kernel::ProcessIdentity& identity) : process(identity) {}
  kernel::ClientProcess process;
  HandleTable handles;
  size_t connections = 0;  // the connections being served; the entry goes with the last
};

struct Server::Connection {
  int fd = -1;
  ucred peer{};
  bool known = false;    // the process could be identified
  bool allowed = false;  // the machine's owner or in its group
  bool owner = false;    // the machine's owner
  ProcessKey key{};
  ClientProcess* client = nullptr;
  // The request being read: its header, then its payload as far as it came, from payloadAt of the
  // buffer on (a write's data then lie page-aligned).
  uint8_t header[8] = {};
  size_t headerRead = 0;
  uint32_t kind = 0;
  uint32_t length = 0;
  PageBuffer payload;
  size_t payloadAt = 0;
  size_t payloadRead = 0;
  std::atomic<size_t> buffered{0};  // the payload buffer's size in memory
  bool ending = false;  // its end waits for a worker
  // Kept for the connection's requests: large replies reuse their memory.
  PageBuffer readBuffer;
  wire::Writer reply;
  // Between requests with the event queue watching it (only the event queue's thread touches it then),
  // since lastUse.
  std::atomic<bool> parked{false};
  std::chrono::steady_clock::time_point lastUse;
  std::atomic<bool> large{false};  // a buffer over kKeptBuffer is kept
  // A descriptor that came with the request being read (kShareBuffer's), and the buffer it gave.
  int passed = -1;
  // A control request holding an address of the client's memory was refused (and logged) on it.
  bool refusedAddress = false;
  std::unique_ptr<SharedBuffer> shared;
  // The connection's call channel (kOpenChannel), and whether the request being run came through it
  // (its reply then goes there too).
  std::unique_ptr<SharedBuffer> channel;
  bool slotted = false;
  ~Connection() {
    if (passed >= 0) close(passed);
  }
};

namespace {

// epoll tags of the host's own descriptors; every other tag is a connection.
constexpr uint64_t kListenTag = 0, kWakeTag = 1, kPortTag = 2, kBufferTimerTag = 3;
constexpr size_t kPageSize = 4096;
// What one wake-up reads of a connection before the others get their turn.
constexpr size_t kReadTurn = 4u << 20;
// A payload buffer's first size; it grows to twice the bytes that came at most, never past the
// announced length, so a header announcing a body that never comes holds little memory.
constexpr size_t kFirstRoom = 1u << 20;
// A connection keeps a buffer larger than this for its next requests only while it is in use: one
// idle for kKeepFor goes.
constexpr size_t kKeptBuffer = 8u << 20;
constexpr auto kKeepFor = std::chrono::seconds(2);
// How often a stop cancels again the requests that wait on the clients' handles.
constexpr auto kCancelPass = std::chrono::milliseconds(20);
// How long a worker waits on a connection it served for the client's next request.
constexpr int kLingerMilliseconds = 10;
// At most this many workers wait so at once.
constexpr size_t kMaxLingering = 8;

bool InGroup(uid_t uid, gid_t gid, gid_t group) {
  if (gid == group) return true;
  passwd entry{}, *found = nullptr;
  std::vector<char> text(16384);
  if (getpwuid_r(uid, &entry, text.data(), text.size(), &found) != 0 || !found) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// recv of a request's header bytes, keeping the first descriptor that came with them in *passed (a
// request passes one with its first byte) and closing any other.
ssize_t ReceiveHeader(int fd, void* data, size_t size, int* passed) {
  iovec part{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      if (*passed < 0) {
        *passed = received;
      } else {
        close(received);
      }
    }
  }
  return n;
}

bool Watch(int epoll, int op, int fd, uint32_t events, uint64_t tag) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  return epoll_ctl(epoll, op, fd, &event) == 0;
}

}  // namespace

// A control request of another process whose record holds an address of that process's memory
// (host/caller_buffers.h) is refused as a malformed record is, and the connection serves on; the first
// one on a connection is logged.
bool Server::RefuseCallerAddress(Connection& c, uint32_t kind, std::span<const uint8_t> payload) {
  if (!std::exchange(c.refusedAddress, true)) {
    wire::Reader in(payload);
    in.U64();
    std::fprintf(stderr,
                 "jovhost: process %d sent control code %08X with an address of its own memory in its record: "
                 "refused\n",
                 static_cast<int>(c.peer.pid), in.U32());
  }
  wire::Writer reply;
  reply.U32(static_cast<uint32_t>(STATUS_INVALID_PARAMETER));
  reply.U64(0);
  reply.Bytes({});
  return Reply(c, kind, reply.bytes());
}

Server::Server(Machine& machine) : machine_(machine) {
  struct stat root {};
  if (stat(MachineRoot().c_str(), &root) != 0) throw std::runtime_error("cannot read the machine root");
  owner_ = root.st_uid;
  group_ = root.st_gid;
  // The machine's group reaches the runtime folder and what is in it (a machine made before the folders
  // took the root's group is mended here, as far as this process owns it).
  AdmitMachineGroup(MachineRoot());
  AdmitMachineGroup(RuntimeDir());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(RuntimeDir(), ignored)) {
    struct stat made {};
    if (lstat(entry.path().c_str(), &made) == 0 && made.st_uid == geteuid() && made.st_gid != group_) {
      [[maybe_unused]] int changed = lchown(entry.path().c_str(), static_cast<uid_t>(-1), group_);
    }
  }

  const std::string path = wire::HostSocketPath().string();
  const sockaddr_un address = Address(path);
  if (int probe = wire::ConnectHost(); probe >= 0) {
    close(probe);
    throw std::runtime_error("a kernel host already runs on this machine");
  }
  unlink(path.c_str());  // left by a host that died
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0 || bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_, 64) != 0) {
    const std::string reason = std::strerror(errno);
    if (listen_ >= 0) close(listen_);
    throw std::runtime_error("cannot listen on " + path + ": " + reason);
  }
  chmod(path.c_str(), 0660);
  const std::string portPath = wire::FilterPortSocketPath().string();
  const sockaddr_un portAddress = Address(portPath);
  unlink(portPath.c_str());
  portListen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (portListen_ < 0 || bind(portListen_, reinterpret_cast<const sockaddr*>(&portAddress), sizeof portAddress) != 0 ||
      listen(portListen_, 64) != 0) {
    const std::string reason = std::strerror(errno);
    if (portListen_ >= 0) close(portListen_);
    close(listen_);
    throw std::runtime_error("cannot listen on " + portPath + ": " + reason);
  }
  chmod(portPath.c_str(), 0660);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  bufferTimer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || epoll_ < 0 || bufferTimer_ < 0 ||
      !Watch(epoll_, EPOLL_CTL_ADD, listen_, EPOLLIN, kListenTag) ||
      !Watch(epoll_, EPOLL_CTL_ADD, wake_[0], EPOLLIN, kWakeTag) ||
      !Watch(epoll_, EPOLL_CTL_ADD, portListen_, EPOLLIN, kPortTag) ||
      !Watch(epoll_, EPOLL_CTL_ADD, bufferTimer_, EPOLLIN, kBufferTimerTag)) {
    for (int fd : {portListen_, listen_, epoll_, bufferTimer_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
    throw std::runtime_error("cannot make the host's wake-up pipe or its event queue");
  }
}

Server::~Server() {
  EndConnections();
  if (portListen_ >= 0) {
    close(portListen_);
    unlink(wire::FilterPortSocketPath().c_str());
  }
  if (stopper_ >= 0) close(stopper_);
  if (listen_ >= 0) {
    close(listen_);
    unlink(wire::HostSocketPath().c_str());
  }
  if (epoll_ >= 0) close(epoll_);
  if (bufferTimer_ >= 0) close(bufferTimer_);
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void Server::RequestStop() {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
}

void Server::TellStopper(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (stopper_ < 0) return;
  const std::string text = line + "\n";
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = send(stopper_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

void Server::Run(const std::function<void()>& beforeEnd) {
  std::thread ending;
  epoll_event events[64];
  for (bool serving = true; serving;) {
    const int count = epoll_wait(epoll_, events, 64, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        char byte = 0;
        [[maybe_unused]] ssize_t n = read(wake_[0], &byte, 1);
        // The first stop request runs `beforeEnd` beside the serving; its end wakes the loop again.
        if (!beforeEnd || ending.joinable()) {
          serving = false;
          break;
        }
        ending = std::thread([this, &beforeEnd] {
          beforeEnd();
          RequestStop();
        });
      } else if (tag == kListenTag) {
        Accept();
      } else if (tag == kBufferTimerTag) {
        uint64_t expired = 0;
        [[maybe_unused]] ssize_t n = read(bufferTimer_, &expired, sizeof expired);
        ReleaseIdleBuffers();
      } else if (tag == kPortTag) {
        AcceptFilterPortClient();
      } else {
        Receive(reinterpret_cast<Connection*>(tag));
      }
    }
  }
  if (ending.joinable()) ending.join();
  EndConnections();
}

void Server::Accept() {
  const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  socklen_t length = sizeof connection->peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &connection->peer, &length) != 0) {
    close(fd);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (perUser_[connection->peer.uid] >= kConnectionsPerUser) {
      // The user holds as many connections as one may: this one ends before it is served.
      close(fd);
      return;
    }
    ++perUser_[connection->peer.uid];
  }
  wire::WidenSocketBuffers(fd);
  connection->owner = connection->peer.uid == owner_;
  connection->allowed = connection->owner || InGroup(connection->peer.uid, connection->peer.gid, group_);
  kernel::ProcessIdentity identity;
  connection->known = NT_SUCCESS(
      kernel::LinuxProcessIdentity(static_cast<ULONG>(connection->peer.pid), connection->owner, &identity));
  connection->key = {identity.ProcessId, identity.CreateTime};
  Connection* raw = connection.get();
  {
    std::lock_guard lock(mutex_);
    auto& entry = processes_[connection->key];
    if (!entry) entry = std::make_unique<ClientProcess>(identity);
    connection->client = entry.get();
    ++connection->client->connections;
    connections_.push_back(std::move(connection));
  }
  if (!Watch(epoll_, EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, reinterpret_cast<uint64_t>(raw))) {
    raw->ending = true;
    Queue(raw);
  }
}

void Server::Arm(Connection* connection) {
  connection->parked.store(true, std::memory_order_release);
  if (!Watch(epoll_, EPOLL_CTL_MOD, connection->fd, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT,
             reinterpret_cast<uint64_t>(connection))) {
    connection->parked = false;
    connection->ending = true;
    Queue(connection);
  }
}

// The event queue's thread looks at the connections' large buffers after kKeepFor.
void Server::StartBufferTimer() {
  itimerspec when{};
  when.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kKeepFor).count();
  timerfd_settime(bufferTimer_, 0, &when, nullptr);
}

// On the event queue's thread, the only one that touches a parked connection.
void Server::ReleaseIdleBuffers() {
  const auto now = std::chrono::steady_clock::now();
  bool kept = false;
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) {
    Connection& c = *connection;
    if (!c.large) continue;
    if (c.parked.load(std::memory_order_acquire) && c.headerRead == 0 && now - c.lastUse >= kKeepFor) {
      ReleaseLargeBuffers(c);
    } else {
      kept = true;
    }
  }
  if (kept) StartBufferTimer();
}

void Server::Receive(Connection* connection) {
  connection->parked = false;
  switch (ReadRequest(connection)) {
    case Progress::kComplete:
      Queue(connection);  // a worker runs it, then watches the connection again
      return;
    case Progress::kWaiting:
    case Progress::kTurnOver:  // more is waiting: the other connections' turn first
      Arm(connection);
      return;
    case Progress::kEnded:
      connection->ending = true;
      Queue(connection);
      return;
  }
}

Server::Progress Server::ReadRequest(Connection* connection) {
  Connection& c = *connection;
  for (size_t turn = 0;;) {
    if (c.headerRead == sizeof c.header && c.payloadRead == c.length) return Progress::kComplete;
    if (turn >= kReadTurn) return Progress::kTurnOver;
    ssize_t n;
    if (c.headerRead < sizeof c.header) {
      n = ReceiveHeader(c.fd, c.header + c.headerRead, sizeof c.header - c.headerRead, &c.passed);
    } else {
      // The bytes go straight to their place; a full buffer grows with what came, not with what the
      // header announced.
      const size_t end = c.payloadAt + c.length, at = c.payloadAt + c.payloadRead;
      if (c.payload.capacity() <= at) {
        if (!c.payload.Reserve(std::min(end, std::max(kFirstRoom, 2 * at)), at)) return Progress::kEnded;
        c.buffered = c.payload.capacity();
      }
      n = recv(c.fd, c.payload.data() + at, std::min(end, c.payload.capacity()) - at, MSG_DONTWAIT);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::kWaiting;
    if (n <= 0) return Progress::kEnded;  // the end of the stream, or an error
    turn += static_cast<size_t>(n);
    if (c.headerRead < sizeof c.header) {
      c.headerRead += static_cast<size_t>(n);
      if (c.headerRead < sizeof c.header) continue;
      wire::Reader header({c.header, sizeof c.header});
      c.kind = header.U32();
      c.length = header.U32();
      c.payloadAt = c.kind == wire::kWrite ? kPageSize - wire::kWriteDataAt : 0;
      c.payloadRead = 0;
      if (c.length > wire::kMaxPayload) return Progress::kEnded;  // no such message: the connection ends
    } else {
      c.payloadRead += static_cast<size_t>(n);
    }
  }
}

Server::Progress Server::Linger(Connection* connection) {
  for (;;) {
    bool wait;
    {
      std::lock_guard lock(mutex_);
      wait = lingering_ < kMaxLingering;
      lingering_ += wait;
    }
    if (!wait) {
      Arm(connection);  // enough workers wait already: idle connections hold no thread
      return Progress::kWaiting;
    }
    pollfd ready{connection->fd, POLLIN | POLLRDHUP, 0};
    const int count = poll(&ready, 1, kLingerMilliseconds);
    {
      std::lock_guard lock(mutex_);
      --lingering_;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      Arm(connection);  // nothing came: the event queue watches the connection again
      return Progress::kWaiting;
    }
    const Progress progress = ReadRequest(connection);
    if (progress == Progress::kComplete || progress == Progress::kEnded) return progress;
  }
}

// A connection with a call channel holds its worker: the worker waits on the slot (spinning a moment
// after each reply, as the client's next request mostly follows at once) and runs each request the
// slot holds, copied out of the client's region into the connection's own buffer first. Whenever the
// slot stayed quiet for a while it looks at the socket for the client's end (or a stop's shutdown)
// and lets go of a large buffer.
Server::Progress Server::ServeChannel(Connection* connection) {
  Connection& c = *connection;
  const ChannelShape& shape = wire::kChannelShape;
  uint8_t* slot = SlotAt(*c.channel, shape, 0);
  WakeWord& state = SlotState(slot);
  CallChannelServer::Request request;
  for (;;) {
    const uint32_t seen = state.value.load(std::memory_order_acquire);
    if (seen != kSlotPosted) {
      if (state.AwaitChangeFor(seen, kCallSpin, wire::kPeerLook) == seen) {
        if (wire::PeerGone(c.fd)) return Progress::kEnded;
        if (c.large && std::chrono::steady_clock::now() - c.lastUse >= kKeepFor) ReleaseLargeBuffers(c);
      }
      continue;
    }
    uint32_t posted = kSlotPosted;
    if (!state.value.compare_exchange_strong(posted, kSlotTaken)) continue;
    if (!CallChannelServer::ReadSlot(*c.channel, shape, 0, &request)) {
      // A malformed slot is answered as such; the connection serves on.
      const ReplyHeader refused{kChannelMalformed, 0, 0, 0};
      std::memcpy(slot + kSlotHeaderAt, &refused, sizeof refused);
      state.Publish(kSlotReplied);
      continue;
    }
    if (request.header.code == wire::kOnSocket) {
      if (!ReceiveWhole(c)) return Progress::kEnded;
    } else {
      c.kind = request.header.code;
      c.length = static_cast<uint32_t>(request.params.size() + request.bulk.size());
      c.payloadAt = c.kind == wire::kWrite ? kPageSize - wire::kWriteDataAt : 0;
      if (c.payload.capacity() < c.payloadAt + c.length) {
        if (!c.payload.Reserve(c.payloadAt + c.length)) return Progress::kEnded;
        c.buffered = c.payload.capacity();
      }
      uint8_t* to = c.payload.data() + c.payloadAt;
      if (!request.params.empty()) std::memcpy(to, request.params.data(), request.params.size());
      if (!request.bulk.empty()) std::memcpy(to + request.params.size(), request.bulk.data(), request.bulk.size());
    }
    c.slotted = true;
    const bool goOn = Execute(connection);
    c.slotted = false;
    if (!goOn) return Progress::kEnded;
  }
}

// A request posted as kOnSocket: its message comes whole from the socket.
bool Server::ReceiveWhole(Connection& c) {
  for (;;) {
    switch (ReadRequest(&c)) {
      case Progress::kComplete:
        return true;
      case Progress::kEnded:
        return false;
      case Progress::kTurnOver:
        continue;
      case Progress::kWaiting: {
        pollfd ready{c.fd, POLLIN | POLLRDHUP, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
    }
  }
}

void Server::ReleaseLargeBuffers(Connection& c) {
  if (c.payload.capacity() > kKeptBuffer) c.payload.Release();
  if (c.readBuffer.capacity() > kKeptBuffer) c.readBuffer.Release();
  c.buffered = c.payload.capacity();
  c.large = false;
}

// A reply: on the socket, or in the slot of a request that came through the channel (on the socket
// when it does not fit there, the slot saying so).
bool Server::Reply(Connection& c, uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  if (!c.slotted) {
    return tail.empty() ? wire::SendMessage(c.fd, kind | wire::kReplyBit, head)
                        : wire::SendMessage(c.fd, kind | wire::kReplyBit, head, tail);
  }
  const ChannelShape& shape = wire::kChannelShape;
  uint8_t* slot = SlotAt(*c.channel, shape, 0);
  const bool fits = head.size() <= shape.param_bytes && tail.size() <= shape.bulk_bytes;
  ReplyHeader header{wire::kReplyOnSocket, 0, 0, 0};
  if (fits) {
    if (!head.empty()) std::memcpy(SlotParams(slot), head.data(), head.size());
    if (!tail.empty()) std::memcpy(SlotBulk(slot, shape), tail.data(), tail.size());
    header = {0, static_cast<uint32_t>(head.size()), 0, static_cast<uint32_t>(tail.size())};
  }
  std::memcpy(slot + kSlotHeaderAt, &header, sizeof header);
  // The client learns from the slot where its reply is, then reads a large one from the socket as it
  // comes (a reply larger than the socket's room is sent only as the client reads it).
  SlotState(slot).Publish(kSlotReplied);
  return fits || wire::SendMessage(c.fd, kind | wire::kReplyBit, head, tail);
}

bool Server::ReplyStatus(Connection& c, uint32_t kind, NTSTATUS status) {
  wire::Writer reply;
  reply.U32(static_cast<uint32_t>(status));
  return Reply(c, kind, reply.bytes());
}

void Server::Queue(Connection* connection) {
  std::lock_guard lock(mutex_);
  queue_.push_back(connection);
  if (queue_.size() > idleWorkers_) {
    workers_.emplace_back([this] { Work(); });
  } else {
    work_.notify_one();
  }
}

void Server::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleWorkers_;
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idleWorkers_;
    if (queue_.empty()) return;
    Connection* connection = queue_.front();
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    // A client's next request mostly follows its reply at once: the worker waits a moment for it and
    // runs it itself, without a round through the event queue's thread and another worker.
    for (;;) {
      const Progress next = connection->ending || !Execute(connection) ? Progress::kEnded
                            : connection->channel                    ? ServeChannel(connection)
                                                                     : Linger(connection);
      if (next == Progress::kEnded) End(connection);
      if (next != Progress::kComplete) break;
    }
    lock.lock();
    --busy_;
    ended_.notify_all();
  }
}

namespace {

// What a socket request names in the trace (base/request_trace.h): a create's path, a control's code,
// an information class.
std::string TraceDetail(uint32_t kind, std::span<const uint8_t> payload) {
  wire::Reader in(payload);
  std::string detail;
  if (kind == wire::kCreate || kind == wire::kDelete || kind == wire::kQueryAttributes) {
    for (char16_t unit : in.Text16()) detail += unit < 0x80 ? static_cast<char>(unit) : '?';
  } else if (kind == wire::kDeviceControl || kind == wire::kFsControl || kind == wire::kDeviceControlData ||
             kind == wire::kQueryInformation || kind == wire::kSetInformation || kind == wire::kQueryVolume ||
             kind == wire::kSetVolume) {
    in.U64();  // the handle
    char code[12];
    std::snprintf(code, sizeof code, "%08X", in.U32());
    detail = code;
  }
  return detail;
}

}  // namespace

bool Server::Execute(Connection* connection) {
  Connection& c = *connection;
  const uint32_t kind = c.kind;
  const std::span<const uint8_t> payload =
      c.length ? std::span<const uint8_t>(c.payload.data() + c.payloadAt, c.length) : std::span<const uint8_t>();
  RequestTrace* trace = RequestTrace::Active();
  const auto traceStart = trace ? RequestTrace::Clock::now() : RequestTrace::Clock::time_point();
  const std::string traceDetail = trace ? TraceDetail(kind, payload) : std::string();
  c.headerRead = 0;  // the next request's header comes next
  kernel::CallerProcess caller(c.client->process);
  HandleTable& handles = c.client->handles;
  // A descriptor serves the request it came with, no other.
  const int passed = std::exchange(c.passed, -1);
  bool goOn = true;
  if (!c.known || !c.allowed) {
    ReplyStatus(c, kind, STATUS_ACCESS_DENIED);
  } else if (kind == wire::kOpenChannel) {
    // The connection's requests come through the region from now on (ServeChannel); a second region
    // is refused.
    std::unique_ptr<SharedBuffer> region =
        passed < 0 || c.length || c.channel ? nullptr : SharedBuffer::Adopt(passed);
    if (region && region->size() != wire::kChannelShape.RegionBytes()) region.reset();
    const NTSTATUS status = region ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    if (region) c.channel = std::move(region);
    ReplyStatus(c, kind, status);
  } else if (kind == wire::kShareBuffer) {
    std::unique_ptr<SharedBuffer> shared = passed < 0 || c.length ? nullptr : SharedBuffer::Adopt(passed);
    const NTSTATUS status = shared ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    if (shared) c.shared = std::move(shared);
    ReplyStatus(c, kind, status);
  } else if (kind == wire::kWriteShared) {
    // The data are written from the client's buffer as they lie there, never through the socket.
    c.reply.bytes().clear();
    goOn = ExecuteWriteShared(handles, payload, c.shared.get(), &c.reply) &&
           Reply(c, kind, c.reply.bytes());
  } else if (kind == wire::kDeviceControlData) {
    // The record's data are the host's copy: the shared buffer's part or the bytes that came.
    c.reply.bytes().clear();
    goOn = ExecuteDeviceControlData(handles, payload, c.shared.get(), &c.reply) &&
           Reply(c, kind, c.reply.bytes());
  } else if (c.peer.pid != CurrentProcessId() && HoldsCallerAddress(kind, payload)) {
    goOn = RefuseCallerAddress(c, kind, payload);
  } else if (kind == wire::kReadShared) {
    // The data go from the file system straight into the client's buffer; only the count crosses.
    uint8_t fixed[wire::kReadReplyFixed];
    goOn = ExecuteReadShared(handles, payload, c.shared.get(), fixed) &&
           Reply(c, kind, fixed);
  } else if (kind == wire::kRead) {
    // The data go from the file system's buffer to the socket, nowhere in between.
    uint8_t fixed[wire::kReadReplyFixed];
    uint32_t count = 0;
    goOn = ExecuteReadRequest(handles, payload, c.readBuffer, fixed, &count) &&
           Reply(c, kind, fixed, {c.readBuffer.data(), count});
  } else if (IsFileRequest(kind)) {
    c.reply.bytes().clear();
    // A malformed request ends this client's connection, nothing else.
    goOn = ExecuteFileRequest(handles, [this](std::u16string* path) { return machine_.OwnsPath(path); }, kind,
                              payload, &c.reply) &&
           Reply(c, kind, c.reply.bytes());
  } else {
    goOn = Handle(connection, kind, payload);
  }
  if (passed >= 0) close(passed);  // the mapping, if one was made, holds the buffer
  if (trace) trace->Write(traceStart, c.peer.pid, kind, traceDetail);
  c.lastUse = std::chrono::steady_clock::now();
  if (c.payload.capacity() > kKeptBuffer || c.readBuffer.capacity() > kKeptBuffer) {
    c.large = true;
    StartBufferTimer();
  }
  return goOn;
}

void Server::End(Connection* connection) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->fd, nullptr);
  // When the process's last connection ends, its handles close in its name, as at the exit of a
  // process. A connection the same process opens meanwhile finds a fresh entry.
  std::unique_ptr<ClientProcess> ended;
  {
    std::lock_guard lock(mutex_);
    if (--connection->client->connections == 0) {
      auto it = processes_.find(connection->key);
      ended = std::move(it->second);
      processes_.erase(it);
    }
    if (--perUser_[connection->peer.uid] == 0) perUser_.erase(connection->peer.uid);
  }
  if (ended) {
    kernel::CallerProcess caller(ended->process);
    ended->handles.CloseAll();
  }
  std::lock_guard lock(mutex_);
  if (connection->fd != stopper_) close(connection->fd);
  connections_.remove_if([&](const std::unique_ptr<Connection>& c) { return c.get() == connection; });
  ended_.notify_all();
}

// A filter port client's connection: the service owns a duplicate of the socket (and closes it);
// the server keeps the first descriptor, so that a stop can end the connection without touching a
// descriptor number that was reused meanwhile.
struct Server::PortClient {
  int fd = -1;
  std::atomic<bool> done{false};
  std::thread thread;
  ~PortClient() {
    if (thread.joinable()) thread.join();
    close(fd);
  }
};

// The port client service takes the client's identity from the socket.
void Server::AcceptFilterPortClient() {
  const int fd = accept4(portListen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const int served = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (served < 0) {
    close(fd);
    return;
  }
  auto client = std::make_unique<PortClient>();
  client->fd = fd;
  PortClient* raw = client.get();
  std::lock_guard lock(mutex_);
  portClients_.remove_if([](const std::unique_ptr<PortClient>& c) { return c->done.load(); });
  portClients_.push_back(std::move(client));
  raw->thread = std::thread([raw, served] {
    fltmgr::ServeFilterPortClient(served);
    // The connection ends now (the client hears it at once, a malformed frame's sender included); the
    // descriptor itself stays open until the client is reaped, so nothing else can take its number.
    shutdown(raw->fd, SHUT_RDWR);
    raw->done = true;
  });
}

void Server::EndConnections() {
  // Port clients end as if they had gone; their senders stop waiting.
  std::list<std::unique_ptr<PortClient>> ports;
  {
    std::lock_guard lock(mutex_);
    ports.swap(portClients_);
  }
  if (!ports.empty()) fltmgr::StopPorts();
  for (auto& port : ports) shutdown(port->fd, SHUT_RDWR);
  ports.clear();
  // Every connection stops: the requests under way end (their replies fail), the rest end here.
  std::vector<Connection*> idle;
  {
    std::unique_lock lock(mutex_);
    for (auto& connection : connections_) {
      // The stopper's client keeps its end: only this side stops reading.
      shutdown(connection->fd, connection->fd == stopper_ ? SHUT_RD : SHUT_RDWR);
    }
    // A request that waits without limit (a folder's change notification, a byte-range lock) ends
    // cancelled, as when its process exits; one that reaches its wait after a pass meets the next.
    while (!ended_.wait_for(lock, kCancelPass, [&] { return busy_ == 0 && queue_.empty(); })) {
      for (const auto& [key, process] : processes_) process->handles.CancelWaitingRequests();
    }
    stopping_ = true;
    for (auto& connection : connections_) idle.push_back(connection.get());
  }
  for (Connection* connection : idle) End(connection);
  std::list<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    work_.notify_all();
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

void Server::SetStatusAddition(std::function<std::string()> addition) {
  std::lock_guard lock(mutex_);
  statusAddition_ = std::move(addition);
}

// Asked under the lock: the addition's owner takes it away (SetStatusAddition) before it goes.
std::string Server::StatusAddition() {
  std::lock_guard lock(mutex_);
  return statusAddition_ ? statusAddition_() : std::string();
}

size_t Server::OpenHandles() {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& [key, process] : processes_) count += process->handles.size();
  return count;
}

size_t Server::BufferedBytes() {
  std::lock_guard lock(mutex_);
  size_t bytes = 0;
  for (const auto& connection : connections_) bytes += connection->buffered;
  return bytes;
}

void Server::WaitForNoClients() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] {
    for (const auto& connection : connections_) {
      if (connection->fd != stopper_) return false;
    }
    return true;
  });
}

bool Server::Handle(Connection* connection, uint32_t kind, std::span<const uint8_t> payload) {
  const int fd = connection->fd;
  wire::Reader in(payload);
  wire::Writer reply;
  switch (kind) {
    case wire::kStatus:
      if (!in.done()) return false;
      reply.U32(STATUS_SUCCESS);
      reply.Text(machine_.StatusText() + StatusAddition());
      break;
    case wire::kLetters:
      if (!in.done()) return false;
      reply.U32(STATUS_SUCCESS);
      reply.U32(machine_.LetterMask());
      break;
    case wire::kStop:
      if (!in.done()) return false;
      if (!connection->owner) {
        reply.U32(static_cast<uint32_t>(STATUS_ACCESS_DENIED));
        break;
      }
      {
        // The stop's lines (TellStopper) follow its reply on the same socket: the reply goes first, under
        // the lock the lines wait for, and the stop is asked for only then.
        std::lock_guard lock(mutex_);
        reply.U32(STATUS_SUCCESS);
        if (!Reply(*connection, kind, reply.bytes())) return false;
        stopper_ = fd;
      }
      RequestStop();
      return true;
    case wire::kLoad:
    case wire::kEject: {
      const std::string unit = in.Text8();
      const std::string cartridge = kind == wire::kLoad ? in.Text8() : std::string();
      if (!in.done()) return false;
      if (!connection->owner) {
        reply.U32(static_cast<uint32_t>(STATUS_ACCESS_DENIED));
        reply.Text(std::string_view("only the machine's owner changes cartridges"));
        break;
      }
      std::string error;
      NTSTATUS status = kind == wire::kLoad ? machine_.LoadCartridge(unit, cartridge, &error) : machine_.EjectCartridge(unit, false, &error);
      if (status == STATUS_NO_SUCH_DEVICE) error = "no emulated unit '" + unit + "' on this machine";
      reply.U32(static_cast<uint32_t>(status));
      reply.Text(error);
      break;
    }
    case wire::kAddUnit: {
      const std::string unit = in.Text8();
      if (!in.done()) return false;
      std::string error = "only the machine's owner adds units";
      const NTSTATUS status = connection->owner ? machine_.AddUnit(unit, &error) : STATUS_ACCESS_DENIED;
      reply.U32(static_cast<uint32_t>(status));
      reply.Text(NT_SUCCESS(status) ? std::string() : error);
      break;
    }
    case wire::kRemoveUnit: {
      const std::string unit = in.Text8();
      const uint8_t surprise = in.U8();
      if (!in.done() || surprise > 1) return false;
      if (!connection->owner) {
        reply.U32(static_cast<uint32_t>(STATUS_ACCESS_DENIED));
        reply.Text(std::string_view("only the machine's owner removes units"));
        break;
      }
      const NTSTATUS status = machine_.RemoveUnit(unit, surprise != 0);
      std::string error;
      if (status == STATUS_NO_SUCH_DEVICE) {
        error = "no unit '" + unit + "' on this machine";
      } else if (status == STATUS_ACCESS_DENIED) {
        error = "unit '" + unit + "' is in use: a file on its volume is open";
      } else if (!NT_SUCCESS(status)) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(status));
        error = "the removal of unit '" + unit + "' was refused: status " + code;
      }
      reply.U32(static_cast<uint32_t>(status));
      reply.Text(error);
      break;
    }
    default:
      return false;
  }
  return Reply(*connection, kind, reply.bytes());
}

}  // namespace jov::host
