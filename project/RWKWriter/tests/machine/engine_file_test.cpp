// Reads while writing, the end-of-file operations, the read-cache copy and the marks at close,
// each checked through the driver and, for the parity stream, against the oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "parity_oracle.h"

namespace engine_test {
namespace {

class EngineFile : public EngineFixture, public testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    window_ = GetParam();
    EngineFixture::SetUp();
  }
  parity_oracle::Bytes Oracle(const Bytes& body) const {
    return parity_oracle::OracleStream({geometry_.totalSymbols, geometry_.dataSymbols, geometry_.symbolBytes}, body,
                                       body.size());
  }
  std::filesystem::path CachePath(const UserDataFileIOImpl& engine) const {
    const std::u16string path = engine.cacheFilePath();
    const std::u16string name = path.substr(path.rfind(u'\\') + 1);
    return machine_.root() / "c" / "cache" / "writer" / std::string(name.begin(), name.end());
  }
};

TEST_P(EngineFile, ReadsWhileWritingComeFromDiscAndHeldBuffers) {
  const Bytes body = parity_oracle::RandomBody(2 * (4u << 20) + 4096, 11);
  Opened o = Create(u"reading");
  o.engine->write(std::make_shared<BufferUserData>(body.data(), 4u << 20));
  o.engine->write(std::make_shared<BufferUserData>(body.data() + (4u << 20), 4u << 20));
  ASSERT_EQ(o.engine->writeSynchronize(), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->getFilePointer(), int64_t{8} << 20);
  // In new write mode both requests are still held: the reads are served from their buffers.
  EXPECT_EQ(o.engine->m_writeControllerEnd.size(), GetParam() ? 2u : 0u);
  struct Case {
    int64_t at;
    uint32_t length;
  };
  for (const Case c : {Case{0, 4096}, Case{(4 << 20) - 1000, 3000}, Case{(8 << 20) - 10, 100}, Case{123457, 5u << 20}}) {
    SCOPED_TRACE(c.at);
    ASSERT_EQ(o.engine->seek(c.at), KZE_RESULT_SUCCESS);
    Bytes got(c.length);
    uint32_t read = 0;
    ASSERT_EQ(o.engine->read(got.data(), c.length, &read), KZE_RESULT_SUCCESS);
    const uint32_t expected = static_cast<uint32_t>(std::min<int64_t>(c.length, (int64_t{8} << 20) - c.at));
    ASSERT_EQ(read, expected);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + read, body.begin() + c.at));
  }
  // At and past the end: nothing, and success.
  ASSERT_EQ(o.engine->seek(int64_t{8} << 20), KZE_RESULT_SUCCESS);
  Bytes none(10);
  uint32_t read = 7;
  EXPECT_EQ(o.engine->read(none.data(), 10, &read), KZE_RESULT_SUCCESS);
  EXPECT_EQ(read, 0u);
  // The write goes on where the data ends.
  ASSERT_EQ(o.engine->seek(int64_t{8} << 20), KZE_RESULT_SUCCESS);
  auto last = std::make_shared<BufferUserData>(body.data() + (8u << 20), 4096);
  last->isWhenClose = true;
  EXPECT_EQ(o.engine->flush(last), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  o = {};
  EXPECT_TRUE(ReadBack(u"E:\\$\\reading") == body);
}

