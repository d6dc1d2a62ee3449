#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "testing/driver_log.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/fcb_tree_fixture.h"
#include "structures/ymfs_procs.h"

namespace jov::rwkudfsr::testing {
namespace {

// A request with its stack location and file object.
struct Request {
  IRP irp{};
  IO_STACK_LOCATION stack{};
  FILE_OBJECT fileObject{};

  Request(UCHAR major, UCHAR minor, ULONG irpFlags, bool cleanedUp) {
    irp.Flags = irpFlags;
    irp.Tail.Overlay.CurrentStackLocation = &stack;
    stack.MajorFunction = major;
    stack.MinorFunction = minor;
    stack.FileObject = &fileObject;
    if (cleanedUp) fileObject.Flags = FO_CLEANUP_COMPLETE;
  }
  Request(const Request&) = delete;

  IRP_CONTEXT Context(const FcbTree& tree, ULONG flags = IRP_CONTEXT_FLAG_WAIT) {
    IRP_CONTEXT context = tree.Context(flags);
    context.OriginatingIrp = &irp;
    context.MajorFunction = stack.MajorFunction;
    context.MinorFunction = stack.MinorFunction;
    return context;
  }
};

// Runs `acquire` on its own thread while two asynchronous writes of the file are in flight, then lets
// the writes complete (the last one signals the event). Returns whether the thread waited for them; a
// thread that waited must hold the file with no write in flight, one that did not got it at once.
bool WaitedForAsyncWrites(PFCB fcb, const std::function<BOOLEAN()>& acquire) {
  ULONG* writes = &fcb->NonPaged->OutstandingAsyncWrites;
  __atomic_store_n(writes, 2, __ATOMIC_SEQ_CST);
  std::atomic<bool> returned{false};
  BOOLEAN acquired = FALSE;
  ULONG writesSeen = 0;
  std::thread requester([&] {
    acquired = acquire();
    writesSeen = __atomic_load_n(writes, __ATOMIC_SEQ_CST);
    if (acquired) ExReleaseResourceLite(fcb->Header.Resource);
    returned = true;
  });
  WaitUntil([&] { return returned.load() || HasWaiter(*fcb->NonPaged->OutstandingAsyncEvent); });
  bool waited = !returned.load();
  __atomic_store_n(writes, 1, __ATOMIC_SEQ_CST);
  __atomic_store_n(writes, 0, __ATOMIC_SEQ_CST);
  KeSetEvent(fcb->NonPaged->OutstandingAsyncEvent, IO_NO_INCREMENT, FALSE);
  requester.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(writesSeen, waited ? 0u : 2u);
  return waited;
}

enum class Mode { Exclusive, Shared, SharedWaitForEx };

BOOLEAN Acquire(Mode mode, PIRP_CONTEXT context, PFCB fcb) {
  switch (mode) {
    case Mode::Exclusive:
      return YmfsAcquireExclusiveFcb(context, fcb);
    case Mode::Shared:
      return YmfsAcquireSharedFcb(context, fcb);
    case Mode::SharedWaitForEx:
      return YmfsAcquireSharedFcbWaitForEx(context, fcb);
  }
  return FALSE;
}

TEST(FcbResource, LetsAsynchronousWritesDrainUnlessANonCachedWriteMayRunBesideThem) {
  struct Case {
    const char* name;
    UCHAR major;
    ULONG irpFlags;
    Mode mode;
    bool waits;
  };
  const Case cases[] = {
      {"cached read", IRP_MJ_READ, 0, Mode::Shared, true},
      {"set information", IRP_MJ_SET_INFORMATION, 0, Mode::Exclusive, true},
      {"cached write", IRP_MJ_WRITE, 0, Mode::Exclusive, true},
      {"non-cached write, nobody queued", IRP_MJ_WRITE, IRP_NOCACHE, Mode::Exclusive, false},
      {"non-cached write, shared", IRP_MJ_WRITE, IRP_NOCACHE, Mode::Shared, false},
      {"read path, behind exclusive waiters", IRP_MJ_READ, 0, Mode::SharedWaitForEx, true},
      {"write path, behind exclusive waiters", IRP_MJ_WRITE, 0, Mode::SharedWaitForEx, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FcbTree tree;
    PFCB file = tree.File(tree.Root(), 30);
    Request request(c.major, 0, c.irpFlags, false);
    IRP_CONTEXT context = request.Context(tree);
    EXPECT_EQ(WaitedForAsyncWrites(file, [&] { return Acquire(c.mode, &context, file); }), c.waits);
  }
}

class FcbResourceLogTest : public DriverLogTest {};

TEST_F(FcbResourceLogTest, LogsOneRetryPerWakeUp) {
  StartLog(4);
  FcbTree tree;
  PFCB file = tree.File(tree.Root(), 30);
  Request request(IRP_MJ_READ, 0, 0, false);
  IRP_CONTEXT context = request.Context(tree);
  EXPECT_TRUE(WaitedForAsyncWrites(file, [&] { return YmfsAcquireSharedFcb(&context, file); }));
  EXPECT_EQ(StopLog(), (std::vector<DriverLogLine>{
                           {'D', "YmfsAcquireSharedFcb", "Function Start"},
                           {'D', "YmfsAcquireFcbMainResource", "go to RetryFcbShared"},
                           {'D', "YmfsAcquireSharedFcb", "Function End return value is 00000001"},
                       }));
}

TEST(FcbResource, NonCachedWriteWaitsWhenAnotherThreadIsQueuedForTheFile) {
  FcbTree tree;
  PFCB file = tree.File(tree.Root(), 30);
  PERESOURCE resource = file->Header.Resource;
  Request request(IRP_MJ_WRITE, 0, IRP_NOCACHE, false);
  IRP_CONTEXT context = request.Context(tree);
  std::thread queued;
  bool waited = WaitedForAsyncWrites(file, [&] {
    // Hold the file so that another thread queues behind it, then ask again as the write.
    ExAcquireResourceExclusiveLite(resource, TRUE);
    queued = std::thread([&] {
      ExAcquireResourceSharedLite(resource, TRUE);
      ExReleaseResourceLite(resource);
    });
    WaitUntil([&] { return ExGetSharedWaiterCount(resource) == 1; });
    BOOLEAN acquired = YmfsAcquireExclusiveFcb(&context, file);
    ExReleaseResourceLite(resource);
    return acquired;
  });
  queued.join();
  EXPECT_TRUE(waited);
}

TEST(FcbResource, SharedWaitForExclusiveNeverBlocks) {
  FcbTree tree;
  PFCB file = tree.File(tree.Root(), 30);
  IRP_CONTEXT context = tree.Context(IRP_CONTEXT_FLAG_WAIT);
  HeldByAnotherThread held(file->Header.Resource);
  EXPECT_FALSE(YmfsAcquireSharedFcbWaitForEx(&context, file));
  IRP_CONTEXT noWait = tree.Context(0);
  EXPECT_FALSE(YmfsAcquireSharedFcb(&noWait, file));
  EXPECT_FALSE(YmfsAcquireExclusiveFcb(&noWait, file));
}

TEST(OperationLegality, RefusesMostRequestsOnACleanedUpHandleAndLetsTheResourceGo) {
  struct Case {
    const char* name;
    UCHAR major, minor;
    ULONG irpFlags;
    bool cleanedUp;
    bool refused;
  };
  const Case cases[] = {
      {"read after cleanup", IRP_MJ_READ, IRP_MN_NORMAL, 0, true, true},
      {"write after cleanup", IRP_MJ_WRITE, IRP_MN_NORMAL, 0, true, true},
      {"directory control after cleanup", IRP_MJ_DIRECTORY_CONTROL, 0, 0, true, true},
      {"paging read after cleanup", IRP_MJ_READ, IRP_MN_NORMAL, IRP_PAGING_IO, true, false},
      {"completion of an MDL read", IRP_MJ_READ, IRP_MN_COMPLETE_MDL, 0, true, false},
      {"query information", IRP_MJ_QUERY_INFORMATION, 0, 0, true, false},
      {"set information", IRP_MJ_SET_INFORMATION, 0, 0, true, false},
      {"close", IRP_MJ_CLOSE, 0, 0, true, false},
      {"cleanup", IRP_MJ_CLEANUP, 0, 0, true, false},
      {"read on an open handle", IRP_MJ_READ, IRP_MN_NORMAL, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FcbTree tree;
    PFCB file = tree.File(tree.Root(), 30);
    Request request(c.major, c.minor, c.irpFlags, c.cleanedUp);
    IRP_CONTEXT context = request.Context(tree);
    const std::pair<PERESOURCE, std::function<BOOLEAN()>> acquisitions[] = {
        {file->Header.Resource, [&] { return YmfsAcquireSharedFcb(&context, file); }},
        {file->Header.Resource, [&] { return YmfsAcquireExclusiveFcb(&context, file); }},
        {&tree.Vcb()->VcbResource, [&] { return YmfsAcquireSharedVcb(&context, tree.Vcb()); }},
        {&tree.Vcb()->VcbResource, [&] { return YmfsAcquireExclusiveVcb(&context, tree.Vcb()); }},
    };
    for (const auto& [resource, acquire] : acquisitions) {
      context.ExceptionStatus = STATUS_SUCCESS;
      NTSTATUS status = STATUS_SUCCESS;
      try {
        EXPECT_TRUE(acquire());
        ExReleaseResourceLite(resource);
      } catch (const jov::NtException& e) {
        status = e.Code();
      }
      EXPECT_EQ(status, c.refused ? STATUS_FILE_CLOSED : STATUS_SUCCESS);
      EXPECT_EQ(context.ExceptionStatus, status);
      EXPECT_FALSE(ExIsResourceAcquiredLite(resource));
    }
  }
}

TEST(CacheManagerCallbacks, TakeTheResourcesOfTheirKindAndMarkTheThread) {
  FcbTree tree;
  PFCB file = tree.File(tree.Root(), 30);

  ASSERT_TRUE(YmfsAcquireFcbForLazyWrite(file, TRUE));
  EXPECT_EQ(file->Specific.Fcb.LazyWriteThread, KeGetCurrentThread());
  EXPECT_EQ(IoGetTopLevelIrp(), FSRTL_CACHE_TOP_LEVEL_IRP);
  EXPECT_TRUE(ExIsResourceAcquiredLite(file->Header.PagingIoResource));
  EXPECT_FALSE(ExIsResourceAcquiredLite(file->Header.Resource));
  YmfsReleaseFcbFromLazyWrite(file);
  EXPECT_EQ(file->Specific.Fcb.LazyWriteThread, nullptr);
  EXPECT_EQ(IoGetTopLevelIrp(), nullptr);
  EXPECT_FALSE(ExIsResourceAcquiredLite(file->Header.PagingIoResource));

  ASSERT_TRUE(YmfsAcquireFcbForReadAhead(file, TRUE));
  EXPECT_EQ(IoGetTopLevelIrp(), FSRTL_CACHE_TOP_LEVEL_IRP);
  EXPECT_TRUE(ExIsResourceAcquiredLite(file->Header.Resource));
  EXPECT_FALSE(ExIsResourceAcquiredLite(file->Header.PagingIoResource));
  YmfsReleaseFcbFromReadAhead(file);
  EXPECT_EQ(IoGetTopLevelIrp(), nullptr);
  EXPECT_FALSE(ExIsResourceAcquiredLite(file->Header.Resource));

  EXPECT_TRUE(YmfsVolumeStreamAcquire(tree.Vcb(), FALSE));
  EXPECT_EQ(IoGetTopLevelIrp(), FSRTL_CACHE_TOP_LEVEL_IRP);
  YmfsVolumeStreamRelease(tree.Vcb());
  EXPECT_EQ(IoGetTopLevelIrp(), nullptr);

  // A file whose volume is gone is refused.
  file->Vcb = nullptr;
  EXPECT_FALSE(YmfsAcquireFcbForReadAhead(file, TRUE));
  EXPECT_FALSE(ExIsResourceAcquiredLite(file->Header.Resource));
}

TEST(CacheManagerCallbacks, LazyWriterTakesOnlyThePagingResourceAndWaitsOnlyWhenAllowed) {
  FcbTree tree;
  PFCB file = tree.File(tree.Root(), 30);
  HeldByAnotherThread pagingWriter(file->Header.PagingIoResource);
  EXPECT_FALSE(YmfsAcquireFcbForLazyWrite(file, FALSE));
  EXPECT_EQ(file->Specific.Fcb.LazyWriteThread, nullptr);
  // Read-ahead takes only the main resource, which is free.
  ASSERT_TRUE(YmfsAcquireFcbForReadAhead(file, FALSE));
  YmfsReleaseFcbFromReadAhead(file);
}

TEST(FlushAcquisition, TakesMainThenPagingAndLetsThemGoInTheSameOrder) {
  FcbTree tree;
  PFCB file = tree.File(tree.Root(), 30);
  FILE_OBJECT fileObject{};
  fileObject.FsContext = file;

  // A thread that holds the file exclusively and flushes it takes it again shared.
  ExAcquireResourceExclusiveLite(file->Header.Resource, TRUE);
  EXPECT_EQ(YmfsAcquireForCcFlush(&fileObject, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(IoGetTopLevelIrp(), FSRTL_CACHE_TOP_LEVEL_IRP);
  EXPECT_EQ(ExIsResourceAcquiredSharedLite(file->Header.Resource), 2u);
  EXPECT_TRUE(ExIsResourceAcquiredLite(file->Header.PagingIoResource));
  EXPECT_EQ(YmfsReleaseForCcFlush(&fileObject, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(IoGetTopLevelIrp(), nullptr);
  EXPECT_EQ(ExIsResourceAcquiredSharedLite(file->Header.Resource), 1u);
  EXPECT_FALSE(ExIsResourceAcquiredLite(file->Header.PagingIoResource));
  ExReleaseResourceLite(file->Header.Resource);

  // A request already top-level keeps its mark.
  IRP irp{};
  IoSetTopLevelIrp(&irp);
  EXPECT_EQ(YmfsAcquireForCcFlush(&fileObject, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(ExIsResourceAcquiredExclusiveLite(file->Header.Resource));
  EXPECT_EQ(YmfsReleaseForCcFlush(&fileObject, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(IoGetTopLevelIrp(), &irp);
  IoSetTopLevelIrp(nullptr);

  // A file object without a volume is refused and nothing is taken.
  file->Vcb = nullptr;
  EXPECT_EQ(YmfsAcquireForCcFlush(&fileObject, nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(IoGetTopLevelIrp(), nullptr);
  EXPECT_FALSE(ExIsResourceAcquiredLite(file->Header.Resource));
  EXPECT_FALSE(ExIsResourceAcquiredLite(file->Header.PagingIoResource));
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
