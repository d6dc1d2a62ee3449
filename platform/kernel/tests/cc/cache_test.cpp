// The cache manager against a toy file system on a local file: data survive every mix of reads, writes,
// truncations, flushes, purges and closes; the lazy writer holds the file through the callbacks for
// every write; failed writes are retried and, in the end, reported; calls without Wait never block.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "kernel/seh.h"
#include "testsupport/temp_machine.h"
#include "toy_fs.h"

namespace {

using jov::kernel::CacheSettings;

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = jov::kernel::CcGetSettings();
    CacheSettings settings;
    settings.LazyWriteDelayMs = 3600 * 1000;  // passes only when a test asks for one
    jov::kernel::CcSetSettings(settings);
    jov::kernel::CcClearLostWriteBehindReports();
    fs_ = std::make_unique<toyfs::ToyFs>(dir_.path() / "disc");
  }
  void TearDown() override {
    // Closed files may still have dirty pages in the cache: the toy file system must outlive them.
    fs_->failWrites = 0;
    for (int pass = 0; pass < 10 && fs_->fcb().section.SharedCacheMap; ++pass) jov::kernel::CcRunLazyWriterPass();
    ASSERT_EQ(fs_->fcb().section.SharedCacheMap, nullptr) << "a file object was left open";
    fs_.reset();
    jov::kernel::CcSetSettings(saved_);
  }
  void Settings(ULONG delayMs, ULONGLONG cacheLimit = 0, ULONG attempts = 3) {
    CacheSettings settings;
    settings.LazyWriteDelayMs = delayMs;
    settings.CacheLimitBytes = cacheLimit;
    settings.WriteAttempts = attempts;
    jov::kernel::CcSetSettings(settings);
  }
  // Closes the file object and waits until the cache let the file go.
  void CloseAndDrain(PFILE_OBJECT fo) {
    CACHE_UNINITIALIZE_EVENT gone{};
    KeInitializeEvent(&gone.Event, NotificationEvent, FALSE);
    CcUninitializeCacheMap(fo, nullptr, &gone);
    ObDereferenceObject(fo);
    while (KeReadStateEvent(&gone.Event) == 0) jov::kernel::CcRunLazyWriterPass();
  }
  static std::vector<UCHAR> Pattern(size_t size, UCHAR seed) {
    std::vector<UCHAR> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<UCHAR>(seed + i * 7 + (i >> 12));
    return bytes;
  }

  jov::testing::TempDir dir_;
  CacheSettings saved_;
  std::unique_ptr<toyfs::ToyFs> fs_;
};

TEST_F(CacheTest, RandomOperationsLoseNothing) {
  // A small cache so that clean pages are evicted and read again; a short delay so that the lazy
  // writer runs beside the operations.
  Settings(1, 512 * 1024);
  std::mt19937 random(1234);
  std::vector<UCHAR> model;
  std::vector<PFILE_OBJECT> opens{fs_->Open()};
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int step = 0; step < 2000; ++step) {
    PFILE_OBJECT fo = opens[pick(opens.size())];
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: {  // write, sometimes past the end (leaving a gap of zeros)
        size_t offset = pick(model.size() + 20000);
        size_t length = 1 + pick(70000);
        std::vector<UCHAR> data = Pattern(length, static_cast<UCHAR>(step));
        ASSERT_TRUE(fs_->Write(fo, static_cast<LONGLONG>(offset), static_cast<ULONG>(length), data.data()));
        if (model.size() < offset + length) model.resize(offset + length, 0);
        std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
        break;
      }
      case 3:
      case 4:
      case 5: {  // read, sometimes across the end
        size_t offset = pick(model.size() + 1);
        size_t length = 1 + pick(90000);
        std::vector<UCHAR> got(length, 0xEE);
        ULONG n = 0;
        ASSERT_TRUE(fs_->Read(fo, static_cast<LONGLONG>(offset), static_cast<ULONG>(length), got.data(), &n));
        size_t expected = offset < model.size() ? std::min(length, model.size() - offset) : 0;
        ASSERT_EQ(n, expected) << "step " << step;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + static_cast<std::ptrdiff_t>(offset)))
            << "step " << step << " offset " << offset;
        break;
      }
      case 6: {  // truncate or extend
        size_t size = pick(model.size() + 30000);
        fs_->SetEndOfFile(static_cast<LONGLONG>(size));
        model.resize(size, 0);
        break;
      }
      case 7:
        ASSERT_EQ(fs_->Flush(), STATUS_SUCCESS);
        break;
      case 8:
        ASSERT_TRUE(fs_->FlushAndPurge());
        break;
      case 9:  // close a handle with dirty data, or open another
        if (opens.size() > 1 || pick(2)) {
          fs_->Close(fo);
          opens.erase(std::find(opens.begin(), opens.end(), fo));
        }
        if (opens.empty() || pick(2)) opens.push_back(fs_->Open());
        break;
    }
  }
  for (size_t i = 1; i < opens.size(); ++i) fs_->Close(opens[i]);
  CloseAndDrain(opens[0]);
  EXPECT_EQ(fs_->fcb().section.SharedCacheMap, nullptr);
  EXPECT_EQ(fs_->DiscContents(static_cast<LONGLONG>(model.size())), model);
  EXPECT_TRUE(jov::kernel::CcLostWriteBehindReports().empty());
}

