#include "base/shared_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

using jov::SharedReader;

// A packet socket pair whose near end is read by a SharedReader that records each byte it reads on
// the thread that read it.
struct Pair {
  explicit Pair(std::chrono::milliseconds lookAgain = SharedReader::kPoll) {
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
    reader = std::make_unique<SharedReader>(fds[0], [this](bool wait) {
      char byte;
      const ssize_t n = recv(fds[0], &byte, 1, wait ? 0 : MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) {
        ++empty;
        return SharedReader::Read::Empty;
      }
      if (n <= 0) return SharedReader::Read::End;
      std::lock_guard lock(mutex);
      read.push_back({byte, std::this_thread::get_id()});
      return SharedReader::Read::Frame;
    }, lookAgain);
  }
  ~Pair() {
    reader->Stop();
    if (standby.joinable()) standby.join();
    reader.reset();
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  void Send(char byte) { ASSERT_EQ(send(fds[1], &byte, 1, 0), 1); }
  size_t Count() {
    std::lock_guard lock(mutex);
    return read.size();
  }

  int fds[2];
  std::unique_ptr<SharedReader> reader;
  std::thread standby;
  std::mutex mutex;
  std::vector<std::pair<char, std::thread::id>> read;
  std::atomic<int> empty{0};  // reads that found nothing
};

// A waiter waits in poll() beside its wake-up, or in the read itself (looking again for a wake-up
// after 20 ms, or never).
class SharedReaderWaitTest : public ::testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(SharedReaderWaitTest, TheWaitingThreadReadsWhileTheStandbyThreadYields) {
  Pair pair(GetParam());
  pair.standby = std::thread([&] { pair.reader->RunStandby(); });
  // With no waiter the standby thread reads.
  pair.Send('a');
  while (pair.Count() < 1) std::this_thread::yield();
  EXPECT_NE(pair.read[0].second, std::this_thread::get_id());

  // A waiter reads everything that comes until its own frame came, on its own thread.
  bool sent = false;
  EXPECT_EQ(pair.reader->Pump([&] {
    if (!sent) {  // sent once the wait began
      sent = true;
      pair.Send('b');
      pair.Send('c');
    }
    return pair.Count() == 3;
  }),
            SharedReader::Pumped::Done);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(pair.read[i].second, std::this_thread::get_id()) << i;

  // The standby thread reads again once the waiter left.
  pair.Send('d');
  while (pair.Count() < 4) std::this_thread::yield();
  EXPECT_NE(pair.read[3].second, std::this_thread::get_id());
}

TEST_P(SharedReaderWaitTest, WhatAWaiterSendsAsItBeginsIsAnsweredToItNotToTheStandbyThread) {
  Pair pair(GetParam());
  pair.standby = std::thread([&] { pair.reader->RunStandby(); });
  for (int round = 0; round < 50; ++round) {
    const size_t before = pair.Count();
    int started = 0;
    EXPECT_EQ(pair.reader->Pump([&] { return pair.Count() == before + 1; }, std::nullopt,
                                [&] {
                                  ++started;
                                  pair.Send('q');  // answered at once, as a peer does
                                }),
              SharedReader::Pumped::Done);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(pair.read.back().second, std::this_thread::get_id()) << round;
  }
}

TEST_P(SharedReaderWaitTest, AWaitWithoutWakeEndsAtTheSocketsEnd) {
  Pair pair(GetParam());
  pair.Send('x');
  auto waiter = std::async(std::launch::async, [&] { return pair.reader->Pump([] { return false; }); });
  while (pair.Count() < 1) std::this_thread::yield();
  close(pair.fds[1]);
  pair.fds[1] = -1;
  EXPECT_EQ(waiter.get(), SharedReader::Pumped::Ended);
  EXPECT_TRUE(pair.reader->Ended());
}

// A socket whose peer set it not to wait (the flag is the peer's as well): the waiter in the read
// finds nothing at once and waits in poll() instead of spinning.
TEST(SharedReaderTest, ASocketSetNotToWaitIsWaitedForInPoll) {
  Pair pair(std::chrono::milliseconds(20));
  ASSERT_EQ(fcntl(pair.fds[0], F_SETFL, fcntl(pair.fds[0], F_GETFL) | O_NONBLOCK), 0);
  auto sender = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.Send('n');
  });
  EXPECT_EQ(pair.reader->Pump([&] { return pair.Count() == 1; }), SharedReader::Pumped::Done);
  sender.get();
  EXPECT_LE(pair.empty.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Waits, SharedReaderWaitTest,
                         ::testing::Values(SharedReader::kPoll, std::chrono::milliseconds(20), SharedReader::kNoWake));

class SharedReaderWakeTest : public ::testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(SharedReaderWakeTest, AWaitEndsByWakeDeadlineOrTheSocketsEndAndASecondWaiterIsBusy) {
  Pair pair(GetParam());
  // Its condition met on another thread: Wake ends the poll.
  std::atomic<bool> done{false};
  std::promise<void> pumping;
  auto waiter = std::async(std::launch::async, [&] {
    bool began = false;
    return pair.reader->Pump([&] {
      if (!began) pumping.set_value();
      began = true;
      return done.load();
    });
  });
  pumping.get_future().wait();
  // Meanwhile a second waiter does not read; what it sends as it begins still goes, at once.
  bool started = false;
  EXPECT_EQ(pair.reader->Pump([] { return false; }, std::nullopt, [&] { started = true; }),
            SharedReader::Pumped::Busy);
  EXPECT_TRUE(started);
  done = true;
  pair.reader->Wake();
  EXPECT_EQ(waiter.get(), SharedReader::Pumped::Done);

  EXPECT_EQ(pair.reader->Pump([] { return false; }, std::chrono::steady_clock::now()), SharedReader::Pumped::TimedOut);
  // A deadline past the time a waiter in the read looks again.
  EXPECT_EQ(pair.reader->Pump([] { return false; }, std::chrono::steady_clock::now() + std::chrono::milliseconds(70)),
            SharedReader::Pumped::TimedOut);

  pair.Send('x');
  close(pair.fds[1]);
  pair.fds[1] = -1;
  EXPECT_EQ(pair.reader->Pump([] { return false; }), SharedReader::Pumped::Ended);
  EXPECT_EQ(pair.Count(), 1u);  // what came before the end was read
  EXPECT_TRUE(pair.reader->Ended());
  // The standby thread of an ended socket returns at once.
  pair.reader->RunStandby();
}

INSTANTIATE_TEST_SUITE_P(Waits, SharedReaderWakeTest,
                         ::testing::Values(SharedReader::kPoll, std::chrono::milliseconds(20)));

}  // namespace
