// The filter transport over the kernel host's socket (base/filter_port_wire.h): one socket per
// connection, for connecting and the client's end; its receives, cancels and replies go through the
// connection's call channel (base/call_channel.h). A thread that waits for its receive (Assist) waits on
// that receive's slot and hands the message over itself; a receive nobody waits for that way a while
// (one waited for through an event or a completion port) is handed over by the connection's completer
// thread, which sleeps on the channel's count of answers only while such a receive waits.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "base/filter_port_wire.h"
#include "win32/fltuser.h"

namespace jov::win32 {
namespace {

using namespace jov::filterwire;
using Clock = std::chrono::steady_clock;

// A socket connected to the kernel side's, or -1 with the status.
int Dial(const std::filesystem::path& path, NTSTATUS* status) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.native().size() >= sizeof address.sun_path) {
    *status = fd < 0 ? NtStatusFromErrno(errno) : STATUS_OBJECT_NAME_INVALID;
    if (fd >= 0) close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *status = errno == ENOENT || errno == ECONNREFUSED ? STATUS_OBJECT_NAME_NOT_FOUND : NtStatusFromErrno(errno);
    close(fd);
    return -1;
  }
  *status = STATUS_SUCCESS;
  return fd;
}

// How long a receive waits for a thread of its own (Assist) before the completer watches it.
constexpr std::chrono::milliseconds kHandBack{2};

std::span<const uint8_t> BytesOf(const uint64_t& number) {
  return {reinterpret_cast<const uint8_t*>(&number), sizeof number};
}

// What a connection's threads share: the completer holds it itself, so that a receiver that drops the
// last reference to the channel does not pull it away under it.
struct Link {
  // A receive posted and not handed to its receiver yet; `claimed` once a thread hands it over.
  struct Pending {
    FilterPortChannel::Receiver receiver;
    uint32_t slot = 0;
    bool claimed = false;
    Clock::time_point posted;
  };

  explicit Link(std::unique_ptr<CallChannelClient> channel) : calls(std::move(channel)) {}

  // Hands receive `order`, claimed by this thread, to its receiver once its answer came.
  void Deliver(uint64_t order) {
    std::unique_lock lock(mutex);
    Pending& pending = receives.at(order);
    const uint32_t slot = pending.slot;
    FilterPortChannel::Receiver receiver = std::move(pending.receiver);
    lock.unlock();
    bool handed = false;
    const int32_t status = calls->Await(slot, [&](int32_t answer, std::span<const uint8_t> params,
                                                  std::span<const uint8_t> bulk) {
      PortMessageHead head;
      if (answer != STATUS_SUCCESS) return;
      if (params.size() != sizeof head) return;
      std::memcpy(&head, params.data(), sizeof head);
      if (bulk.size() != head.size) return;
      const FilterPortMessage message{head.messageId, head.replyLength, bulk.data(), head.size};
      receiver(STATUS_SUCCESS, &message);
      handed = true;
    });
    if (!handed) {
      // A message that broke the protocol ends the connection, as its end does; receives after it
      // fail at once, once its receiver learnt it.
      if (status == STATUS_SUCCESS) shutdown(calls->socket(), SHUT_RDWR);
      if (status == STATUS_SUCCESS || status == STATUS_PORT_DISCONNECTED) {
        lock.lock();
        ended = true;
        lock.unlock();
      }
      receiver(status == STATUS_SUCCESS ? STATUS_PORT_DISCONNECTED : status, nullptr);
    }
    lock.lock();
    receives.erase(order);
    handedOver.notify_all();
  }

  // Claims receive `order` for this thread: false when another thread hands it over or it is done.
  bool Claim(uint64_t order) {
    std::lock_guard lock(mutex);
    auto it = receives.find(order);
    if (it == receives.end() || it->second.claimed) return false;
    it->second.claimed = true;
    return true;
  }

  // Waits until receive `order` was handed over (by whichever thread claimed it).
  void AwaitHanded(uint64_t order) {
    std::unique_lock lock(mutex);
    handedOver.wait(lock, [&] { return !receives.count(order); });
  }

