#include <gtest/gtest.h>

#include "testing/stand_ins_dispatch.h"
#include "testing/fcb_tree_fixture.h"
#include "structures/ymfs_procs.h"

namespace jov::rwkudfsr::testing {
namespace {

// D with a file a and a directory b, which holds c.
struct SmallTree {
  FcbTree tree;
  PDCB d = tree.Dir(tree.Root(), 30);
  PFCB a = tree.File(d, 31);
  PDCB b = tree.Dir(d, 32);
  PFCB c = tree.File(b, 33);
};

TEST(FcbWalks, VisitTheSubtreeInTheirThreeOrders) {
  SmallTree t;
  auto bottomUp = [&](PFCB node) { return YmfsGetNextFcbBottomUp(nullptr, node, t.d); };
  EXPECT_EQ(Walk(bottomUp(nullptr), bottomUp), (std::vector<PFCB>{t.a, t.c, t.b, t.d}));

  // The caller handles the top node itself.
  auto topDown = [&](PFCB node) { return YmfsGetNextFcbTopDown(nullptr, node, t.d); };
  EXPECT_EQ(Walk(topDown(t.d), topDown), (std::vector<PFCB>{t.a, t.b, t.c}));

  FcbTree tree;
  PDCB d1 = tree.Dir(tree.Root(), 30);
  PDCB d2 = tree.Dir(tree.Root(), 31);
  PFCB x = tree.File(d1, 32);
  PFCB y = tree.File(d2, 33);
  PDCB items[4];
  YmfsDcbList levels{0, 0, 4, items};
  auto byLevel = [&](PFCB node) { return YmfsGetNextFcbTopDownWithDcbList(nullptr, node, &levels); };
  EXPECT_EQ(Walk(byLevel(tree.Root()), byLevel), (std::vector<PFCB>{d1, d2, x, y}));

  // A full list ends the walk instead of overrunning it.
  YmfsDcbList one{0, 0, 1, items};
  auto byLevelShort = [&](PFCB node) { return YmfsGetNextFcbTopDownWithDcbList(nullptr, node, &one); };
  EXPECT_EQ(Walk(byLevelShort(tree.Root()), byLevelShort), (std::vector<PFCB>{d1}));

  EXPECT_EQ(YmfsGetNextFcbBottomUp(nullptr, t.a, nullptr), nullptr);
  EXPECT_EQ(YmfsGetNextFcbTopDown(nullptr, t.a, nullptr), nullptr);
  EXPECT_EQ(YmfsGetNextFcbTopDownWithDcbList(nullptr, t.a, nullptr), nullptr);
}

TEST(FcbWalks, SubtreeDepthCountsLevels) {
  SmallTree t;
  EXPECT_EQ(YmfsGetSubtreeDepth(nullptr, t.tree.Vcb(), t.d), 3u);
  EXPECT_EQ(YmfsGetSubtreeDepth(nullptr, t.tree.Vcb(), t.tree.Root()), 4u);
  EXPECT_EQ(YmfsGetSubtreeDepth(nullptr, t.tree.Vcb(), t.tree.Dir(t.d, 34)), 1u);
  EXPECT_EQ(YmfsGetSubtreeDepth(nullptr, t.tree.Vcb(), nullptr), 0u);
}

TEST(FcbWalks, ListOperationsCountAndStep) {
  SmallTree t;
  PLIST_ENTRY children = &t.d->Specific.Dcb.ChildList;
  EXPECT_EQ(YmfsCountListEntries(nullptr, t.tree.Vcb(), children), 2u);
  EXPECT_EQ(YmfsGetNextListEntry(nullptr, t.tree.Vcb(), children, &t.a->ParentDcbLinks), &t.b->ParentDcbLinks);
  EXPECT_EQ(YmfsGetNextListEntry(nullptr, t.tree.Vcb(), children, &t.b->ParentDcbLinks), nullptr);
}

TEST(OpenHandleTest, CountsTheNodesTheCallerAsksFor) {
  struct Case {
    const char* name;
    bool rootOpen, fileOpen, dirOpen;
    BOOLEAN filesOnly, includeRoot;
    BOOLEAN zero;
  };
  const Case cases[] = {
      {"only the root, root left out", true, false, false, FALSE, FALSE, TRUE},
      {"only the root, root included", true, false, false, FALSE, TRUE, FALSE},
      {"only the root, files only", true, false, false, TRUE, TRUE, TRUE},
      {"a directory, files only", false, false, true, TRUE, FALSE, TRUE},
      {"a directory", false, false, true, FALSE, FALSE, FALSE},
      {"a file, files only", false, true, false, TRUE, FALSE, FALSE},
      {"nothing open", false, false, false, FALSE, TRUE, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallTree t;
    t.tree.Root()->UncleanCount = c.rootOpen;
    t.c->UncleanCount = c.fileOpen;
    t.b->UncleanCount = c.dirOpen;
    for (BOOLEAN stopAtFirst : {FALSE, TRUE}) {
      EXPECT_EQ(YmfsIsHandleCountZero(nullptr, t.tree.Vcb(), c.filesOnly, FALSE, stopAtFirst, c.includeRoot), c.zero);
    }
  }
}

TEST(CollateralDirty, MarksAncestorsUpToTheFirstMarkedOne) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  PDCB top = tree.Dir(tree.Root(), 30);
  PDCB middle = tree.Dir(top, 31);
  PFCB file = tree.File(middle, 32);
  PDCB streamDir = tree.StreamDir(file);
  PFCB stream = tree.Stream(streamDir, 1);

  YmfsMarkCollateralFcbDirty_Real(&context, stream);
  for (PFCB node : {file, middle, top, tree.Root()}) EXPECT_TRUE(node->FcbState & FCB_STATE_COLLATERAL_DIRTY);
  EXPECT_FALSE(streamDir->FcbState & FCB_STATE_COLLATERAL_DIRTY);
  EXPECT_EQ(tree.Vcb()->CollateralDirtyCount, 1u);

  // The walk stops at a marked ancestor: the ones above it are taken to be marked.
  top->FcbState &= ~FCB_STATE_COLLATERAL_DIRTY;
  YmfsMarkCollateralFcbDirty_Real(&context, file);
  EXPECT_FALSE(top->FcbState & FCB_STATE_COLLATERAL_DIRTY);
  EXPECT_EQ(tree.Vcb()->CollateralDirtyCount, 2u);
  for (PFCB node : {file, middle, top, tree.Root()}) EXPECT_FALSE(ExIsResourceAcquiredLite(node->Header.Resource));
}

TEST(CollateralDirty, SkipsAnAncestorItCannotTakeWithoutWaiting) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context(0);
  PDCB top = tree.Dir(tree.Root(), 30);
  PFCB file = tree.File(top, 31);

