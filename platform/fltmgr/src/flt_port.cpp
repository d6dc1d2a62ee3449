// Communication ports: server ports by name, their connections, and the messages a filter sends.
//
// A connection is one object for both sides: the filter holds it as its client port (PFLT_PORT, valid
// until FltCloseClientPort) and the kernel host holds it for the user-mode client (FilterPortChannel).
// Under the connection's lock it keeps the messages not yet taken, the receives waiting for one, and
// the messages taken that wait for their reply. A receiver runs under that lock, so once a receive
// is cancelled or the connection ended nothing more reaches the client's buffer; a reply is copied
// under it too, so once a sender has left FltSendMessage nothing reaches its reply buffer.
//
// A sender waits on its message's event, which is set when the message reached its end: taken (no
// reply wanted), answered, or the connection ended. Ending the connection sets those events before
// the disconnect notification runs, so a sender that holds a lock the notification takes is never
// waited for.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/request_trace.h"
#include "base/text.h"
#include "flt_internal.h"
#include "fltmgr/port_clients.h"

namespace jov::fltmgr {

enum class PortKind : ULONG { Server = 0x76725350, Client = 0x746C4350 };  // "PSrv", "PClt"

}  // namespace jov::fltmgr

struct FLT_PORT {
  explicit FLT_PORT(jov::fltmgr::PortKind k) : kind(k) {}
  jov::fltmgr::PortKind kind;
};

namespace jov::fltmgr {
namespace {

constexpr ULONG kDescriptorTag = PoolTag("FlSd");
constexpr ULONG kDefaultDescriptor = 0x44537446;  // "FtSD"

// The one descriptor this Filter Manager builds: kernel callers and the machine's owner.
struct PortDescriptor {
  ULONG magic;
  ACCESS_MASK access;
};

struct ServerPort : FLT_PORT {
  ServerPort() : FLT_PORT(PortKind::Server) {}
  PFLT_FILTER filter = nullptr;
  std::u16string key;  // the name in upper case
  PVOID cookie = nullptr;
  PFLT_CONNECT_NOTIFY connect = nullptr;
  PFLT_DISCONNECT_NOTIFY disconnect = nullptr;
  PFLT_MESSAGE_NOTIFY message = nullptr;
  LONG maxConnections = 0;
  LONG connections = 0;  // under the registry's lock
};

// A message's bytes stay in the sender's buffer: the sender waits until the message is taken or
// withdrawn, both under the connection's lock.
struct Message {
  uint64_t id = 0;
  const UCHAR* data = nullptr;
  ULONG size = 0;
  PVOID reply = nullptr;
  ULONG offered = 0;
  ULONG replied = 0;
  enum class State { Queued, Taken, Done, Abandoned } state = State::Queued;
  NTSTATUS result = STATUS_SUCCESS;
  std::atomic<bool> done{false};  // set (after result and replied) when the state became Done
  std::thread::id server;         // the sender's thread when it serves the client's calls meanwhile
  KEVENT event;
};
using MessagePtr = std::shared_ptr<Message>;

class Client;

struct Registry {
  std::mutex mutex;
  std::map<std::u16string, std::shared_ptr<ServerPort>> servers;
  std::map<const FLT_PORT*, std::shared_ptr<Client>> clients;  // the filter's client ports
};

Registry& Ports() {
  static auto* registry = new Registry;
  return *registry;
}

std::atomic<uint64_t> g_nextId{1};

std::u16string KeyOf(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key) c = RtlUpcaseUnicodeChar(c);
  return key;
}

class Client final : public FLT_PORT, public FilterPortChannel {
 public:
  Client(std::shared_ptr<ServerPort> server, const jov::kernel::ProcessIdentity& caller)
      : FLT_PORT(PortKind::Client), server_(std::move(server)), caller_(caller) {}

  const std::shared_ptr<ServerPort>& server() const { return server_; }

