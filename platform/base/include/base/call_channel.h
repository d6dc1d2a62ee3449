// A call channel between two processes: requests and replies cross through a shared region instead of
// a socket, so that a call costs memory stores and, when a side sleeps, one futex wake. The client
// creates the region (a sealed memfd, base/shared_buffer.h) and passes it once over the connection's
// Unix socket (SCM_RIGHTS). The socket stays for what only it gives: the peer's identity, passing
// descriptors, and death: its hang-up marks the channel dead and wakes every waiter with an error.
//
// The region is a header and a fixed number of call slots. A slot holds its state word, the request
// (or reply) header, a place for parameters and a place for bulk bytes. One caller holds a slot from
// its request until it has read the reply, so a slot is never reused while its caller may read it;
// threads of one process each take their own slot and get their own reply.
//
// The region is the client's memory: the server copies a request's header and parameters once into
// its own memory before it checks or uses them, checks every length and offset against the slot, and
// answers a malformed slot with an error while the channel serves on. A client can only spoil its own
// calls.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/shared_buffer.h"
#include "base/spin.h"

namespace jov {

// How long a waiter spins (with a pause instruction, yielding its core every few microseconds) before
// it sleeps in FUTEX_WAIT: a reply that comes quicker costs no sleep and no wake on either side.
constexpr std::chrono::nanoseconds kCallSpin = std::chrono::microseconds(30);

// A word in shared memory that one side changes and the other waits on. Shared between processes, so
// its futex calls carry no FUTEX_PRIVATE_FLAG.
struct WakeWord {
  std::atomic<uint32_t> value{0};
  std::atomic<uint32_t> sleepers{0};

  // Stores `next` (a release, ordered before the sleepers' check) and wakes the sleepers, if any.
  void Publish(uint32_t next) {
    value.store(next, std::memory_order_seq_cst);
    Wake();
  }
  // Adds one (the same as Publish, for a counter many sides bump): the value before.
  uint32_t Bump() {
    const uint32_t before = value.fetch_add(1, std::memory_order_seq_cst);
    Wake();
    return before;
  }
  // Waits until the value differs from `seen`: spins for `spin`, then sleeps. The value then.
  uint32_t AwaitChange(uint32_t seen, std::chrono::nanoseconds spin = kCallSpin) {
    uint32_t now = Spin(seen, spin);
    while (now == seen) now = Sleep(seen, nullptr);
    return now;
  }
  // The same, sleeping once for `sleep` at most: the value then, `seen` itself when nothing changed, so
  // that the waiter can look at its peer meanwhile.
  uint32_t AwaitChangeFor(uint32_t seen, std::chrono::nanoseconds spin, std::chrono::nanoseconds sleep) {
    const uint32_t now = Spin(seen, spin);
    if (now != seen) return now;
    const timespec limit{time_t(sleep.count() / 1000000000), long(sleep.count() % 1000000000)};
    return Sleep(seen, &limit);
  }

