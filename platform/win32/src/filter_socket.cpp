// The filter transport over the kernel host's socket (frames: base/filter_port_wire.h): one socket
// per connection, read by the thread that waits for a receive or an answer on it (base/shared_reader.h),
// else by the connection's standby thread, which hand messages to their receivers and answers to the
// one request waiting for it; replies go on the connection's reply socket, whose answer the replying
// thread reads itself. Bulk bytes cross through the connection's shared buffer: each waiting receive
// holds a place there for its message, and a reply past kInlineReply bytes is put in the reply's place.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/filter_port_wire.h"
#include "win32/fltuser.h"

namespace jov::win32 {
namespace {

using namespace jov::filterwire;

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

// The shared buffer's places: the reply's first, then one per receive that waits with a place (a
// receive beyond those takes its message through the socket).
constexpr uint32_t kPlace = kMaxFrame - sizeof(FrameHeader);
constexpr int kReceivePlaces = 4;
constexpr size_t kSharedSize = kPlace * (1 + kReceivePlaces);
constexpr Span PlaceOf(int place) { return Span{uint64_t{kPlace} * place, kPlace}; }
constexpr int kReplyPlace = 0;
// The largest reply whose bytes go in its frame rather than in the reply's place.
constexpr uint32_t kInlineReply = 4096;

// A receive that waits, its place in the shared buffer (-1: none), and whether the kernel side has it.
struct Waiting {
  FilterPortChannel::Receiver receiver;
  int place = -1;
  bool sent = false;
};

// A receive not sent yet, and its place.
using HeldBack = std::vector<std::pair<uint64_t, int>>;

// What a connection's readers need: the standby thread holds it itself, so that a receiver that drops
// the last reference to the channel does not pull it away under it.
struct Link {
  Link(int socket, std::unique_ptr<SharedBuffer> buffer)
      : fd(socket),
        shared(std::move(buffer)),
        reader(socket, [this](bool wait) { return ReadOne(wait); }, SharedReader::kNoWake) {}
  ~Link() { close(fd); }

  // A free receive place, or -1 (under the mutex).
  int TakePlace() {
    for (int place = 1; shared && place <= kReceivePlaces; ++place) {
      if (!(usedPlaces & (1u << place))) {
        usedPlaces |= 1u << place;
        return place;
      }
    }
    return -1;
  }

  // A receive's frame (its place named when it has one).
  static bool SendReceive(int socket, uint64_t ticket, int place) {
    const Span span = place < 0 ? Span{} : PlaceOf(place);
    return SendFrame(socket, FrameHeader{kReceive, 0, ticket}, &span, place < 0 ? 0 : sizeof span);
  }
  // Sends receives taken from those held back; false when the socket failed.
  static bool SendAll(int socket, const HeldBack& taken) {
    for (const auto& [ticket, place] : taken) {
      if (!SendReceive(socket, ticket, place)) return false;
    }
    return true;
  }

  // The receives held back, now counted as sent (under the mutex).
  HeldBack TakeHeldBack() {
    HeldBack taken;
    for (const uint64_t ticket : heldBack) {
      Waiting& waiting = receivers.at(ticket);
      waiting.sent = true;
      ++sentWaiting;
      taken.emplace_back(ticket, waiting.place);
    }
    heldBack.clear();
    return taken;
  }
  // Those to send now because the kernel side has none while no reply will carry them soon: none is
  // owed, or a thread waits for a receive (under the mutex).
  HeldBack Starved() {
    return sentWaiting == 0 && (owed == 0 || waiters > 0) ? TakeHeldBack() : HeldBack{};
  }