  // Runs the connect notification; on success the connection is open (and ends at once when the
  // client closed meanwhile).
  NTSTATUS Connect(const void* context, uint32_t size) {
    std::vector<UCHAR> copy(static_cast<const UCHAR*>(context), static_cast<const UCHAR*>(context) + (context ? size : 0));
    NTSTATUS status;
    {
      jov::kernel::CallerProcess as(caller_);
      PVOID cookie = nullptr;
      status = server_->connect(this, server_->cookie, copy.empty() ? nullptr : copy.data(),
                                static_cast<ULONG>(copy.size()), &cookie);
      cookie_ = cookie;
    }
    bool closedMeanwhile;
    {
      std::lock_guard lock(mutex_);
      connecting_ = false;
      if (!NT_SUCCESS(status)) {
        notified_ = true;  // a refused client has no disconnect
        EndTraffic(STATUS_PORT_DISCONNECTED);
      }
      closedMeanwhile = clientClosed_;
    }
    if (!NT_SUCCESS(status)) {
      ReleaseSlot();
      return status;
    }
    if (closedMeanwhile) NotifyDisconnect();
    return STATUS_SUCCESS;
  }

  uint64_t Receive(Receiver receiver) override {
    std::lock_guard lock(mutex_);
    const uint64_t ticket = ++nextTicket_;
    if (ended_) {
      receiver(STATUS_PORT_DISCONNECTED, nullptr);
    } else if (!queued_.empty()) {
      MessagePtr message = queued_.front();
      queued_.pop_front();
      Deliver(message, receiver);
    } else {
      receivers_.emplace_back(ticket, std::move(receiver));
    }
    return ticket;
  }

  bool Cancel(uint64_t receive) override {
    std::lock_guard lock(mutex_);
    for (auto it = receivers_.begin(); it != receivers_.end(); ++it) {
      if (it->first == receive) {
        Receiver receiver = std::move(it->second);
        receivers_.erase(it);
        receiver(STATUS_CANCELLED, nullptr);
        return true;
      }
    }
    return false;
  }

  NTSTATUS Reply(uint64_t id, const void* data, uint32_t size) override {
    std::lock_guard lock(mutex_);
    auto it = taken_.find(id);
    if (it == taken_.end()) return STATUS_FLT_NO_WAITER_FOR_REPLY;
    MessagePtr message = it->second;
    taken_.erase(it);
    const ULONG n = std::min<ULONG>(size, message->offered);
    if (n) std::memcpy(message->reply, data, n);
    message->replied = n;
    Finish(*message, STATUS_SUCCESS);
    // Its sender serves calls while it waits and this reply came through another thread: without a
    // call of its own it would look again only after kLookAgain. Under the lock, so that the channel
    // the rouse rings is still served.
    if (message->server != std::thread::id() && message->server != std::this_thread::get_id() && rouse_) rouse_();
    return STATUS_SUCCESS;
  }

  void Close() override {
    {
      std::lock_guard lock(mutex_);
      if (clientClosed_) return;
      clientClosed_ = true;
      EndTraffic(STATUS_PORT_DISCONNECTED);
      if (connecting_) return;  // the connect ends it once its notification returned
    }
    NotifyDisconnect();
  }

  // The filter closed its client port: no disconnect notification follows.
  void CloseByServer() {
    {
      std::lock_guard lock(mutex_);
      notified_ = true;
      EndTraffic(STATUS_PORT_DISCONNECTED);
    }
    ReleaseSlot();
  }

