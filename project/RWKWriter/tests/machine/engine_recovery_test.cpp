// Write errors of the emulated unit and how the engine rewrites: at once after a failed write or
// verify (old write mode), after a failed drive-cache synchronisation (new write mode), and the
// retry limit.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.h"
#include "parity_oracle.h"

namespace engine_test {
namespace {

constexpr uint32_t kLsnBase = 4096;  // disc sector of writer block 0

uint32_t NextWritableBlock() {
  CorlithFileIO::YMFSVolume volume;
  EXPECT_EQ(volume.openVolume(u"E:"), KZE_RESULT_SUCCESS);
  CorlithFileIO::RWKFS_TRACK_INFORMATION track{};
  EXPECT_EQ(volume.getVolumeTrackInfomation(&track), KZE_RESULT_SUCCESS);
  return track.NextWritableBlockOffset;
}

std::string Lba(uint32_t block) { return std::to_string(block + kLsnBase); }

class OldModeRecovery : public EngineFixture {};

TEST_F(OldModeRecovery, AFailedWriteIsWrittenAgain) {
  // The first data write fails; the unit recorded nothing, so the blocks the track manager gives
  // again may be the same ones.
  InjectFaults("sense op=2A key=3 asc=0C ascq=00 times=1\n");
  const Bytes body = parity_oracle::RandomBody(3 * (1u << 20) + 77, 5);
  Opened o = Create(u"rewritten");
  EXPECT_EQ(WriteAll(*o.engine, body, 1u << 20), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  o = {};
  Reboot();
  EXPECT_TRUE(ReadBack(u"E:\\rewritten") == body);
}

TEST_F(OldModeRecovery, TheRetryLimitFailsTheFileAndCutsItToTheConfirmedBytes) {
  const Bytes body = parity_oracle::RandomBody(3 * (1u << 20), 6);
  Opened o = Create(u"limit");
  // The first buffer is confirmed; every write after it fails.
  auto first = std::make_shared<BufferUserData>(body.data(), 1u << 20);
  o.engine->write(first);
  ASSERT_EQ(o.engine->writeSynchronize(), KZE_RESULT_SUCCESS);
  InjectFaults("sense op=2A key=3 asc=0C ascq=00 times=-1\n");
  auto rest = std::make_shared<BufferUserData>(body.data() + (1u << 20), 2u << 20);
  rest->isWhenClose = true;
  EXPECT_EQ(o.engine->flush(rest), KZE_RESULT_ERROR_RETRY_EXHAUSTED);
  // Every later synchronising call reports the first error; later data is dropped.
  o.engine->write(std::make_shared<BufferUserData>(body.data(), 4096));
  EXPECT_EQ(o.engine->writeSynchronize(), KZE_RESULT_ERROR_RETRY_EXHAUSTED);
  EXPECT_EQ(o.engine->seek(0), KZE_RESULT_ERROR_RETRY_EXHAUSTED);
  EXPECT_EQ(o.engine->truncateOnWriteError(), KZE_RESULT_ERROR_RETRY_EXHAUSTED);
  EXPECT_EQ(o.engine->m_committedWriteSize, 1 << 20);
  const std::u16string cache = o.engine->cacheFilePath();
  EXPECT_FALSE(std::filesystem::exists(machine_.root() / "c" / "cache" / "writer" /
                                       std::filesystem::path(cache.substr(cache.rfind(u'\\') + 1))));
  InjectFaults("");
  o = {};
  const Bytes kept = ReadBack(u"E:\\$\\limit");
  EXPECT_EQ(kept.size(), 1u << 20);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), body.begin()));
}

