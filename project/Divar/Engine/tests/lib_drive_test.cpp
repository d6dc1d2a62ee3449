// The drive-access implementation's own rules: long paths, control option words, link targets and
// time-outs, and the readers of the driver's replies kept inside the bytes they are given.
#include <gtest/gtest.h>

#include <cstring>

#include "LibDriveImpl.h"
#include "LibDriveRecords.h"

namespace {

TEST(LibDriveRulesTest, LongPathForms) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"E:\\a\\b.txt", u"\\\\?\\E:\\a\\b.txt"},
      {u"\\\\srv\\share\\x", u"\\\\?\\UNC\\srv\\share\\x"},
      {u"E:/a/b", u"\\\\?\\E:/a/b"},
      {u"\\\\?\\E:\\already", u"\\\\?\\E:\\already"},
      {u"\\\\?\\UNC\\srv\\x", u"\\\\?\\UNC\\srv\\x"},
  };
  for (const auto& [path, extended] : cases) EXPECT_EQ(LibDriveImpl::toExtendedLengthPath(path), extended);
}

TEST(LibDriveRulesTest, ControlOptionWordsAndTimeouts) {
  EXPECT_EQ(LibDriveImpl::controlOptionWord({false, false, 0}), 16u);
  EXPECT_EQ(LibDriveImpl::controlOptionWord({true, false, 1}), 0x10008u);
  EXPECT_EQ(LibDriveImpl::controlOptionWord({false, true, 2}), 0x20012u);
  EXPECT_EQ(LibDriveImpl::controlOptionWord({false, false, 7}), 16u);
  EXPECT_EQ(LibDriveImpl::commandTimeout(0x04), 120u);
  EXPECT_EQ(LibDriveImpl::commandTimeout(0x5B), 120u);
  EXPECT_EQ(LibDriveImpl::commandTimeout(0xA6), 180u);
  EXPECT_EQ(LibDriveImpl::commandTimeout(0x12), 60u);
}

TEST(LibDriveRulesTest, LinkTargets) {
  struct Case {
    std::u16string folder, raw, cleaned, resolved;
  };
  const Case cases[] = {
      {u"E:\\a\\b", u"\\??\\C:\\data\\x", u"C:\\data\\x", u"C:\\data\\x"},
      {u"E:\\a\\b", u"\\??\\UNC\\srv\\sh\\x", u"\\\\srv\\sh\\x", u"\\\\srv\\sh\\x"},
      {u"E:\\a\\b", u"..\\y", u"..\\y", u"E:\\a\\y"},
      {u"E:\\a\\b", u"C:\\data\\", u"C:\\data", u"C:\\data"},
      {u"E:\\a\\b", u"C:\\data\\\\", u"C:\\data\\\\", u"C:\\data\\\\"},
      {u"E:\\a", u".\\z\\.\\w", u".\\z\\.\\w", u"E:\\a\\z\\w"},
  };
  for (const Case& c : cases) {
    const std::u16string cleaned = LibDriveImpl::cleanLinkTarget(c.raw);
    EXPECT_EQ(cleaned, c.cleaned);
    EXPECT_EQ(LibDriveImpl::resolveLinkTarget(c.folder, cleaned), c.resolved);
  }
  EXPECT_EQ(LibDriveImpl::joinPath(u"E:\\a\\", u"\\b"), u"E:\\a\\b");
  EXPECT_EQ(LibDriveImpl::joinPath(u"E:\\a", u"b"), u"E:\\a\\b");
  EXPECT_EQ(LibDriveImpl::joinPath(u"", u"b"), u"b");
  EXPECT_EQ(LibDriveImpl::joinPath(u"E:\\a", u""), u"E:\\a");
}

// Symbolic-link reparse data holding `substitute`, with the name fields as given.
std::vector<uint8_t> LinkData(const std::u16string& substitute, uint16_t offset, uint16_t length, uint16_t dataLength) {
  std::vector<uint8_t> data(20 + substitute.size() * 2, 0);
  const uint32_t tag = IO_REPARSE_TAG_SYMLINK;
  std::memcpy(data.data(), &tag, 4);
  std::memcpy(data.data() + 4, &dataLength, 2);
  std::memcpy(data.data() + 8, &offset, 2);
  std::memcpy(data.data() + 10, &length, 2);
  std::memcpy(data.data() + 20, substitute.data(), substitute.size() * 2);
  return data;
}

TEST(LibDriveRecordsTest, ReparseNamesStayInsideTheReply) {
  uint32_t tag = 0;
  std::u16string name;
  auto data = LinkData(u"\\??\\C:\\x", 0, 16, 12 + 16);
  ASSERT_TRUE(LibDriveRecords::symbolicLinkSubstitute(data.data(), data.size(), &tag, &name));
  EXPECT_EQ(name, u"\\??\\C:\\x");
  for (const auto& bad : {LinkData(u"\\??\\C:\\x", 2, 16, 28), LinkData(u"\\??\\C:\\x", 0, 18, 28),
                          LinkData(u"\\??\\C:\\x", 0, 16, 20), LinkData(u"\\??\\C:\\x", 0xFFFE, 0xFFFE, 0xFFFF)}) {
    EXPECT_FALSE(LibDriveRecords::symbolicLinkSubstitute(bad.data(), bad.size(), &tag, &name));
  }
  data[0] = 3;  // a mount point's tag
  EXPECT_FALSE(LibDriveRecords::symbolicLinkSubstitute(data.data(), data.size(), &tag, &name));
  EXPECT_FALSE(LibDriveRecords::symbolicLinkSubstitute(data.data(), 6, &tag, &name));
}

TEST(LibDriveRecordsTest, ListsAreReadOnlyWithinTheirBuffers) {
  // A child list whose count says more than the buffer holds.
  LibDriveIf::NodeListBuffer list;
  list.size = 8 + 304;
  list.buffer.reset(new uint8_t[list.size]());
  list.count = 5;
  const char16_t name[] = u"name";
  std::memcpy(list.buffer.get() + 8 + 48, name, 8);
  EXPECT_EQ(LibDriveRecords::childNodeCount(list), 1u);
  LibDriveRecords::ChildNode node;
  ASSERT_TRUE(LibDriveRecords::childNode(list, 0, &node));
  EXPECT_EQ(node.name, u"name");
  EXPECT_FALSE(LibDriveRecords::childNode(list, 1, &node));

  // Hash entries: two whole ones, then one that runs past the entry area.
  LibDriveIf::HashListData hashes;
  hashes.size = 12 + 60;
  hashes.buffer.reset(new uint8_t[hashes.size]());
  hashes.entries = hashes.buffer.get() + 12;
  uint8_t* at = hashes.buffer.get() + 12;
  const uint64_t id = 7;
  const uint16_t md5 = 3, sixteen = 16;
  std::memcpy(at, &id, 8);
  std::memcpy(at + 8, &md5, 2);
  std::memcpy(at + 10, &sixteen, 2);
  std::memset(at + 16, 0xAB, 16);
  std::memcpy(at + 32 + 10, &sixteen, 2);  // an entry of 32 bytes where 28 are left
  hashes.TotalHashListLength = 1000;  // more than the buffer: cut to it
  hashes.NumOfHashReturned_ = 3;
  std::vector<LibDriveRecords::HashEntry> seen;
  EXPECT_FALSE(LibDriveRecords::forEachHash(hashes, [&](const auto& hash) { seen.push_back(hash); }));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].uniqueId, 7u);
  EXPECT_EQ(LibDriveRecords::hexText(seen[0].hash), "abababababababababababababababab");
}

}  // namespace