  // The kernel host stops: senders end with STATUS_THREAD_IS_TERMINATING, then the connection ends
  // as if its client had gone.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      clientClosed_ = true;
      EndTraffic(STATUS_PORT_DISCONNECTED, STATUS_THREAD_IS_TERMINATING);
      if (connecting_) return;
    }
    NotifyDisconnect();
  }

  void ServeCallsWhileWaiting(CallServer serve, std::function<void()> rouse) {
    std::unique_lock lock(mutex_);
    serve_ = std::move(serve);
    rouse_ = serve_ ? std::move(rouse) : nullptr;
    if (!serve_) serversLeft_.wait(lock, [&] { return serving_ == 0; });
  }

  NTSTATUS Send(const void* buffer, ULONG length, PVOID reply, PULONG replyLength, PLARGE_INTEGER timeout) {
    auto message = std::make_shared<Message>();
    message->id = g_nextId++;
    message->data = static_cast<const UCHAR*>(buffer);
    message->size = length;
    message->reply = reply;
    message->offered = reply ? *replyLength : 0;
    KeInitializeEvent(&message->event, NotificationEvent, FALSE);
    CallServer serve;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return STATUS_PORT_DISCONNECTED;
      if (reply && serve_ && (!timeout || timeout->QuadPart < 0)) {
        serve = serve_;
        ++serving_;
        message->server = std::this_thread::get_id();
      }
      if (!receivers_.empty()) {
        Receiver receiver = std::move(receivers_.front().second);
        receivers_.pop_front();
        Deliver(message, receiver);
      } else {
        queued_.push_back(message);
      }
    }
    // The sender serves the client's calls while it waits (a relative time-out or none), so its reply
    // reaches it without a hand-over; what ends its wait otherwise (the connection ending, the host
    // stopping) it sees after at most kLookAgain. It waits on its event for what is left of the time.
    LARGE_INTEGER left;
    if (serve) {
      using Clock = std::chrono::steady_clock;
      const auto deadline = timeout ? Clock::now() + std::chrono::nanoseconds(-timeout->QuadPart * 100)
                                    : Clock::time_point::max();
      serve([&] { return !message->done.load(std::memory_order_acquire) && Clock::now() < deadline; }, kLookAgain);
      if (timeout) {
        const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        left.QuadPart = -std::max<int64_t>(rest / 100, 0);
        timeout = &left;
      }
      std::lock_guard lock(mutex_);
      if (--serving_ == 0) serversLeft_.notify_all();
    }
    const NTSTATUS waited = KeWaitForSingleObject(&message->event, Executive, KernelMode, FALSE, timeout);
    if (message->done.load(std::memory_order_acquire)) {  // the usual end, without the lock
      if (reply) *replyLength = message->replied;
      return message->result;
    }
    std::lock_guard lock(mutex_);
    if (message->state == Message::State::Done) {
      if (reply) *replyLength = message->replied;
      return message->result;
    }
    // Not at its end in time: an untaken message is withdrawn, a taken one loses its waiter.
    if (message->state == Message::State::Queued) std::erase(queued_, message);
    taken_.erase(message->id);
    message->state = Message::State::Abandoned;
    if (reply) *replyLength = 0;
    return waited == STATUS_SUCCESS ? STATUS_TIMEOUT : waited;
  }

 private:
  static constexpr std::chrono::milliseconds kLookAgain{20};

  // Hands a message to a receiver (under the lock).
  void Deliver(const MessagePtr& message, const Receiver& receiver) {
    FilterPortMessage taken{message->id, message->offered, message->data, message->size};
    receiver(STATUS_SUCCESS, &taken);
    message->data = nullptr;
    if (message->reply) {
      message->state = Message::State::Taken;
      taken_[message->id] = message;
    } else {
      Finish(*message, STATUS_SUCCESS);
    }
  }

  static void Finish(Message& message, NTSTATUS status) {
    message.state = Message::State::Done;
    message.result = status;
    message.done.store(true, std::memory_order_release);
    KeSetEvent(&message.event, IO_NO_INCREMENT, FALSE);
  }

  // No more traffic: receives fail, senders wake with `senders` (under the lock).
  void EndTraffic(NTSTATUS status, NTSTATUS senders = STATUS_PORT_DISCONNECTED) {
    ended_ = true;
    auto receivers = std::move(receivers_);
    receivers_.clear();
    for (auto& [ticket, receiver] : receivers) receiver(status, nullptr);
    for (const MessagePtr& message : queued_) Finish(*message, senders);
    for (auto& [id, message] : taken_) Finish(*message, senders);
    queued_.clear();
    taken_.clear();
  }

  // The filter's disconnect notification, once. It counts as work of the filter until it returned,
  // so the filter's unregistration (which first ends its connections, see CloseByServer) waits for it
  // before the filter and its contexts go.
  void NotifyDisconnect() {
    PFLT_FILTER filter = server_->filter;
    {
      std::lock_guard lock(mutex_);
      if (notified_) return;
      notified_ = true;
      std::lock_guard work(filter->mutex);
      ++filter->pendingItems;
    }
    {
      // The cleanup of a client runs as that client. The filter may hold an instance meanwhile (the
      // connection's) and open its volume: a volume that open lets go of is torn down once the
      // notification returned, as after a callback of the frame.
      TeardownDeferral deferral;
      jov::kernel::CallerProcess as(caller_);
      server_->disconnect(cookie_);
    }
    ReleaseSlot();
    std::lock_guard work(filter->mutex);
    if (--filter->pendingItems == 0) filter->idle.notify_all();
  }

  void ReleaseSlot() {
    Registry& r = Ports();
    std::lock_guard lock(r.mutex);
    if (slotReleased_) return;
    slotReleased_ = true;
    --server_->connections;
  }

  const std::shared_ptr<ServerPort> server_;
  const jov::kernel::ProcessIdentity caller_;
  PVOID cookie_ = nullptr;
  std::mutex mutex_;
  bool connecting_ = true;
  bool clientClosed_ = false;
  bool notified_ = false;
  bool ended_ = false;
  bool slotReleased_ = false;  // under the registry's lock
  uint64_t nextTicket_ = 0;
  std::deque<std::pair<uint64_t, Receiver>> receivers_;
  std::deque<MessagePtr> queued_;
  std::map<uint64_t, MessagePtr> taken_;
  CallServer serve_;  // the client's calls, served by waiting senders
  std::function<void()> rouse_;
  int serving_ = 0;   // senders serving them now
  std::condition_variable serversLeft_;
};