// A request of the write path the unit refuses after the file's first buffer was written: the
// failure shows at the next synchronising call and again at close; a reservation refused once is
// written again.
TEST_F(OldModeRecovery, RefusedRequestsSurfaceAtTheNextSynchronisingCallAndAtClose) {
  struct Case {
    const char* what;
    std::string fault;
    KZE_RESULT expected;
  };
  const std::vector<Case> cases = {
      {"track information (allocation)", "sense op=52 key=3 asc=11 ascq=00 times=-1\n", KZE_RESULT_ERROR_TRACK_INFORMATION},
      {"reservation, once", "sense op=D2 key=5 asc=24 ascq=00 times=1\n", KZE_RESULT_SUCCESS},
      {"reservation, always", "sense op=D2 key=5 asc=24 ascq=00 times=-1\n", KZE_RESULT_ERROR_RETRY_EXHAUSTED},
  };
  const Bytes body = parity_oracle::RandomBody(2u << 20, 10);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o = Create(u"refused" + std::u16string(1, u'0' + n++));
    o.engine->write(std::make_shared<BufferUserData>(body.data(), 1u << 20));
    ASSERT_EQ(o.engine->writeSynchronize(), KZE_RESULT_SUCCESS);
    InjectFaults(c.fault);
    auto last = std::make_shared<BufferUserData>(body.data() + (1u << 20), 1u << 20);
    last->isWhenClose = true;
    EXPECT_EQ(o.engine->flush(last), c.expected);
    EXPECT_EQ(o.engine->closeImpl(), c.expected);
    InjectFaults("");
  }
}

// New write mode: the unit answers GOOD and reports the failure at the next synchronisation.
class NewModeRecovery : public EngineFixture {
 protected:
  void SetUp() override {
    window_ = 0x9000;
    EngineFixture::SetUp();
    uint32_t answer = 0;
    CorlithFileIO::YMFSVolume volume;
    ASSERT_EQ(volume.openVolume(u"E:"), KZE_RESULT_SUCCESS);
    if (!volume.getPerformance(0, &answer) && volume.lastError() == ERROR_INVALID_FUNCTION) {
      GTEST_SKIP() << "the driver does not answer the recorded-position request yet";
    }
  }
};

TEST_F(NewModeRecovery, ADeferredErrorInTheSecondRequestRewritesFromThere) {
  const uint32_t nwa = NextWritableBlock();
  // Three requests of 2048 blocks; the failure lies in the second.
  InjectFaults("deferred-write-error lba=" + Lba(nwa + 2048 + 100) + "\n");
  const Bytes body = parity_oracle::RandomBody(3 * (4u << 20) - 1000, 7);
  Opened o = Create(u"deferred");
  EXPECT_EQ(WriteAll(*o.engine, body), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  o = {};
  // The requests the drive did not confirm were written again behind the failed blocks (all of
  // them when the drive names no recorded position).
  const auto extents = AllocationOf(u"E:\\$\\deferred");
  ASSERT_FALSE(extents.empty());
  EXPECT_FALSE(extents.size() == 1 && extents[0].BlockOffset == nwa);
  Reboot();
  EXPECT_TRUE(ReadBack(u"E:\\deferred") == body);
  const Bytes stream = ReadBack(u"E:\\deferred:" + StreamName());
  EXPECT_TRUE(stream == parity_oracle::OracleStream({geometry_.totalSymbols, geometry_.dataSymbols, geometry_.symbolBytes},
                                                    body, body.size()));
}

TEST_F(NewModeRecovery, PastTheRetryLimitTheCloseFailsAndTheFileIsCut) {
  const uint32_t nwa = NextWritableBlock();
  // Every block from the first one on fails late, the rewrites' blocks too.
  InjectFaults("deferred-write-error lba=" + Lba(nwa) + " count=4000000 times=-1\n");
  const Bytes body = parity_oracle::RandomBody((4u << 20) + 10, 9);
  Opened o = Create(u"given-up");
  EXPECT_EQ(WriteAll(*o.engine, body), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->truncateOnWriteError(), KZE_RESULT_ERROR_RETRY_EXHAUSTED);
  EXPECT_EQ(o.engine->m_committedWriteSize, 0);
  const std::u16string cache = o.engine->cacheFilePath();
  EXPECT_FALSE(std::filesystem::exists(machine_.root() / "c" / "cache" / "writer" /
                                       std::filesystem::path(cache.substr(cache.rfind(u'\\') + 1))));
  o = {};
  InjectFaults("");
  EXPECT_TRUE(ReadBack(u"E:\\$\\given-up").empty());
}

}  // namespace
}  // namespace engine_test
