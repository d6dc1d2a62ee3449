// The wait object and the message queue that drive the Divar's worker threads.
//
// ThreadUtil::Event is a manual-reset event: set wakes every waiter and it stays set until reset.
// ThreadUtil::MessageQueue is a first-in-first-out queue of message pointers for any number of posting
// and receiving threads; a receive waits up to a time for a message. Timeouts are milliseconds: 0 polls,
// kInfinite (all 32 bits set) waits without limit.
//
// Ownership: a message posted with deleteAfterHandling set belongs to the queue and then to the receiving
// loop, which deletes it after handling it. A message with the flag clear stays its poster's, who waits
// for its handling and destroys it. A queue destroyed with messages still queued deletes those it owns
// and leaves the others to their posters.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace ThreadUtil {

constexpr uint32_t kInfinite = 0xFFFFFFFF;

class Event {
 public:
  explicit Event(bool signalled = false) : signalled_(signalled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool set();
  bool reset();
  // True when the event is signalled, false when the time ran out first.
  bool wait(uint32_t timeout);

 private:
  const bool manualReset_ = true;
  bool signalled_;
  std::mutex mutex_;
  std::condition_variable condition_;
};

// The base of every worker's messages: the kind the receiving loop switches on, and whether the
// receiving loop deletes the message after handling it.
class Message {
 public:
  explicit Message(int32_t kind, bool deleteAfterHandling = true) : kind(kind), deleteAfterHandling(deleteAfterHandling) {}
  virtual ~Message() = default;

  int32_t kind;
  bool deleteAfterHandling;
};

class MessageQueue {
 public:
  MessageQueue() = default;
  virtual ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Appends the message at the back; true when it was queued.
  bool post(Message* message);
  // Takes the oldest message, waiting up to `timeout` for one; false (and no message) when none came.
  bool receive(Message*& message, uint32_t timeout);

 private:
  std::deque<Message*> items_;
  std::mutex mutex_;
  uint32_t capacity_ = 0;  // 0: no limit (no queue of the Divar has one)
  uint32_t count_ = 0;
  Event itemsAvailable_{false};
  Event spaceAvailable_{true};
};

}  // namespace ThreadUtil