  {
    HeldByAnotherThread held(top->Header.Resource);
    YmfsMarkCollateralFcbDirty_Real(&context, file);
  }

  EXPECT_FALSE(top->FcbState & FCB_STATE_COLLATERAL_DIRTY);
  EXPECT_TRUE(tree.Root()->FcbState & FCB_STATE_COLLATERAL_DIRTY);
}

TEST(FcbState, SetFlagsOrsThemUnderTheResource) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  PFCB file = tree.File(tree.Root(), 30);
  file->FcbState = FCB_STATE_NAMES_IN_TREE;
  YmfsSetFcbStateFlags(&context, file, FCB_STATE_PROXY_FILE);
  EXPECT_EQ(file->FcbState, FCB_STATE_NAMES_IN_TREE | FCB_STATE_PROXY_FILE);
  EXPECT_FALSE(ExIsResourceAcquiredLite(file->Header.Resource));
}

TEST(FcbCondition, DecidesFastIoForFiles) {
  struct Case {
    const char* name;
    ULONG condition;
    BOOLEAN locked;
    ULONG asyncWrites;
    ULONG writeProtect;
    UCHAR fastIo;
  };
  const Case cases[] = {
      {"good", FcbGood, FALSE, 0, 0, FastIoIsPossible},
      {"byte-range lock", FcbGood, TRUE, 0, 0, FastIoIsQuestionable},
      {"byte-range lock, worn-out disc", FcbGood, TRUE, 0, 0x00000800, FastIoIsQuestionable},
      {"worn-out disc alone", FcbGood, FALSE, 0, 0x00000800, FastIoIsPossible},
      {"file-structure read-only", FcbGood, FALSE, 0, 0x00080800, FastIoIsPossible},
      {"cartridge-memory write protection", FcbGood, FALSE, 0, 0x00004000, FastIoIsQuestionable},
      {"asynchronous writes in flight", FcbGood, FALSE, 2, 0, FastIoIsQuestionable},
      {"bad file", FcbBad, FALSE, 0, 0, FastIoIsNotPossible},
      {"to be verified", FcbNeedsToBeVerified, FALSE, 0, 0, FastIoIsNotPossible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FcbTree tree;
    PFCB file = tree.File(tree.Root(), 30);
    file->Specific.Fcb.FileLock.FastIoIsQuestionable = c.locked;
    file->NonPaged->OutstandingAsyncWrites = c.asyncWrites;
    tree.Vcb()->MountInfo.WriteProtectReasonFlags = c.writeProtect;
    YmfsMarkFcbCondition(nullptr, file, c.condition, FALSE);
    EXPECT_EQ(file->FcbCondition, c.condition);
    EXPECT_EQ(file->Header.IsFastIoPossible, c.fastIo);
  }
}

TEST(FcbCondition, BadOrUnverifiedDirectoriesPassItDownWhenAsked) {
  struct Case {
    ULONG condition;
    BOOLEAN recursive;
    bool passedDown;
  };
  for (Case c : {Case{FcbBad, TRUE, true}, Case{FcbNeedsToBeVerified, TRUE, true}, Case{FcbBad, FALSE, false},
                 Case{FcbGood, TRUE, false}}) {
    SCOPED_TRACE(::testing::Message() << c.condition << " recursive " << int(c.recursive));
    SmallTree t;
    for (PFCB file : {t.a, t.c}) YmfsMarkFcbCondition(nullptr, file, FcbGood, FALSE);
    YmfsMarkFcbCondition(nullptr, t.d, c.condition, c.recursive);
    for (PFCB node : {t.a, t.b, t.c}) {
      EXPECT_EQ(node->FcbCondition, c.passedDown ? c.condition : FcbGood);
    }
    EXPECT_EQ(t.c->Header.IsFastIoPossible, c.passedDown ? FastIoIsNotPossible : FastIoIsPossible);
    EXPECT_EQ(t.tree.Root()->FcbCondition, FcbGood);
  }
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
