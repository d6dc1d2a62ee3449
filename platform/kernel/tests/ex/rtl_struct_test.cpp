// Splay links, bitmaps, lists and time fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kernel/kernel.h"

namespace {

struct Node {
  RTL_SPLAY_LINKS links;
  int key;
};

Node* NodeOf(PRTL_SPLAY_LINKS l) { return CONTAINING_RECORD(l, Node, links); }

// Inserts as the driver's name trees do: walk from the root, hang the node, splay it.
PRTL_SPLAY_LINKS Insert(PRTL_SPLAY_LINKS root, Node* node) {
  RtlInitializeSplayLinks(&node->links);
  if (!root) return &node->links;
  PRTL_SPLAY_LINKS at = root;
  for (;;) {
    if (node->key < NodeOf(at)->key) {
      if (!RtlLeftChild(at)) {
        RtlInsertAsLeftChild(at, &node->links);
        break;
      }
      at = RtlLeftChild(at);
    } else {
      if (!RtlRightChild(at)) {
        RtlInsertAsRightChild(at, &node->links);
        break;
      }
      at = RtlRightChild(at);
    }
  }
  return RtlSplay(&node->links);
}

// Keys in order, checking every parent link and that the walk backwards gives the same keys.
std::vector<int> InOrder(PRTL_SPLAY_LINKS root) {
  std::vector<int> keys;
  if (!root) return keys;
  EXPECT_TRUE(RtlIsRoot(root));
  PRTL_SPLAY_LINKS first = root;
  while (RtlLeftChild(first)) first = RtlLeftChild(first);
  PRTL_SPLAY_LINKS last = nullptr;
  for (PRTL_SPLAY_LINKS n = first; n; n = RtlRealSuccessor(n)) {
    if (RtlLeftChild(n)) {
      EXPECT_EQ(RtlParent(RtlLeftChild(n)), n);
    }
    if (RtlRightChild(n)) {
      EXPECT_EQ(RtlParent(RtlRightChild(n)), n);
    }
    keys.push_back(NodeOf(n)->key);
    last = n;
  }
  std::vector<int> backwards;
  for (PRTL_SPLAY_LINKS n = last; n; n = RtlRealPredecessor(n)) backwards.push_back(NodeOf(n)->key);
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(keys, backwards);
  return keys;
}

TEST(RtlSplayTest, SplayAndDeleteKeepTheOrder) {
  std::mt19937 random(7);
  std::vector<Node> nodes(200);
  std::vector<int> keys;
  PRTL_SPLAY_LINKS root = nullptr;
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].key = static_cast<int>(random() % 1000);
    keys.push_back(nodes[i].key);
    root = Insert(root, &nodes[i]);
    ASSERT_EQ(root, &nodes[i].links);
  }
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(InOrder(root), keys);

  // Splaying any node makes it the root and keeps the order.
  for (int i = 0; i < 50; ++i) {
    Node& n = nodes[random() % nodes.size()];
    root = RtlSplay(&n.links);
    ASSERT_EQ(root, &n.links);
    ASSERT_TRUE(RtlIsRoot(root));
  }
  ASSERT_EQ(InOrder(root), keys);

  // Delete in random order, alternating the splaying and the plain delete.
  std::vector<size_t> order(nodes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (size_t i = 0; i < order.size(); ++i) {
    Node& n = nodes[order[i]];
    if (i % 2) {
      root = RtlDelete(&n.links);
    } else {
      RtlDeleteNoSplay(&n.links, &root);
    }
    keys.erase(std::find(keys.begin(), keys.end(), n.key));
    ASSERT_EQ(InOrder(root), keys);
  }
  EXPECT_EQ(root, nullptr);
}