  // The completer's loop: hands over the receives nobody claimed once their answers came; while one
  // has waited kHandBack unclaimed, sleeps on the channel's count of answers, else on its own.
  void Complete() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      const uint32_t seen = calls->Answers();
      std::optional<uint64_t> ready;
      std::optional<Clock::time_point> oldest;
      for (auto& [order, pending] : receives) {
        if (pending.claimed) continue;
        if (calls->Answered(pending.slot)) {
          ready = order;
          break;
        }
        if (!oldest) oldest = pending.posted;
      }
      if (ready) {
        receives.at(*ready).claimed = true;
        lock.unlock();
        Deliver(*ready);
        lock.lock();
      } else if (!oldest) {
        idle = true;
        wake.wait(lock);
        idle = false;
      } else if (Clock::now() < *oldest + kHandBack) {
        wake.wait_until(lock, *oldest + kHandBack);
      } else {
        lock.unlock();
        calls->AwaitAnswers(seen);
        lock.lock();
      }
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
  }

  const std::unique_ptr<CallChannelClient> calls;
  std::mutex mutex;
  std::condition_variable wake;     // the completer's, while it waits on its own
  std::condition_variable handedOver;  // a receive was handed over
  std::map<uint64_t, Pending> receives;
  uint64_t nextOrder = 0;
  bool ended = false;     // the connection ended: receives fail at once
  bool idle = false;      // the completer waits for a receive to come
  bool stopping = false;
};

class SocketChannel final : public FilterPortChannel {
 public:
  explicit SocketChannel(std::unique_ptr<CallChannelClient> calls)
      : link_(std::make_shared<Link>(std::move(calls))), completer_([link = link_] { link->Complete(); }) {}
  ~SocketChannel() override {
    Close();
    link_->Stop();
    if (completer_.get_id() == std::this_thread::get_id()) {
      completer_.detach();  // the last reference went in a receiver: the completer ends by itself
    } else {
      completer_.join();
    }
  }

  uint64_t Receive(Receiver receiver) override {
    uint64_t order = 0;
    {
      std::lock_guard lock(link_->mutex);
      if (!link_->ended) order = ++link_->nextOrder;
    }
    if (order == 0) {
      receiver(STATUS_PORT_DISCONNECTED, nullptr);
      return 0;
    }
    int32_t status;
    const uint32_t slot = link_->calls->Post(kCallReceive, BytesOf(order), {}, &status);
    std::unique_lock lock(link_->mutex);
    if (slot == UINT32_MAX) {
      link_->ended = true;
      lock.unlock();
      receiver(STATUS_PORT_DISCONNECTED, nullptr);
      return order;
    }
    link_->receives.emplace(order, Link::Pending{std::move(receiver), slot, false, Clock::now()});
    // Its message may be there already: it is handed over now, else by whoever claims it.
    if (link_->calls->Answered(slot)) {
      link_->receives.at(order).claimed = true;
      lock.unlock();
      link_->Deliver(order);
    } else if (link_->idle) {
      link_->wake.notify_one();
    }
    return order;
  }

  // The receive's own answer (cancelled, or its message when that came first) is in its slot once the
  // cancel was answered: it is handed over before Cancel returns.
  bool Cancel(uint64_t receive) override {
    {
      std::lock_guard lock(link_->mutex);
      if (!link_->receives.count(receive)) return false;
    }
    const int32_t status = link_->calls->Call(kCallCancel, BytesOf(receive), {});
    if (link_->Claim(receive)) {
      link_->Deliver(receive);
    } else {
      link_->AwaitHanded(receive);
    }
    return status == STATUS_SUCCESS;
  }

  NTSTATUS Reply(uint64_t id, const void* data, uint32_t size) override {
    std::lock_guard one(replyMutex_);
    FinishUnconfirmed();
    return link_->calls->Call(kCallReply, BytesOf(id), {static_cast<const uint8_t*>(data), size});
  }