TEST_P(EngineFile, ExtensionReadsZerosAndBecomesRealAtClose) {
  const Bytes data = parity_oracle::RandomBody(100000, 12);
  Opened o = Create(u"extended");
  o.engine->write(std::make_shared<BufferUserData>(data.data(), static_cast<uint32_t>(data.size())));
  const int64_t size = 3 * (1 << 20) + 5;
  ASSERT_EQ(o.engine->seek(size), KZE_RESULT_SUCCESS);
  ASSERT_EQ(o.engine->setEndOfFile(true, 0), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->m_virtualFileSize, size);
  // The gap reads as zeros up to the new end.
  ASSERT_EQ(o.engine->seek(size - 100), KZE_RESULT_SUCCESS);
  Bytes gap(300, 0xEE);
  uint32_t read = 0;
  ASSERT_EQ(o.engine->read(gap.data(), 300, &read), KZE_RESULT_SUCCESS);
  EXPECT_EQ(read, 100u);
  EXPECT_TRUE(std::all_of(gap.begin(), gap.begin() + 100, [](uint8_t b) { return b == 0; }));
  // More than the volume holds: refused, the size stays.
  ASSERT_EQ(o.engine->seek(int64_t{1} << 50), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->setEndOfFile(true, 0), KZE_RESULT_ERROR_VOLUME_FULL);
  EXPECT_EQ(o.engine->m_virtualFileSize, size);
  ASSERT_EQ(o.engine->seek(size), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  o = {};
  Bytes expected = data;
  expected.resize(static_cast<size_t>(size), 0);
  EXPECT_TRUE(ReadBack(u"E:\\$\\extended") == expected);
  EXPECT_TRUE(ReadBack(u"E:\\$\\extended:" + StreamName()) == Oracle(expected));
}

TEST_P(EngineFile, ShorteningInsideARubKeepsTheParityOfWhatIsLeft) {
  const Bytes data = parity_oracle::RandomBody(200000, 13);
  Opened o = Create(u"shortened");
  o.engine->write(std::make_shared<BufferUserData>(data.data(), static_cast<uint32_t>(data.size())));
  ASSERT_EQ(o.engine->seek(100000), KZE_RESULT_SUCCESS);
  ASSERT_EQ(o.engine->setEndOfFile(true, 0), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->m_virtualFileSize, 100000);
  Bytes head(150000);
  uint32_t read = 0;
  ASSERT_EQ(o.engine->seek(0), KZE_RESULT_SUCCESS);
  ASSERT_EQ(o.engine->read(head.data(), 150000, &read), KZE_RESULT_SUCCESS);
  EXPECT_EQ(read, 100000u);
  EXPECT_TRUE(std::equal(head.begin(), head.begin() + read, data.begin()));
  ASSERT_EQ(o.engine->seek(100000), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  // The read-cache copy holds no byte past the new end.
  EXPECT_EQ(std::filesystem::file_size(CachePath(*o.engine)), 65536u);
  o = {};
  const Bytes kept(data.begin(), data.begin() + 100000);
  EXPECT_TRUE(ReadBack(u"E:\\$\\shortened") == kept);
  EXPECT_TRUE(ReadBack(u"E:\\$\\shortened:" + StreamName()) == Oracle(kept));
}

TEST_P(EngineFile, ASecondShorteningIsRefusedAndFailsTheFile) {
  const Bytes data = parity_oracle::RandomBody(300000, 14);
  Opened o = Create(u"twice");
  o.engine->write(std::make_shared<BufferUserData>(data.data(), static_cast<uint32_t>(data.size())));
  ASSERT_EQ(o.engine->seek(200000), KZE_RESULT_SUCCESS);
  ASSERT_EQ(o.engine->setEndOfFile(true, 0), KZE_RESULT_SUCCESS);
  ASSERT_EQ(o.engine->seek(70000), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->setEndOfFile(true, 0), KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_ERROR_NULL_RECORD);
}

TEST_P(EngineFile, TheCacheCopyHoldsTheFirstBytesOfANewFileOnlyAfterASuccessfulClose) {
  const Bytes data = parity_oracle::RandomBody(5000, 15);
  Opened o = Create(u"cached");
  o.engine->write(std::make_shared<BufferUserData>(data.data(), 5000));
  ASSERT_EQ(o.engine->writeSynchronize(), KZE_RESULT_SUCCESS);
  const auto path = CachePath(*o.engine);
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  std::ifstream in(path, std::ios::binary);
  const Bytes copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(copy == data);
  // The volume's default policy (PARTIAL here).
  EXPECT_TRUE(o.engine->closeMarkPartial());
  EXPECT_EQ(o.engine->closeMarkSize(), 5000);
}

TEST_P(EngineFile, EmptyFilesAndRefrainedFlushesPostponeTheMark) {
  Opened empty = Create(u"nothing");
  EXPECT_EQ(empty.engine->closeImpl(), KZE_RESULT_SUCCESS);
  EXPECT_EQ(empty.engine->closeMarkSize(), 0);
  EXPECT_FALSE(std::filesystem::exists(CachePath(*empty.engine)));

  const Bytes data = parity_oracle::RandomBody(70000, 16);
  Opened forced = Create(u"refrained");
  _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_FILE_ATTRIBUTES, 0x40000000u, 0, 0, 0};
  ASSERT_EQ(forced.engine->setFileInformation(&set), KZE_RESULT_SUCCESS);
  // Once per handle: the second request changes nothing.
  set.FileAttributes = 0x80000000u;
  ASSERT_EQ(forced.engine->setFileInformation(&set), KZE_RESULT_SUCCESS);
  EXPECT_FALSE(forced.body->forceFlushAtClose);
  EXPECT_EQ(forced.engine->setFileInformation(nullptr), KZE_RESULT_ERROR_NULL_RECORD);
  auto last = std::make_shared<BufferUserData>(data.data(), 70000);
  last->isWhenClose = true;
  EXPECT_EQ(forced.engine->flush(last), KZE_RESULT_SUCCESS);
  EXPECT_EQ(forced.engine->closeImpl(), KZE_RESULT_SUCCESS);
  EXPECT_FALSE(forced.engine->closeMarkPartial());
  // The copy is cut to the cache limit.
  EXPECT_EQ(std::filesystem::file_size(CachePath(*forced.engine)), 65536u);
}

// New write mode holds written requests until a whole error window of blocks lies behind them,
// however many requests that takes; a closing synchronisation confirms them all.
TEST_P(EngineFile, HeldRequestsAreCountedInBlocks) {
  if (GetParam() == 0) GTEST_SKIP() << "old write mode holds nothing";
  const Bytes data = parity_oracle::RandomBody(6 * 65536, 18);
  Opened o = Create(u"held");
  for (int i = 0; i < 6; ++i) o.engine->write(std::make_shared<BufferUserData>(data.data() + i * 65536, 65536));
  ASSERT_EQ(o.engine->writeSynchronize(), KZE_RESULT_SUCCESS);
  // Six requests of 32 blocks: far more than three requests, far less than the window.
  EXPECT_EQ(o.engine->m_writeControllerEnd.size(), 6u);
  EXPECT_EQ(o.engine->m_committedWriteSize, 0);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  EXPECT_TRUE(o.engine->m_writeControllerEnd.empty());
  EXPECT_EQ(o.engine->m_committedWriteSize, static_cast<int64_t>(data.size()));
}

// Writes the engine refuses rather than place bytes where they do not belong: a buffer whose
// already-written head lies before the file's start, and a rewrite of recorded blocks of
// write-once media.
TEST_P(EngineFile, MisplacedWritesAreRefused) {
  const Bytes data = parity_oracle::RandomBody(4 * 65536, 19);
  {
    Opened o = Create(u"misplaced");
    auto buffer = std::make_shared<BufferUserData>(data.data(), 65536);
    buffer->headCount = 10;
    EXPECT_EQ(o.engine->flush(buffer), 0xFFFFFFFDu);
    EXPECT_EQ(o.engine->closeImpl(), 0xFFFFFFFDu);
  }
  Opened o = Create(u"backwards");
  o.engine->write(std::make_shared<BufferUserData>(data.data(), 2 * 65536));
  ASSERT_EQ(o.engine->seek(0), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->flush(std::make_shared<BufferUserData>(data.data(), 65536)), KZE_RESULT_ERROR_NON_SEQUENTIAL_WRITE);
}

// Times given through the engine reach the file; a time left out keeps its value.
TEST_P(EngineFile, FileTimesAreSetAsGiven) {
  Opened o = Create(u"timed");
  const int64_t creation = 132000000000000000, lastWrite = 133000000000000000;
  _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_CREATION_TIME | DRUL_VALID_LAST_WRITE_TIME, 0, creation, 0, lastWrite};
  ASSERT_EQ(o.engine->setFileInformation(&set), KZE_RESULT_SUCCESS);
  FILE_BASIC_INFO times{};
  ASSERT_TRUE(GetFileInformationByHandleEx(o.body->handle(), FileBasicInfo, &times, sizeof times));
  EXPECT_EQ(times.CreationTime.QuadPart, creation);
  EXPECT_EQ(times.LastWriteTime.QuadPart, lastWrite);
  const int64_t access = times.LastAccessTime.QuadPart;
  FILETIME later{0x12345678u, 0x01D00000u};
  ASSERT_EQ(o.engine->setFileTime(nullptr, nullptr, &later), KZE_RESULT_SUCCESS);
  ASSERT_TRUE(GetFileInformationByHandleEx(o.body->handle(), FileBasicInfo, &times, sizeof times));
  EXPECT_EQ(times.CreationTime.QuadPart, creation);
  EXPECT_EQ(times.LastAccessTime.QuadPart, access);
  EXPECT_EQ(times.LastWriteTime.QuadPart, int64_t{0x01D0000012345678});
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
}

