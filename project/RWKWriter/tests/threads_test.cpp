#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "BLXKKZE/Common/Util/SyncBase.h"
#include "BLXKKZE/Common/Util/ThreadManager.h"
#include "BLXKKZE/Common/Util/ThreadPool.h"
#include "testsupport/temp_machine.h"

namespace {

using namespace std::chrono_literals;

class Threads : public ::testing::Test {
 protected:
  jov::testing::TempMachine machine;
};

int slot[4];

// Consumes like the per-file writer thread: process the front message, then remove it; a null
// message ends the thread.
class Worker : public Util::ThreadManager {
 public:
  std::atomic<int> processed{0};

 protected:
  unsigned threadFunction(void* argument) override {
    for (;;) {
      void* message = nullptr;
      if (!waitPeekMessage(&message, INFINITE)) return 1;
      if (!message) return static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument));
      ++processed;
      waitMessage(&message, INFINITE);
    }
  }
};

TEST_F(Threads, BoundedQueueBlocksTheThirdPostUntilAMessageIsRemoved) {
  Util::ThreadManager manager;
  manager.setQueueMax(2);
  ASSERT_TRUE(manager.postThreadMessage(&slot[0]));
  ASSERT_TRUE(manager.postThreadMessage(&slot[1]));
  auto third = std::async(std::launch::async, [&] { return manager.postThreadMessage(&slot[2]); });
  void* message = nullptr;
  ASSERT_TRUE(manager.waitPeekMessage(&message, 0));
  EXPECT_EQ(message, &slot[0]);
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout) << "a peek does not free a slot";
  ASSERT_TRUE(manager.waitMessage(&message, 0));
  EXPECT_EQ(message, &slot[0]);
  EXPECT_TRUE(third.get());
  for (int expected : {1, 2}) {
    ASSERT_TRUE(manager.waitMessage(&message, 0));
    EXPECT_EQ(message, &slot[expected]);
  }
  EXPECT_FALSE(manager.waitMessage(&message, 0));
  EXPECT_FALSE(manager.peekMessage(&message));
}

TEST_F(Threads, UnboundedQueueNeverBlocks) {
  Util::ThreadManager manager;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(manager.postThreadMessage(&slot[i % 4]));
  void* message = nullptr;
  EXPECT_TRUE(manager.peekMessage(&message));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(manager.waitMessage(&message, 0));
  EXPECT_FALSE(manager.waitPeekMessage(&message, 0));
}

TEST_F(Threads, WorkerThreadRunsItsFunctionAndEnds) {
  Worker worker;
  worker.setQueueMax(1);
  ASSERT_TRUE(worker.beginThread(nullptr, 0, reinterpret_cast<void*>(uintptr_t{7}), 0));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(worker.postThreadMessage(&slot[0]));
  ASSERT_TRUE(worker.postThreadMessage(nullptr));
  ASSERT_TRUE(worker.waitForEndThread(INFINITE));
  EXPECT_EQ(worker.processed.load(), 20);
  EXPECT_NE(worker.threadId(), 0u);
}

TEST_F(Threads, LocksAndEvents) {
  Util::CriticalSection section;
  EXPECT_TRUE(section.lock(0));
  EXPECT_TRUE(section.lock(0)) << "recursive";
  EXPECT_TRUE(section.unlock());
  EXPECT_TRUE(section.unlock());

  Util::Event autoReset(false, false);
  EXPECT_FALSE(autoReset.lock(0));
  EXPECT_TRUE(autoReset.setEvent());
  EXPECT_TRUE(autoReset.lock(0));
  EXPECT_FALSE(autoReset.lock(0)) << "one set, one wait";

  Util::Event manual(true, true);
  EXPECT_TRUE(manual.lock(0));
  EXPECT_TRUE(manual.lock(0));
  EXPECT_TRUE(manual.resetEvent());
  EXPECT_FALSE(manual.lock(0));
  EXPECT_TRUE(manual.unlock());
  EXPECT_TRUE(manual.lock(0));
}

struct Message : Util::Countable<> {
  explicit Message(bool* deleted) : deleted(deleted) {}
  ~Message() override { *deleted = true; }
  bool* deleted;
};

TEST_F(Threads, LastReleaseDeletesTheMessage) {
  bool deleted = false;
  auto* message = new Message(&deleted);
  message->addRef();
  message->release();
  EXPECT_FALSE(deleted);
  message->release();
  EXPECT_TRUE(deleted);
}

}  // namespace

// A file's writer thread waits for the parity job of its write: a job that waits for a later one
// never holds it up, however many threads the pool has idle.
TEST_F(Threads, PooledJobsThatWaitForEachOtherAllRun) {
  constexpr int kChain = 6;
  std::vector<std::unique_ptr<Util::Event>> done;
  for (int i = 0; i < kChain; ++i) done.push_back(std::make_unique<Util::Event>(false, true));
  for (int i = 0; i < kChain; ++i) {
    ASSERT_TRUE(Util::ThreadPool::instance().run([&done, i] {
      if (i + 1 < kChain) done[i + 1]->lock(INFINITE);  // each job waits for the one posted after it
      done[i]->setEvent();
    }));
  }
  for (auto& event : done) EXPECT_TRUE(event->lock(INFINITE));
}
