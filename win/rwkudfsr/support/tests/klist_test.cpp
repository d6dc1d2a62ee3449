#include <gtest/gtest.h>

#include <cstddef>

#include "support/klist.h"

namespace {

struct Element {
  int value;
  LIST_ENTRY link;
};

constexpr ULONG kOffset = offsetof(Element, link);

std::vector<int> Values(const KList& list) {
  std::vector<int> values;
  for (PVOID e = list.GetNext(nullptr); e; e = list.GetNext(e)) values.push_back(static_cast<Element*>(e)->value);
  return values;
}

TEST(KListTest, EmptyListGivesNone) {
  LIST_ENTRY head;
  KList list(&head, kOffset, FALSE);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.GetTail(), nullptr);
  EXPECT_EQ(list.GetNext(nullptr), nullptr);
  EXPECT_EQ(list.GetPrev(nullptr), nullptr);
  EXPECT_EQ(list.GetAt(0), nullptr);
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_EQ(list.Remove(nullptr), nullptr);
}

TEST(KListTest, ElementsInOrderAndByPosition) {
  LIST_ENTRY head;
  Element e[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
  KList list(&head, kOffset, FALSE);
  list.AddTail(&e[1]);
  list.AddHead(&e[0]);
  list.InsertAfter(&e[3], nullptr);
  list.InsertAfter(&e[2], &e[1]);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(list.GetCount(), 4u);
  EXPECT_EQ(list.GetAt(2), &e[2]);
  EXPECT_EQ(list.GetAt(4), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  EXPECT_EQ(list.IndexOf(&e[0].link), 1);
  EXPECT_EQ(list.IndexOf(&e[3].link), 4);
  EXPECT_EQ(list.IndexOf(reinterpret_cast<PLIST_ENTRY>(&e[0])), -1) << "an element address is not a link";
  EXPECT_EQ(list.GetPrev(nullptr), &e[3]);
  EXPECT_EQ(list.GetPrev(&e[0]), nullptr);
  EXPECT_EQ(list.GetNext(&e[3]), nullptr);

  EXPECT_EQ(list.Remove(&e[1]), &e[1]);
  EXPECT_EQ(list.RemoveHead(), &e[0]);
  EXPECT_EQ(Values(list), (std::vector<int>{3, 4}));

  // A second view over the same head sees the same list; one that initialises the head empties it.
  KList again(&head, kOffset, TRUE);
  EXPECT_EQ(again.GetCount(), 2u);
  KList fresh(&head, kOffset, FALSE);
  EXPECT_TRUE(fresh.IsEmpty());
}

TEST(KListDeathTest, CorruptedNeighboursStopTheSystem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LIST_ENTRY head;
  Element e[3] = {{1, {}}, {2, {}}, {3, {}}};
  KList list(&head, kOffset, FALSE);
  list.AddTail(&e[0]);
  list.AddTail(&e[1]);
  e[1].link.Blink = &head;  // the second no longer points back at the first
  EXPECT_DEATH(list.Remove(&e[0]), "");
  e[1].link.Flink = &e[0].link;  // the tail no longer leads forward to the head
  EXPECT_DEATH(list.AddTail(&e[2]), "");
}

}  // namespace
