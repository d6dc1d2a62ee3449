// Files written through the per-file engine to the emulated unit, read back through the driver
// before and after the machine boots again; parity streams checked against the oracle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>

#include "emu/cartridge.h"
#include "engine_fixture.h"
#include "parity_oracle.h"

namespace engine_test {
namespace {

parity_oracle::Shape ShapeOf(const ParityConstant::Geometry& g) {
  return {g.totalSymbols, g.dataSymbols, g.symbolBytes};
}

// Old write mode (window 0) and new write mode (a window of 0x9000 blocks: three requests held).
class EngineWrite : public EngineFixture, public testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    window_ = GetParam();
    EngineFixture::SetUp();
  }
};

TEST_P(EngineWrite, FilesOfEdgeSizesReadBackExactWithTheirParity) {
  ASSERT_TRUE(geometry_.enabled);
  ASSERT_EQ(YmfsCtrlVolume::settings().newWrite, GetParam() != 0);
  const uint64_t rub = USBManager::getRubBytes();
  const std::vector<std::pair<std::u16string, uint64_t>> files = {
      {u"empty", 0}, {u"one", 1}, {u"rub-1", rub - 1}, {u"rub+1", rub + 1}, {u"buffers", 3 * (1u << 20) + 5}};
  std::vector<Bytes> bodies;
  for (size_t i = 0; i < files.size(); ++i) {
    bodies.push_back(parity_oracle::RandomBody(files[i].second, static_cast<uint32_t>(i + 1)));
    Opened o = Create(files[i].first);
    EXPECT_EQ(WriteAll(*o.engine, bodies.back(), 1u << 20), KZE_RESULT_SUCCESS) << files[i].second;
    EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS) << files[i].second;
    EXPECT_EQ(o.engine->closeMarkSize(), static_cast<int64_t>(files[i].second));
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << " size " << files[i].second);
      const Bytes body = ReadBack(u"E:\\" + files[i].first);
      EXPECT_TRUE(body == bodies[i]) << body.size() << " first difference at "
                                     << (std::mismatch(body.begin(), body.end(), bodies[i].begin(), bodies[i].end()).first - body.begin());
      const Bytes stream = ReadBack(u"E:\\" + files[i].first + u":" + StreamName());
      EXPECT_TRUE(stream == parity_oracle::OracleStream(ShapeOf(geometry_), bodies[i], bodies[i].size()))
          << stream.size();
    }
    Reboot();
  }
}

// The front's ring of the settings' buffers, each filled again once the engine gave it back, with
// requests far smaller than the error-reporting window: a request is confirmed only behind a whole
// window, so the ring would wait for ever for a buffer that only its next request could free. The
// engine confirms through the drive's cache once every buffer waits, and the file is whole.
TEST_P(EngineWrite, TheFrontsRingNeverWaitsForEverOnConfirmations) {
  const uint32_t buffers = YmfsCtrlVolume::settings().bufferNum;
  ASSERT_GE(buffers, 2u);
  constexpr uint32_t kPiece = 1u << 20;
  const uint32_t pieces = 4 * buffers + 1;
  const Bytes body = parity_oracle::RandomBody(uint64_t{pieces} * kPiece, 77);
  Opened o = Create(u"ring");
  o.engine->setRingBuffers(buffers);
  std::vector<std::shared_ptr<BufferUserData>> ring;
  for (uint32_t i = 0; i < buffers; ++i) {
    ring.push_back(std::make_shared<BufferUserData>());
    ring.back()->resize(kPiece);
  }
  for (uint32_t i = 0; i < pieces; ++i) {
    auto& buffer = ring[i % buffers];
    // Only a deadlock makes this wait long; its bound is there to fail the test rather than hang it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (buffer->isInUse() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(buffer->isInUse()) << "piece " << i << ": every buffer of the ring waits for its confirmation";
    uint32_t copied = 0;
    buffer->append(body.data() + uint64_t{i} * kPiece, kPiece, &copied);
    ASSERT_EQ(copied, kPiece);
    if (i + 1 == pieces) {
      buffer->isWhenClose = true;
      EXPECT_EQ(o.engine->flush(buffer), KZE_RESULT_SUCCESS);
    } else {
      o.engine->write(buffer);
    }
  }
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  EXPECT_TRUE(ReadBack(u"E:\\ring") == body);
}

