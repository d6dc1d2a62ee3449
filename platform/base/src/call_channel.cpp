#include "base/call_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace jov {

namespace {

// The region's head: the doorbell the client rings for the server's workers, and the count of
// replies the server wrote, for a client thread that waits for any of its calls.
WakeWord& Doorbell(const SharedBuffer& region) { return *reinterpret_cast<WakeWord*>(region.data()); }
WakeWord& AnswerCount(const SharedBuffer& region) { return *reinterpret_cast<WakeWord*>(region.data() + 8); }
// The server's threads that serve while they wait for something of their own (WorkWhile), and the word
// its workers sleep on meanwhile: while such a thread serves, the workers neither spin nor sleep on the
// doorbell, so that a call costs no wake of a thread it does not need. A client that finds nobody
// serving and a worker parked wakes it.
std::atomic<uint32_t>& Serving(const SharedBuffer& region) {
  return *reinterpret_cast<std::atomic<uint32_t>*>(region.data() + 16);
}
WakeWord& Parked(const SharedBuffer& region) { return *reinterpret_cast<WakeWord*>(region.data() + 24); }

// Polls `sock` for its hang-up and `stop` for the owner's end: true at the hang-up.
bool AwaitHangUp(int sock, int stop) {
  for (;;) {
    pollfd fds[2] = {{sock, POLLRDHUP, 0}, {stop, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

}  // namespace

bool PassDescriptor(int sock, int fd) {
  char byte = 0;
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  ssize_t sent;
  do sent = sendmsg(sock, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent == 1;
}

int ReceiveDescriptor(int sock) {
  char byte;
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t got;
  do got = recvmsg(sock, &message, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got != 1) return -1;
  // Takes the first descriptor passed; any others are closed.
  int kept = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (kept < 0) {
        kept = fd;
      } else {
        close(fd);
      }
    }
  }
  return kept;
}

// ---- the client

std::unique_ptr<CallChannelClient> CallChannelClient::Connect(int sock, const ChannelShape& shape) {
  if (!shape.Valid()) return nullptr;
  int fd = -1;
  auto region = SharedBuffer::Create(shape.RegionBytes(), &fd, "jov-calls");
  if (!region) return nullptr;
  const bool passed = PassDescriptor(sock, fd);
  close(fd);
  if (!passed) return nullptr;
  return std::unique_ptr<CallChannelClient>(new CallChannelClient(sock, shape, std::move(region)));
}

CallChannelClient::CallChannelClient(int sock, const ChannelShape& shape, std::unique_ptr<SharedBuffer> region)
    : sock_(sock), shape_(shape), region_(std::move(region)) {
  for (uint32_t i = shape_.slot_count; i-- > 0;) free_.push_back(i);
  if (pipe2(stop_, O_CLOEXEC) != 0) std::abort();
  watcher_ = std::thread([this] { Watch(); });
}

CallChannelClient::~CallChannelClient() {
  if (write(stop_[1], "x", 1) != 1) std::abort();
  watcher_.join();
  close(stop_[0]);
  close(stop_[1]);
  close(sock_);
}

void CallChannelClient::Watch() {
  if (!AwaitHangUp(sock_, stop_[0])) return;
  dead_.store(true, std::memory_order_seq_cst);
  // Every call in flight fails: a posted or taken slot turns dead and its waiter wakes.
  for (uint32_t i = 0; i < shape_.slot_count; ++i) {
    WakeWord& state = SlotState(SlotAt(*region_, shape_, i));
    for (uint32_t s : {kSlotPosted, kSlotTaken}) {
      uint32_t expected = s;
      if (state.value.compare_exchange_strong(expected, kSlotDead)) state.Publish(kSlotDead);
    }
  }
  AnswerCount(*region_).Bump();
  std::lock_guard lock(mutex_);
  freed_.notify_all();
}

uint8_t* CallChannelClient::SlotForTest(uint32_t slot) const { return SlotAt(*region_, shape_, slot); }

void CallChannelClient::Ring() {
  if (dead_.load(std::memory_order_seq_cst)) return;
  Doorbell(*region_).Bump();
  WakeWord& parked = Parked(*region_);
  if (Serving(*region_).load(std::memory_order_seq_cst) == 0 && parked.sleepers.load(std::memory_order_seq_cst) != 0) {
    parked.Bump();
  }
}

uint32_t CallChannelClient::TakeSlot() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return !free_.empty() || dead(); });
  if (dead()) return UINT32_MAX;
  const uint32_t slot = free_.back();
  free_.pop_back();
  return slot;
}

