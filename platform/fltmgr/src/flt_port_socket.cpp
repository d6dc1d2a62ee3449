// The kernel side of a filter port client's socket (base/filter_port_wire.h): who the client is comes
// from the socket; once connected, its receives, cancels and replies come through its call channel
// (base/call_channel.h), served on the connection's thread. A receive is answered later, by the
// thread that hands it its message (a sender in FltSendMessage), straight into the client's slot.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "base/filter_port_wire.h"
#include "base/kept_buffers.h"
#include "base/machine.h"
#include "fltmgr/port_clients.h"

namespace jov::fltmgr {
namespace {

using namespace jov::filterwire;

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

// A connection's calls: its receives, numbered by the client, posted to the connection in their order
// and each answered into its slot when it ends; its cancels and replies, answered at once.
class PortCalls {
 public:
  explicit PortCalls(std::shared_ptr<FilterPortChannel> channel) : channel_(std::move(channel)) {}

  // The channel the calls come through, before any is served.
  void Attach(CallChannelServer* server) { server_ = server; }

  // Runs on the connection's thread or on a sender that serves the calls while it waits.
  CallChannelServer::Reply Handle(const CallChannelServer::Request& request) {
    uint64_t number = 0;
    if (request.params.size() != sizeof number) return Answer(STATUS_INVALID_PARAMETER);
    std::memcpy(&number, request.params.data(), sizeof number);
    switch (request.header.code) {
      case kCallReceive: {
        std::lock_guard turns(turns_);
        return TakeReceive(number, request.slot);
      }
      case kCallCancel: {
        std::lock_guard turns(turns_);
        return Answer(Cancel(number));
      }
      case kCallReply:
        return Answer(channel_->Reply(number, request.bulk.data(), static_cast<uint32_t>(request.bulk.size())));
      default:
        return Answer(STATUS_INVALID_PARAMETER);
    }
  }

 private:
  static CallChannelServer::Reply Answer(NTSTATUS status, bool later = false) {
    CallChannelServer::Reply reply;
    reply.status = status;
    reply.later = later;
    return reply;
  }

  // Whether receive `order` may still come: it is not posted yet, and the slots could hold it.
  bool Ahead(uint64_t order) const { return order >= next_ && order - next_ < kPortShape.slot_count; }

  // A receive comes in its turn or waits for the ones before it, whose slots the worker has not come
  // to yet; one out of its turn (a number used, or further on than the slots could hold) is refused.
  // One cancelled before it came ends so in its turn.
  CallChannelServer::Reply TakeReceive(uint64_t order, uint32_t slot) {
    if (!Ahead(order) || early_.count(order)) return Answer(STATUS_INVALID_PARAMETER);
    early_[order] = slot;
    for (auto it = early_.find(next_); it != early_.end(); it = early_.find(next_)) {
      if (cancelled_.erase(it->first)) {
        server_->Answer(it->second, STATUS_CANCELLED, {}, {});
      } else {
        Post(it->first, it->second);
      }
      early_.erase(it);
      ++next_;
    }
    return Answer(STATUS_PENDING, true);
  }

  void Post(uint64_t order, uint32_t slot) {
    {
      std::lock_guard lock(mutex_);
      waiting_[order] = 0;
    }
    const uint64_t receive = channel_->Receive([this, order, slot](NTSTATUS status, const FilterPortMessage* message) {
      {
        std::lock_guard lock(mutex_);
        waiting_.erase(order);
      }
      if (!message) return server_->Answer(slot, status, {}, {});
      const uint32_t size = std::min<uint32_t>(message->size, kPortShape.bulk_bytes);
      const PortMessageHead head{message->id, message->replyLength, size};
      server_->Answer(slot, status, {reinterpret_cast<const uint8_t*>(&head), sizeof head},
                      {static_cast<const uint8_t*>(message->data), size});
    });
    std::lock_guard lock(mutex_);
    if (auto it = waiting_.find(order); it != waiting_.end()) it->second = receive;
  }

  NTSTATUS Cancel(uint64_t order) {
    if (auto it = early_.find(order); it != early_.end()) {
      server_->Answer(it->second, STATUS_CANCELLED, {}, {});
      early_.erase(it);
      return STATUS_SUCCESS;
    }
    uint64_t receive = 0;
    {
      std::lock_guard lock(mutex_);
      if (auto it = waiting_.find(order); it != waiting_.end()) receive = it->second;
    }
    if (receive) return channel_->Cancel(receive) ? STATUS_SUCCESS : STATUS_NOT_FOUND;
    if (!Ahead(order)) return STATUS_NOT_FOUND;
    cancelled_.insert(order);
    return STATUS_SUCCESS;
  }

  const std::shared_ptr<FilterPortChannel> channel_;
  CallChannelServer* server_ = nullptr;
  std::mutex turns_;                    // held while receives are taken in their turn or cancelled
  uint64_t next_ = 1;                   // the next receive's number
  std::map<uint64_t, uint32_t> early_;  // receives before their turn -> their slots
  std::set<uint64_t> cancelled_;        // receives cancelled before they came
  std::mutex mutex_;
  std::map<uint64_t, uint64_t> waiting_;  // posted receives not ended -> the connection's receives
};

}  // namespace

void ServeFilterPortClient(int fd) {
  const FrameBuffers::Buffer buffer = FrameBuffers::Take();
  if (!buffer) throw std::bad_alloc();
  FrameHeader header;
  const uint8_t* payload;
  if (ReceiveFrame(fd, buffer.get(), &header, &payload)) {
    if (header.type == kInstances && header.size % 2 == 0) {
      AnswerInstances(fd, payload, header.size);
    } else if (header.type == kConnect) {
      const uint8_t* at = payload;
      const uint8_t* end = payload + header.size;
      std::u16string name;
      if (GetString(at, end, &name)) {
        std::shared_ptr<FilterPortChannel> channel;
        const NTSTATUS status = ConnectToPort(name, PeerOf(fd), at, static_cast<uint32_t>(end - at), &channel);
        const bool answered = SendFrame(fd, FrameHeader{kConnected, status}, nullptr, 0);
        if (NT_SUCCESS(status)) {
          // Served until the client goes (its death included), or at once when it passed no region of
          // the shape: then the connection ends.
          PortCalls calls(channel);
          std::unique_ptr<CallChannelServer> server;
          if (answered) {
            server = CallChannelServer::Accept(
                fd, kPortShape, [&](const CallChannelServer::Request& request) { return calls.Handle(request); }, 0);
          }
          if (server) {
            calls.Attach(server.get());
            ServeCallsWhileWaiting(
                channel,
                [&](const std::function<bool()>& going, std::chrono::nanoseconds again) {
                  server->WorkWhile(going, again);
                },
                [&] { server->Rouse(); });
            server->Work();  // until the client goes
            ServeCallsWhileWaiting(channel, nullptr);
          }
          channel->Close();
          if (server) return;  // the channel closes the socket
        }
      }
    }
  }
  close(fd);
}

}  // namespace jov::fltmgr