TEST_F(CacheTest, LazyWriterHoldsTheFileThroughTheCallbacksForEveryWrite) {
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> data = Pattern(300000, 3);
  ASSERT_TRUE(fs_->Write(fo, 0, static_cast<ULONG>(data.size()), data.data()));
  ASSERT_TRUE(fs_->Write(fo, 500000, 10, data.data()));
  jov::kernel::CcRunLazyWriterPass();
  std::vector<toyfs::PagingWrite> trace = fs_->Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_GE(fs_->lazyAcquires.load(), 1);
  for (const toyfs::PagingWrite& write : trace) {
    EXPECT_TRUE(write.byLazyWriter) << write.offset;
    EXPECT_EQ(write.topLevel, FSRTL_CACHE_TOP_LEVEL_IRP) << write.offset;
    EXPECT_EQ(write.status, STATUS_SUCCESS);
  }
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 0u);
  EXPECT_EQ(IoGetTopLevelIrp(), nullptr);
  fs_->Close(fo);
}

TEST_F(CacheTest, FlushWritesInTheCallersThreadAndReportsTheFirstFailure) {
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> data = Pattern(100000, 5);
  ASSERT_TRUE(fs_->Write(fo, 0, static_cast<ULONG>(data.size()), data.data()));
  fs_->failWrites = 1;
  EXPECT_EQ(fs_->Flush(), STATUS_IO_DEVICE_ERROR);
  EXPECT_GT(jov::kernel::CcDirtyBytes(), 0u) << "the failed pages stay dirty";
  EXPECT_EQ(fs_->Flush(), STATUS_SUCCESS);
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 0u);
  for (const toyfs::PagingWrite& write : fs_->Trace()) EXPECT_FALSE(write.byLazyWriter);
  EXPECT_EQ(fs_->DiscContents(100000), data);
  fs_->Close(fo);
}

TEST_F(CacheTest, FailedLazyWritesAreRetriedThenReportedNeverDroppedSilently) {
  jov::kernel::TakeHardErrors();
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> data = Pattern(20000, 9);
  ASSERT_TRUE(fs_->Write(fo, 0, static_cast<ULONG>(data.size()), data.data()));

  // Two failed passes, then the device recovers: everything is written, nothing reported.
  fs_->failWrites = -1;
  jov::kernel::CcRunLazyWriterPass();
  jov::kernel::CcRunLazyWriterPass();
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 20480u);
  fs_->failWrites = 0;
  jov::kernel::CcRunLazyWriterPass();
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 0u);
  EXPECT_EQ(fs_->DiscContents(20000), data);
  EXPECT_TRUE(jov::kernel::TakeHardErrors().empty());

  // A device that never recovers: after the third failed pass the data are given up and reported.
  std::vector<UCHAR> lost = Pattern(5000, 77);
  ASSERT_TRUE(fs_->Write(fo, 8192, static_cast<ULONG>(lost.size()), lost.data()));
  fs_->failWrites = -1;
  for (int pass = 0; pass < 3; ++pass) jov::kernel::CcRunLazyWriterPass();
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 0u);
  std::vector<jov::kernel::HardError> popUps = jov::kernel::TakeHardErrors();
  ASSERT_EQ(popUps.size(), 1u);
  EXPECT_EQ(popUps[0].status, STATUS_LOST_WRITEBEHIND_DATA);
  EXPECT_EQ(popUps[0].text, u"\\toy.dat");
  std::vector<jov::kernel::LostWriteBehind> reports = jov::kernel::CcLostWriteBehindReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Status, STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(reports[0].FileOffset, 8192);
  EXPECT_EQ(reports[0].Length, 8192u);
  fs_->failWrites = 0;
  CloseAndDrain(fo);
}

