// Name trees: the key order, lookups and removals against a set under random changes, duplicate long
// names, unique short names, stale entries, and the names built for an FCB.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/stand_ins_dispatch.h"
#include "testing/extent_test_support.h"
#include "testing/fcb_tree_fixture.h"
#include "structures/name_tree.h"

namespace jov::rwkudfsr::testing {
namespace {

UNICODE_STRING View(const std::u16string& text) {
  return {static_cast<USHORT>(text.size() * sizeof(WCHAR)), static_cast<USHORT>(text.size() * sizeof(WCHAR)),
          const_cast<PWSTR>(text.data())};
}

std::u16string Text(const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / sizeof(WCHAR)); }

class NameTreeTest : public ::testing::Test {
 protected:
  NameTreeTest() {
    dir_ = tree_.Dir(tree_.Root(), 10);
    KeInitializeMutex(&dir_->NonPaged->NameTreeMutex, 0);
    KeInitializeMutex(&tree_.Root()->NonPaged->NameTreeMutex, 0);
    context_ = tree_.Context();
  }
  ~NameTreeTest() override {
    for (PFCB fcb : files_) {
      YmfsRemoveNames(&context_, fcb);
      for (UNICODE_STRING* s : {&fcb->LongName.Unicode, &fcb->ExactCaseLongName, &fcb->UntranslatedName}) {
        if (s->Buffer) ExFreePool(s->Buffer);
      }
    }
  }

  // A child of the directory whose upper-case long name (pool buffer, as the tree frees it) and short
  // name are given.
  PFCB Child(const std::u16string& longName, const std::u16string& shortName = u"") {
    PFCB fcb = tree_.File(dir_, 1000 + files_.size());
    files_.push_back(fcb);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (longName.size() + 1) * 2, PoolTag("MqFB")));
    std::memcpy(buffer, longName.c_str(), (longName.size() + 1) * 2);
    fcb->LongName.Unicode = {static_cast<USHORT>(longName.size() * 2), static_cast<USHORT>(longName.size() * 2 + 2),
                             buffer};
    YmfsSetNameKey(&fcb->LongName);
    const std::u16string& s = shortName.empty() ? longName : shortName;
    std::memcpy(fcb->ShortNameBuffer, s.c_str(), (s.size() + 1) * 2);
    fcb->ShortName.Unicode = {static_cast<USHORT>(s.size() * 2), sizeof(fcb->ShortNameBuffer), fcb->ShortNameBuffer};
    YmfsSetNameKey(&fcb->ShortName);
    return fcb;
  }

  BOOLEAN InsertBoth(PFCB fcb) {
    return YmfsInsertNameLink(&context_, dir_, fcb, TRUE, FALSE) && YmfsInsertNameLink(&context_, dir_, fcb, FALSE, FALSE);
  }

  PFCB Find(const std::u16string& name, UCHAR* isShort = nullptr) {
    UNICODE_STRING n = View(name);
    return YmfsFindFcb(&context_, dir_, &dir_->Specific.Dcb.NameTreeRoot, &n, isShort);
  }

  // The names in the tree in its order (left subtrees hold the later names), checking the links.
  std::vector<std::u16string> InOrder() {
    std::vector<std::u16string> names;
    std::function<void(PRTL_SPLAY_LINKS)> walk = [&](PRTL_SPLAY_LINKS node) {
      if (!node) return;
      for (PRTL_SPLAY_LINKS child : {node->RightChild, node->LeftChild}) {
        if (child) EXPECT_EQ(child->Parent, node);
      }
      walk(node->RightChild);
      names.push_back(Text(CONTAINING_RECORD(node, NAME_LINK, Links)->Unicode));
      walk(node->LeftChild);
    };
    PRTL_SPLAY_LINKS root = dir_->Specific.Dcb.NameTreeRoot;
    if (root) EXPECT_TRUE(RtlIsRoot(root));
    walk(root);
    return names;
  }

  FcbTree tree_;
  PDCB dir_;
  IRP_CONTEXT context_;
  std::vector<PFCB> files_;
};

