// Synthetic volumes for the control-block tests: a VCB with a root directory, and a builder that hangs
// directories, files, stream directories and streams below it the way the FCB creation links them
// (children in unique-ID order, streams below their stream directory, the stream directory reached only
// through its main file). Every node has its non-paged part, both resources and its asynchronous-write
// event. A volume the driver may mark raw (or that reads its cartridge memory) sits on a drive road:
// FcbTreeOnDrive attaches it to an emulated unit.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "structures/ymfs_procs.h"
#include "testing/drive_fixture.h"

namespace jov::rwkudfsr::testing {

class FcbTree {
 public:
  FcbTree() {
    vcb_ = std::make_unique<VCB>();
    ExInitializeResourceLite(&vcb_->VcbResource);
    InitializeListHead(&vcb_->MetaImageSpaceList);
    InitializeListHead(&vcb_->CcbList);
    InitializeListHead(&vcb_->GhostList);
    vcb_->VolumeFileHeader.NodeTypeCode = YMFS_NTC_VCB;
    vcb_->VolumeFileHeader.NodeByteSize = YMFS_NODE_SIZE_VCB;
    vcb_->VcbCondition = VcbGood;
    vcb_->DosName = u'E';
    vcb_->RootDcb = Node(YMFS_NTC_ROOT_DCB, nullptr, 0);
  }
  ~FcbTree() {
    for (auto& node : nodes_) {
      ExDeleteResourceLite(&node->main);
      ExDeleteResourceLite(&node->paging);
    }
    ExDeleteResourceLite(&vcb_->VcbResource);
    if (attached_) ExDeleteResourceLite(&vcb_->DriveIoResource);
  }
  FcbTree(const FcbTree&) = delete;
  FcbTree& operator=(const FcbTree&) = delete;

  PVCB Vcb() const { return vcb_.get(); }
  PDCB Root() const { return vcb_->RootDcb; }

  // The volume on a drive road: the unit's storage device as its target, with the locks of the drive
  // commands.
  void Attach(PDEVICE_OBJECT target, ULONG driveType, UCHAR medium) {
    if (!attached_) InitializeDriveLocks(vcb_.get());
    attached_ = true;
    vcb_->TargetDeviceObject = target;
    vcb_->DriveType = driveType;
    vcb_->MountInfo.MediumType = medium;
  }

  PDCB Dir(PDCB parent, ULONG64 uniqueId) {
    ++vcb_->DirCounts;
    return Node(YMFS_NTC_DCB, parent, uniqueId);
  }
  PFCB File(PDCB parent, ULONG64 uniqueId) {
    ++vcb_->FileCounts;
    return Node(YMFS_NTC_FCB, parent, uniqueId);
  }
  // The stream directory of a main file: no parent, linked to itself, reached through StreamDcb.
  PDCB StreamDir(PFCB mainFcb) {
    ++vcb_->DirCounts;
    ++vcb_->StreamDirCounts;
    PDCB dcb = Node(YMFS_NTC_DCB, nullptr, 0);
    dcb->FcbState |= FCB_STATE_STREAM;
    dcb->MainFcb = mainFcb;
    mainFcb->StreamDcb = dcb;
    mainFcb->FcbState |= FCB_STATE_HAS_STREAMS;
    return dcb;
  }
  PFCB Stream(PDCB streamDir, ULONG64 uniqueId) {
    ++vcb_->StreamFileCounts;
    PFCB stream = File(streamDir, uniqueId);
    stream->FcbState |= FCB_STATE_STREAM;
    stream->MainFcb = streamDir->MainFcb;
    return stream;
  }
  // A stream known only by its entry, before the stream directory is built.
  PSTREAM_ENTRY StreamEntry(PFCB mainFcb) {
    ++vcb_->FileCounts;
    ++vcb_->StreamFileCounts;
    if (!(mainFcb->FcbState & FCB_STATE_HAS_STREAMS)) {
      ++vcb_->DirCounts;
      ++vcb_->StreamDirCounts;
      mainFcb->FcbState |= FCB_STATE_HAS_STREAMS;
    }
    auto entry = std::make_unique<STREAM_ENTRY>();
    InsertTailList(&mainFcb->StreamEntryList, &entry->Links);
    entries_.push_back(std::move(entry));
    return entries_.back().get();
  }

  // A request context on the volume; WAIT unless told otherwise.
  IRP_CONTEXT Context(ULONG flags = IRP_CONTEXT_FLAG_WAIT) const {
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
    context.Vcb = vcb_.get();
    context.IrpContextFlags = flags;
    return context;
  }

 private:
  struct Storage {
    FCB fcb{};
    FCB_NONPAGED nonPaged{};
    ERESOURCE main{};
    ERESOURCE paging{};
    KEVENT asyncEvent{};
  };