TEST_F(CacheTest, WithoutWaitNothingBlocksAndNothingChanges) {
  std::vector<UCHAR> data = Pattern(200000, 1);
  ASSERT_EQ(pwrite(fs_->disc(), data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  fs_->SetEndOfFile(200000);
  fs_->fcb().header.ValidDataLength.QuadPart = 200000;
  PFILE_OBJECT fo = fs_->Open();

  std::vector<UCHAR> buffer(10000, 0xEE);
  ULONG got = 0;
  EXPECT_FALSE(fs_->Read(fo, 70000, 10000, buffer.data(), &got, false));
  EXPECT_EQ(fs_->pagingReads.load(), 0);
  EXPECT_EQ(buffer, std::vector<UCHAR>(10000, 0xEE));
  // A write that covers a page in part needs it read first.
  EXPECT_FALSE(fs_->Write(fo, 70001, 100, data.data(), false));
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 0u);
  EXPECT_EQ(fs_->pagingReads.load(), 0);

  ASSERT_TRUE(fs_->Read(fo, 70000, 10000, buffer.data(), &got, true));
  const int reads = fs_->pagingReads.load();
  EXPECT_TRUE(fs_->Read(fo, 70000, 10000, buffer.data(), &got, false));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin() + 70000));
  EXPECT_TRUE(fs_->Write(fo, 70001, 100, data.data(), false));
  // Whole pages need no read, resident or not.
  EXPECT_TRUE(fs_->Write(fo, 4096 * 40, 8192, data.data(), false));
  EXPECT_EQ(fs_->pagingReads.load(), reads);
  fs_->Close(fo);
}

TEST_F(CacheTest, BytesPastValidDataReadAsZerosWithoutARead) {
  std::vector<UCHAR> junk(100000, 0xAB);
  ASSERT_EQ(pwrite(fs_->disc(), junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
  fs_->SetEndOfFile(100000);
  fs_->fcb().header.ValidDataLength.QuadPart = 5000;
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> got(100000, 0x11);
  ULONG n = 0;
  ASSERT_TRUE(fs_->Read(fo, 0, 100000, got.data(), &n));
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 5000, [](UCHAR c) { return c == 0xAB; }));
  EXPECT_TRUE(std::all_of(got.begin() + 5000, got.end(), [](UCHAR c) { return c == 0; }));
  EXPECT_EQ(fs_->pagingReads.load(), 1) << "only the pages before the valid data length are read";
  fs_->Close(fo);
}

TEST_F(CacheTest, TruncationDropsDirtyPagesPastTheNewEndWithoutWritingThem) {
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> data = Pattern(131072, 4);
  ASSERT_TRUE(fs_->Write(fo, 0, static_cast<ULONG>(data.size()), data.data()));
  fs_->SetEndOfFile(10000);
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 12288u);
  jov::kernel::CcRunLazyWriterPass();
  for (const toyfs::PagingWrite& write : fs_->Trace()) EXPECT_LE(write.offset + write.length, 10000);
  // Growing again shows zeros, not the dropped data.
  fs_->SetEndOfFile(20000);
  std::vector<UCHAR> got(20000);
  ULONG n = 0;
  ASSERT_TRUE(fs_->Read(fo, 0, 20000, got.data(), &n));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10000, data.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + 10000, got.end(), [](UCHAR c) { return c == 0; }));
  fs_->Close(fo);
}