TEST(NameKey, PacksTheFirstEightCharactersShortNamesFirst) {
  std::u16string abc = u"ABC", abcd = u"ABCD", archive = u"ARCHIVE01.TXT";
  NAME_LINK a{}, b{}, c{};
  a.Unicode = View(abc);
  b.Unicode = View(abcd);
  c.Unicode = View(archive);
  YmfsSetNameKey(&a);
  YmfsSetNameKey(&b);
  YmfsSetNameKey(&c);
  EXPECT_EQ(a.Key1, 0x0041004200430000ULL);
  EXPECT_EQ(b.Key1, 0x0041004200430044ULL);
  EXPECT_EQ(a.Key2, 0u);
  EXPECT_EQ(c.Key2, 0x0049005600450030ULL);
}

TEST_F(NameTreeTest, NamesEqualInTheirFirstEightCharactersAreToldApart) {
  PFCB one = Child(u"ARCHIVE01.TXT");
  PFCB two = Child(u"ARCHIVE02.TXT");
  PFCB abc = Child(u"ABC");
  PFCB abcd = Child(u"ABCD");
  EXPECT_EQ(Find(u"ABC"), nullptr);  // an empty tree
  for (PFCB f : {one, two, abc, abcd}) ASSERT_TRUE(InsertBoth(f));
  EXPECT_EQ(Find(u"ARCHIVE02.TXT"), two);
  EXPECT_EQ(Find(u"ARCHIVE01.TXT"), one);
  EXPECT_EQ(Find(u"ABC"), abc);
  EXPECT_EQ(Find(u"ARCHIVE03.TXT"), nullptr);
  EXPECT_EQ(InOrder(), (std::vector<std::u16string>{u"ABC", u"ABCD", u"ARCHIVE01.TXT", u"ARCHIVE02.TXT"}));
}

// Random inserts, removals and lookups against std::set: every name in the set is found with its FCB,
// no other is, duplicates are refused, and the tree stays ordered.
TEST_F(NameTreeTest, RandomChangesAgreeWithASet) {
  std::mt19937 rng(4111);
  const std::u16string alphabet = u"ABZ0_";
  std::map<std::u16string, PFCB> inTree;
  std::map<std::u16string, PFCB> spare;  // FCBs whose names are out of the tree
  auto randomName = [&] {
    std::u16string name;
    const size_t length = 1 + rng() % 10;
    for (size_t i = 0; i < length; ++i) name += alphabet[rng() % alphabet.size()];
    return name;
  };
  for (int step = 0; step < 2000; ++step) {
    const std::u16string name = randomName();
    switch (rng() % 3) {
      case 0: {
        PFCB fcb = spare.count(name) ? spare[name] : Child(name);
        spare.erase(name);
        const BOOLEAN inserted = YmfsInsertNames(&context_, dir_, fcb, &fcb->LongName, TRUE, TRUE, TRUE);
        ASSERT_EQ(inserted, !inTree.count(name)) << step;
        if (inserted) {
          fcb->LongName.Fcb = fcb;
          inTree[name] = fcb;
        } else {
          spare[name] = fcb;
        }
        break;
      }
      case 1:
        if (!inTree.empty()) {
          auto it = inTree.begin();
          std::advance(it, rng() % inTree.size());
          PFCB fcb = it->second;
          // The removal frees the long name; the FCB gets a fresh one for a later insertion.
          YmfsRemoveNames(&context_, fcb);
          ASSERT_FALSE(fcb->FcbState & FCB_STATE_NAMES_IN_TREE);
          const std::u16string removed = it->first;
          inTree.erase(it);
          files_.erase(std::find(files_.begin(), files_.end(), fcb));
          spare[removed] = Child(removed);
        }
        break;
      default:
        ASSERT_EQ(Find(name), inTree.count(name) ? inTree[name] : nullptr) << step;
    }
    if (step % 50 == 0) {
      std::vector<std::u16string> expected;
      for (const auto& [n, f] : inTree) expected.push_back(n);
      std::vector<std::u16string> actual = InOrder();
      std::vector<std::u16string> sorted = actual;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted, expected);
      // Key order: by the first eight characters, shorter first, then the whole name.
      for (size_t i = 1; i < actual.size(); ++i) {
        NAME_LINK a{}, b{};
        a.Unicode = View(actual[i - 1]);
        b.Unicode = View(actual[i]);
        YmfsSetNameKey(&a);
        YmfsSetNameKey(&b);
        ASSERT_TRUE(a.Key1 < b.Key1 || (a.Key1 == b.Key1 && (a.Key2 < b.Key2 || (a.Key2 == b.Key2 && actual[i - 1] < actual[i]))));
      }
    }
  }
}