  // One FUTEX_WAIT while the value is `seen`, without a spin, unless `ready()` holds once this waiter
  // counts as a sleeper: a waker that makes ready() true and then looks for sleepers is never missed.
  // The value then.
  template <typename Ready>
  uint32_t SleepUnless(uint32_t seen, const Ready& ready, const timespec* limit = nullptr) {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    uint32_t now = value.load(std::memory_order_seq_cst);
    if (now == seen && !ready()) {
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value), FUTEX_WAIT, seen, limit, nullptr, 0);
      now = value.load(std::memory_order_acquire);
    }
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    return now;
  }

 private:
  uint32_t Spin(uint32_t seen, std::chrono::nanoseconds spin) {
    uint32_t now = seen;
    SpinFor([&] { return (now = value.load(std::memory_order_acquire)) != seen; }, spin);
    return now;
  }
  // One FUTEX_WAIT while the value is `seen` (`limit` null: without a limit); the value then.
  uint32_t Sleep(uint32_t seen, const timespec* limit) { return SleepUnless(seen, [] { return false; }, limit); }
  void Wake() {
    if (sleepers.load(std::memory_order_seq_cst) != 0) {
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
  }
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// A slot's states. Only the client moves a slot to kPosted (and from kReplied back to kFree); only the
// server moves it on from kPosted. kDead: the peer is gone and the call failed.
enum SlotState : uint32_t { kSlotFree = 0, kSlotPosted = 1, kSlotTaken = 2, kSlotReplied = 3, kSlotDead = 4 };

// A request's header in its slot. `code` is the caller's; the parameters lie at the start of the
// parameter place, the bulk bytes at bulk_offset of the bulk place.
struct CallHeader {
  uint32_t code = 0;
  uint32_t param_length = 0;
  uint32_t bulk_offset = 0;
  uint32_t bulk_length = 0;
};
// A reply's header, written over the request's: the status, the reply's parameters (at the start of
// the parameter place) and its bulk bytes (at bulk_offset of the bulk place).
struct ReplyHeader {
  int32_t status = 0;
  uint32_t param_length = 0;
  uint32_t bulk_offset = 0;
  uint32_t bulk_length = 0;
};

// The shape of a channel's region, fixed by the server: the client makes its region of that shape and
// the server maps only a region of exactly that size.
struct ChannelShape {
  uint32_t slot_count = 8;  // not "slots": Qt defines that word as a macro
  uint32_t param_bytes = 4096;
  uint32_t bulk_bytes = 64u << 10;

  constexpr size_t SlotBytes() const { return kSlotHead + param_bytes + bulk_bytes; }
  constexpr size_t RegionBytes() const { return kRegionHead + size_t(slot_count) * SlotBytes(); }
  constexpr bool Valid() const {
    return slot_count > 0 && slot_count <= 256 && param_bytes % 64 == 0 && bulk_bytes % 64 == 0 &&
           RegionBytes() <= kMaxSharedBuffer;
  }
  static constexpr size_t kRegionHead = 64;
  static constexpr size_t kSlotHead = 64;  // the state word, the header, padding to a cache line
};

// A slot of a region and its parts, as both sides address them: the state word first, the header
// (CallHeader or ReplyHeader) at kSlotHeaderAt, the parameter place after the slot's head, the bulk
// place after the parameters.
constexpr size_t kSlotHeaderAt = 16;
inline uint8_t* SlotAt(const SharedBuffer& region, const ChannelShape& shape, uint32_t slot) {
  return region.data() + ChannelShape::kRegionHead + size_t(slot) * shape.SlotBytes();
}
inline WakeWord& SlotState(uint8_t* slot) { return *reinterpret_cast<WakeWord*>(slot); }
inline uint8_t* SlotParams(uint8_t* slot) { return slot + ChannelShape::kSlotHead; }
inline uint8_t* SlotBulk(uint8_t* slot, const ChannelShape& shape) { return SlotParams(slot) + shape.param_bytes; }
// Whether a header's lengths and offset lie inside the slot's places.
inline bool SlotFits(const CallHeader& h, const ChannelShape& shape) {
  return h.param_length <= shape.param_bytes && h.bulk_offset <= shape.bulk_bytes &&
         h.bulk_length <= shape.bulk_bytes - h.bulk_offset;
}

// Statuses of the channel itself (NTSTATUS values, as the host's replies carry).
constexpr int32_t kChannelMalformed = int32_t(0xC000000D);     // STATUS_INVALID_PARAMETER
constexpr int32_t kChannelDisconnected = int32_t(0xC0000037);  // STATUS_PORT_DISCONNECTED

// Passes descriptor `fd` over the Unix socket `sock` with one byte; false (errno set) when the peer is
// gone. Never raises SIGPIPE.
bool PassDescriptor(int sock, int fd);
// The descriptor passed over `sock` (close-on-exec), or -1 at the end of the stream or without one.
int ReceiveDescriptor(int sock);

// The client's side of one connection. Calls from any thread; each waits for its own reply.
class CallChannelClient {
 public:
  // Creates the region of `shape`, passes it over the connected socket `sock` and watches the socket
  // for the server's hang-up; null when the region cannot be made or passed. The channel owns `sock`.
  static std::unique_ptr<CallChannelClient> Connect(int sock, const ChannelShape& shape);
  ~CallChannelClient();

  // A call: the request's code, parameters and bulk bytes in; the reply's status, its parameters into
  // *reply_params and its bulk bytes into *reply_bulk (either may be null). Parameters or bulk bytes
  // larger than the slot's places are refused (kChannelMalformed) without a call; a dead channel answers
  // kChannelDisconnected, at once or as soon as the server is seen gone.
  int32_t Call(uint32_t code, std::span<const uint8_t> params, std::span<const uint8_t> bulk,
               std::vector<uint8_t>* reply_params = nullptr, std::vector<uint8_t>* reply_bulk = nullptr);
  // The same call in two halves, so that one thread may have several calls in flight (a call the
  // server answers later, beside others): Post writes and posts a slot and returns it, UINT32_MAX with
  // the status (as Call's) in *status when no call went; Await waits for that slot's reply and gives
  // the slot back, as Call does. Each posted slot is awaited once.
  uint32_t Post(uint32_t code, std::span<const uint8_t> params, std::span<const uint8_t> bulk, int32_t* status);
  int32_t Await(uint32_t slot, std::vector<uint8_t>* reply_params = nullptr, std::vector<uint8_t>* reply_bulk = nullptr);
  // The same, handing the reply's status, parameters and bulk bytes as they lie in the slot to `take`
  // (not called when the call failed) before the slot is given back.
  using Take = std::function<void(int32_t status, std::span<const uint8_t> params, std::span<const uint8_t> bulk)>;
  int32_t Await(uint32_t slot, const Take& take);
  // Whether a posted slot's reply is there (or its call failed): Await then returns without waiting.
  bool Answered(uint32_t slot) const;
  // For a thread that waits for any of several posted calls: the count of replies the server wrote,
  // and a wait until it differs from `seen` (a reply came, or the channel died).
  uint32_t Answers() const;
  void AwaitAnswers(uint32_t seen);

  bool dead() const { return dead_.load(std::memory_order_acquire); }
  const ChannelShape& shape() const { return shape_; }
  int socket() const { return sock_; }
  // The slot's bytes, for tests that write a slot as a hostile client would.
  uint8_t* SlotForTest(uint32_t slot) const;
  // Posts slot `slot` as it stands (its header and places already written) and waits for its reply.
  int32_t PostForTest(uint32_t slot, ReplyHeader* reply);

 private:
  CallChannelClient(int sock, const ChannelShape& shape, std::unique_ptr<SharedBuffer> region);
  uint32_t TakeSlot();
  void GiveBack(uint32_t slot);
  // Tells the server a slot was posted: its doorbell, and a parked worker when nobody serves.
  void Ring();
  int32_t AwaitReply(uint32_t slot, ReplyHeader* reply);
  void Watch();

  const int sock_;
  const ChannelShape shape_;
  const std::unique_ptr<SharedBuffer> region_;
  std::atomic<bool> dead_{false};
  int stop_[2] = {-1, -1};  // a pipe that ends the watcher
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<uint32_t> free_;
  std::thread watcher_;
};

// The server's side of one connection: its workers take posted slots, run the handler and reply; its
// watcher ends the channel at the client's hang-up.
class CallChannelServer {
 public:
  // A request as the server holds it: its own copy of the header and parameters, and the bulk bytes as
  // they lie in the client's region (bounds checked; the client may still change them, so a handler
  // copies what it checks).
  struct Request {
    uint32_t slot = 0;
    CallHeader header;
    std::vector<uint8_t> params;
    std::span<const uint8_t> bulk;
  };
  // What a handler answers: the status, the reply's parameters and bulk bytes (each at most the slot's
  // place; more is answered kChannelMalformed alone). With `later`, the handler answers the slot
  // itself, from any thread, with Answer: its caller waits until then.
  struct Reply {
    int32_t status = 0;
    std::vector<uint8_t> params;
    std::vector<uint8_t> bulk;
    bool later = false;
  };
  using Handler = std::function<Reply(const Request&)>;

  // Receives the client's region over `sock` (its first message), maps it when it is a sealed memfd of
  // exactly `shape`'s size and starts `workers` threads serving it; null otherwise (the socket is then
  // the caller's still). The channel owns `sock` when it starts.
  // With no workers, the owner serves on a thread of its own (Work).
  static std::unique_ptr<CallChannelServer> Accept(int sock, const ChannelShape& shape, Handler handler,
                                                   int workers = 1);
  ~CallChannelServer();

  // A worker's loop, on the calling thread: serves the posted slots until the channel ends, and parks
  // while a thread in WorkWhile serves them.
  void Work();
  // The same while `going()` holds, looking at it again after each call and at least every
  // `lookAgain`: a thread that waits for something a call of the client brings (a reply) serves the
  // channel meanwhile, so that the call reaches it without a hand-over from a worker.
  void WorkWhile(const std::function<bool()>& going, std::chrono::nanoseconds lookAgain);
  // Makes every thread in WorkWhile look at its `going()` again now: for a thing it waits for that
  // another thread brought (a call another server thread took), which rings no doorbell of its own.
  void Rouse();
  // Answers slot `slot`, whose handler answered `later`, once, from any thread (its bytes copied into
  // the slot: at most the slot's places, else kChannelMalformed alone).
  void Answer(uint32_t slot, int32_t status, std::span<const uint8_t> params, std::span<const uint8_t> bulk);

  // Waits until the client hung up (or the channel was closed) and every worker ended.
  void Wait();
  bool dead() const { return dead_.load(std::memory_order_acquire); }

  // Reads slot `slot` of `region` as a worker does: its header and parameters copied into *request,
  // every length checked; false for a malformed slot. Public for the fuzz harness.
  static bool ReadSlot(const SharedBuffer& region, const ChannelShape& shape, uint32_t slot, Request* request);

 private:
  CallChannelServer(int sock, const ChannelShape& shape, std::unique_ptr<SharedBuffer> region, Handler handler);
  void Serve(uint32_t slot);
  // Serves every posted slot once: whether there was one.
  bool ServePosted();
  bool AnyPosted() const;
  void Watch();

  const int sock_;
  const ChannelShape shape_;
  const std::unique_ptr<SharedBuffer> region_;
  const Handler handler_;
  std::atomic<bool> dead_{false};
  int stop_[2] = {-1, -1};
  std::vector<std::thread> workers_;
  std::thread watcher_;
};

}  // namespace jov