// Whether the port's descriptor admits the caller.
bool Admits(const ServerPort&, const jov::kernel::ProcessIdentity& caller) {
  return caller.MachineOwner || caller.ProcessId == jov::kernel::kSystemProcessId;
}

std::shared_ptr<Client> ClientOf(const FLT_PORT* port) {
  Registry& r = Ports();
  std::lock_guard lock(r.mutex);
  auto it = r.clients.find(port);
  return it == r.clients.end() ? nullptr : it->second;
}

}  // namespace

NTSTATUS ConnectToPort(std::u16string_view name, const jov::kernel::ProcessIdentity& caller, const void* context,
                       uint32_t contextSize, std::shared_ptr<FilterPortChannel>* connection,
                       const std::function<void(const std::shared_ptr<FilterPortChannel>&)>& started) {
  if (!connection) return STATUS_INVALID_PARAMETER;
  connection->reset();
  if (contextSize > FLT_PORT_CONTEXT_MAX || (contextSize && !context)) return STATUS_INVALID_PARAMETER;
  Registry& r = Ports();
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.servers.find(KeyOf(name));
    if (it == r.servers.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    const std::shared_ptr<ServerPort>& server = it->second;
    if (!Admits(*server, caller)) return STATUS_ACCESS_DENIED;
    if (server->connections >= server->maxConnections) return STATUS_CONNECTION_COUNT_LIMIT;
    ++server->connections;
    client = std::make_shared<Client>(server, caller);
    r.clients[client.get()] = client;
  }
  if (started) started(client);
  NTSTATUS status = client->Connect(context, contextSize);
  if (!NT_SUCCESS(status)) {
    std::lock_guard lock(r.mutex);
    r.clients.erase(client.get());
    return status;
  }
  *connection = client;
  return STATUS_SUCCESS;
}

void ServeCallsWhileWaiting(const std::shared_ptr<FilterPortChannel>& connection, CallServer serve,
                            std::function<void()> rouse) {
  static_cast<Client&>(*connection).ServeCallsWhileWaiting(std::move(serve), std::move(rouse));
}