TEST_F(NameTreeTest, ADuplicateLongNameOfALiveFileIsRefusedOrRaised) {
  ASSERT_TRUE(InsertBoth(Child(u"DATA.BIN")));
  PFCB second = Child(u"DATA.BIN");
  EXPECT_FALSE(YmfsInsertNames(&context_, dir_, second, &second->LongName, TRUE, TRUE, TRUE));
  EXPECT_EQ(Raised([&] { YmfsInsertNames(&context_, dir_, second, &second->LongName, FALSE, TRUE, FALSE); }),
            STATUS_FILE_CORRUPT_ERROR);
  EXPECT_FALSE(second->FcbState & FCB_STATE_NAMES_IN_TREE);
}

TEST_F(NameTreeTest, AStaleEntryGivesWayToAValidName) {
  PFCB bad = Child(u"REPORT.DOC", u"REPORT~1.DOC");
  ASSERT_TRUE(InsertBoth(bad));
  bad->FcbCondition = FcbNeedsToBeVerified;
  PFCB fresh = Child(u"REPORT.DOC");
  ASSERT_TRUE(InsertBoth(fresh));
  EXPECT_EQ(bad->FcbCondition, FcbBad);
  EXPECT_FALSE(bad->FcbState & FCB_STATE_NAMES_IN_TREE);
  EXPECT_EQ(Find(u"REPORT.DOC"), fresh);
  EXPECT_EQ(Find(u"REPORT~1.DOC"), nullptr);
}

TEST_F(NameTreeTest, AShortNameEqualToTheLongNameHasOneLinkAndRemovalKeepsTheRest) {
  PFCB readme = Child(u"README.TXT");
  PFCB other = Child(u"A LONG NAME.TEXT", u"ALONGN~1.TEX");
  ASSERT_TRUE(InsertBoth(other));
  ASSERT_TRUE(InsertBoth(readme));
  EXPECT_EQ(InOrder().size(), 3u);
  UCHAR isShort = 9;
  EXPECT_EQ(Find(u"ALONGN~1.TEX", &isShort), other);
  EXPECT_EQ(isShort, 1);
  YmfsRemoveNames(&context_, readme);
  EXPECT_EQ(InOrder(), (std::vector<std::u16string>{u"A LONG NAME.TEXT", u"ALONGN~1.TEX"}));
  EXPECT_EQ(Find(u"A LONG NAME.TEXT", &isShort), other);
  EXPECT_EQ(isShort, 0);
}

TEST_F(NameTreeTest, CollidingShortNamesGetACounterAndTheExistingNamesStay) {
  PFCB first = Child(u"LONG#XYZ ONE.TEXT", u"LONG#XYZ.TEX");
  PFCB second = Child(u"LONG#XYZ TWO.TEXT", u"LONG#XYZ.TEX");
  PFCB third = Child(u"LONG#XYZ THREE.TEXT", u"LONG#XYZ.TEX");
  for (PFCB f : {first, second, third}) ASSERT_TRUE(InsertBoth(f));
  EXPECT_EQ(Text(first->ShortName.Unicode), u"LONG#XYZ.TEX");
  EXPECT_EQ(Text(second->ShortName.Unicode), u"LON000YZ.TEX");
  EXPECT_EQ(Text(third->ShortName.Unicode), u"LON001YZ.TEX");
  EXPECT_EQ(Find(u"LON001YZ.TEX"), third);
  EXPECT_EQ(Find(u"LONG#XYZ.TEX"), first);
}

// The counter has three digits, and a short name of three characters or fewer cannot carry it: both
// end the insertion with FALSE instead of trying forever.
TEST_F(NameTreeTest, ShortNameDeduplicationIsBounded) {
  ASSERT_TRUE(InsertBoth(Child(u"AB")));
  EXPECT_FALSE(InsertBoth(Child(u"AB.", u"AB")));

  ASSERT_TRUE(InsertBoth(Child(u"LONG#XYZ.TEX")));
  for (ULONG i = 0; i < 0x1000; ++i) {
    WCHAR digits[4];
    RtlStringCbPrintfW(digits, sizeof(digits), u"%03X", i);
    ASSERT_TRUE(InsertBoth(Child(u"LON" + std::u16string(digits) + u"YZ.TEX")));
  }
  EXPECT_FALSE(InsertBoth(Child(u"LONG#XYZ ANOTHER.TEXT", u"LONG#XYZ.TEX")));
}

