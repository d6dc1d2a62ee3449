// The file tree built from the driver's node list, its flattening into paths, and the zero test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Util.h"
#include "test_log.h"

namespace YqeUtilityLib {
namespace {

using utillib_test::LogTail;

struct Node {
  uint64_t id, parent, size;
  uint32_t attributes;
  std::u16string name;
};

constexpr uint32_t kDir = 0x10, kFile = 0x20, kLink = 0x400;

// A node list as the driver answers it: an 8-byte header and 288-byte entries.
std::vector<uint8_t> nodeList(const std::vector<Node>& nodes) {
  std::vector<uint8_t> list(8 + nodes.size() * 288);
  for (size_t i = 0; i < nodes.size(); ++i) {
    uint8_t* entry = list.data() + 8 + i * 288;
    std::memcpy(entry, &nodes[i].id, 8);
    std::memcpy(entry + 8, &nodes[i].parent, 8);
    std::memcpy(entry + 16, &nodes[i].size, 8);
    std::memcpy(entry + 24, &nodes[i].attributes, 4);
    std::memcpy(entry + 28, nodes[i].name.data(), std::min<size_t>(nodes[i].name.size(), 128) * 2);
  }
  return list;
}

TEST(FileTree, ATreeFlattensIntoPathsAndSizes) {
  const std::vector<Node> nodes = {
      {1, 0, 0, kDir, u"\\"},
      {2, 1, 0, kDir, u"a"},
      {3, 2, 10, kFile, u"x.bin"},
      {4, 2, 0, kDir, u"b"},
      {5, 4, 7, kFile, u"y"},
      {6, 2, 99, kLink | kFile, u"link"},  // a link: a file of size 0
      {7, 1, 3, kFile, u"top"},            // back up two levels
      {8, 1, 0, kDir, u"A"},               // differs only in case
      {9, 8, 4, kFile, u"x.bin"},
      {10, 1, 5, kFile, u"top"},           // the same path again keeps the first size
  };
  FileTree tree;
  ASSERT_EQ(buildFileTree(nodeList(nodes), nodes.size(), u"\\", tree), 0u);
  ASSERT_TRUE(tree.root);
  EXPECT_EQ(tree.dirCount, 3u);
  EXPECT_EQ(tree.fileCount, 6u);
  EXPECT_EQ(tree.totalSize, 29u);
  FileSizeMap files;
  makeFileListSub(files, u"\\", *tree.root);
  EXPECT_EQ(files, (FileSizeMap{{u"\\A\\x.bin", 4},
                                {u"\\a\\b\\y", 7},
                                {u"\\a\\link", 0},
                                {u"\\a\\x.bin", 10},
                                {u"\\top", 3}}));
}

TEST(FileTree, ListsThatAreNoTreeUnderTheStartNodeAreRefused) {
  const struct {
    const char* name;
    std::vector<Node> nodes;
    std::u16string start;
    const char* logged;
  } cases[] = {
      {"child before its parent", {{1, 0, 0, kDir, u"\\"}, {3, 2, 1, kFile, u"f"}, {2, 1, 0, kDir, u"d"}}, u"\\",
       "name(f) not found"},
      {"another root name", {{1, 0, 0, kDir, u"other"}}, u"\\dir", "root name(other) not specified name(dir)"},
      {"root not a directory", {{1, 0, 0, kFile, u"dir"}}, u"\\top\\dir", "root not has FILE_ATTRIBUTE_DIRECTORY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogTail log;
    FileTree tree;
    EXPECT_EQ(buildFileTree(nodeList(c.nodes), c.nodes.size(), c.start, tree), 0x06000301u);
    EXPECT_FALSE(tree.root);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
  }
}

TEST(FileTree, NamesAndCountsStayInsideTheList) {
  // A name of 128 characters without its NUL, and a count beyond the entries the list holds.
  const std::u16string longName(128, u'n');
  const std::vector<Node> nodes = {{1, 0, 0, kDir, u"\\"}, {2, 1, 1, kFile, longName}};
  FileTree tree;
  ASSERT_EQ(buildFileTree(nodeList(nodes), 1000, u"\\", tree), 0u);
  ASSERT_EQ(tree.root->files.size(), 1u);
  EXPECT_EQ(tree.root->files[0].name, longName);
  FileTree empty;
  EXPECT_EQ(buildFileTree({}, 5, u"\\", empty), 0u);
  EXPECT_FALSE(empty.root);
}

TEST(FileTree, AllZero) {
  uint8_t data[64] = {};
  EXPECT_TRUE(isAllZero(data, 0));
  EXPECT_TRUE(isAllZero(data, sizeof data));
  data[63] = 1;
  EXPECT_FALSE(isAllZero(data, sizeof data));
  EXPECT_TRUE(isAllZero(data, 63));
}

}  // namespace
}  // namespace YqeUtilityLib