// Open mode 2 runs every request on the caller's thread; a file without a parity stream gets none.
TEST_P(EngineFile, WithoutAWriterThreadOrAParityStream) {
  const Bytes data = parity_oracle::RandomBody(3 * (1u << 20) + 3, 17);
  Opened o = Create(u"plain", false, UserDataFileIOImpl::kOpenModeNoThread);
  EXPECT_FALSE(o.engine->m_threadStarted);
  EXPECT_EQ(WriteAll(*o.engine, data, 1u << 20), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  o = {};
  EXPECT_TRUE(ReadBack(u"E:\\$\\plain") == data);
  YMFSFile stream;
  EXPECT_FALSE(stream.createFile(u"E:\\$\\plain:" + StreamName(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr));
}

// The allocation list comes back whole whether it fits the first request's buffer or needs a second.
using EngineAllocation = EngineFixture;

TEST_F(EngineAllocation, TheListOfAFileIsReadWholeShortOrLong) {
  CorlithFileIO::YMFSVolume volume;
  ASSERT_EQ(volume.openVolume(u"E:"), KZE_RESULT_SUCCESS);
  CorlithFileIO::RWKFS_TRACK_INFORMATION track{};
  ASSERT_EQ(volume.getVolumeTrackInfomation(&track), KZE_RESULT_SUCCESS);
  Opened o = Create(u"pieces", false);
  // Runs of 32 blocks 64 blocks apart: no two entries join.
  std::vector<CorlithFileIO::RWKFS_FILE_ALLOCATION_ENTRY> given;
  for (const uint32_t count : {1u, YMFSFile::kFirstAllocationEntries, YMFSFile::kFirstAllocationEntries + 5}) {
    SCOPED_TRACE(count);
    while (given.size() < count) {
      given.push_back({0, track.NextWritableBlockOffset + 64 * static_cast<uint32_t>(given.size()), 32});
      ASSERT_TRUE(o.body->addFileAllocation(given.back())) << o.body->lastError();
    }
    CorlithFileIO::ExtentList read;
    ASSERT_TRUE(o.body->getFileAllocationAll(&read)) << o.body->lastError();
    ASSERT_EQ(read.size(), given.size());
    for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(read[i].BlockOffset, given[i].BlockOffset) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineFile, testing::Values(0u, 0x9000u),
                         [](const testing::TestParamInfo<uint32_t>& p) { return p.param ? "NewMode" : "OldMode"; });

}  // namespace
}  // namespace engine_test
