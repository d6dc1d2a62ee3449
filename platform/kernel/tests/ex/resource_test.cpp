// Executive resources: grant rules, recursion, exclusive waiters, conversion, release for another
// thread, and a mixed load for ThreadSanitizer.

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "thread_runner.h"

namespace {

using jov::testing::Eventually;
using jov::testing::ThreadRunner;

class ResourceTest : public testing::Test {
 protected:
  void SetUp() override { ExInitializeResourceLite(&resource); }
  void TearDown() override { ExDeleteResourceLite(&resource); }
  ERESOURCE resource;
};

enum class Request { Exclusive, Shared, StarveExclusive, WaitForExclusive };

BOOLEAN Acquire(PERESOURCE r, Request request, BOOLEAN wait) {
  switch (request) {
    case Request::Exclusive: return ExAcquireResourceExclusiveLite(r, wait);
    case Request::Shared: return ExAcquireResourceSharedLite(r, wait);
    case Request::StarveExclusive: return ExAcquireSharedStarveExclusive(r, wait);
    case Request::WaitForExclusive: return ExAcquireSharedWaitForExclusive(r, wait);
  }
  return FALSE;
}

TEST_F(ResourceTest, NoWaitGrantsWhileAnotherThreadHoldsIt) {
  enum class Held { None, Shared, Exclusive };
  struct Case {
    Held held;
    Request request;
    bool granted;
  };
  const Case cases[] = {
      {Held::None, Request::Exclusive, true},           {Held::None, Request::Shared, true},
      {Held::Shared, Request::Exclusive, false},        {Held::Shared, Request::Shared, true},
      {Held::Shared, Request::StarveExclusive, true},   {Held::Shared, Request::WaitForExclusive, true},
      {Held::Exclusive, Request::Exclusive, false},     {Held::Exclusive, Request::Shared, false},
      {Held::Exclusive, Request::StarveExclusive, false}, {Held::Exclusive, Request::WaitForExclusive, false},
  };
  ThreadRunner other;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.held) << " " << int(c.request));
    if (c.held != Held::None) {
      ASSERT_TRUE(other.Run([&] { return Acquire(&resource, c.held == Held::Shared ? Request::Shared : Request::Exclusive, TRUE); }));
    }
    EXPECT_EQ(Acquire(&resource, c.request, FALSE), c.granted);
    EXPECT_EQ(ExGetActiveResourceOwnerCount(&resource),
              ULONG(c.held == Held::Shared && c.granted ? 2 : (c.held != Held::None || c.granted) ? 1 : 0));
    if (c.granted) ExReleaseResourceLite(&resource);
    if (c.held != Held::None) other.Run([&] { ExReleaseResourceLite(&resource); });
    EXPECT_EQ(ExGetActiveResourceOwnerCount(&resource), 0u);
  }
}

TEST_F(ResourceTest, OwnerRecursionAndQueries) {
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&resource));
  ASSERT_TRUE(ExAcquireResourceExclusiveLite(&resource, TRUE));
  ASSERT_TRUE(ExAcquireResourceExclusiveLite(&resource, FALSE));
  ASSERT_TRUE(ExAcquireResourceSharedLite(&resource, FALSE));  // counts as exclusive recursion
  EXPECT_TRUE(ExIsResourceAcquiredExclusiveLite(&resource));
  EXPECT_EQ(ExIsResourceAcquiredSharedLite(&resource), 3u);
  ThreadRunner other;
  EXPECT_FALSE(other.Run([&] { return ExIsResourceAcquiredLite(&resource); }));
  ExReleaseResourceLite(&resource);
  ExReleaseResourceLite(&resource);
  EXPECT_TRUE(ExIsResourceAcquiredExclusiveLite(&resource));
  ExReleaseResourceLite(&resource);
  EXPECT_EQ(ExIsResourceAcquiredSharedLite(&resource), 0u);
  EXPECT_TRUE(other.Run([&] { return ExAcquireResourceExclusiveLite(&resource, FALSE); }));
  other.Run([&] { ExReleaseResourceLite(&resource); });

  ASSERT_TRUE(ExAcquireResourceSharedLite(&resource, TRUE));
  ASSERT_TRUE(ExAcquireResourceSharedLite(&resource, TRUE));
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&resource));
  EXPECT_EQ(ExIsResourceAcquiredSharedLite(&resource), 2u);
  ExReleaseResourceLite(&resource);
  ExReleaseResourceLite(&resource);
}

