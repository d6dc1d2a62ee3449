#include <gtest/gtest.h>

#include "testing/driver_log.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/fcb_tree_fixture.h"
#include "structures/ymfs_procs.h"

namespace jov::rwkudfsr::testing {
namespace {

std::vector<PFCB> Children(PDCB dcb) {
  std::vector<PFCB> children;
  for (PLIST_ENTRY link = dcb->Specific.Dcb.ChildList.Flink; link != &dcb->Specific.Dcb.ChildList; link = link->Flink) {
    children.push_back(CONTAINING_RECORD(link, FCB, ParentDcbLinks));
  }
  return children;
}

TEST(ChildOrder, KeepsUniqueIdOrderWithTheLaterOfEqualIdsFirst) {
  FcbTree tree;
  PDCB dir = tree.Dir(tree.Root(), 30);
  PFCB five = tree.File(dir, 5);
  PFCB three = tree.File(dir, 3);
  PFCB nine = tree.File(dir, 9);
  PFCB fiveAgain = tree.File(dir, 5);
  EXPECT_EQ(Children(dir), (std::vector<PFCB>{three, fiveAgain, five, nine}));

  // A child whose ID changed moves to its new place.
  three->UniqueID = 40;
  EXPECT_EQ(ReInsertListOrderByUniqueId(dir, three), STATUS_SUCCESS);
  EXPECT_EQ(Children(dir), (std::vector<PFCB>{fiveAgain, five, nine, three}));

  EXPECT_EQ(InsertListOrderByUniqueId(nullptr, three), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReInsertListOrderByUniqueId(dir, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Children(dir).size(), 4u);
}

struct UniqueIdCase {
  const char* name;
  ULONG64 counter;
  ULONG files, dirs, streamFiles, streamDirs, uncounted;
  std::optional<ULONG64> cartridgeMemory;
  ULONG64 first, second;
};

class NextFileUniqueID : public FcbTreeOnDrive {};

TEST_F(NextFileUniqueID, NeverFallsBelow28TheCartridgeMemoryOrTheNumberOfFiles) {
  const UniqueIdCase cases[] = {
      {"fresh volume", 0, 3, 1, 0, 0, 0, std::nullopt, 28, 29},
      {"fresh volume with an empty cartridge memory", 0, 3, 1, 0, 0, 0, 0, 28, 29},
      {"more files than the counter", 40, 60, 40, 0, 0, 0, 0, 101, 102},
      {"streams and uncounted files are not ordinary", 40, 30, 20, 10, 5, 10, 0, 40, 41},
      {"cartridge memory ahead of the counter", 40, 3, 1, 0, 0, 0, 500, 500, 501},
      {"cartridge memory behind the counter", 600, 3, 1, 0, 0, 0, 500, 600, 601},
      {"cartridge memory unreadable", 40, 3, 1, 0, 0, 0, std::nullopt, 40, 41},
      {"inconsistent counts leave the counter alone", 40, 1, 0, 5, 0, 0, 0, 40, 41},
  };
  for (const UniqueIdCase& c : cases) {
    SCOPED_TRACE(c.name);
    FcbTree tree;
    Attach(tree);
    IRP_CONTEXT context = tree.Context();
    PVCB vcb = tree.Vcb();
    vcb->FileUniqueID = c.counter;
    vcb->FileCounts = c.files;
    vcb->DirCounts = c.dirs;
    vcb->StreamFileCounts = c.streamFiles;
    vcb->StreamDirCounts = c.streamDirs;
    vcb->UncountedFileCounts = c.uncounted;
    SetCartridgeFileUniqueId(tree, c.cartridgeMemory);
    // The cartridge memory keeps its value while the volume hands out IDs.
    EXPECT_EQ(YmfsGetNextFileUniqueID(&context, vcb), c.first);
    EXPECT_EQ(YmfsGetNextFileUniqueID(&context, vcb), c.second);
    EXPECT_EQ(vcb->FileUniqueID, c.second + 1);
  }
}

TEST_F(NextFileUniqueID, LogsAnUnreadableCartridgeMemoryAndInconsistentCounts) {
  FcbTree tree;
  Attach(tree);
  IRP_CONTEXT context = tree.Context();
  PVCB vcb = tree.Vcb();
  vcb->FileUniqueID = 40;
  vcb->FileCounts = 1;
  vcb->DirCounts = 0;
  vcb->StreamFileCounts = 5;
  vcb->StreamDirCounts = 0;
  SetCartridgeFileUniqueId(tree, std::nullopt);
  RestartLog(1);
  EXPECT_EQ(YmfsGetNextFileUniqueID(&context, vcb), 40u);
  // Its own lines, after those of the failed read of the local file.
  std::vector<DriverLogLine> lines;
  for (const DriverLogLine& line : StopLog()) {
    if (line.routine == "YmfsGetNextFileUniqueID") lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<DriverLogLine>{
                           {'E', "YmfsGetNextFileUniqueID", "Failed to ReadAttribute. Status=C0000001"},
                           {'E', "YmfsGetNextFileUniqueID",
                            "Illegal FileDirNum = 0xFFFFFFFFFFFFFFFC, FC = 0x1, SFC = 0x5, DC = 0x0, SDC = 0x0"},
                       }));
}

struct Counts {
  ULONG files, dirs, streamFiles, streamDirs, uncounted;
  bool operator==(const Counts&) const = default;
};

Counts CountsOf(PVCB vcb) {
  return {vcb->FileCounts, vcb->DirCounts, vcb->StreamFileCounts, vcb->StreamDirCounts, vcb->UncountedFileCounts};
}

Counts Minus(Counts before, Counts drop) {
  return {before.files - drop.files, before.dirs - drop.dirs, before.streamFiles - drop.streamFiles,
          before.streamDirs - drop.streamDirs, before.uncounted - drop.uncounted};
}

TEST(DeletePending, FileWithStreamsNotYetBuiltTakesTheirCountsAlong) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  PDCB dir = tree.Dir(tree.Root(), 30);
  dir->FcbState |= FCB_STATE_CHILD_DELETE_CLEAR;
  PFCB file = tree.File(dir, 31);
  PSTREAM_ENTRY entries[] = {tree.StreamEntry(file), tree.StreamEntry(file), tree.StreamEntry(file)};
  entries[1]->FcbState |= FCB_STATE_PROXY_FILE;
  tree.Vcb()->UncountedFileCounts = 1;
  Counts before = CountsOf(tree.Vcb());