  PFCB Node(USHORT type, PDCB parent, ULONG64 uniqueId) {
    nodes_.push_back(std::make_unique<Storage>());
    Storage& s = *nodes_.back();
    ExInitializeResourceLite(&s.main);
    ExInitializeResourceLite(&s.paging);
    KeInitializeEvent(&s.asyncEvent, SynchronizationEvent, FALSE);
    s.nonPaged.OutstandingAsyncEvent = &s.asyncEvent;
    PFCB fcb = &s.fcb;
    fcb->Header.NodeTypeCode = static_cast<SHORT>(type);
    fcb->Header.NodeByteSize = YMFS_NODE_SIZE_FCB;
    fcb->Header.Resource = &s.main;
    fcb->Header.PagingIoResource = &s.paging;
    fcb->Header.FastMutex = &s.nonPaged.HeaderFastMutex;
    fcb->NonPaged = &s.nonPaged;
    fcb->UniqueID = uniqueId;
    fcb->FcbCondition = FcbGood;
    fcb->Vcb = vcb_.get();
    InitializeListHead(&fcb->ParentDcbLinks);
    InitializeListHead(&fcb->StreamEntryList);
    if (type != YMFS_NTC_FCB) InitializeListHead(&fcb->Specific.Dcb.ChildList);
    if (parent) {
      fcb->ParentDcb = parent;
      EXPECT_EQ(InsertListOrderByUniqueId(parent, fcb), STATUS_SUCCESS);
    }
    return fcb;
  }

  std::unique_ptr<VCB> vcb_;
  std::vector<std::unique_ptr<Storage>> nodes_;
  std::vector<std::unique_ptr<STREAM_ENTRY>> entries_;
  bool attached_ = false;
};

// Tests whose FcbTree volumes sit on a drive road: an emulated unit of drive type 12 holding a
// write-once cartridge whose cartridge memory holds a format's volume record, behind its storage
// device. The log records the lines of levels E, I and W.
class FcbTreeOnDrive : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    MakeDrive(12, 0xF2, 0);
    WriteFormattedCartridgeMemory(&irpContext_, vcb_.get());
    drive_->ClearJournal();
  }

  void Attach(FcbTree& tree) { tree.Attach(target_, vcb_->DriveType, vcb_->MountInfo.MediumType); }

  // The file unique ID the cartridge memory's volume record holds, read into the tree volume's copy of
  // the record as the mount reads it. None: the volume's record is kept in a local file that cannot be
  // opened, so that it cannot be read.
  void SetCartridgeFileUniqueId(FcbTree& tree, std::optional<ULONG> id) {
    if (!id) {
      tree.Vcb()->IsCMFileAccessModeCM = TRUE;
      return;
    }
    tree.Vcb()->IsCMFileAccessModeCM = FALSE;
    UCHAR record[YMFS_CM_IMAGE_SIZE];
    ASSERT_EQ(RwkfsrReadAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE, TRUE), STATUS_SUCCESS);
    CMPutUlong(record + YMFS_CM_FILE_UNIQUE_ID, *id);
    vcb_->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
    ASSERT_EQ(RwkfsrWriteAttributeForCM(&irpContext_, vcb_.get(), record, sizeof(record), TRUE), STATUS_SUCCESS);
    IRP_CONTEXT context = tree.Context();
    ASSERT_EQ(RwkfsrReadAttributeForCM(&context, tree.Vcb(), record, sizeof(record), TRUE, FALSE), STATUS_SUCCESS);
    drive_->ClearJournal();
  }
};

// Every node a walk step function returns, starting from `first`.
template <typename Step>
std::vector<PFCB> Walk(PFCB first, Step step) {
  std::vector<PFCB> visited;
  for (PFCB node = first; node; node = step(node)) visited.push_back(node);
  return visited;
}

// True once a thread waits on the event (the dispatcher links its wait block into the event).
inline bool HasWaiter(KEVENT& event) {
  PLIST_ENTRY head = &event.Header.WaitListHead;
  return __atomic_load_n(&head->Flink, __ATOMIC_ACQUIRE) != head;
}

// Spins (yielding) until the condition holds.
template <typename Condition>
void WaitUntil(Condition condition) {
  while (!condition()) std::this_thread::yield();
}

// Holds a resource exclusively on another thread for the object's lifetime.
class HeldByAnotherThread {
 public:
  explicit HeldByAnotherThread(PERESOURCE resource)
      : holder_([this, resource] {
          ExAcquireResourceExclusiveLite(resource, TRUE);
          held_ = true;
          WaitUntil([this] { return done_.load(); });
          ExReleaseResourceLite(resource);
        }) {
    WaitUntil([this] { return held_.load(); });
  }
  ~HeldByAnotherThread() {
    done_ = true;
    holder_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> done_{false};
  std::thread holder_;
};

}  // namespace jov::rwkudfsr::testing
