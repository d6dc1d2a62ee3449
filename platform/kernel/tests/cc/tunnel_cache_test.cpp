// The tunnel cache: names kept by directory key and found by the name they were keyed by, without
// case; an entry replaced under its key; a directory's entries dropped; entries aged out after 15
// seconds and the oldest dropped past 1,024; a long name grown into a pool buffer, data that does not
// fit not found.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "base/time.h"
#include "kernel/kernel.h"

namespace {

class TunnelCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { FsRtlInitializeTunnelCache(&cache_); }
  void TearDown() override { FsRtlDeleteTunnelCache(&cache_); }

  void Add(ULONGLONG directory, std::u16string shortName, std::u16string longName, bool byShort, LONGLONG data) {
    UNICODE_STRING s = jov::MakeUnicodeString(shortName), l = jov::MakeUnicodeString(longName);
    FsRtlAddToTunnelCache(&cache_, directory, &s, &l, byShort, sizeof(data), &data);
  }

  struct Found {
    bool found = false;
    std::u16string shortName, longName;
    LONGLONG data = 0;
    ULONG dataLength = 0;
  };
  Found Find(ULONGLONG directory, std::u16string name, ULONG room = sizeof(LONGLONG)) {
    Found f;
    WCHAR shortBuffer[12] = {}, longBuffer[64] = {};
    UNICODE_STRING n = jov::MakeUnicodeString(name);
    UNICODE_STRING s{0, sizeof(shortBuffer), shortBuffer}, l{0, sizeof(longBuffer), longBuffer};
    f.dataLength = room;
    f.found = FsRtlFindInTunnelCache(&cache_, directory, &n, &s, &l, &f.dataLength, &f.data);
    f.shortName.assign(s.Buffer, s.Length / sizeof(WCHAR));
    f.longName.assign(l.Buffer, l.Length / sizeof(WCHAR));
    if (l.Buffer != longBuffer) ExFreePool(l.Buffer);
    return f;
  }

  TUNNEL cache_{};
};

TEST_F(TunnelCacheTest, AnEntryIsFoundByItsKeyInItsDirectory) {
  Add(7, u"report~1.txt", u"Report of May.txt", false, 1111);
  Add(7, u"notes.txt", u"notes.txt", true, 2222);
  const Found byLong = Find(7, u"REPORT OF MAY.TXT");
  ASSERT_TRUE(byLong.found);
  EXPECT_EQ(byLong.shortName, u"report~1.txt");
  EXPECT_EQ(byLong.longName, u"Report of May.txt");
  EXPECT_EQ(byLong.data, 1111);
  EXPECT_EQ(byLong.dataLength, sizeof(LONGLONG));
  EXPECT_FALSE(Find(7, u"report~1.txt").found) << "keyed by its long name";
  EXPECT_FALSE(Find(8, u"Report of May.txt").found) << "another directory";
  EXPECT_EQ(Find(7, u"Notes.TXT").data, 2222);

  // The same key again replaces the entry.
  Add(7, u"report~2.txt", u"report OF may.txt", false, 3333);
  const Found again = Find(7, u"Report of May.txt");
  EXPECT_EQ(again.data, 3333);
  EXPECT_EQ(again.shortName, u"report~2.txt");

  // A directory's key goes with every entry of that directory, and only those.
  Add(8, u"other.txt", u"other.txt", false, 4444);
  FsRtlDeleteKeyFromTunnelCache(&cache_, 7);
  EXPECT_FALSE(Find(7, u"Report of May.txt").found);
  EXPECT_FALSE(Find(7, u"notes.txt").found);
  EXPECT_EQ(Find(8, u"other.txt").data, 4444);
}

TEST_F(TunnelCacheTest, ALongNameGrowsIntoAPoolBufferAndDataMustFit) {
  const std::u16string longName(100, u'x');
  Add(1, u"xxxxxx~1", longName, false, 5);
  EXPECT_EQ(Find(1, longName).longName, longName);
  EXPECT_FALSE(Find(1, longName, sizeof(LONGLONG) - 1).found);
}

TEST_F(TunnelCacheTest, EntriesAgeOutAndTheOldestGoPastTheLimit) {
  jov::ManualClock clock(jov::Clock::SystemTime());
  Add(1, u"a", u"a", false, 1);
  clock.Advance(10 * jov::kTicksPerSecond);
  Add(1, u"b", u"b", false, 2);
  clock.Advance(6 * jov::kTicksPerSecond);
  EXPECT_FALSE(Find(1, u"a").found) << "16 s old";
  EXPECT_TRUE(Find(1, u"b").found) << "6 s old";

  for (int i = 0; i < 1024; ++i) {
    const std::u16string name = u"n" + jov::Utf8ToUtf16(std::to_string(i));
    Add(2, name, name, false, i);
  }
  EXPECT_FALSE(Find(1, u"b").found) << "the oldest went first";
  EXPECT_EQ(Find(2, u"n0").data, 0);
  EXPECT_EQ(Find(2, u"n1023").data, 1023);
}

}  // namespace