  // Hands a message to its receiver, or an answer to the request waiting for one; at the socket's
  // end fails the receives still waiting.
  SharedReader::Read ReadOne(bool wait) {
    FrameHeader header;
    const uint8_t* payload;
    const SharedReader::Read read = PollFrame(fd, buffer, &header, &payload, wait);
    if (read == SharedReader::Read::Empty) return read;
    if (read == SharedReader::Read::End) return End();
    if (header.type != kMessage && header.type != kMessageShared) {
      std::lock_guard lock(mutex);
      answer = header;
      answered.notify_all();
      return read;
    }
    Waiting waiting;
    HeldBack release;
    {
      std::lock_guard lock(mutex);
      auto it = receivers.find(header.ticket);
      if (it == receivers.end() || !it->second.sent) {
        ended = true;  // not ours: the kernel side is confused
      } else {
        waiting = std::move(it->second);
        receivers.erase(it);
        --sentWaiting;
        if (header.replyLength && (header.status == STATUS_SUCCESS || header.status == STATUS_BUFFER_OVERFLOW)) ++owed;
        release = Starved();
        // A connection that ended stays so: later receives fail at once, as the kernel's would.
        if (header.status == STATUS_PORT_DISCONNECTED) ended = true;
      }
    }
    if (!waiting.receiver) return End();
    if (!SendAll(fd, release)) shutdown(fd, SHUT_RDWR);
    FilterPortMessage message{header.messageId, header.replyLength, payload, header.size};
    if (header.type == kMessageShared) {
      // The message lies at the receive's place.
      if (waiting.place < 0 || header.size != sizeof message.size) return End(std::move(waiting));
      std::memcpy(&message.size, payload, sizeof message.size);
      if (message.size > kPlace) return End(std::move(waiting));
      message.data = shared->At(PlaceOf(waiting.place));
    }
    if (header.status == STATUS_SUCCESS || header.status == STATUS_BUFFER_OVERFLOW) {
      waiting.receiver(header.status, &message);
    } else {
      waiting.receiver(header.status, nullptr);
    }
    // The place is free once its receiver has taken the message.
    std::lock_guard lock(mutex);
    if (waiting.place >= 0) usedPlaces &= ~(1u << waiting.place);
    return read;
  }

  // The connection ended (or broke the protocol): every receive still waiting fails, `taken` too.
  SharedReader::Read End(Waiting taken = {}) {
    std::map<uint64_t, Waiting> waiting;
    {
      std::lock_guard lock(mutex);
      ended = true;
      waiting.swap(receivers);
      heldBack.clear();
      answered.notify_all();
    }
    if (taken.receiver) taken.receiver(STATUS_PORT_DISCONNECTED, nullptr);
    for (auto& [ticket, receive] : waiting) receive.receiver(STATUS_PORT_DISCONNECTED, nullptr);
    return SharedReader::Read::End;
  }

  const int fd;
  const std::unique_ptr<SharedBuffer> shared;  // null when the system gave none
  SharedReader reader;
  std::vector<uint8_t> buffer;  // the reading thread's (one at a time)
  std::mutex requestMutex;  // one cancel at a time
  std::mutex mutex;
  std::condition_variable answered;
  std::map<uint64_t, Waiting> receivers;
  std::vector<uint64_t> heldBack;  // receives not sent yet, oldest first
  int sentWaiting = 0;             // receives the kernel side has and has not answered
  int owed = 0;                    // messages taken that wait for a reply
  int waiters = 0;                 // threads waiting for a receive (Assist)
  uint32_t usedPlaces = 0;  // receive places taken (bit per place)
  uint64_t nextTicket = 0;
  std::optional<FrameHeader> answer;
  bool ended = false;
};

class SocketChannel final : public FilterPortChannel {
 public:
  SocketChannel(int fd, int replyFd, std::unique_ptr<SharedBuffer> shared)
      : link_(std::make_shared<Link>(fd, std::move(shared))), replyFd_(replyFd),
        reader_([link = link_] { link->reader.RunStandby(); }) {}
  ~SocketChannel() override {
    Close();
    link_->reader.Stop();
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // the last reference went in a receiver: the reader ends by itself
    } else {
      reader_.join();
    }
    close(replyFd_);
  }

  // A receive posted while another waits at the kernel side is held back: it goes ahead of the next
  // reply on the reply socket (the writer handler posts one after each reply, and the filter sends its
  // next command only after that reply), or at once when the kernel side has none left and no reply
  // is owed or a thread waits for a receive.
  uint64_t Receive(Receiver receiver) override {
    uint64_t ticket;
    bool ended;
    bool send = false;
    int place = -1;
    {
      std::lock_guard lock(link_->mutex);
      ticket = ++link_->nextTicket;
      ended = link_->ended;
      if (!ended) {
        place = link_->TakePlace();
        send = link_->sentWaiting == 0 && (link_->owed == 0 || link_->waiters > 0);
        link_->receivers.emplace(ticket, Waiting{std::move(receiver), place, send});
        if (send) {
          ++link_->sentWaiting;
        } else {
          link_->heldBack.push_back(ticket);
        }
      }
    }
    if (ended) {
      receiver(STATUS_PORT_DISCONNECTED, nullptr);
    } else if (send && !Link::SendReceive(link_->fd, ticket, place)) {
      shutdown(link_->fd, SHUT_RDWR);  // the reader fails what waits
    }
    return ticket;
  }