TEST_F(CacheTest, AMapWithDirtyPagesKeepsItsFileObjectUntilTheyAreWritten) {
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> data = Pattern(50000, 8);
  ASSERT_TRUE(fs_->Write(fo, 0, static_cast<ULONG>(data.size()), data.data()));
  CACHE_UNINITIALIZE_EVENT gone{};
  KeInitializeEvent(&gone.Event, NotificationEvent, FALSE);
  fs_->failWrites = -1;
  EXPECT_TRUE(CcUninitializeCacheMap(fo, nullptr, &gone));
  ObDereferenceObject(fo);
  jov::kernel::CcRunLazyWriterPass();
  EXPECT_EQ(fs_->closes.load(), 0) << "the close waits for the map";
  EXPECT_EQ(KeReadStateEvent(&gone.Event), 0);
  EXPECT_FALSE(MmForceSectionClosed(&fs_->fcb().section, FALSE));
  fs_->failWrites = 0;
  jov::kernel::CcRunLazyWriterPass();
  EXPECT_EQ(KeReadStateEvent(&gone.Event), 1);
  EXPECT_EQ(fs_->closes.load(), 1);
  EXPECT_TRUE(MmForceSectionClosed(&fs_->fcb().section, FALSE));
  EXPECT_EQ(fs_->DiscContents(50000), data);
}

TEST_F(CacheTest, PurgeRefusesWhileAnMdlHoldsPagesAndMdlWritesBecomeDirty) {
  const ULONGLONG residentBefore = jov::kernel::CcResidentBytes();
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> data = Pattern(70000, 2);
  ASSERT_TRUE(fs_->Write(fo, 0, static_cast<ULONG>(data.size()), data.data()));
  LARGE_INTEGER at{.QuadPart = 60000};
  PMDL chain = nullptr;
  IO_STATUS_BLOCK iosb{};
  CcMdlRead(fo, &at, 10000, &chain, &iosb);
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(chain->Next, nullptr) << "the range spans two blocks";
  EXPECT_EQ(MmGetMdlByteCount(chain) + MmGetMdlByteCount(chain->Next), 10000u);
  EXPECT_EQ(std::memcmp(MmGetSystemAddressForMdlSafe(chain, NormalPagePriority), data.data() + 60000,
                        MmGetMdlByteCount(chain)),
            0);
  EXPECT_FALSE(CcPurgeCacheSection(&fs_->fcb().section, nullptr, 0, FALSE));
  CcMdlReadComplete(fo, chain);
  ASSERT_EQ(fs_->Flush(), STATUS_SUCCESS);

  at.QuadPart = 1000;
  CcPrepareMdlWrite(fo, &at, 100, &chain, &iosb);
  std::memset(MmGetSystemAddressForMdlSafe(chain, NormalPagePriority), 0x5A, 100);
  CcMdlWriteComplete(fo, &at, chain);
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 4096u);
  ASSERT_EQ(fs_->Flush(), STATUS_SUCCESS);
  std::fill(data.begin() + 1000, data.begin() + 1100, 0x5A);
  EXPECT_EQ(fs_->DiscContents(70000), data);
  EXPECT_TRUE(CcPurgeCacheSection(&fs_->fcb().section, nullptr, 0, FALSE));
  EXPECT_EQ(jov::kernel::CcResidentBytes(), residentBefore);
  fs_->Close(fo);
}

// A reader going through the file in order gets its blocks in one paging read per 16 blocks instead
// of one per block; a read-ahead that fails leaves no block behind, and the reader's own block then
// fails alone, while the blocks before it still read.
TEST_F(CacheTest, ReadsInOrderComeInLargePagingReadsAndAFailedReadAheadLeavesNothing) {
  constexpr ULONG kSize = 2 << 20, kRead = 64 << 10;
  const std::vector<UCHAR> data = Pattern(kSize, 3);
  PFILE_OBJECT writer = fs_->Open();
  ASSERT_TRUE(fs_->Write(writer, 0, kSize, data.data()));
  ASSERT_EQ(fs_->Flush(), STATUS_SUCCESS);
  CloseAndDrain(writer);
  const auto readAll = [&](PFILE_OBJECT fo, ULONG upTo) {
    std::vector<UCHAR> back(upTo);
    for (ULONG at = 0; at < upTo; at += kRead) {
      ULONG got = 0;
      if (!fs_->Read(fo, at, kRead, back.data() + at, &got) || got != kRead) return std::vector<UCHAR>{};
    }
    return back;
  };

  fs_->pagingReads = 0;
  PFILE_OBJECT reader = fs_->Open();
  EXPECT_TRUE(readAll(reader, kSize) == data);
  EXPECT_EQ(fs_->pagingReads.load(), 3) << "the first block, then 16 and 15 blocks ahead";
  CloseAndDrain(reader);
  ASSERT_TRUE(CcPurgeCacheSection(&fs_->fcb().section, nullptr, 0, FALSE));

  // A reader that said it reads in order keeps only the blocks ahead of it.
  const ULONGLONG residentBefore = jov::kernel::CcResidentBytes();
  reader = fs_->Open(FO_SEQUENTIAL_ONLY);
  EXPECT_TRUE(readAll(reader, kSize) == data);
  EXPECT_LE(jov::kernel::CcResidentBytes() - residentBefore, ULONGLONG{kSize} / 2);
  CloseAndDrain(reader);

  fs_->pagingReads = 0;
  fs_->failReadsFrom = LONGLONG{kRead} * 10 + 5000;
  reader = fs_->Open();
  EXPECT_TRUE(readAll(reader, kRead * 10) == std::vector<UCHAR>(data.begin(), data.begin() + kRead * 10))
      << "the blocks before the failure read one by one";
  ULONG got = 0;
  std::vector<UCHAR> failed(kRead);
  EXPECT_THROW(fs_->Read(reader, LONGLONG{kRead} * 10, kRead, failed.data(), &got), jov::NtException);
  fs_->failReadsFrom = -1;
  EXPECT_TRUE(readAll(reader, kSize) == data) << "nothing of the failed reads stayed in the cache";
  CloseAndDrain(reader);
}