  MarkDeletePendingSubtree(&context, file);

  EXPECT_EQ(CountsOf(tree.Vcb()), Minus(before, {4, 1, 3, 1, 1}));
  EXPECT_EQ(file->FcbState & FCB_STATE_DELETE_PENDING, FCB_STATE_DELETE_PENDING);
  EXPECT_EQ(file->StreamDirState & FCB_STATE_DELETE_PENDING, FCB_STATE_DELETE_PENDING);
  for (PSTREAM_ENTRY entry : entries) EXPECT_EQ(entry->FcbState & FCB_STATE_DELETE_PENDING, FCB_STATE_DELETE_PENDING);
  EXPECT_EQ(dir->FcbState & (FCB_STATE_CHILD_DELETE_PENDING | FCB_STATE_CHILD_DELETE_SET | FCB_STATE_CHILD_DELETE_CLEAR),
            FCB_STATE_CHILD_DELETE_PENDING | FCB_STATE_CHILD_DELETE_SET);
  EXPECT_FALSE(ExIsResourceAcquiredLite(dir->Header.Resource));

  // Delete-pending is one-way and counted once.
  MarkDeletePendingSubtree(&context, file);
  EXPECT_EQ(CountsOf(tree.Vcb()), Minus(before, {4, 1, 3, 1, 1}));
}

TEST(DeletePending, FileWithABuiltStreamDirectoryMarksItAndItsStreams) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  PFCB file = tree.File(tree.Root(), 31);
  PDCB streamDir = tree.StreamDir(file);
  PFCB streams[] = {tree.Stream(streamDir, 1), tree.Stream(streamDir, 2)};
  Counts before = CountsOf(tree.Vcb());

  MarkDeletePendingSubtree(&context, file);

  EXPECT_EQ(CountsOf(tree.Vcb()), Minus(before, {3, 1, 2, 1, 0}));
  EXPECT_EQ(streamDir->FcbState & FCB_STATE_DELETE_PENDING, FCB_STATE_DELETE_PENDING);
  for (PFCB stream : streams) EXPECT_EQ(stream->FcbState & FCB_STATE_DELETE_PENDING, FCB_STATE_DELETE_PENDING);
}

TEST(DeletePending, DeletingTheLastStreamTakesTheStreamDirectoryAlong) {
  struct Case {
    int streams;
    bool directoryGoes;
  };
  for (Case c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.streams);
    FcbTree tree;
    IRP_CONTEXT context = tree.Context();
    PFCB file = tree.File(tree.Root(), 31);
    PDCB streamDir = tree.StreamDir(file);
    PFCB stream = tree.Stream(streamDir, 1);
    if (c.streams == 2) tree.Stream(streamDir, 2);
    Counts before = CountsOf(tree.Vcb());

    MarkDeletePendingSubtree(&context, stream);

    ULONG dirs = c.directoryGoes ? 1 : 0;
    EXPECT_EQ(CountsOf(tree.Vcb()), Minus(before, {1, dirs, 1, dirs, 0}));
    EXPECT_EQ(stream->FcbState & FCB_STATE_DELETE_PENDING, FCB_STATE_DELETE_PENDING);
    EXPECT_EQ((streamDir->FcbState & FCB_STATE_DELETE_ON_CLOSE) != 0, c.directoryGoes);
    EXPECT_EQ(streamDir->FcbState & FCB_STATE_DEPENDANT_DELETED, FCB_STATE_DEPENDANT_DELETED);
    EXPECT_EQ(file->FcbState & (FCB_STATE_DEPENDANT_DELETED | FCB_STATE_DELETE_ON_CLOSE), FCB_STATE_DEPENDANT_DELETED);
  }
}

TEST(DeletePending, FilesAndDirectoriesLowerTheirOwnCounts) {
  FcbTree tree;
  IRP_CONTEXT context = tree.Context();
  PDCB dir = tree.Dir(tree.Root(), 30);
  PFCB uncounted = tree.File(dir, 31);
  uncounted->FcbState |= FCB_STATE_PROXY_FILE;
  tree.Vcb()->UncountedFileCounts = 1;
  Counts before = CountsOf(tree.Vcb());

  MarkDeletePendingSubtree(&context, uncounted);
  EXPECT_EQ(CountsOf(tree.Vcb()), Minus(before, {1, 0, 0, 0, 1}));
  MarkDeletePendingSubtree(&context, dir);
  EXPECT_EQ(CountsOf(tree.Vcb()), Minus(before, {1, 1, 0, 0, 1}));
  EXPECT_EQ(tree.Root()->FcbState & FCB_STATE_CHILD_DELETE_PENDING, FCB_STATE_CHILD_DELETE_PENDING);
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