TEST(RtlSplayTest, SubtreeNeighbours) {
  Node nodes[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  PRTL_SPLAY_LINKS root = nullptr;
  for (Node& n : nodes) root = Insert(root, &n);
  root = RtlSplay(&nodes[1].links);
  EXPECT_EQ(NodeOf(RtlSubtreeSuccessor(root))->key, 3);
  EXPECT_EQ(NodeOf(RtlSubtreePredecessor(root))->key, 1);
  EXPECT_EQ(RtlSubtreeSuccessor(&nodes[2].links), nullptr);
  EXPECT_TRUE(RtlIsLeftChild(&nodes[0].links));
  EXPECT_TRUE(RtlIsRightChild(&nodes[2].links));
}

TEST(RtlBitmapTest, SetClearFindAndCount) {
  ULONG buffer[3] = {};
  RTL_BITMAP map;
  RtlInitializeBitMap(&map, buffer, 70);
  RtlSetBits(&map, 3, 5);    // 3..7
  RtlSetBits(&map, 30, 4);   // 30..33, across a word
  RtlSetBit(&map, 69);
  EXPECT_EQ(buffer[0], 0xC00000F8u);
  EXPECT_EQ(buffer[1], 0x3u);
  EXPECT_EQ(RtlNumberOfSetBits(&map), 10u);
  EXPECT_EQ(RtlNumberOfClearBits(&map), 60u);
  EXPECT_TRUE(RtlAreBitsSet(&map, 30, 4));
  EXPECT_FALSE(RtlAreBitsSet(&map, 29, 4));
  EXPECT_TRUE(RtlAreBitsClear(&map, 8, 22));
  EXPECT_FALSE(RtlAreBitsClear(&map, 60, 20));  // past the end
  EXPECT_TRUE(RtlTestBit(&map, 69));

  struct Find {
    bool set;
    ULONG count;
    ULONG hint;
    ULONG expected;
  };
  const Find finds[] = {
      {false, 3, 0, 0},          {false, 4, 0, 8},   {false, 22, 0, 8},   {false, 23, 0, 34},
      {false, 35, 0, 34},        {false, 36, 0, 0xFFFFFFFF}, {false, 3, 68, 0} /* wraps to the start */,
      {true, 5, 0, 3},           {true, 4, 10, 30},  {true, 6, 0, 0xFFFFFFFF}, {true, 1, 40, 69},
  };
  for (const Find& f : finds) {
    SCOPED_TRACE(testing::Message() << f.set << " " << f.count << " @" << f.hint);
    EXPECT_EQ(f.set ? RtlFindSetBits(&map, f.count, f.hint) : RtlFindClearBits(&map, f.count, f.hint), f.expected);
  }

  ULONG start = 0;
  EXPECT_EQ(RtlFindFirstRunClear(&map, &start), 3u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(RtlFindNextForwardRunClear(&map, 4, &start), 22u);
  EXPECT_EQ(start, 8u);
  EXPECT_EQ(RtlFindLongestRunClear(&map, &start), 35u);
  EXPECT_EQ(start, 34u);

  EXPECT_EQ(RtlFindClearBitsAndSet(&map, 22, 0), 8u);
  EXPECT_EQ(RtlFindClearBits(&map, 1, 0), 0u);
  EXPECT_EQ(RtlFindSetBitsAndClear(&map, 31, 0), 3u);
  EXPECT_EQ(RtlNumberOfSetBits(&map), 1u);
  RtlClearAllBits(&map);
  EXPECT_EQ(RtlNumberOfSetBits(&map), 0u);
  RtlSetAllBits(&map);
  EXPECT_EQ(RtlNumberOfClearBits(&map), 0u);
}

TEST(RtlListTest, InsertRemoveAndOrder) {
  struct Item {
    LIST_ENTRY links;
    int value;
  };
  LIST_ENTRY head;
  InitializeListHead(&head);
  EXPECT_TRUE(IsListEmpty(&head));
  Item items[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
  InsertTailList(&head, &items[1].links);
  InsertHeadList(&head, &items[0].links);
  InsertTailList(&head, &items[2].links);
  InsertTailList(&head, &items[3].links);
  EXPECT_FALSE(RemoveEntryList(&items[2].links));
  EXPECT_EQ(CONTAINING_RECORD(RemoveTailList(&head), Item, links)->value, 4);
  EXPECT_EQ(CONTAINING_RECORD(RemoveHeadList(&head), Item, links)->value, 1);
  EXPECT_TRUE(RemoveEntryList(&items[1].links));
  EXPECT_EQ(RemoveHeadList(&head), &head);
}

TEST(RtlListDeathTest, CorruptNeighbourStopsTheSystem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LIST_ENTRY head, a, b;
  InitializeListHead(&head);
  InsertTailList(&head, &a);
  InsertTailList(&head, &b);
  a.Flink = &head;  // b is no longer reachable forwards, but still points back at a
  EXPECT_DEATH(RemoveEntryList(&b), "STOP: 0x00000139 \\(0x0000000000000003");
  a.Flink = &b;
  b.Flink = &a;  // the tail no longer leads back to the head
  LIST_ENTRY c;
  EXPECT_DEATH(InsertTailList(&head, &c), "STOP: 0x00000139");
}

TEST(RtlTimeTest, TimeFieldsRoundTripAndInvalidFields) {
  TIME_FIELDS fields{2024, 2, 29, 23, 59, 58, 999, 0};
  LARGE_INTEGER time;
  ASSERT_TRUE(RtlTimeFieldsToTime(&fields, &time));
  TIME_FIELDS back{};
  RtlTimeToTimeFields(&time, &back);
  EXPECT_EQ(back.Year, 2024);
  EXPECT_EQ(back.Month, 2);
  EXPECT_EQ(back.Day, 29);
  EXPECT_EQ(back.Second, 58);
  EXPECT_EQ(back.Milliseconds, 999);
  EXPECT_EQ(back.Weekday, 4);  // a Thursday

  TIME_FIELDS epoch{1601, 1, 1, 0, 0, 0, 0, 0};
  ASSERT_TRUE(RtlTimeFieldsToTime(&epoch, &time));
  EXPECT_EQ(time.QuadPart, 0);

  for (TIME_FIELDS bad : {TIME_FIELDS{2023, 2, 29, 0, 0, 0, 0, 0}, TIME_FIELDS{2024, 13, 1, 0, 0, 0, 0, 0},
                          TIME_FIELDS{2024, 1, 1, 24, 0, 0, 0, 0}, TIME_FIELDS{2024, 1, 1, 0, 60, 0, 0, 0},
                          TIME_FIELDS{2024, 1, 1, 0, 0, 0, 1000, 0}, TIME_FIELDS{1600, 12, 31, 0, 0, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << bad.Year << "-" << bad.Month << "-" << bad.Day);
    EXPECT_FALSE(RtlTimeFieldsToTime(&bad, &time));
  }
}

TEST(RtlTimeTest, VersionRecord) {
  RTL_OSVERSIONINFOW info{};
  EXPECT_EQ(RtlGetVersion(&info), STATUS_INVALID_PARAMETER);
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
}

}  // namespace
