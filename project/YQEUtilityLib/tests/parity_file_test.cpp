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

}  // namespace
}  // namespace YqeUtilityLib