  bool Cancel(uint64_t receive) override {
    Receiver heldBack;
    {
      std::lock_guard lock(link_->mutex);
      auto it = link_->receivers.find(receive);
      if (it == link_->receivers.end()) return false;
      if (!it->second.sent) {
        // Not sent yet: it ends here.
        heldBack = std::move(it->second.receiver);
        if (it->second.place >= 0) link_->usedPlaces &= ~(1u << it->second.place);
        link_->receivers.erase(it);
        std::erase(link_->heldBack, receive);
      }
    }
    if (heldBack) {
      heldBack(STATUS_CANCELLED, nullptr);
      return true;
    }
    return Ask(FrameHeader{kCancel, 0, receive}, nullptr, 0, kCancelled).has_value();
  }

  NTSTATUS Reply(uint64_t id, const void* data, uint32_t size) override { return Answer(id, data, size, true); }
  NTSTATUS ReplyUnconfirmed(uint64_t id, const void* data, uint32_t size) override {
    return Answer(id, data, size, false);
  }

  void Close() override {
    shutdown(link_->fd, SHUT_RDWR);
    shutdown(replyFd_, SHUT_RDWR);
  }

  bool Assist(uint64_t receive, const std::function<bool()>& done) override {
    // Its message may have come already, read by the standby thread: the socket stays as it is.
    if (done()) return true;
    const std::shared_ptr<Link> link = link_;
    // A thread waits for a receive held back: it goes now if the kernel side has none (else when
    // that one is answered).
    HeldBack release;
    bool waitsHeldBack;
    {
      std::lock_guard lock(link->mutex);
      waitsHeldBack = std::find(link->heldBack.begin(), link->heldBack.end(), receive) != link->heldBack.end();
      if (waitsHeldBack) {
        ++link->waiters;
        release = link->Starved();
      }
    }
    if (!Link::SendAll(link->fd, release)) shutdown(link->fd, SHUT_RDWR);
    const bool read = link->reader.Pump(done) != SharedReader::Pumped::Busy;
    if (waitsHeldBack) {
      {
        std::lock_guard lock(link->mutex);
        --link->waiters;
        // It waits its own way from here, counted nowhere: what is held back goes now.
        if (!read) release = link->TakeHeldBack();
      }
      if (!read && !Link::SendAll(link->fd, release)) shutdown(link->fd, SHUT_RDWR);
    }
    return read;
  }

 private:
  // A reply, and with `confirmed` its outcome (the kernel side's kReplied). A small reply's bytes go
  // in its frame, and unconfirmed it gets no kReplied; a larger one's go in the reply's place, which
  // stays this reply's until its kReplied came: unconfirmed, that is read before the next reply.
  NTSTATUS Answer(uint64_t id, const void* data, uint32_t size, bool confirmed) {
    FrameHeader request{confirmed ? kReply : kReplyUnconfirmed};
    request.messageId = id;
    std::lock_guard one(replyMutex_);
    if (!TakeAnswers(nullptr)) return STATUS_PORT_DISCONNECTED;
    // The receives held back go first, read by the same thread at the kernel side; the last of them
    // travels in the reply's own frame.
    HeldBack heldBack;
    {
      std::lock_guard lock(link_->mutex);
      if (link_->owed > 0) --link_->owed;
      heldBack = link_->TakeHeldBack();
    }
    Span span = PlaceOf(kReplyPlace);
    if (link_->shared && size > kInlineReply && size <= span.length) {
      span.length = size;
      std::memcpy(link_->shared->At(span), data, size);
      request.type = kReplyShared;
      data = &span;
      size = sizeof span;
    }
    // The riding receive's place follows the reply's bytes (or span).
    Span receive;
    size_t receiveSize = 0;
    if (!heldBack.empty()) {
      const auto [ticket, place] = heldBack.back();
      heldBack.pop_back();
      request.ticket = ticket;
      if (place >= 0) {
        receive = PlaceOf(place);
        receiveSize = sizeof receive;
        request.replyLength = sizeof receive;
      }
    }
    if (!Link::SendAll(replyFd_, heldBack)) {
      shutdown(link_->fd, SHUT_RDWR);
      return STATUS_PORT_DISCONNECTED;
    }
    if (!SendFrame(replyFd_, request, data, size, 0, -1, -1, &receive, receiveSize)) return STATUS_PORT_DISCONNECTED;
    if (request.type == kReplyUnconfirmed) return STATUS_SUCCESS;
    ++unanswered_;
    if (!confirmed) return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    return TakeAnswers(&status) ? status : STATUS_PORT_DISCONNECTED;
  }

