// Oplocks and MDL reads on the real road: the driver loaded and the tree's volume mounted through the
// I/O manager. A batch oplock is broken by a second open, which waits for the holder's answer; a
// holder that closes its handle ends its oplock request with STATUS_CANCELLED; an MDL read lends the
// cache's pages until IRP_MN_COMPLETE_MDL gives them back; non-cached reads that may not wait go to
// the disc and complete later.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/fsrtl_oplock.h"
#include "rwkfsctl.h"
#include "testing/dispatch_road_fixture.h"
#include "testing/sent_request.h"

namespace {

using formatted::Bytes;

class OplockRoadTest : public DispatchRoadFixture {
 protected:
  void SetUp() override {
    DispatchRoadFixture::SetUp();
    MakeTreeDrive();
    const auto files = tree::Content();
    path_ = files.begin()->first;
    content_ = files.begin()->second;
  }

  std::unique_ptr<SentRequest> Fsctl(HANDLE handle, ULONG code) {
    auto sent = std::make_unique<SentRequest>(FileObjectOf(handle), IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST);
    sent->Next()->Parameters.FileSystemControl.FsControlCode = code;
    sent->Send();
    return sent;
  }

  std::u16string path_;
  Bytes content_;
};

TEST_F(OplockRoadTest, SecondOpenBreaksABatchOplockAndWaitsForTheAnswer) {
  HANDLE holder = nullptr;
  ASSERT_EQ(Open(path_, &holder), STATUS_SUCCESS);
  auto batch = Fsctl(holder, FSCTL_REQUEST_BATCH_OPLOCK);
  ASSERT_EQ(batch->returned, STATUS_PENDING) << "granted to the file's only handle";
  auto* fcb = static_cast<PFCB>(FileObjectOf(holder)->FsContext);

  HANDLE second = nullptr;
  NTSTATUS opened = STATUS_PENDING;
  std::thread opener([&] { opened = Open(path_, &second); });
  batch->Wait();  // the break notice
  EXPECT_EQ(batch->status, STATUS_SUCCESS);
  EXPECT_EQ(batch->information, FILE_OPLOCK_BROKEN_TO_LEVEL_2);

  auto ack = Fsctl(holder, FSCTL_OPLOCK_BREAK_ACK_NO_2);
  EXPECT_EQ(ack->returned, STATUS_SUCCESS);
  opener.join();
  EXPECT_EQ(opened, STATUS_SUCCESS);
  EXPECT_EQ(fcb->UncleanCount, 2u);
  EXPECT_NE(fcb->Header.IsFastIoPossible, FastIoIsNotPossible) << "recomputed by the second open";

  // With two handles the file gets no exclusive oplock.
  auto refused = Fsctl(second, FSCTL_REQUEST_OPLOCK_LEVEL_1);
  EXPECT_EQ(refused->returned, STATUS_OPLOCK_NOT_GRANTED);
}

TEST_F(OplockRoadTest, ClosingTheHolderCancelsItsOplockRequest) {
  HANDLE holder = nullptr;
  ASSERT_EQ(Open(path_, &holder), STATUS_SUCCESS);
  auto level2 = Fsctl(holder, FSCTL_REQUEST_OPLOCK_LEVEL_2);
  ASSERT_EQ(level2->returned, STATUS_PENDING);
  Close(holder);
  ASSERT_TRUE(level2->Finished());
  EXPECT_EQ(level2->status, STATUS_CANCELLED);
  // The file is free of oplocks: a new handle gets a batch oplock at once.
  HANDLE next = nullptr;
  ASSERT_EQ(Open(path_, &next), STATUS_SUCCESS);
  auto batch = Fsctl(next, FSCTL_REQUEST_BATCH_OPLOCK);
  EXPECT_EQ(batch->returned, STATUS_PENDING);
  Close(next);
  EXPECT_EQ(batch->status, STATUS_CANCELLED);
}

TEST_F(OplockRoadTest, MdlReadLendsTheCachePagesUntilCompleted) {
  HANDLE handle = nullptr;
  ASSERT_EQ(Open(path_, &handle), STATUS_SUCCESS);
  Bytes first;
  ASSERT_EQ(Read(handle, 0, 16, &first), STATUS_SUCCESS);  // starts the handle's caching
  const ULONG length = static_cast<ULONG>(std::min<size_t>(content_.size(), 5000));
  PFILE_OBJECT fileObject = FileObjectOf(handle);

  SentRequest read(fileObject, IRP_MJ_READ, IRP_MN_MDL);
  read.Next()->Parameters.Read.Length = length;
  read.Next()->Parameters.Read.ByteOffset.QuadPart = 0;
  ASSERT_EQ(read.Send(), STATUS_SUCCESS);
  EXPECT_EQ(read.information, length);
  PMDL chain = read.irp->MdlAddress;
  ASSERT_NE(chain, nullptr);
  Bytes lent;
  for (PMDL mdl = chain; mdl; mdl = mdl->Next) {
    auto* bytes = static_cast<const UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    lent.insert(lent.end(), bytes, bytes + MmGetMdlByteCount(mdl));
  }
  EXPECT_TRUE(lent == Bytes(content_.begin(), content_.begin() + length));

  SentRequest complete(fileObject, IRP_MJ_READ, IRP_MN_COMPLETE_MDL);
  complete.irp->MdlAddress = chain;
  EXPECT_EQ(complete.Send(), STATUS_SUCCESS);
  EXPECT_EQ(complete.irp->MdlAddress, nullptr) << "given back to the cache";
  read.irp->MdlAddress = nullptr;
  Close(handle);
}

TEST_F(OplockRoadTest, NonCachedReadsThatMayNotWaitCompleteLaterInOrder) {
  struct Case {
    std::u16string path;
    LONGLONG offset;
    ULONG length;
  };
  const Case cases[] = {
      {u"\\docs\\sub\\deep.txt", 0, 65536},
      {u"\\docs\\sub\\deep.txt", 65536, 4096},
      {u"\\big.bin", 0, 65536},
      {u"\\big.bin", 65536, 32768},  // the second extent, on the other disc
  };
  const auto files = tree::Content();
  std::vector<std::unique_ptr<SentRequest>> reads;
  std::vector<Bytes> buffers(std::size(cases));
  std::vector<PFCB> fcbs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    HANDLE handle = nullptr;
    ASSERT_EQ(Open(c.path, &handle, FILE_READ_DATA, FILE_NO_INTERMEDIATE_BUFFERING | FILE_NON_DIRECTORY_FILE),
              STATUS_SUCCESS);
    buffers[i].assign(c.length, 0xEE);
    fcbs.push_back(static_cast<PFCB>(FileObjectOf(handle)->FsContext));
    auto read = std::make_unique<SentRequest>(FileObjectOf(handle), IRP_MJ_READ, 0);
    read->irp->Flags |= IRP_NOCACHE | IRP_READ_OPERATION;
    read->irp->UserBuffer = buffers[i].data();
    read->Next()->Parameters.Read.Length = c.length;
    read->Next()->Parameters.Read.ByteOffset.QuadPart = c.offset;
    reads.push_back(std::move(read));
  }
  for (auto& read : reads) EXPECT_EQ(read->Send(), STATUS_PENDING) << "not posted, not waited for";
  for (size_t i = 0; i < reads.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(jov::Utf16ToUtf8(c.path) + " at " + std::to_string(c.offset));
    reads[i]->Wait();
    EXPECT_EQ(reads[i]->status, STATUS_SUCCESS);
    EXPECT_EQ(reads[i]->information, c.length);
    const Bytes& content = files.at(c.path);
    EXPECT_TRUE(buffers[i] == Bytes(content.begin() + c.offset, content.begin() + c.offset + c.length));
    if (i > 0) EXPECT_GT(reads[i]->order, reads[i - 1]->order);
    // The emulated unit answers at once: a read issued here completes on this thread, a posted one
    // would have completed on a worker.
    EXPECT_EQ(reads[i]->thread, std::this_thread::get_id()) << "issued, not posted";
    EXPECT_EQ(ExIsResourceAcquiredSharedLite(fcbs[i]->Header.Resource), 0u) << "released by the completion";
  }
}

}  // namespace
