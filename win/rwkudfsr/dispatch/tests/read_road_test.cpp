// The read road end to end: the real driver loaded by the kernel, a two-disc cartridge of nested
// directories, a file across two discs, an embedded file, a file with a parity stream and a symbolic
// link, mounted through the I/O manager; every file opened, read cached and not, listed and closed
// through the Zw calls, and nothing of the driver's pool left once it is unloaded.
#include <gmock/gmock.h>

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "structures/name_tree.h"
#include "support/klist.h"
#include "testing/dispatch_road_fixture.h"

namespace {

using formatted::Bytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class ReadRoadTest : public DispatchRoadFixture {
 protected:
  void SetUp() override {
    DispatchRoadFixture::SetUp();
    MakeTreeDrive();
  }

  // Every name of the directory, one query at a time with a buffer of the size.
  NTSTATUS ListAll(HANDLE handle, ULONG bufferLength, std::vector<std::u16string>* names,
                   const std::u16string* pattern = nullptr) {
    NTSTATUS status;
    bool first = true;
    while (NT_SUCCESS(status = List(handle, bufferLength, names, first ? pattern : nullptr))) first = false;
    return status;
  }

  static Bytes Slice(const Bytes& bytes, size_t offset, size_t length) {
    if (offset >= bytes.size()) return {};
    return Bytes(bytes.begin() + offset, bytes.begin() + std::min(bytes.size(), offset + length));
  }
};

struct ReadCase {
  LONGLONG offset;
  ULONG length;
};

// Every file, cached and not: whole, unaligned, across the end, at the end; the bytes as laid down.
TEST_F(ReadRoadTest, EveryFileReadsAsLaidDown) {
  for (const auto& [path, content] : tree::Content()) {
    for (bool nonCached : {false, true}) {
      SCOPED_TRACE(jov::Utf16ToUtf8(path) + (nonCached ? " non-cached" : " cached"));
      HANDLE handle = nullptr;
      const ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE |
                            (nonCached ? FILE_NO_INTERMEDIATE_BUFFERING : 0);
      ASSERT_EQ(Open(path, &handle, FILE_READ_DATA | SYNCHRONIZE, options), STATUS_SUCCESS);
      const LONGLONG size = static_cast<LONGLONG>(content.size());
      const ReadCase cases[] = {
          {0, static_cast<ULONG>((size + 2047) / 2048 * 2048 + 2048)},  // whole, aligned, past the end
          {0, 2048},                                                    // the first sector
          {65536, 4096},                                                // aligned past 64 KiB
          {1001, 3333},                                                 // unaligned both ends
          {size - 10, 2048},                                            // across the end
          {size, 2048},                                                 // at the end
      };
      for (const ReadCase& c : cases) {
        if (c.offset < 0) continue;
        Bytes got;
        const NTSTATUS status = Read(handle, c.offset, c.length, &got);
        if (c.offset >= size) {
          EXPECT_EQ(status, STATUS_END_OF_FILE) << c.offset;
          continue;
        }
        ASSERT_EQ(status, STATUS_SUCCESS) << c.offset << " " << c.length;
        EXPECT_TRUE(got == Slice(content, static_cast<size_t>(c.offset), c.length))
            << "offset " << c.offset << " length " << c.length << " got " << got.size();
      }
      Close(handle);
    }
  }
}

// A read the disc fails for a while is tried again (four retries): three failures in a row end in the
// bytes, with no alarm left for the user; a read that keeps failing ends in the error after the fifth
// try, its drive log line and alarm reported after the request and cleared. A read that ends without
// an exception clears the file's write-error count.
TEST_F(ReadRoadTest, AFailingReadIsTriedAgainThenReportedAfterTheRequest) {
  const auto files = tree::Content();
  const auto& [path, content] = *files.begin();
  HANDLE handle = nullptr;
  ASSERT_EQ(Open(path, &handle, FILE_READ_DATA | SYNCHRONIZE,
                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING),
            STATUS_SUCCESS);
  auto* fcb = static_cast<PFCB>(FileObjectOf(handle)->FsContext);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  const struct {
    int32_t failures;  // -1: for ever
    bool read;
    size_t tries;
  } cases[] = {{3, true, 4}, {-1, false, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kReadError;
    fault.lba = 0;
    fault.count = 0xFFFFFFFF;
    fault.times = c.failures;
    drive_->ClearFaults();
    drive_->AddFault(fault);
    drive_->ClearJournal();
    fcb->WriteErrorCount = 3;
    Bytes got;
    const NTSTATUS status = Read(handle, 0, 2048, &got);
    const auto journal = drive_->journal();
    EXPECT_EQ(std::count_if(journal.entries().begin(), journal.entries().end(),
                            [](const auto& e) { return e.blockPath && e.direction == jov::emu::DataDirection::kIn; }),
              static_cast<std::ptrdiff_t>(c.tries));
    EXPECT_EQ(vcb->PendingIoErrorKind, 0u) << "reported and cleared";
    EXPECT_EQ(vcb->PendingAlarmKind, 0u) << "reported and cleared";
    if (c.read) {
      ASSERT_EQ(status, STATUS_SUCCESS);
      EXPECT_TRUE(got == Slice(content, 0, 2048));
      EXPECT_EQ(fcb->WriteErrorCount, 0u);
    } else {
      EXPECT_FALSE(NT_SUCCESS(status));
      EXPECT_EQ(fcb->WriteErrorCount, 3u) << "the failed read ended by an exception";
    }
  }
  drive_->ClearFaults();
  Close(handle);
}

// A handle whose read failed lists its file in the cartridge memory's recovery-required list at its
// cleanup, once, whether the read went through the cache (the failure leaves the read as an exception)
// or around it; a read at the end of the file lists nothing. The list reaches the cartridge memory.
TEST_F(ReadRoadTest, AHandleWhoseReadFailedListsItsFileAtItsCleanup) {
  const auto files = tree::Content();
  auto file = files.begin();
  const struct {
    const char* name;
    ULONG options;
    bool atTheEnd;
    ULONG listed;  // the list's length after the handle's cleanup
  } cases[] = {
      {"around the cache", FILE_NO_INTERMEDIATE_BUFFERING, false, 1},
      {"through the cache", 0, false, 2},
      {"at the end of the file", 0, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& [path, content] = *file++;
    HANDLE handle = nullptr;
    ASSERT_EQ(Open(path, &handle, FILE_READ_DATA | SYNCHRONIZE,
                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE | c.options),
              STATUS_SUCCESS);
    auto* fcb = static_cast<PFCB>(FileObjectOf(handle)->FsContext);
    PVCB vcb = fcb->Vcb;
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kReadError;
    fault.lba = 0;
    fault.count = 0xFFFFFFFF;
    fault.times = -1;
    drive_->AddFault(fault);
    // Two reads: the handle lists its file once.
    for (int i = 0; i < 2; ++i) {
      Bytes got;
      const NTSTATUS status = Read(handle, c.atTheEnd ? static_cast<LONGLONG>(content.size()) : 0, 2048, &got);
      if (c.atTheEnd) {
        EXPECT_EQ(status, STATUS_END_OF_FILE);
      } else {
        EXPECT_FALSE(NT_SUCCESS(status)) << i;
      }
    }
    drive_->ClearFaults();
    drive_->ClearJournal();
    Close(handle);
    ASSERT_EQ(vcb->ulRecoveryReqListNum, c.listed);
    EXPECT_EQ(vcb->RecoveryReqList[c.listed - 1] == fcb, !c.atTheEnd);
    const auto journal = drive_->journal();
    const auto attributeWrites = std::count_if(journal.entries().begin(), journal.entries().end(), [](const auto& e) {
      return e.opcode() == 0x8D || e.opcode() == 0xDB;
    });
    EXPECT_EQ(attributeWrites > 0, !c.atTheEnd) << "the list written to the cartridge memory";
    EXPECT_EQ(vcb->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_CM_CONDITIONS, 0u);
  }
}

// The alarm and the drive log line a failed read left for later are made by the cleanup of a file
// handle; a directory handle's cleanup leaves them.
TEST_F(ReadRoadTest, AFileHandlesCleanupMakesTheDelayedReports) {
  const auto files = tree::Content();
  for (const bool directory : {true, false}) {
    SCOPED_TRACE(directory ? "a directory" : "a file");
    HANDLE handle = nullptr;
    ASSERT_EQ(Open(directory ? u"\\docs" : files.begin()->first, &handle, FILE_READ_DATA | SYNCHRONIZE,
                   FILE_SYNCHRONOUS_IO_NONALERT | (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE)),
              STATUS_SUCCESS);
    PVCB vcb = static_cast<PFCB>(FileObjectOf(handle)->FsContext)->Vcb;
    vcb->PendingAlarmKind = vcb->PendingIoErrorKind = 3;
    vcb->PendingAlarmSlot = vcb->PendingIoErrorSlot = vcb->SlotNumber;
    Close(handle);
    EXPECT_EQ(vcb->PendingAlarmKind, directory ? 3u : 0u);
    EXPECT_EQ(vcb->PendingIoErrorKind, directory ? 3u : 0u);
    EXPECT_EQ(vcb->PendingAlarmSlot, directory ? vcb->SlotNumber : 0xFFFFFFFF);
  }
}

// A read issued with little stack left (a thread of 28 KiB, less than the read and the disc I/O under
// it take) is done by a worker with a fresh stack while the caller waits: cached and not, the bytes as
// laid down, the file position moved as for any synchronous read.
TEST_F(ReadRoadTest, AReadWithLittleStackLeftIsDoneOnAFreshStack) {
  const auto files = tree::Content();
  const auto& [path, content] = *files.begin();
  for (bool nonCached : {false, true}) {
    SCOPED_TRACE(nonCached ? "non-cached" : "cached");
    HANDLE handle = nullptr;
    ASSERT_EQ(Open(path, &handle, FILE_READ_DATA | SYNCHRONIZE,
                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE |
                       (nonCached ? FILE_NO_INTERMEDIATE_BUFFERING : 0)),
              STATUS_SUCCESS);
    struct Call {
      std::function<NTSTATUS(Bytes*)> read;
      ULONG_PTR room = 0;
      NTSTATUS status = STATUS_UNSUCCESSFUL;
      Bytes got;
    } call{[&](Bytes* got) { return Read(handle, 0, 4096, got); }};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 28 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes,
                             [](void* context) -> void* {
                               auto* c = static_cast<Call*>(context);
                               c->room = IoGetRemainingStackSize();
                               c->status = c->read(&c->got);
                               return nullptr;
                             },
                             &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_LT(call.room, 32u * 1024) << "the read had to move";
    ASSERT_EQ(call.status, STATUS_SUCCESS);
    EXPECT_TRUE(call.got == Slice(content, 0, 4096));
    EXPECT_EQ(FileObjectOf(handle)->CurrentByteOffset.QuadPart, static_cast<LONGLONG>(call.got.size()));
    Close(handle);
  }
}

// Small buffers give each name once, in the order one large buffer gives them; outside the root the
// directory and its parent come first; streams are not children.
TEST_F(ReadRoadTest, ListingWithSmallBuffersGivesEachNameOnceInOrder) {
  for (const std::u16string dir : {u"\\", u"\\docs", u"\\docs\\sub"}) {
    SCOPED_TRACE(jov::Utf16ToUtf8(dir));
    std::vector<std::u16string> whole, piecewise;
    HANDLE big = OpenOrFail(dir, FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
    EXPECT_EQ(ListAll(big, 65536, &whole), STATUS_NO_MORE_FILES);
    HANDLE small = OpenOrFail(dir, FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
    // Room for one entry with a short name, not two.
    EXPECT_EQ(ListAll(small, 104 + 24, &piecewise), STATUS_NO_MORE_FILES);
    EXPECT_EQ(piecewise, whole);
    // When the children changed between two queries, the listing finds its place again by unique ID.
    HANDLE changed = OpenOrFail(dir, FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
    auto dcb = static_cast<PFCB>(FileObjectOf(changed)->FsContext);
    std::vector<std::u16string> refound;
    while (NT_SUCCESS(List(changed, 104 + 24, &refound))) ++dcb->Specific.Dcb.ChildListChanges;
    EXPECT_EQ(refound, whole);
    Close(changed);
    std::vector<std::u16string> sorted = whole;
    std::sort(sorted.begin(), sorted.end());
    if (dir == u"\\") {
      EXPECT_THAT(sorted, ElementsAre(u"big.bin", u"data.bin", u"docs", u"link", u"note.txt"));
    } else if (dir == u"\\docs") {
      EXPECT_THAT(sorted, ElementsAre(u".", u"..", u"a.txt", u"b.txt", u"sub"));
      EXPECT_THAT(std::vector<std::u16string>(whole.begin(), whole.begin() + 2), ElementsAre(u".", u".."));
    } else {
      EXPECT_THAT(whole, ElementsAre(u".", u"..", u"deep.txt"));
    }
    Close(big);
    Close(small);
  }
}

// Names of one file share its unique ID: a listing that finds its place again after a change goes on
// after the name it returned last, not after the whole run of that ID.
TEST_F(ReadRoadTest, ListingResumedAfterAChangeKeepsEveryNameOfOneFile) {
  HANDLE big = OpenOrFail(u"\\docs", FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
  auto dcb = static_cast<PFCB>(FileObjectOf(big)->FsContext);
  // Every child takes the first one's ID (the list stays in ID order), as the names of one file would.
  KList children(&dcb->Specific.Dcb.ChildList, offsetof(FCB, ParentDcbLinks), TRUE);
  std::vector<std::pair<PFCB, ULONG64>> kept;
  for (auto child = static_cast<PFCB>(children.GetHead()); child; child = static_cast<PFCB>(children.GetNext(child))) {
    kept.emplace_back(child, child->UniqueID);
    child->UniqueID = kept.front().second;
  }
  ASSERT_GE(kept.size(), 3u);
  std::vector<std::u16string> whole, refound;
  EXPECT_EQ(ListAll(big, 65536, &whole), STATUS_NO_MORE_FILES);
  HANDLE changed = OpenOrFail(u"\\docs", FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
  while (NT_SUCCESS(List(changed, 104 + 24, &refound))) ++dcb->Specific.Dcb.ChildListChanges;
  EXPECT_EQ(refound, whole);
  for (const auto& [child, id] : kept) child->UniqueID = id;
  Close(changed);
  Close(big);
}

TEST_F(ReadRoadTest, PatternsAndTheEndOfAListing) {
  HANDLE docs = OpenOrFail(u"\\docs", FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
  std::vector<std::u16string> names;
  const std::u16string txt = u"*.TXT";
  EXPECT_EQ(ListAll(docs, 4096, &names, &txt), STATUS_NO_MORE_FILES);
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre(u"a.txt", u"b.txt"));

  HANDLE none = OpenOrFail(u"\\docs", FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
  const std::u16string missing = u"zz*";
  names.clear();
  EXPECT_EQ(List(none, 4096, &names, &missing), STATUS_NO_SUCH_FILE);
  EXPECT_EQ(List(none, 4096, &names), STATUS_NO_MORE_FILES);

  HANDLE exact = OpenOrFail(u"\\", FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
  const std::u16string one = u"NOTE.txt";
  EXPECT_EQ(List(exact, 4096, &names, &one), STATUS_SUCCESS);
  EXPECT_THAT(names, ElementsAre(u"note.txt"));
  EXPECT_EQ(List(exact, 4096, &names), STATUS_NO_MORE_FILES);
}

// One entry from the start for a name is looked up in the directory's name tree (the lookup leaves the
// name it found at the tree's root) and carries its own position: its place among the children, after
// "." and ".." outside the root.
TEST_F(ReadRoadTest, ASingleEntryFromTheStartIsLookedUpByName) {
  struct SingleCase {
    std::u16string folder, other, name, found;
    ULONG index;
  };
  const SingleCase cases[] = {
      {u"\\docs", u"\\docs\\b.txt", u"A.TXT", u"a.txt", 3},
      {u"\\docs", u"\\docs\\a.txt", u"b.txt", u"b.txt", 4},
      {u"\\", u"\\big.bin", u"note.TXT", u"note.txt", 2},
  };
  auto rootName = [](PFCB dcb) {
    PFCB fcb = CONTAINING_RECORD(dcb->Specific.Dcb.NameTreeRoot, NAME_LINK, Links)->Fcb;
    return std::u16string(fcb->ExactCaseLongName.Buffer, fcb->ExactCaseLongName.Length / sizeof(char16_t));
  };
  for (const SingleCase& c : cases) {
    SCOPED_TRACE(jov::Utf16ToUtf8(c.folder + u" " + c.name));
    HANDLE folder = OpenOrFail(c.folder, FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
    auto dcb = static_cast<PFCB>(FileObjectOf(folder)->FsContext);
    // Another name of the folder found last sits at the tree's root.
    Close(OpenOrFail(c.other));
    ASSERT_NE(rootName(dcb), c.found);
    std::vector<uint8_t> buffer(4096);
    IO_STATUS_BLOCK iosb{};
    std::u16string text = c.name;
    UNICODE_STRING expression = jov::MakeUnicodeString(text);
    ASSERT_EQ(ZwQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &iosb, buffer.data(),
                                   static_cast<ULONG>(buffer.size()), FileIdBothDirectoryInformation, TRUE, &expression,
                                   TRUE),
              STATUS_SUCCESS);
    ULONG next, index, nameLength;
    std::memcpy(&next, buffer.data(), sizeof(next));
    std::memcpy(&index, buffer.data() + 4, sizeof(index));
    std::memcpy(&nameLength, buffer.data() + 60, sizeof(nameLength));
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(index, c.index);
    std::u16string name(nameLength / sizeof(char16_t), u'\0');
    std::memcpy(name.data(), buffer.data() + 104, nameLength);
    EXPECT_EQ(name, c.found);
    EXPECT_EQ(rootName(dcb), c.found);
    std::vector<std::u16string> names;
    EXPECT_EQ(List(folder, 4096, &names), STATUS_NO_MORE_FILES) << "the name matches nothing after it";
    Close(folder);
  }
}

// A first listing holds its folder exclusively only until the handle's template is set: while the
// listing waits for the folder's name tree (held here), another reader takes the folder shared.
TEST_F(ReadRoadTest, AFirstListingLowersItsHoldOnTheFolderOnceTheTemplateIsSet) {
  HANDLE folder = OpenOrFail(u"\\docs", FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
  auto dcb = static_cast<PFCB>(FileObjectOf(folder)->FsContext);
  PRKMUTEX tree = &dcb->NonPaged->NameTreeMutex;
  KeWaitForSingleObject(tree, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS listed = STATUS_PENDING;
  std::u16string found;
  std::thread lister([&] {
    std::vector<uint8_t> buffer(4096);
    IO_STATUS_BLOCK iosb{};
    std::u16string text = u"a.txt";
    UNICODE_STRING expression = jov::MakeUnicodeString(text);
    listed = ZwQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &iosb, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), FileIdBothDirectoryInformation, TRUE, &expression,
                                  TRUE);
    ULONG nameLength = 0;
    std::memcpy(&nameLength, buffer.data() + 60, sizeof(nameLength));
    found.assign(reinterpret_cast<const char16_t*>(buffer.data() + 104), nameLength / sizeof(char16_t));
  });
  // The listing takes the folder, then waits for the tree; the folder is then taken shared beside it
  // (held exclusively, it is not, however long the attempts go on).
  for (int wait = 0; wait < 5000 && ExGetActiveResourceOwnerCount(dcb->Header.Resource) == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool taken = ExGetActiveResourceOwnerCount(dcb->Header.Resource) != 0;
  bool shared = false;
  for (int attempt = 0; attempt < 1000 && !shared; ++attempt) {
    KeEnterCriticalRegion();
    shared = ExAcquireResourceSharedLite(dcb->Header.Resource, FALSE);
    if (shared) ExReleaseResourceLite(dcb->Header.Resource);
    KeLeaveCriticalRegion();
    if (!shared) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool listing = listed == STATUS_PENDING;
  KeReleaseMutex(tree, FALSE);
  lister.join();
  EXPECT_TRUE(taken && listing) << "the listing holds the folder while it waits";
  EXPECT_TRUE(shared);
  EXPECT_EQ(listed, STATUS_SUCCESS);
  EXPECT_EQ(found, u"a.txt");
  Close(folder);
}

TEST_F(ReadRoadTest, UnloadLeavesNoPoolOfTheDriver) {
  HANDLE file = OpenOrFail(u"\\docs\\sub\\deep.txt");
  Bytes got;
  EXPECT_EQ(Read(file, 0, 4096, &got), STATUS_SUCCESS);
  HANDLE root = OpenOrFail(u"\\", FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
  std::vector<std::u16string> names;
  EXPECT_EQ(List(root, 4096, &names), STATUS_SUCCESS);
  CloseAll();
  UnloadDriver();
  for (const auto& usage : jov::PoolUsage("Mq")) {
    ADD_FAILURE() << jov::PoolTagText(usage.tag) << " " << usage.blocks;
  }
}

}  // namespace
