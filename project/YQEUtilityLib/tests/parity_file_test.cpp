// The parity recovery engine off the cartridge: the stream name's rules, the output file's names in a
// local folder (never overwriting), and a file without parity stream copied plainly, with its progress,
// attributes and cancellation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "DriveCtrl.h"
#include "FileOperationCallbackImpl.h"
#include "ParityFile.h"
#include "base/dos_path.h"
#include "test_log.h"
#include "testsupport/seeded_bytes.h"
#include "testsupport/temp_machine.h"

namespace YqeUtilityLib {
namespace {

namespace fs = std::filesystem;
using utillib_test::LogTail;
using Ops = YQEUtility::FileOperationCallback;

// The percentages reported and the contexts they came with.
class Marks : public ProcessCallback {
 public:
  void notifyProgress(uint32_t percent, uint32_t context) override {
    percents.push_back(percent);
    contexts.insert(context);
  }
  std::vector<uint32_t> percents;
  std::set<uint32_t> contexts;
};

// The library exception's code thrown by the recovery; 0 when it returned.
uint32_t thrownBy(ParityFile& engine) {
  try {
    engine.doRecovery(true);
  } catch (const YQEUtilityLibException& e) {
    return e.result;
  }
  return 0;
}

TEST(ParityStreamName, RulesInOrder) {
  const struct {
    const char16_t* name;
    uint32_t n, k;          // when valid
    const char* message;    // when not
  } cases[] = {
      {u"*ECC_PARITY_V100_N=2064_K=2048", 2064, 2048, nullptr},
      {u"*ECC_Parity_V100_N=516_K=512", 516, 512, nullptr},
      {u"*ecc_anything_v100_n=516_k=512", 516, 512, nullptr},
      {u"ECC_Parity_V100_N=516_K=512", 0, 0, "not start '*'"},                // 1
      {u"*", 0, 0, "not found 1st '_'"},                                       // 2
      {u"*EC_Parity_V100_N=516_K=512", 0, 0, "parity type not \"ECC\""},      // 3
      {u"*ECC", 0, 0, "not found 1st '_'"},                                    // 2
      {u"*ECC_Parity", 0, 0, "not found 2nd '_'"},                             // 4
      {u"*ECC_Parity_V100", 0, 0, "not found 3rd '_'"},                        // 5
      {u"*ECC_Parity_V101_N=516_K=512", 0, 0, "version not \"V100\""},        // 6
      {u"*ECC_Parity_V100_N=516", 0, 0, "not found 4th '_'"},                  // 7
      {u"*ECC_Parity_V100_M=516_K=512", 0, 0, "N not start \"N=\""},          // 8
      {u"*ECC_Parity_V100_N=5a6_K=512", 0, 0, "N has illegal charctor"},       // 9
      {u"*ECC_Parity_V100_N=_K=512", 0, 0, "N has illegal charctor"},          // 9
      {u"*ECC_Parity_V100_N=516_L=512", 0, 0, "K not start \"K=\""},          // 10
      {u"*ECC_Parity_V100_N=516_K=512x", 0, 0, "K has illegal charctor"},      // 11
      {u"*ECC_Parity_V100_N=516_K=99999999999", 0, 0, "K has illegal charctor"},
      {u"*ECC_Parity_V100_N=512_K=512", 0, 0, "N <= K"},                       // 12
      {u"*ECC_Parity_V100_N=2064_K=2047", 0, 0, "K mod N-K is not 0"},         // 13
      // M from the medium is bounded: 65536 accumulators of one RUB each are refused.
      {u"*ECC_Parity_V100_N=196608_K=131072", 0, 0, "N-K too large"},
  };
  for (const auto& c : cases) {
    const std::u16string name(c.name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    LogTail log;
    uint32_t n = 0, k = 0;
    const uint32_t result = ParityFile::parseParityName(name, 0x10000, n, k);
    if (!c.message) {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(n, c.n);
      EXPECT_EQ(k, c.k);
    } else {
      EXPECT_EQ(result, 0x04000022u);
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
  }
}

// A local folder as drive L:.
class LocalRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'L', dir_.path());
    fs::create_directories(dir_.path() / "out");
  }
  void TearDown() override { jov::SetDriveRoot(u'L', {}); }
  void put(const fs::path& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(dir_.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> contentOf(const fs::path& name) const {
    std::ifstream in(dir_.path() / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> outputs() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path() / "out")) names.insert(e.path().filename().string());
    return names;
  }

  jov::testing::TempDir dir_;
  FileOperationCallbackImpl files_;
  DriveCtrl drive_{u"E:", false};  // never opened: the RUB of a first-generation medium
  uint32_t counter_ = 0;
};

TEST_F(LocalRecovery, OutputNamesNeverReplaceAFile) {
  const struct {
    const char16_t* source;
    std::vector<std::string> present;
    const char16_t* expected;
  } cases[] = {
      {u"E:\\d\\a.txt", {}, u"a.txt"},
      {u"E:\\d\\a.txt", {"a.txt", "a(1).txt"}, u"a(2).txt"},
      {u"E:\\d\\x.tar.gz", {"x.tar.gz"}, u"x.tar(1).gz"},
      {u"E:\\d\\name", {"name", "name(1)"}, u"name(2)"},
      {u"E:/d/slashes.bin", {}, u"slashes.bin"},
      // Names that would leave the folder or name a stream take the fallback name.
      {u"E:\\d\\..", {}, u"recovered_file_0"},
      {u"E:\\d\\a:stream", {"recovered_file_1"}, u"recovered_file_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::u16string(c.expected).size());
    fs::remove_all(dir_.path() / "out");
    fs::create_directories(dir_.path() / "out");
    for (const auto& name : c.present) put(fs::path("out") / name, {1, 2, 3});
    std::u16string outputName;
    ParityFile::OutputFileImpl output(&files_, c.source, u"L:\\out", &counter_, &outputName, &drive_);
    ASSERT_EQ(output.open(1), 0u);
    EXPECT_EQ(outputName, c.expected);
    for (const auto& name : c.present) EXPECT_EQ(contentOf(fs::path("out") / name), (std::vector<uint8_t>{1, 2, 3}));
  }
  EXPECT_EQ(counter_, 3u);
}

// File operations that answer every create with one result.
class AnsweringFiles : public FileOperationCallbackImpl {
 public:
  explicit AnsweringFiles(uint32_t answer) : answer_(answer) {}
  uint32_t open(const std::u16string&, uint32_t, HANDLE& handle) override {
    handle = INVALID_HANDLE_VALUE;
    ++opens;
    return answer_;
  }
  uint32_t opens = 0;

 private:
  uint32_t answer_;
};

TEST_F(LocalRecovery, NameSearchesAreBounded) {
  constexpr uint32_t kTries = ParityFile::OutputFileImpl::kMaxNameTries;
  const struct {
    const char16_t* source;
    uint32_t answer;
    uint32_t result;
    uint32_t opens;
  } cases[] = {
      {u"E:\\a.txt", Ops::kAlreadyExists, 0x04000025, kTries + 1},  // the name and the numbered ones
      {u"E:\\..", Ops::kAlreadyExists, 0x04000025, kTries},         // the fallback names
      {u"E:\\a.txt", Ops::kInvalidName, 0x04000005, 2},  // the name refused, then the fallback refused too
      {u"E:\\a.txt", Ops::kError, 0x04000005, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    AnsweringFiles files(c.answer);
    std::u16string outputName;
    ParityFile::OutputFileImpl output(&files, c.source, u"L:\\out", &counter_, &outputName, &drive_);
    EXPECT_EQ(output.open(1), c.result);
    EXPECT_EQ(files.opens, c.opens);
  }
}

class CancelAt : public YQEUtility::RecoveryFileCallback {
 public:
  explicit CancelAt(int call) : call_(call) {}
  bool isCancel() override { return ++calls_ == call_; }

 private:
  int call_;
  int calls_ = 0;
};

TEST_F(LocalRecovery, AFileWithoutStreamIsCopiedPlainly) {
  const uint32_t rub = drive_.getRUBSize();
  for (const size_t size : {size_t{0}, size_t{1}, size_t{rub} - 1, size_t{rub} * 5 + 17}) {
    SCOPED_TRACE(size);
    const auto bytes = jov::testing::SeededBytes(size, static_cast<uint32_t>(size));
    put("src.bin", bytes);
    fs::remove_all(dir_.path() / "out");
    fs::create_directories(dir_.path() / "out");
    Marks marks;
    std::u16string outputName;
    LogTail log;
    ParityFile engine(&marks, nullptr, u"L:\\src.bin", &files_, u"L:\\out", &counter_, &outputName, &drive_);
    ASSERT_EQ(engine.doRecovery(true), 0u) << log.text();
    EXPECT_EQ(outputName, u"src.bin");
    EXPECT_EQ(contentOf("out/src.bin"), bytes);
    EXPECT_TRUE(log.contains("ParityFile::getParityInfo error")) << log.text();
    ASSERT_FALSE(marks.percents.empty());
    EXPECT_EQ(marks.percents.front(), 0u);
    if (size > 0) EXPECT_EQ(marks.percents.back(), 100u);
    EXPECT_EQ(marks.contexts, std::set<uint32_t>{4});
  }
}

TEST_F(LocalRecovery, CancelAtTheThirdRubRemovesTheOutput) {
  put("src.bin", jov::testing::SeededBytes(size_t{drive_.getRUBSize()} * 5, 9));
  CancelAt cancel(3);
  std::u16string outputName;
  ParityFile engine(nullptr, &cancel, u"L:\\src.bin", &files_, u"L:\\out", &counter_, &outputName, &drive_);
  EXPECT_EQ(thrownBy(engine), 0x0400FFFFu);
  EXPECT_TRUE(outputs().empty());
}

TEST_F(LocalRecovery, AMissingSourceOrRelativePathThrowsTheOpenError) {
  for (const char16_t* source : {u"L:\\missing.bin", u"relative\\src.bin"}) {
    std::u16string outputName;
    ParityFile engine(nullptr, nullptr, source, &files_, u"L:\\out", &counter_, &outputName, &drive_);
    EXPECT_EQ(thrownBy(engine), 0x04000001u);
    EXPECT_TRUE(outputs().empty());
  }
}

// The engine over files held by the test: N=10, K=8 (two chains of four RUBs a group) on 64 KiB RUBs,
// the stream computed here, RUBs that fail to read, and the allocations the driver would report.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  std::vector<ParityFile::Extent> extents;
  std::set<uint64_t> failing;
};

class MemoryReader : public ParityFile::FileReader {
 public:
  MemoryReader(const MemoryFile& file, uint32_t rub) : FileReader(u"memory"), file_(file), rub_(rub) {}
  uint32_t openFile() override {
    m_fileSize = file_.bytes.size();
    return 0;
  }
  uint32_t getAllocation(uint32_t& count, std::unique_ptr<ParityFile::Extent[]>& extents) override {
    if (file_.extents.empty()) return 0x04000023;
    count = static_cast<uint32_t>(file_.extents.size());
    extents = std::make_unique<ParityFile::Extent[]>(count);
    std::copy(file_.extents.begin(), file_.extents.end(), extents.get());
    return 0;
  }
  bool readFile(uint8_t* buffer, uint64_t rubIndex, uint32_t& bytesRead, bool& endOfFile) override {
    const uint64_t at = rubIndex * rub_;
    endOfFile = at >= file_.bytes.size();
    if (endOfFile || file_.failing.count(rubIndex)) return false;
    bytesRead = static_cast<uint32_t>(std::min<uint64_t>(rub_, file_.bytes.size() - at));
    std::fill_n(std::copy_n(file_.bytes.begin() + static_cast<ptrdiff_t>(at), bytesRead, buffer), rub_ - bytesRead, 0);
    return true;
  }
  void close() override {}

 private:
  const MemoryFile& file_;
  uint32_t rub_;
};

class MemoryEngine : public ParityFile {
 public:
  using ParityFile::ParityFile;
  MemoryFile body, parity;

 protected:
  std::unique_ptr<FileReader> makeReader(const std::u16string&, bool isBody) override {
    return std::make_unique<MemoryReader>(isBody ? body : parity, 0x10000);
  }
  uint32_t readParityName(std::u16string& name) override {
    name = u"*ECC_Parity_V100_N=10_K=8";
    return 0;
  }
};

constexpr uint32_t kRub = 0x10000, kK = 8, kM = 2, kR = 32;

// The body of `rubs` RUBs and `extra` bytes with its stream and the allocations that fit them.
void Shape(MemoryEngine& engine, uint64_t rubs, uint32_t extra) {
  engine.body.bytes = jov::testing::SeededBytes(rubs * kRub + extra, static_cast<uint32_t>(rubs + extra));
  const uint64_t bodyRubs = (engine.body.bytes.size() + kRub - 1) / kRub;
  auto& stream = engine.parity.bytes;
  stream.clear();
  for (uint64_t g = 0; g * kK < bodyRubs; ++g) {
    const uint64_t chains = std::min<uint64_t>(kM, bodyRubs - g * kK);
    const size_t base = stream.size();
    stream.resize(base + chains * kRub, 0);
    for (uint64_t i = 0; i < kK && g * kK + i < bodyRubs; ++i) {
      const size_t from = (g * kK + i) * kRub;
      for (size_t b = 0; b < kRub && from + b < engine.body.bytes.size(); ++b) {
        stream[base + (i % kM) * kRub + b] ^= engine.body.bytes[from + b];
      }
    }
  }
  engine.body.extents.clear();
  if (bodyRubs) engine.body.extents.push_back({0, 0x100, static_cast<uint32_t>(bodyRubs * kR)});
  engine.parity.extents = {{0, 0x8000, static_cast<uint32_t>(stream.size() / 2048)}};
}

TEST_F(LocalRecovery, GroupsChainsAndTheShortLastGroup) {
  const struct {
    const char* what;
    uint64_t rubs;
    uint32_t extra;
    std::set<uint64_t> lostData, lostParity;
    uint32_t result;
    std::set<uint64_t> zeroRubs;
  } cases[] = {
      {"empty", 0, 0, {}, {}, 0, {}},
      {"one byte", 0, 1, {0}, {}, 0, {}},
      {"a RUB less one byte", 0, kRub - 1, {0}, {}, 0, {}},
      {"K RUBs, two chains", kK, 0, {0, 1}, {}, 0, {}},
      {"K + 1 RUBs, the short group's only RUB", kK + 1, 0, {kK}, {}, 0, {}},
      {"three groups and a short one", 3 * kK + 3, 100, {1, kK, kK + 1, 3 * kK + 3}, {}, 0, {}},
      {"two RUBs of one chain", 3 * kK + 3, 100, {kK, kK + 2}, {}, 0x0400F001, {kK, kK + 2}},
      {"a parity RUB of an intact chain", 3 * kK, 0, {kK}, {3}, 0, {}},
      {"the parity RUB of the damaged chain", 3 * kK, 0, {kK}, {2}, 0x0400F001, {kK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "out");
    fs::create_directories(dir_.path() / "out");
    std::u16string outputName;
    LogTail log;
    MemoryEngine engine(nullptr, nullptr, u"L:\\src.bin", &files_, u"L:\\out", &counter_, &outputName, &drive_);
    Shape(engine, c.rubs, c.extra);
    engine.body.failing = c.lostData;
    engine.parity.failing = c.lostParity;
    EXPECT_EQ(engine.doRecovery(false), c.result) << log.text();
    std::vector<uint8_t> expected = engine.body.bytes;
    for (uint64_t rub : c.zeroRubs) std::fill_n(expected.begin() + rub * kRub, kRub, 0);
    EXPECT_TRUE(contentOf("out/src.bin") == expected);
    // Without data there is no allocation and no parity; every other file was rebuilt with it.
    EXPECT_EQ(log.contains("ParityFile::isValidFileConstruction error"), c.rubs + c.extra == 0) << log.text();
  }
}

TEST_F(LocalRecovery, AnAllocationThatDoesNotFitSwitchesParityOff) {
  const struct {
    const char* what;
    std::vector<ParityFile::Extent> body, parity;  // empty: as written
    const char* code;
  } cases[] = {
      {"a hole not on a RUB", {{0, 0x100, 40}, {0xFFFFFFFF, 0, 8}}, {}, "0x04000081"},
      {"data after a hole", {{0, 0x100, 32}, {0xFFFFFFFF, 0, 32}, {0, 0x200, 32 * 16}}, {}, "0x04000082"},
      {"the short parity group", {}, {{0, 0x8000, 2 * 64 + 40}}, "0x04000086"},
      {"parity groups missing", {}, {{0, 0x8000, 64}}, "0x04000087"},
      {"the stream's size", {}, {{0, 0x8000, 2 * 64}, {0, 0x9000, 31}}, "0x04000088"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "out");
    fs::create_directories(dir_.path() / "out");
    std::u16string outputName;
    LogTail log;
    MemoryEngine engine(nullptr, nullptr, u"L:\\src.bin", &files_, u"L:\\out", &counter_, &outputName, &drive_);
    Shape(engine, 2 * kK + 1, 0);
    if (!c.body.empty()) engine.body.extents = c.body;
    if (!c.parity.empty()) engine.parity.extents = c.parity;
    engine.body.failing = {3};
    EXPECT_EQ(engine.doRecovery(false), 0x0400F001u);
    EXPECT_TRUE(log.contains(std::string("ParityFile::isValidFileConstruction error ") + c.code)) << log.text();
    std::vector<uint8_t> expected = engine.body.bytes;
    std::fill_n(expected.begin() + 3 * kRub, kRub, 0);
    EXPECT_TRUE(contentOf("out/src.bin") == expected);
  }
}

// The duplication's output: the RUBs written, the groups flushed.
class MemoryOutput : public ParityFile::OutputFile {
 public:
  explicit MemoryOutput(std::vector<uint64_t>& written) : written_(written) {}
  uint32_t open(uint32_t) override { return 0; }
  bool writeFile(const uint8_t*, uint64_t rubIndex) override {
    written_.push_back(rubIndex);
    return true;
  }
  bool setEOF(uint64_t) override { return true; }
  void cancel() override {}
  bool flush(uint64_t) override { return true; }
  void endGroups() override {}

 private:
  std::vector<uint64_t>& written_;
};

TEST_F(LocalRecovery, TheDuplicationStopsAtTheFirstRubThatCannotBeRebuilt) {
  std::vector<uint64_t> written;
  MemoryEngine engine(nullptr, std::make_unique<MemoryOutput>(written), u"L:\\src.bin", &drive_);
  Shape(engine, 3 * kK, 0);
  engine.body.failing = {1, kK, kK + 2};
  EXPECT_EQ(engine.doRecovery(false), 0x0400F001u);
  // Group 0 whole (RUB 1 rebuilt from its chain), group 1 up to its second lost RUB of chain 0.
  std::vector<uint64_t> expected;
  for (uint64_t b = 0; b < kK; ++b) expected.push_back(b);
  expected.push_back(1);
  for (uint64_t b = kK; b <= kK + 2; ++b) expected.push_back(b);
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace YqeUtilityLib