// An MDL read whose second block cannot be read gives back the first block's pages before it reports.
TEST_F(CacheTest, AnMdlReadFailingMidwayGivesBackThePagesItHeld) {
  const std::vector<UCHAR> data = Pattern(200000, 4);
  PFILE_OBJECT writer = fs_->Open();
  ASSERT_TRUE(fs_->Write(writer, 0, static_cast<ULONG>(data.size()), data.data()));
  ASSERT_EQ(fs_->Flush(), STATUS_SUCCESS);
  CloseAndDrain(writer);

  PFILE_OBJECT fo = fs_->Open();
  ULONG got = 0;
  std::vector<UCHAR> first(16);
  ASSERT_TRUE(fs_->Read(fo, 0, 16, first.data(), &got));  // starts the file object's caching
  fs_->failReadsFrom = 70000;
  LARGE_INTEGER at{.QuadPart = 1000};
  PMDL chain = nullptr;
  IO_STATUS_BLOCK iosb{};
  EXPECT_THROW(CcMdlRead(fo, &at, 100000, &chain, &iosb), jov::NtException);
  EXPECT_EQ(chain, nullptr);
  EXPECT_TRUE(CcPurgeCacheSection(&fs_->fcb().section, nullptr, 0, FALSE)) << "no page is still lent";

  fs_->failReadsFrom = -1;
  CcMdlRead(fo, &at, 100000, &chain, &iosb);
  ASSERT_NE(chain, nullptr);
  std::vector<UCHAR> lent;
  for (PMDL mdl = chain; mdl; mdl = mdl->Next) {
    const auto* bytes = static_cast<const UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    lent.insert(lent.end(), bytes, bytes + MmGetMdlByteCount(mdl));
  }
  EXPECT_TRUE(lent == std::vector<UCHAR>(data.begin() + 1000, data.begin() + 101000));
  EXPECT_FALSE(CcPurgeCacheSection(&fs_->fcb().section, nullptr, 0, FALSE));
  CcMdlReadComplete(fo, chain);
  EXPECT_TRUE(CcPurgeCacheSection(&fs_->fcb().section, nullptr, 0, FALSE));
  CloseAndDrain(fo);
}

TEST_F(CacheTest, WriteThroughFileObjectsAreOnTheDiscWhenTheWriteReturns) {
  PFILE_OBJECT fo = fs_->Open(FO_WRITE_THROUGH);
  std::vector<UCHAR> data = Pattern(9000, 6);
  ASSERT_TRUE(fs_->Write(fo, 0, static_cast<ULONG>(data.size()), data.data()));
  EXPECT_EQ(jov::kernel::CcDirtyBytes(), 0u);
  EXPECT_EQ(fs_->DiscContents(9000), data);
  fs_->Close(fo);
}