void CallChannelClient::GiveBack(uint32_t slot) {
  SlotState(SlotAt(*region_, shape_, slot)).value.store(kSlotFree, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  free_.push_back(slot);
  freed_.notify_one();
}

int32_t CallChannelClient::PostForTest(uint32_t slot, ReplyHeader* reply) {
  SlotState(SlotAt(*region_, shape_, slot)).value.store(kSlotPosted, std::memory_order_seq_cst);
  Ring();
  return AwaitReply(slot, reply);
}

int32_t CallChannelClient::AwaitReply(uint32_t slot, ReplyHeader* reply) {
  uint8_t* at = SlotAt(*region_, shape_, slot);
  WakeWord& state = SlotState(at);
  uint32_t now = state.value.load(std::memory_order_acquire);
  while ((now == kSlotPosted || now == kSlotTaken) && !dead_.load(std::memory_order_seq_cst)) {
    now = state.AwaitChange(now);
  }
  if (now != kSlotReplied) return kChannelDisconnected;
  std::memcpy(reply, at + kSlotHeaderAt, sizeof(*reply));
  return reply->status;
}

uint32_t CallChannelClient::Post(uint32_t code, std::span<const uint8_t> params, std::span<const uint8_t> bulk,
                                 int32_t* status) {
  if (params.size() > shape_.param_bytes || bulk.size() > shape_.bulk_bytes) {
    *status = kChannelMalformed;
    return UINT32_MAX;
  }
  const uint32_t slot = TakeSlot();
  if (slot == UINT32_MAX) {
    *status = kChannelDisconnected;
    return UINT32_MAX;
  }
  uint8_t* at = SlotAt(*region_, shape_, slot);
  const CallHeader header{code, uint32_t(params.size()), 0, uint32_t(bulk.size())};
  std::memcpy(at + kSlotHeaderAt, &header, sizeof(header));
  if (!params.empty()) std::memcpy(SlotParams(at), params.data(), params.size());
  if (!bulk.empty()) std::memcpy(SlotBulk(at, shape_), bulk.data(), bulk.size());
  SlotState(at).value.store(kSlotPosted, std::memory_order_seq_cst);
  // Posted before the watcher saw the hang-up: the watcher turns it dead. After: Await fails it.
  Ring();
  return slot;
}

bool CallChannelClient::Answered(uint32_t slot) const {
  const uint32_t now = SlotState(SlotAt(*region_, shape_, slot)).value.load(std::memory_order_acquire);
  return (now != kSlotPosted && now != kSlotTaken) || dead();
}

uint32_t CallChannelClient::Answers() const { return AnswerCount(*region_).value.load(std::memory_order_acquire); }

void CallChannelClient::AwaitAnswers(uint32_t seen) {
  if (!dead()) AnswerCount(*region_).AwaitChange(seen);
}

int32_t CallChannelClient::Await(uint32_t slot, std::vector<uint8_t>* reply_params, std::vector<uint8_t>* reply_bulk) {
  return Await(slot, [&](int32_t, std::span<const uint8_t> params, std::span<const uint8_t> bulk) {
    if (reply_params) reply_params->assign(params.begin(), params.end());
    if (reply_bulk) reply_bulk->assign(bulk.begin(), bulk.end());
  });
}

int32_t CallChannelClient::Await(uint32_t slot, const Take& take) {
  uint8_t* at = SlotAt(*region_, shape_, slot);
  ReplyHeader reply;
  int32_t status = AwaitReply(slot, &reply);
  if (status != kChannelDisconnected) {
    if (!SlotFits(CallHeader{0, reply.param_length, reply.bulk_offset, reply.bulk_length}, shape_)) {
      status = kChannelMalformed;
    } else {
      take(status, {SlotParams(at), reply.param_length},
           {SlotBulk(at, shape_) + reply.bulk_offset, reply.bulk_length});
    }
  }
  // A dead channel's slot stays taken: the dead server may still write it.
  if (!dead()) GiveBack(slot);
  return status;
}

int32_t CallChannelClient::Call(uint32_t code, std::span<const uint8_t> params, std::span<const uint8_t> bulk,
                                std::vector<uint8_t>* reply_params, std::vector<uint8_t>* reply_bulk) {
  int32_t status;
  const uint32_t slot = Post(code, params, bulk, &status);
  return slot == UINT32_MAX ? status : Await(slot, reply_params, reply_bulk);
}

// ---- the server

std::unique_ptr<CallChannelServer> CallChannelServer::Accept(int sock, const ChannelShape& shape, Handler handler,
                                                             int workers) {
  if (!shape.Valid() || workers < 0) return nullptr;
  const int fd = ReceiveDescriptor(sock);
  if (fd < 0) return nullptr;
  auto region = SharedBuffer::Adopt(fd);
  close(fd);
  if (!region || region->size() != shape.RegionBytes()) return nullptr;
  std::unique_ptr<CallChannelServer> server(
      new CallChannelServer(sock, shape, std::move(region), std::move(handler)));
  for (int i = 0; i < workers; ++i) server->workers_.emplace_back([s = server.get()] { s->Work(); });
  return server;
}

CallChannelServer::CallChannelServer(int sock, const ChannelShape& shape, std::unique_ptr<SharedBuffer> region,
                                     Handler handler)
    : sock_(sock), shape_(shape), region_(std::move(region)), handler_(std::move(handler)) {
  if (pipe2(stop_, O_CLOEXEC) != 0) std::abort();
  watcher_ = std::thread([this] { Watch(); });
}

CallChannelServer::~CallChannelServer() {
  if (write(stop_[1], "x", 1) != 1) std::abort();
  Wait();
  close(stop_[0]);
  close(stop_[1]);
  close(sock_);
}

void CallChannelServer::Wait() {
  if (watcher_.joinable()) watcher_.join();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void CallChannelServer::Watch() {
  AwaitHangUp(sock_, stop_[0]);
  dead_.store(true, std::memory_order_seq_cst);
  Doorbell(*region_).Bump();  // the workers see the end
  Parked(*region_).Bump();
}

bool CallChannelServer::ServePosted() {
  bool served = false;
  for (uint32_t i = 0; i < shape_.slot_count && !dead(); ++i) {
    uint32_t expected = kSlotPosted;
    if (SlotState(SlotAt(*region_, shape_, i)).value.compare_exchange_strong(expected, kSlotTaken)) {
      Serve(i);
      served = true;
    }
  }
  return served;
}

bool CallChannelServer::AnyPosted() const {
  for (uint32_t i = 0; i < shape_.slot_count; ++i) {
    if (SlotState(SlotAt(*region_, shape_, i)).value.load(std::memory_order_seq_cst) == kSlotPosted) return true;
  }
  return false;
}

void CallChannelServer::Work() {
  WakeWord& doorbell = Doorbell(*region_);
  WakeWord& parked = Parked(*region_);
  const std::atomic<uint32_t>& serving = Serving(*region_);
  while (!dead()) {
    const uint32_t seen = doorbell.value.load(std::memory_order_seq_cst);
    const uint32_t parkSeen = parked.value.load(std::memory_order_seq_cst);
    if (ServePosted() || dead()) continue;
    if (serving.load(std::memory_order_seq_cst) == 0) {
      doorbell.AwaitChange(seen);
      continue;
    }
    // Parked while a thread in WorkWhile serves: it, or a client finding nobody serving, wakes this
    // worker for a call left over.
    parked.SleepUnless(parkSeen, [&] { return serving.load(std::memory_order_seq_cst) == 0 || AnyPosted() || dead(); });
  }
}

void CallChannelServer::WorkWhile(const std::function<bool()>& going, std::chrono::nanoseconds lookAgain) {
  WakeWord& doorbell = Doorbell(*region_);
  std::atomic<uint32_t>& serving = Serving(*region_);
  serving.fetch_add(1, std::memory_order_seq_cst);
  while (!dead() && going()) {
    const uint32_t seen = doorbell.value.load(std::memory_order_seq_cst);
    if (ServePosted() || dead() || !going()) continue;
    if (lookAgain == std::chrono::nanoseconds::max()) {
      doorbell.AwaitChange(seen);
    } else {
      doorbell.AwaitChangeFor(seen, kCallSpin, lookAgain);
    }
  }
  // A call posted while this thread served and not taken by it goes to a parked worker.
  if (serving.fetch_sub(1, std::memory_order_seq_cst) == 1 && AnyPosted()) {
    WakeWord& parked = Parked(*region_);
    if (parked.sleepers.load(std::memory_order_seq_cst) != 0) parked.Bump();
  }
}

void CallChannelServer::Rouse() { Doorbell(*region_).Bump(); }

bool CallChannelServer::ReadSlot(const SharedBuffer& region, const ChannelShape& shape, uint32_t slot,
                                 Request* request) {
  if (slot >= shape.slot_count || region.size() < shape.RegionBytes()) return false;
  request->slot = slot;
  uint8_t* at = SlotAt(region, shape, slot);
  // One read of the header and parameters into this process's memory; every check is on the copy.
  std::memcpy(&request->header, at + kSlotHeaderAt, sizeof(request->header));
  if (!SlotFits(request->header, shape)) return false;
  request->params.assign(SlotParams(at), SlotParams(at) + request->header.param_length);
  request->bulk = {SlotBulk(at, shape) + request->header.bulk_offset, request->header.bulk_length};
  return true;
}

void CallChannelServer::Serve(uint32_t slot) {
  Request request;
  if (!ReadSlot(*region_, shape_, slot, &request)) return Answer(slot, kChannelMalformed, {}, {});
  const Reply reply = handler_(request);
  if (!reply.later) Answer(slot, reply.status, reply.params, reply.bulk);
}

void CallChannelServer::Answer(uint32_t slot, int32_t status, std::span<const uint8_t> params,
                               std::span<const uint8_t> bulk) {
  if (slot >= shape_.slot_count) return;
  uint8_t* at = SlotAt(*region_, shape_, slot);
  if (params.size() > shape_.param_bytes || bulk.size() > shape_.bulk_bytes) {
    status = kChannelMalformed;
    params = {};
    bulk = {};
  }
  if (!params.empty()) std::memcpy(SlotParams(at), params.data(), params.size());
  if (!bulk.empty()) std::memcpy(SlotBulk(at, shape_), bulk.data(), bulk.size());
  const ReplyHeader header{status, uint32_t(params.size()), 0, uint32_t(bulk.size())};
  std::memcpy(at + kSlotHeaderAt, &header, sizeof(header));
  SlotState(at).Publish(kSlotReplied);
  AnswerCount(*region_).Bump();
}

}  // namespace jov