  // Reads the kReplied of every reply sent and not answered yet, oldest first; the last one's status
  // in *status. False when the connection ended or broke the protocol.
  bool TakeAnswers(NTSTATUS* status) {
    for (; unanswered_ > 0; --unanswered_) {
      FrameHeader answer;
      const uint8_t* received;
      if (!ReceiveFrame(replyFd_, replyBuffer_, &answer, &received) || answer.type != kReplied) {
        unanswered_ = 0;
        return false;
      }
      if (status) *status = answer.status;
    }
    return true;
  }

  // Sends a request and waits for its answer (none once the socket ended).
  std::optional<FrameHeader> Ask(const FrameHeader& request, const void* payload, size_t size, uint32_t answerType) {
    std::lock_guard one(link_->requestMutex);
    std::unique_lock lock(link_->mutex);
    link_->answer.reset();
    if (link_->ended) return std::nullopt;
    lock.unlock();
    if (!SendFrame(link_->fd, request, payload, size)) return std::nullopt;
    auto answered = [&] { return link_->ended || (link_->answer && link_->answer->type == answerType); };
    link_->reader.Pump([&] {
      std::lock_guard check(link_->mutex);
      return answered();
    });
    lock.lock();
    link_->answered.wait(lock, answered);
    return link_->answer && link_->answer->type == answerType ? link_->answer : std::nullopt;
  }

  std::shared_ptr<Link> link_;
  const int replyFd_;
  std::mutex replyMutex_;  // one reply at a time on the reply socket
  int unanswered_ = 0;     // replies whose kReplied is not read yet (under replyMutex_)
  std::vector<uint8_t> replyBuffer_;
  std::thread reader_;
};

}  // namespace

SocketFilterTransport::SocketFilterTransport(std::filesystem::path socketPath) : path_(std::move(socketPath)) {}

NTSTATUS SocketFilterTransport::Connect(std::u16string_view portName, const void* context, uint32_t contextSize,
                                        std::shared_ptr<FilterPortChannel>* channel) {
  NTSTATUS status;
  const int fd = Dial(path_, &status);
  if (fd < 0) return status;
  int replyPair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, replyPair) != 0) {
    status = NtStatusFromErrno(errno);
    close(fd);
    return status;
  }
  // The shared buffer goes with the connect; the kernel side keeps its own mapping.
  int sharedFd = -1;
  std::unique_ptr<SharedBuffer> shared = SharedBuffer::Create(kSharedSize, &sharedFd, "jov-filter-port");
  std::vector<uint8_t> payload;
  PutString(payload, portName);
  payload.insert(payload.end(), static_cast<const uint8_t*>(context), static_cast<const uint8_t*>(context) + contextSize);
  std::vector<uint8_t> buffer;
  FrameHeader header;
  const uint8_t* answer;
  const bool sent = SendFrame(fd, FrameHeader{kConnect}, payload.data(), payload.size(), 0, replyPair[1], sharedFd);
  close(replyPair[1]);
  if (sharedFd >= 0) close(sharedFd);
  if (!sent || !ReceiveFrame(fd, buffer, &header, &answer) || header.type != kConnected) {
    header.status = STATUS_PORT_DISCONNECTED;
  }
  if (!NT_SUCCESS(header.status)) {
    close(replyPair[0]);
    close(fd);
    return header.status;
  }
  *channel = std::make_shared<SocketChannel>(fd, replyPair[0], std::move(shared));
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