TEST_F(CacheTest, WaitForLazyWriterReturnsWhenThePassEndsWhileNewDataArrive) {
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> data = Pattern(65536, 1);
  ASSERT_TRUE(fs_->Write(fo, 0, 65536, data.data()));
  fs_->CloseGate();
  std::thread pass([] { jov::kernel::CcRunLazyWriterPass(); });
  fs_->WaitForWriterAtGate();
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    EXPECT_EQ(CcWaitForCurrentLazyWriterActivity(), STATUS_SUCCESS);
    waited = true;
  });
  // New dirty data keep arriving while the pass is held at the gate, and after it.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (LONGLONG offset = 0; !stop; offset = (offset + 4096) % (1 << 20)) fs_->Write(fo, offset, 4096, data.data());
  });
  EXPECT_FALSE(waited.load());
  fs_->OpenGate();
  waiter.join();
  EXPECT_TRUE(waited.load());
  stop = true;
  writer.join();
  pass.join();
  fs_->Close(fo);
  EXPECT_EQ(CcWaitForCurrentLazyWriterActivity(), STATUS_SUCCESS);
}

TEST_F(CacheTest, ThrottledWritersWaitForTheLazyWriterAndDeferredWritesArePosted) {
  CacheSettings settings;
  settings.LazyWriteDelayMs = 3600 * 1000;
  settings.DirtyLimitBytes = 64 * 1024;
  jov::kernel::CcSetSettings(settings);
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> data = Pattern(65536, 1);
  ASSERT_TRUE(fs_->Write(fo, 0, 65536, data.data()));
  EXPECT_FALSE(CcCanIWrite(fo, 4096, FALSE, FALSE));
  KEVENT posted;
  KeInitializeEvent(&posted, NotificationEvent, FALSE);
  CcDeferWrite(
      fo, [](PVOID event, PVOID) { KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE); }, &posted,
      nullptr, 4096, FALSE);
  // The lazy writer is woken for the throttled writers and the deferred write, whatever its delay.
  EXPECT_TRUE(CcCanIWrite(fo, 4096, TRUE, FALSE));
  KeWaitForSingleObject(&posted, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(fs_->DiscContents(65536), data);
  fs_->Close(fo);
}

TEST_F(CacheTest, FastIoCopiesThroughTheHeaderAndAsksInQuestionableCases) {
  PFILE_OBJECT fo = fs_->Open();
  std::vector<UCHAR> data = Pattern(10000, 3);
  ASSERT_TRUE(fs_->Write(fo, 0, static_cast<ULONG>(data.size()), data.data()));
  std::vector<UCHAR> got(20000);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at{.QuadPart = 5000};
  ASSERT_TRUE(FsRtlCopyRead(fo, &at, 20000, TRUE, 0, got.data(), &iosb, fs_->device()));
  EXPECT_EQ(iosb.Information, 5000u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 5000, data.begin() + 5000));
  EXPECT_EQ(fo->CurrentByteOffset.QuadPart, 10000);
  at.QuadPart = 10000;
  ASSERT_TRUE(FsRtlCopyRead(fo, &at, 10, TRUE, 0, got.data(), &iosb, fs_->device()));
  EXPECT_EQ(iosb.Status, STATUS_END_OF_FILE);

  // An appending write moves the end of file and the valid data.
  ASSERT_TRUE(FsRtlCopyWrite(fo, &at, 3000, TRUE, 0, data.data(), &iosb, fs_->device()));
  EXPECT_EQ(fs_->FileSize(), 13000);
  EXPECT_EQ(fs_->fcb().header.ValidDataLength.QuadPart, 13000);
  // A write that starts past the valid data would need zeroing: the file system's job.
  at.QuadPart = 20000;
  EXPECT_FALSE(FsRtlCopyWrite(fo, &at, 10, TRUE, 0, data.data(), &iosb, fs_->device()));
  EXPECT_EQ(fs_->FileSize(), 13000);

  fs_->fcb().header.IsFastIoPossible = FastIoIsQuestionable;
  fs_->checkAnswer = false;
  at.QuadPart = 0;
  EXPECT_FALSE(FsRtlCopyRead(fo, &at, 100, TRUE, 0, got.data(), &iosb, fs_->device()));
  fs_->checkAnswer = true;
  EXPECT_TRUE(FsRtlCopyRead(fo, &at, 100, TRUE, 0, got.data(), &iosb, fs_->device()));
  fs_->fcb().header.IsFastIoPossible = FastIoIsNotPossible;
  EXPECT_FALSE(FsRtlCopyRead(fo, &at, 100, TRUE, 0, got.data(), &iosb, fs_->device()));
  fs_->fcb().header.IsFastIoPossible = FastIoIsPossible;
  fs_->Close(fo);
}

}  // namespace