TEST_F(ResourceTest, ExclusiveWaiterHoldsBackNewSharersButNotStarveExclusive) {
  ThreadRunner reader, writer, lateReader;
  ASSERT_TRUE(reader.Run([&] { return ExAcquireResourceSharedLite(&resource, TRUE); }));
  auto exclusive = writer.Start([&] { return ExAcquireResourceExclusiveLite(&resource, TRUE); });
  ASSERT_TRUE(Eventually([&] { return ExGetExclusiveWaiterCount(&resource) == 1; }));

  EXPECT_FALSE(ExAcquireResourceSharedLite(&resource, FALSE));
  EXPECT_FALSE(ExAcquireSharedWaitForExclusive(&resource, FALSE));
  EXPECT_TRUE(ExAcquireSharedStarveExclusive(&resource, FALSE));
  ExReleaseResourceLite(&resource);
  // The reader that already holds it may take it again, except through WaitForExclusive.
  EXPECT_TRUE(reader.Run([&] { return ExAcquireResourceSharedLite(&resource, FALSE); }));
  EXPECT_FALSE(reader.Run([&] { return ExAcquireSharedWaitForExclusive(&resource, FALSE); }));

  auto late = lateReader.Start([&] { return ExAcquireResourceSharedLite(&resource, TRUE); });
  ASSERT_TRUE(Eventually([&] { return ExGetSharedWaiterCount(&resource) == 1; }));

  reader.Run([&] {
    ExReleaseResourceLite(&resource);
    ExReleaseResourceLite(&resource);
  });
  EXPECT_TRUE(exclusive.get());
  EXPECT_EQ(ExGetExclusiveWaiterCount(&resource), 0u);
  writer.Run([&] { ExReleaseResourceLite(&resource); });
  EXPECT_TRUE(late.get());
  EXPECT_EQ(ExGetSharedWaiterCount(&resource), 0u);
  lateReader.Run([&] { ExReleaseResourceLite(&resource); });
}

TEST_F(ResourceTest, ReleaseForAnotherThread) {
  // The owner hands its resource to a completion running elsewhere, which releases it.
  ThreadRunner owner;
  ERESOURCE_THREAD ownerId = owner.Run([&] {
    EXPECT_TRUE(ExAcquireResourceExclusiveLite(&resource, TRUE));
    return ExGetCurrentResourceThread();
  });
  EXPECT_NE(ownerId, ExGetCurrentResourceThread());
  EXPECT_FALSE(ExAcquireResourceSharedLite(&resource, FALSE));
  ExReleaseResourceForThreadLite(&resource, ownerId);
  EXPECT_FALSE(owner.Run([&] { return ExIsResourceAcquiredLite(&resource); }));
  ASSERT_TRUE(ExAcquireResourceExclusiveLite(&resource, FALSE));
  ExReleaseResourceLite(&resource);

  ownerId = owner.Run([&] {
    EXPECT_TRUE(ExAcquireResourceSharedLite(&resource, TRUE));
    return ExGetCurrentResourceThread();
  });
  ExReleaseResourceForThreadLite(&resource, ownerId);
  EXPECT_EQ(ExGetActiveResourceOwnerCount(&resource), 0u);
}

TEST_F(ResourceTest, ConvertExclusiveToShared) {
  ASSERT_TRUE(ExAcquireResourceExclusiveLite(&resource, TRUE));
  ASSERT_TRUE(ExAcquireResourceExclusiveLite(&resource, TRUE));
  ThreadRunner other;
  auto waiting = other.Start([&] { return ExAcquireResourceSharedLite(&resource, TRUE); });
  ASSERT_TRUE(Eventually([&] { return ExGetSharedWaiterCount(&resource) == 1; }));
  ExConvertExclusiveToSharedLite(&resource);
  EXPECT_TRUE(waiting.get());
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&resource));
  EXPECT_EQ(ExIsResourceAcquiredSharedLite(&resource), 2u);
  EXPECT_FALSE(other.Run([&] { return ExAcquireResourceExclusiveLite(&resource, FALSE); }));
  other.Run([&] { ExReleaseResourceLite(&resource); });
  ExReleaseResourceLite(&resource);
  ExReleaseResourceLite(&resource);
  EXPECT_EQ(ExGetActiveResourceOwnerCount(&resource), 0u);
}

TEST_F(ResourceTest, MixedLoadKeepsWritersAlone) {
  // Readers check that the two halves written together are never seen apart.
  long first = 0, second = 0;
  long writes = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 400; ++i) {
        switch (random() % 4) {
          case 0:
            ExAcquireResourceExclusiveLite(&resource, TRUE);
            ExAcquireResourceSharedLite(&resource, TRUE);  // recursion inside exclusive
            ++first;
            ++second;
            ++writes;
            ExReleaseResourceLite(&resource);
            ExReleaseResourceLite(&resource);
            break;
          case 1:
            ExAcquireResourceSharedLite(&resource, TRUE);
            EXPECT_EQ(first, second);
            ExReleaseResourceLite(&resource);
            break;
          case 2:
            ExAcquireSharedStarveExclusive(&resource, TRUE);
            ExAcquireSharedStarveExclusive(&resource, TRUE);
            EXPECT_EQ(first, second);
            ExReleaseResourceLite(&resource);
            ExReleaseResourceLite(&resource);
            break;
          default:
            if (ExAcquireResourceExclusiveLite(&resource, FALSE)) {
              ExConvertExclusiveToSharedLite(&resource);
              EXPECT_EQ(first, second);
              ExReleaseResourceLite(&resource);
            }
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(first, writes);
  EXPECT_EQ(ExGetActiveResourceOwnerCount(&resource), 0u);
}

TEST(ResourceDeathTest, MisuseStopsTheSystem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ERESOURCE r;
  ExInitializeResourceLite(&r);
  EXPECT_DEATH(ExReleaseResourceLite(&r), "STOP: 0x000000E3");
  ASSERT_TRUE(ExAcquireResourceSharedLite(&r, TRUE));
  EXPECT_FALSE(ExAcquireResourceExclusiveLite(&r, FALSE));
  EXPECT_DEATH(ExAcquireResourceExclusiveLite(&r, TRUE), "STOP: 0x000000E3");
  ExReleaseResourceLite(&r);
  ExDeleteResourceLite(&r);
}

}  // namespace