  // Goes without waiting for its outcome, which is read (and dropped) before the next reply.
  NTSTATUS ReplyUnconfirmed(uint64_t id, const void* data, uint32_t size) override {
    std::lock_guard one(replyMutex_);
    FinishUnconfirmed();
    int32_t status = STATUS_SUCCESS;
    unconfirmed_ = link_->calls->Post(kCallReply, BytesOf(id), {static_cast<const uint8_t*>(data), size}, &status);
    return status;
  }

  // A reply on its way reaches the kernel side before the connection ends.
  void Close() override {
    {
      std::lock_guard one(replyMutex_);
      FinishUnconfirmed();
    }
    shutdown(link_->calls->socket(), SHUT_RDWR);
  }

  bool Assist(uint64_t receive, const std::function<bool()>& done) override {
    if (done()) return true;
    if (!link_->Claim(receive)) return false;
    link_->Deliver(receive);
    return true;
  }

 private:
  // Under replyMutex_.
  void FinishUnconfirmed() {
    if (unconfirmed_ == UINT32_MAX) return;
    link_->calls->Await(unconfirmed_);
    unconfirmed_ = UINT32_MAX;
  }

  std::shared_ptr<Link> link_;
  std::mutex replyMutex_;
  uint32_t unconfirmed_ = UINT32_MAX;  // the slot of a reply whose outcome is not read yet
  std::thread completer_;
};

}  // namespace

SocketFilterTransport::SocketFilterTransport(std::filesystem::path socketPath) : path_(std::move(socketPath)) {}

NTSTATUS SocketFilterTransport::Connect(std::u16string_view portName, const void* context, uint32_t contextSize,
                                        std::shared_ptr<FilterPortChannel>* channel) {
  NTSTATUS status;
  const int fd = Dial(path_, &status);
  if (fd < 0) return status;
  std::vector<uint8_t> payload;
  PutString(payload, portName);
  payload.insert(payload.end(), static_cast<const uint8_t*>(context), static_cast<const uint8_t*>(context) + contextSize);
  std::vector<uint8_t> buffer;
  FrameHeader header;
  const uint8_t* answer;
  if (!SendFrame(fd, FrameHeader{kConnect}, payload.data(), payload.size()) ||
      !ReceiveFrame(fd, buffer, &header, &answer) || header.type != kConnected) {
    header.status = STATUS_PORT_DISCONNECTED;
  }
  // Connected: the call region goes to the kernel side, which keeps its own mapping.
  std::unique_ptr<CallChannelClient> calls;
  if (NT_SUCCESS(header.status)) {
    calls = CallChannelClient::Connect(fd, kPortShape);
    if (!calls) header.status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!calls) {
    close(fd);
    return header.status;
  }
  *channel = std::make_shared<SocketChannel>(std::move(calls));
  return STATUS_SUCCESS;
}

NTSTATUS SocketFilterTransport::VolumeInstances(std::u16string_view volumeName,
                                                std::vector<FilterInstanceRecord>* instances) {
  NTSTATUS status;
  const int fd = Dial(path_, &status);
  if (fd < 0) return status;
  std::vector<uint8_t> buffer;
  FrameHeader header;
  const uint8_t* payload;
  const bool answered =
      SendFrame(fd, Frame(FrameHeader{kInstances}, volumeName.data(), volumeName.size() * sizeof(char16_t))) &&
      ReceiveFrame(fd, buffer, &header, &payload) && header.type == kInstanceList;
  close(fd);
  if (!answered) return STATUS_PORT_DISCONNECTED;
  instances->clear();
  const uint8_t* at = payload;
  const uint8_t* end = payload + header.size;
  for (uint32_t i = 0; i < header.replyLength; ++i) {
    FilterInstanceRecord r;
    if (!GetString(at, end, &r.instanceName) || !GetString(at, end, &r.altitude) ||
        !GetString(at, end, &r.volumeName) || !GetString(at, end, &r.filterName)) {
      return STATUS_PORT_DISCONNECTED;
    }
    instances->push_back(std::move(r));
  }
  return header.status;
}

}  // namespace jov::win32
