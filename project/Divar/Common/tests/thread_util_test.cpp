#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ThreadUtil.h"

namespace {

using namespace std::chrono;
using ThreadUtil::Event;
using ThreadUtil::Message;
using ThreadUtil::MessageQueue;

struct Counted : Message {
  explicit Counted(int32_t kind, bool owned, std::atomic<int>* deleted)
      : Message(kind, owned), deleted(deleted) {}
  ~Counted() override { ++*deleted; }
  std::atomic<int>* deleted;
};

TEST(EventTest, PollWaitAndSetStates) {
  Event event;
  EXPECT_FALSE(event.wait(0));
  const auto start = steady_clock::now();
  EXPECT_FALSE(event.wait(50));
  EXPECT_GE(steady_clock::now() - start, milliseconds(50));
  event.set();
  // A set event stays set (manual reset) for every later wait, without limit or polled.
  EXPECT_TRUE(event.wait(ThreadUtil::kInfinite));
  EXPECT_TRUE(event.wait(0));
  event.reset();
  EXPECT_FALSE(event.wait(0));
  Event signalled(true);
  EXPECT_TRUE(signalled.wait(0));
}

TEST(EventTest, WaitWithoutLimitEndsAtTheSet) {
  Event event;
  std::thread setter([&] { event.set(); });
  EXPECT_TRUE(event.wait(ThreadUtil::kInfinite));
  setter.join();
}

TEST(MessageQueueTest, FirstInFirstOutAndEmptyPolls) {
  MessageQueue queue;
  Message a(1, false), b(2, false), c(3, false);
  Message* got = &a;
  EXPECT_FALSE(queue.receive(got, 0));
  EXPECT_EQ(got, nullptr);
  ASSERT_TRUE(queue.post(&a));
  ASSERT_TRUE(queue.post(&b));
  ASSERT_TRUE(queue.post(&c));
  for (Message* expected : {&a, &b, &c}) {
    ASSERT_TRUE(queue.receive(got, 0));
    EXPECT_EQ(got, expected);
  }
  // The last take cleared the queue's signal: a poll finds nothing.
  EXPECT_FALSE(queue.receive(got, 0));
}

TEST(MessageQueueTest, TimedReceiveEndsEarlyWithAPostedMessage) {
  MessageQueue queue;
  Message* got = nullptr;
  const auto start = steady_clock::now();
  EXPECT_FALSE(queue.receive(got, 100));
  EXPECT_GE(steady_clock::now() - start, milliseconds(100));

  Message posted(7, false);
  std::thread poster([&] { queue.post(&posted); });
  // Without limit: the wait can only end with the message.
  ASSERT_TRUE(queue.receive(got, ThreadUtil::kInfinite));
  EXPECT_EQ(got, &posted);
  poster.join();
}

TEST(MessageQueueTest, OneMessageForTwoReceivers) {
  MessageQueue queue;
  Message only(1, false);
  std::atomic<int> received{0}, empty{0};
  std::atomic<bool> go{false};
  auto receiver = [&] {
    while (!go) std::this_thread::yield();
    Message* got = nullptr;
    (queue.receive(got, 200) ? received : empty)++;
  };
  std::thread first(receiver), second(receiver);
  queue.post(&only);
  go = true;
  first.join();
  second.join();
  EXPECT_EQ(received, 1);
  EXPECT_EQ(empty, 1);
}

TEST(MessageQueueTest, DestroyedQueueDeletesOnlyTheMessagesItOwns) {
  std::atomic<int> deleted{0};
  Counted kept(2, false, &deleted);
  {
    MessageQueue queue;
    queue.post(new Counted(1, true, &deleted));
    queue.post(&kept);
    queue.post(new Counted(3, true, &deleted));
  }
  EXPECT_EQ(deleted, 2);
}

}  // namespace