TEST_F(NameTreeTest, ARecordedNameIsTranslatedKeptAndRenamedWhenItCollides) {
  PFCB fcb = tree_.File(dir_, 50);
  files_.push_back(fcb);
  const UCHAR recorded[] = {8, 'a', ':', 'b', '.', 't', 'x', 't'};
  YmfsConstructNamesInFcb(&context_, fcb, recorded, sizeof(recorded));
  EXPECT_EQ(Text(fcb->UntranslatedName), u"a:b.txt");
  const std::u16string shown = Text(fcb->ExactCaseLongName);
  EXPECT_EQ(shown.substr(0, 3), u"a_b");
  std::u16string upper = shown;
  for (auto& ch : upper) ch = RtlUpcaseUnicodeChar(ch);
  EXPECT_EQ(Text(fcb->LongName.Unicode), upper);
  EXPECT_EQ(fcb->FcbState & 0x3000u, 0x3000u);
  EXPECT_LE(fcb->ShortName.Unicode.Length, 24);

  PFCB plain = Child(u"PLAIN");
  EXPECT_EQ(RwkfsrGetRetransformFcb(plain, fcb), fcb);
  EXPECT_EQ(RwkfsrGetRetransformFcb(fcb, plain), fcb);
  EXPECT_EQ(RwkfsrGetRetransformFcb(plain, plain), nullptr);

  RwkfsrReconstructNamesInFcb(&context_, fcb);
  const std::u16string renamed = Text(fcb->ExactCaseLongName);
  EXPECT_NE(renamed, shown);
  EXPECT_NE(renamed.find(u'#'), std::u16string::npos);
  EXPECT_EQ(Text(fcb->UntranslatedName), u"a:b.txt");

  const UCHAR empty[] = {8};
  EXPECT_EQ(Raised([&] { YmfsConstructNamesInFcb(&context_, fcb, empty, sizeof(empty)); }), STATUS_UNSUCCESSFUL);
}

TEST_F(NameTreeTest, ARenameSetsTheNamesAndTheIdentifierSize) {
  PFCB fcb = tree_.File(dir_, 51);
  files_.push_back(fcb);
  const UCHAR recorded[] = {8, 'x', '?'};
  YmfsConstructNamesInFcb(&context_, fcb, recorded, sizeof(recorded));
  ASSERT_NE(fcb->UntranslatedName.Buffer, nullptr);
  std::u16string name = u"notes.txt";
  UNICODE_STRING newName = View(name);
  YmfsResetNamesInFcb(&context_, fcb, &newName, FALSE);
  EXPECT_EQ(Text(fcb->ExactCaseLongName), u"notes.txt");
  EXPECT_EQ(Text(fcb->LongName.Unicode), u"NOTES.TXT");
  EXPECT_EQ(Text(fcb->ShortName.Unicode), u"NOTES.TXT");
  EXPECT_EQ(fcb->UntranslatedName.Buffer, nullptr);
  EXPECT_EQ(fcb->FidSize, (38u + 10 + 3) & ~3u);
}

TEST(CcbProcessName, TheImageNameOrAFallbackAlwaysTerminated) {
  CCB ccb{};
  const std::u16string image = u"writer_with_a_rather_long_image_name.exe";
  {
    jov::kernel::CallerProcess caller({.ProcessId = 0x1234, .ImagePath = u"C:\\tools\\" + image});
    YmfsSetCcbProcessName(nullptr, &ccb);
    EXPECT_EQ(std::u16string(ccb.ProcessName), image.substr(0, 31));
  }
  {
    jov::kernel::CallerProcess caller({.ProcessId = 0x1234, .ImagePath = u""});
    YmfsSetCcbProcessName(nullptr, &ccb);
    EXPECT_EQ(std::u16string(ccb.ProcessName), u"fail to get");
  }
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