void ClosePortsOf(PFLT_FILTER filter) {
  std::vector<std::shared_ptr<Client>> clients;
  {
    Registry& r = Ports();
    std::lock_guard lock(r.mutex);
    for (auto it = r.clients.begin(); it != r.clients.end();) {
      if (it->second->server()->filter == filter) {
        clients.push_back(it->second);
        it = r.clients.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(r.servers, [&](const auto& entry) { return entry.second->filter == filter; });
  }
  for (const auto& client : clients) client->CloseByServer();
}

void StopPorts() {
  std::vector<std::shared_ptr<Client>> clients;
  {
    Registry& r = Ports();
    std::lock_guard lock(r.mutex);
    for (const auto& [port, client] : r.clients) clients.push_back(client);
  }
  for (const auto& client : clients) client->Stop();
}

}  // namespace jov::fltmgr

using namespace jov::fltmgr;

NTSTATUS FltBuildDefaultSecurityDescriptor(PSECURITY_DESCRIPTOR* SecurityDescriptor, ACCESS_MASK DesiredAccess) {
  if (!SecurityDescriptor) return STATUS_INVALID_PARAMETER;
  auto* descriptor = static_cast<PortDescriptor*>(ExAllocatePool2(POOL_FLAG_PAGED, sizeof(PortDescriptor), kDescriptorTag));
  *SecurityDescriptor = descriptor;
  if (!descriptor) return STATUS_INSUFFICIENT_RESOURCES;
  *descriptor = PortDescriptor{kDefaultDescriptor, DesiredAccess};
  return STATUS_SUCCESS;
}

void FltFreeSecurityDescriptor(PSECURITY_DESCRIPTOR SecurityDescriptor) {
  if (SecurityDescriptor) ExFreePoolWithTag(SecurityDescriptor, kDescriptorTag);
}

NTSTATUS FltCreateCommunicationPort(PFLT_FILTER Filter, PFLT_PORT* ServerPort, POBJECT_ATTRIBUTES ObjectAttributes,
                                    PVOID ServerPortCookie, PFLT_CONNECT_NOTIFY ConnectNotifyCallback,
                                    PFLT_DISCONNECT_NOTIFY DisconnectNotifyCallback,
                                    PFLT_MESSAGE_NOTIFY MessageNotifyCallback, LONG MaxConnections) {
  if (!ServerPort) return STATUS_INVALID_PARAMETER;
  *ServerPort = nullptr;
  if (!Filter || !ObjectAttributes || !ObjectAttributes->ObjectName || !ObjectAttributes->ObjectName->Length ||
      !ConnectNotifyCallback || !DisconnectNotifyCallback || MaxConnections <= 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // Every descriptor is taken as the default one: no port is ever open to more than its owner.
  if (auto* descriptor = static_cast<const PortDescriptor*>(ObjectAttributes->SecurityDescriptor);
      descriptor && descriptor->magic != kDefaultDescriptor) {
    return STATUS_INVALID_PARAMETER;
  }
  auto port = std::make_shared<struct ServerPort>();
  port->filter = Filter;
  port->key = KeyOf(jov::View(*ObjectAttributes->ObjectName));
  port->cookie = ServerPortCookie;
  port->connect = ConnectNotifyCallback;
  port->disconnect = DisconnectNotifyCallback;
  port->message = MessageNotifyCallback;
  port->maxConnections = MaxConnections;
  Registry& r = Ports();
  std::lock_guard lock(r.mutex);
  if (!r.servers.emplace(port->key, port).second) return STATUS_OBJECT_NAME_COLLISION;
  *ServerPort = port.get();
  return STATUS_SUCCESS;
}

void FltCloseCommunicationPort(PFLT_PORT ServerPort) {
  if (!ServerPort) return;
  Registry& r = Ports();
  std::lock_guard lock(r.mutex);
  for (auto it = r.servers.begin(); it != r.servers.end(); ++it) {
    if (it->second.get() == ServerPort) {
      r.servers.erase(it);  // connections keep the port object alive
      return;
    }
  }
}

void FltCloseClientPort(PFLT_FILTER Filter, PFLT_PORT* ClientPort) {
  if (!ClientPort || !*ClientPort) return;
  std::shared_ptr<Client> client;
  {
    Registry& r = Ports();
    std::lock_guard lock(r.mutex);
    auto it = r.clients.find(*ClientPort);
    if (it != r.clients.end()) {
      client = it->second;
      r.clients.erase(it);
    }
    *ClientPort = nullptr;
  }
  if (client) client->CloseByServer();
}

NTSTATUS FltSendMessage(PFLT_FILTER Filter, PFLT_PORT* ClientPort, PVOID SenderBuffer, ULONG SenderBufferLength,
                        PVOID ReplyBuffer, PULONG ReplyLength, PLARGE_INTEGER Timeout) {
  if (!Filter || !ClientPort || (SenderBufferLength && !SenderBuffer) || (ReplyBuffer && !ReplyLength)) {
    return STATUS_INVALID_PARAMETER;
  }
  std::shared_ptr<Client> client = ClientOf(*ClientPort);
  if (!client) return STATUS_PORT_DISCONNECTED;  // no client, or its port was closed
  if (client->server()->filter != Filter) return STATUS_INVALID_PARAMETER;
  jov::RequestTrace* trace = jov::RequestTrace::Active();
  const auto start = trace ? jov::RequestTrace::Clock::now() : jov::RequestTrace::Clock::time_point();
  const NTSTATUS status = client->Send(SenderBuffer, SenderBufferLength, ReplyBuffer, ReplyLength, Timeout);
  if (trace) trace->Write(start, 0, jov::RequestTrace::kHandOffKind, "port-message");
  return status;
}