// A body crossing a parity group inside one buffer: body piece, its group's parity and the next
// body piece lie in one contiguous run; the stream holds a complete group and the last one's part.
TEST_P(EngineWrite, ABufferCrossingAGroupSplitsIntoBodyParityBody) {
  ASSERT_TRUE(geometry_.enabled);
  const uint64_t group = geometry_.dataBytes;
  const Bytes body = parity_oracle::RandomBody(group + geometry_.symbolBytes + 12345, 31);
  Opened o = Create(u"groups");
  EXPECT_EQ(WriteAll(*o.engine, body, 32u << 20), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  o = {};
  Reboot();
  EXPECT_TRUE(ReadBack(u"E:\\groups") == body);
  const Bytes stream = ReadBack(u"E:\\groups:" + StreamName());
  EXPECT_EQ(stream.size(), geometry_.parityBytes + 2 * geometry_.symbolBytes);
  EXPECT_TRUE(stream == parity_oracle::OracleStream(ShapeOf(geometry_), body, body.size()));
}

// The disc written through the engine, exported as a plain image, is read by an independent UDF
// reader.
TEST_P(EngineWrite, AnIndependentReaderReadsTheExportedDisc) {
  if (std::system("command -v udfinfo > /dev/null 2>&1") != 0) GTEST_SKIP() << "udfinfo missing";
  const Bytes body = parity_oracle::RandomBody(3 * (1u << 20) + 5, 71);
  Opened o = Create(u"exported");
  EXPECT_EQ(WriteAll(*o.engine, body, 1u << 20), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  o = {};
  CloseVolume();
  Halt();
  const auto image = machine_.root() / "exported.img";
  jov::emu::Cartridge(jov::emu::CartridgePath("f0")).ExportDisc(0, image);
  const std::string output = (machine_.root() / "udfinfo.txt").string();
  EXPECT_EQ(std::system(("udfinfo " + image.string() + " > " + output + " 2>&1").c_str()), 0);
  std::ifstream in(output);
  const std::string info((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(info.find("blocksize=2048"), std::string::npos) << info;
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineWrite, testing::Values(0u, 0x9000u),
                         [](const testing::TestParamInfo<uint32_t>& p) { return p.param ? "NewMode" : "OldMode"; });

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// Appending to a file written before: the front re-reads the last incomplete RUB into the head of
// its first buffer and hands the calculator the stored parity of the last group; the engine moves
// the whole write area onto fresh blocks behind placeholders for the part past the old allocation.
class EngineAppend : public EngineFixture, public testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    window_ = GetParam();
    EngineFixture::SetUp();
  }
};

TEST_P(EngineAppend, AReopenedFileGoesOnFromItsLastIncompleteRub) {
  const parity_oracle::Shape shape{geometry_.totalSymbols, geometry_.dataSymbols, geometry_.symbolBytes};
  const Bytes first = parity_oracle::RandomBody(100000, 41);
  {
    Opened o = Create(u"append");
    ASSERT_EQ(WriteAll(*o.engine, first), KZE_RESULT_SUCCESS);
    ASSERT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  }
  Opened o;
  o.body = std::make_shared<YMFSFile>();
  ASSERT_TRUE(o.body->createFile(u"E:\\$\\append", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_NO_BUFFERING, nullptr));
  ASSERT_TRUE(o.body->customizeFileSetting());
  o.body->appendStatus = YMFSFile::FILE_APPEND_INITIAL;
  o.parity = std::make_shared<YMFSFile>();
  ASSERT_TRUE(o.parity->createFile(u"E:\\$\\append:" + StreamName(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr));
  ASSERT_TRUE(o.parity->customizeFileSetting());
  o.engine = std::make_shared<UserDataFileIOImpl>(u"E:", 0, base_, true);
  ASSERT_EQ(o.engine->setup(kBufferBytes), KZE_RESULT_SUCCESS);
  ASSERT_EQ(o.engine->setFile(o.body, o.parity), KZE_RESULT_SUCCESS);

  // The front's set-up: the stored parity of the last group, then the last incomplete RUB.
  const uint64_t size = first.size();
  const uint64_t rub = USBManager::getRubBytes();
  const Bytes stream = ReadBack(u"E:\\$\\append:" + StreamName());
  o.engine->setupLastIncompleteParity(size, stream.data(), stream.size());
  const uint64_t aligned = size / rub * rub;
  const Bytes tail(first.begin() + static_cast<long>(aligned), first.end());
  o.engine->setupLastIncompleteRUBParity(size, tail.data());
  ASSERT_EQ(o.engine->seek(static_cast<int64_t>(size)), KZE_RESULT_SUCCESS);

  const Bytes more = parity_oracle::RandomBody(300000, 42);
  Bytes head = tail;
  head.insert(head.end(), more.begin(), more.end());
  auto buffer = std::make_shared<BufferUserData>(head.data(), static_cast<uint32_t>(head.size()));
  buffer->headCount = static_cast<uint32_t>(tail.size());
  buffer->isWhenClose = true;
  ASSERT_EQ(o.engine->flush(buffer), KZE_RESULT_SUCCESS);
  EXPECT_EQ(o.body->appendStatus, YMFSFile::FILE_APPEND_WROTE);
  ASSERT_EQ(o.engine->closeImpl(), KZE_RESULT_SUCCESS);
  o = {};
  Reboot();
  Bytes all = first;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_TRUE(ReadBack(u"E:\\append") == all);
  EXPECT_TRUE(ReadBack(u"E:\\append:" + StreamName()) == parity_oracle::OracleStream(shape, all, all.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineAppend, testing::Values(0u, 0x9000u),
                         [](const testing::TestParamInfo<uint32_t>& p) { return p.param ? "NewMode" : "OldMode"; });

}  // namespace
}  // namespace engine_test

