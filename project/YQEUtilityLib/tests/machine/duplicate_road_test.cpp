// Media duplication of a cartridge written with parity to local folders: directly (mode 0), and through
// a backup folder (mode 1, then mode 2 from the backup), every file compared byte for byte and by MD5;
// a source RUB made unreadable is rebuilt from parity; a cancelled run leaves no partial file.
#include <cstring>
#include <set>

#include "DriveCtrl.h"
#include "Duplicate.h"
#include "FileOperationCallbackImpl.h"
#include "YQEUtilityLibImpl.h"
#include "parity_cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;

// Cancels once `file` files are done; the phases reported (top bits of the byte count).
class CancelAtFile : public YQEUtility::DuplicateMediaCallback {
 public:
  explicit CancelAtFile(uint64_t file = UINT64_MAX) : file_(file) {}
  void notifyProgress(const YQEUtility::DuplicateMediaProgress* progress) override {
    filesDone = progress->filesDone;
    phases.insert(static_cast<uint32_t>(progress->bytesDone >> 60));
    ++reports;
  }
  bool isCancel() override { return filesDone >= file_; }
  uint64_t filesDone = 0;
  int reports = 0;
  std::set<uint32_t> phases;

 private:
  uint64_t file_;
};

// The library's own file operations, with writes that fail a number of times (-1: always) and one
// file name the destination refuses.
class FaultyFiles : public YqeUtilityLib::FileOperationCallbackImpl {
 public:
  uint32_t open(const std::u16string& path, uint32_t openType, HANDLE& handle) override {
    if (openType <= kCreateControlled && !refused.empty() && path.size() >= refused.size() &&
        path.substr(path.size() - refused.size()) == refused) {
      handle = INVALID_HANDLE_VALUE;
      return kInvalidName;
    }
    const uint32_t result = FileOperationCallbackImpl::open(path, openType, handle);
    if (!unreadable.empty() && path.size() >= unreadable.size() &&
        path.substr(path.size() - unreadable.size()) == unreadable) {
      unreadableHandle = handle;
    }
    return result;
  }
  bool read(HANDLE handle, uint32_t size, uint32_t& got, void* buffer) override {
    if (handle == unreadableHandle) return false;
    return FileOperationCallbackImpl::read(handle, size, got, buffer);
  }
  void close(HANDLE handle) override {
    if (handle == unreadableHandle) unreadableHandle = INVALID_HANDLE_VALUE;
    FileOperationCallbackImpl::close(handle);
  }
  bool write(HANDLE handle, uint32_t size, const void* buffer) override {
    if (failWrites != 0) {
      if (failWrites > 0) --failWrites;
      ++failed;
      return false;
    }
    return FileOperationCallbackImpl::write(handle, size, buffer);
  }
  int failWrites = 0;
  int failed = 0;
  std::u16string refused;
  std::u16string unreadable;  // reads of this file fail
  HANDLE unreadableHandle = INVALID_HANDLE_VALUE;
};

class DuplicateRoad : public ParityCartridge {
 protected:
  void SetUp() override {
    ParityCartridge::SetUp();
    files_ = {{u"a.bin", writer_testing::Pattern(size_t{rub_} * 20 + 5, 1)},
              {u"b.bin", writer_testing::Pattern(size_t{rub_} * 3, 2)},
              {u"c.txt", writer_testing::Pattern(777, 3)},
              {u"empty.bin", {}}};
    ASSERT_NO_FATAL_FAILURE(WriteAndRemount(files_));
    for (const char* folder : {"dup", "backup", "restore"}) fs::create_directories(machine_.root() / "c" / folder);
  }
  // Every file of the source in `folder` (C:\folder) with its bytes and MD5.
  void ExpectCopies(const std::string& folder) {
    for (const auto& [name, bytes] : files_) {
      SCOPED_TRACE(std::string(name.begin(), name.end()));
      std::ifstream in(machine_.root() / "c" / folder / fs::path(std::string(name.begin(), name.end())), std::ios::binary);
      const Bytes copy{std::istreambuf_iterator<char>(in), {}};
      EXPECT_TRUE(copy == bytes) << copy.size() << " bytes";
      EXPECT_EQ(Md5(copy), Md5(bytes));
    }
  }
  uint32_t Run(YqeUtilityLib::YQEUtilityImpl& utility, uint32_t mode, const std::u16string& destination,
               std::array<uint32_t, 8>& counters, std::vector<YQEUtility::DuplicateFileResult>& results,
               YQEUtility::DuplicateMediaCallback* callback = nullptr) {
    return utility.doDuplicateMedia(1, mode, 1, destination, counters, results, false, callback, nullptr);
  }
  uint32_t Prepare(YqeUtilityLib::YQEUtilityImpl& utility, bool copyCM = false) {
    YQEUtility::DuplicateFileSummary summary;
    const uint32_t result = utility.getFilesDuplicateMedia(u"\\", copyCM, summary, true);
    EXPECT_EQ(summary.files, files_.size());
    return result;
  }

  std::map<std::u16string, Bytes> files_;
};

TEST_F(DuplicateRoad, DirectlyAndThroughABackupFolder) {
  LogTail log;
  YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
  ASSERT_EQ(Prepare(utility), 0u) << log.text();
  std::array<uint32_t, 8> counters{};
  std::vector<YQEUtility::DuplicateFileResult> results;
  ASSERT_EQ(Run(utility, 0, u"C:\\dup", counters, results), 0u) << log.text();
  EXPECT_EQ(counters, (std::array<uint32_t, 8>{4, 4, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(results.size(), 4u);
  for (const auto& r : results) EXPECT_EQ(r.status, 0x01u);
  ExpectCopies("dup");
  EXPECT_FALSE(utility.duplicate()->holdsSource()) << "given back after the run";

  ASSERT_EQ(Prepare(utility), 0u);
  ASSERT_EQ(Run(utility, 1, u"C:\\backup", counters, results), 0u) << log.text();
  EXPECT_EQ(counters[1], 4u);
  ExpectCopies("backup");
  bool same = false;
  EXPECT_EQ(utility.isSameMedia(same), 0u);
  EXPECT_TRUE(same);
  ASSERT_EQ(Run(utility, 2, u"C:\\restore", counters, results), 0u) << log.text();
  EXPECT_EQ(counters, (std::array<uint32_t, 8>{4, 4, 0, 0, 0, 0, 0, 0}));
  ExpectCopies("restore");
  // Closing removes what the backup run wrote, never the folder.
  EXPECT_EQ(utility.closeDuplicateMedia(true, nullptr), 0u);
  EXPECT_TRUE(fs::exists(machine_.root() / "c" / "backup"));
  EXPECT_TRUE(fs::is_empty(machine_.root() / "c" / "backup"));
}

TEST_F(DuplicateRoad, AnUnreadableSourceRubIsRebuiltFromParity) {
  Damage(RubLba(u"a.bin", false, 9));
  LogTail log;
  YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
  ASSERT_EQ(Prepare(utility), 0u) << log.text();
  std::array<uint32_t, 8> counters{};
  std::vector<YQEUtility::DuplicateFileResult> results;
  ASSERT_EQ(Run(utility, 0, u"C:\\dup", counters, results), 0u) << log.text();
  EXPECT_EQ(counters[1], 4u);
  EXPECT_EQ(counters[3], 1u) << "rebuilt";
  for (const auto& r : results) {
    if (r.sourcePath == u"E:\\a.bin") EXPECT_EQ(r.status, 0x05u);
  }
  ExpectCopies("dup");
  Drive().ClearFaults();
}

// A backup copy has no parity stream: an unreadable one is left out, and the run goes on.
TEST_F(DuplicateRoad, AnUnreadableBackupCopyIsLeftOut) {
  LogTail log;
  YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
  ASSERT_EQ(Prepare(utility), 0u);
  std::array<uint32_t, 8> counters{};
  std::vector<YQEUtility::DuplicateFileResult> results;
  ASSERT_EQ(Run(utility, 1, u"C:\\backup", counters, results), 0u) << log.text();
  FaultyFiles files;
  files.unreadable = u"backup\\a.bin";
  ASSERT_EQ(utility.doDuplicateMedia(1, 2, 1, u"C:\\restore", counters, results, false, nullptr, &files), 0u)
      << log.text();
  EXPECT_EQ(counters[1], 3u);
  for (const auto& r : results) {
    EXPECT_EQ(r.status, r.sourcePath.ends_with(u"\\a.bin") ? 0x20u : 0x01u)
        << std::string(r.sourcePath.begin(), r.sourcePath.end());
  }
  EXPECT_FALSE(fs::exists(machine_.root() / "c" / "restore" / "a.bin"));
  EXPECT_TRUE(fs::exists(machine_.root() / "c" / "restore" / "b.bin"));
}

TEST_F(DuplicateRoad, ACancelledRunLeavesNoPartialFile) {
  YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
  ASSERT_EQ(Prepare(utility), 0u);
  CancelAtFile cancel(2);
  std::array<uint32_t, 8> counters{};
  std::vector<YQEUtility::DuplicateFileResult> results;
  EXPECT_EQ(Run(utility, 0, u"C:\\dup", counters, results, &cancel), 0x0600FFFFu);
  EXPECT_EQ(counters[1], 2u);
  EXPECT_EQ(counters[7], 2u) << "not handled";
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(machine_.root() / "c" / "dup")) {
    (void)entry;
    ++copies;
  }
  EXPECT_EQ(copies, 2u);
  EXPECT_GT(cancel.reports, 0);
}

TEST_F(DuplicateRoad, WriteErrorsAreWrittenAgainABoundedNumberOfTimes) {
  const struct {
    int failWrites;
    uint32_t result;
    uint32_t copied, notWritten;
    int failed;
  } cases[] = {
      {1, 0, 4, 0, 1},                                                       // written again
      {-1, 0x06000001, 0, 1, int(YqeUtilityLib::Duplicate::kMaxRewrites)},  // bounded, then the stop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failWrites);
    fs::remove_all(machine_.root() / "c" / "dup");
    fs::create_directories(machine_.root() / "c" / "dup");
    YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
    ASSERT_EQ(Prepare(utility), 0u);
    FaultyFiles files;
    files.failWrites = c.failWrites;
    std::array<uint32_t, 8> counters{};
    std::vector<YQEUtility::DuplicateFileResult> results;
    EXPECT_EQ(utility.doDuplicateMedia(1, 0, 1, u"C:\\dup", counters, results, false, nullptr, &files), c.result);
    EXPECT_EQ(counters[1], c.copied);
    EXPECT_EQ(counters[5], c.notWritten);
    EXPECT_EQ(files.failed, c.failed);
    if (c.result == 0) ExpectCopies("dup");
  }
}

TEST_F(DuplicateRoad, ARefusedNameIsReplacedByTheMediumIdentityAndANumber) {
  YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
  ASSERT_EQ(Prepare(utility), 0u);
  FaultyFiles files;
  files.refused = u"\\c.txt";
  std::array<uint32_t, 8> counters{};
  std::vector<YQEUtility::DuplicateFileResult> results;
  ASSERT_EQ(utility.doDuplicateMedia(1, 0, 1, u"C:\\dup", counters, results, false, nullptr, &files), 0u);
  EXPECT_EQ(counters[2], 1u);
  for (const auto& r : results) {
    if (r.sourcePath != u"E:\\c.txt") continue;
    EXPECT_EQ(r.status, 0x03u);
    ASSERT_GE(r.destinationPath.size(), 7u);
    EXPECT_EQ(r.destinationPath.substr(r.destinationPath.size() - 7), u"_000001") << std::string(r.destinationPath.begin(), r.destinationPath.end());
  }
}

// A cartridge destination E:\dup whose files land in C:\cart: the drive requests (flush, disc usage,
// the cartridge memory) reach E:, the file work goes to the local folder; the size check of a file can
// be made to fail.
class CartridgeFolder : public YqeUtilityLib::FileOperationCallbackImpl {
 public:
  static std::u16string local(const std::u16string& path) {
    const std::u16string folder = u"E:\\dup\\";
    return path.rfind(folder, 0) == 0 ? u"C:\\cart\\" + path.substr(folder.size()) : path;
  }
  uint32_t open(const std::u16string& path, uint32_t openType, HANDLE& handle) override {
    opened.push_back(openType);
    return FileOperationCallbackImpl::open(local(path), openType, handle);
  }
  bool getFileSize(HANDLE handle, uint64_t& size) override {
    const bool ok = FileOperationCallbackImpl::getFileSize(handle, size);
    if (wrongSizes != 0 && size > 0) {
      if (wrongSizes > 0) --wrongSizes;
      ++size;
    }
    return ok;
  }
  bool deleteFile(const std::u16string& path) override { return FileOperationCallbackImpl::deleteFile(local(path)); }
  bool getFileAttribute(const std::u16string& path, uint32_t& attributes) override {
    return FileOperationCallbackImpl::getFileAttribute(local(path), attributes);
  }
  bool setFileAttribute(const std::u16string& path, uint32_t attributes) override {
    return FileOperationCallbackImpl::setFileAttribute(local(path), attributes);
  }
  int wrongSizes = 0;
  std::vector<uint32_t> opened;
};

TEST_F(DuplicateRoad, ACartridgeDestinationIsVerifiedInAPassOfItsOwn) {
  const struct {
    int wrongSizes;
    uint32_t result;
    uint32_t copied, notWritten;
  } cases[] = {
      {0, 0, 4, 0},
      {1, 0, 4, 0},  // written again and verified
      {-1, 0x06000001, 1, 1},  // bounded rounds: the first file to use them up stops the run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wrongSizes);
    fs::remove_all(machine_.root() / "c" / "cart");
    fs::create_directories(machine_.root() / "c" / "cart");
    LogTail log;
    YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
    ASSERT_EQ(Prepare(utility, true), 0u);
    CartridgeFolder files;
    files.wrongSizes = c.wrongSizes;
    CancelAtFile phases;
    std::array<uint32_t, 8> counters{};
    std::vector<YQEUtility::DuplicateFileResult> results;
    EXPECT_EQ(utility.doDuplicateMedia(1, 0, YqeUtilityLib::Duplicate::JOV_DRIVE, u"E:\\dup", counters, results, true,
                                       &phases, &files),
              c.result)
        << log.text();
    EXPECT_EQ(counters[1], c.copied);
    EXPECT_EQ(counters[5], c.notWritten);
    EXPECT_EQ(phases.phases, (std::set<uint32_t>{1, 2}));
    EXPECT_TRUE(std::count(files.opened.begin(), files.opened.end(), uint32_t{1}) >= 4) << "created for the cartridge";
    if (c.result == 0) {
      for (const auto& [name, bytes] : files_) {
        std::ifstream in(machine_.root() / "c" / "cart" / fs::path(std::string(name.begin(), name.end())), std::ios::binary);
        EXPECT_EQ(Md5(Bytes{std::istreambuf_iterator<char>(in), {}}), Md5(bytes));
      }
    }
  }
}

// A run onto a cartridge that keeps files from spanning two discs logs the choice at its start and
// before every file it writes again, and for every file the destination kind, the disc usage the
// drive reports field by field and why no new track is needed (the disc has room left).
TEST_F(DuplicateRoad, ACartridgeRunLogsItsDiscSpanningSteps) {
  fs::create_directories(machine_.root() / "c" / "cart");
  YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
  ASSERT_EQ(Prepare(utility), 0u);
  CartridgeFolder files;
  files.wrongSizes = 1;  // the first file with data fails its check once and is written again
  std::array<uint32_t, 8> counters{};
  std::vector<YQEUtility::DuplicateFileResult> results;
  LogTail log;
  ASSERT_EQ(utility.doDuplicateMedia(1, 0, YqeUtilityLib::Duplicate::JOV_DRIVE, u"E:\\dup", counters, results, true,
                                     nullptr, &files),
            0u)
      << log.text();
  EXPECT_EQ(counters[1], 4u);
  const std::string text = log.text();
  auto count = [&](const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count("[####]bRstrctDiscSpanning=1"), 1u);
  EXPECT_EQ(count("[####]args.bResrictDiscSpan=1"), 2u) << "at the start and before the file written again";
  EXPECT_EQ(count("[####]kind=0(YQEUtility::JOV_DRIVE=0)"), 5u) << "four files and one written again";
  std::array<uint8_t, 24> usage{};
  {
    YqeUtilityLib::DriveCtrl drive(u"E:", false);
    ASSERT_EQ(drive.openReadOnly(), 0u);
    ASSERT_EQ(drive.getDiscUsageInformation(&usage), 0u);
  }
  uint64_t total = 0, remaining = 0;
  std::memcpy(&total, &usage[8], 8);
  std::memcpy(&remaining, &usage[16], 8);
  ASSERT_GT(usage[0], usage[3] + 1) << "discs after the one written";
  ASSERT_GE(remaining, total / 10) << "room on the disc";
  const std::string fields[] = {
      "[####]tInfo.TotalNumberOfDiscs=" + std::to_string(usage[0]) + "\r\n",
      "[####]tInfo.CurrentDiscIndex=" + std::to_string(usage[1]) + "\r\n",
      "[####]tInfo.Condition=",
      "[####]tInfo.LastWrittenDiscIndex=" + std::to_string(usage[3]) + "\r\n",
      "[####]tInfo.TotalSize=" + std::to_string(total) + "\r\n",
      "[####]tInfo.RemainingSize=" + std::to_string(remaining) + "\r\n",
      "[####]writeSize=",
      "[####]tInfo.TotalSize / 10 <= tInfo.RemainingSize",
      "[####]catch : isCommitNewTrackRequired : line=",
  };
  for (const std::string& field : fields) EXPECT_EQ(count(field), 5u) << field << "\n" << text;
  EXPECT_EQ(count("RWKFSCTL_COMMIT_NEW_TRACK"), 0u);
}

// A cancelled run onto a cartridge still flushes and verifies what it wrote, removes the partial file
// and writes neither the label nor the cartridge memory.
TEST_F(DuplicateRoad, ACancelledCartridgeRunIsVerifiedAndCarriesNoCartridgeMemory) {
  fs::create_directories(machine_.root() / "c" / "cart");
  LogTail log;
  YqeUtilityLib::YQEUtilityImpl utility(u"E:", nullptr);
  ASSERT_EQ(Prepare(utility, true), 0u);
  CartridgeFolder files;
  CancelAtFile cancel(2);
  std::array<uint32_t, 8> counters{};
  std::vector<YQEUtility::DuplicateFileResult> results;
  Drive().ClearJournal();
  EXPECT_EQ(utility.doDuplicateMedia(1, 0, YqeUtilityLib::Duplicate::JOV_DRIVE, u"E:\\dup", counters, results, false,
                                     &cancel, &files),
            YqeUtilityLib::UTIL_RESULT_DUPLICATE_CANCELLED)
      << log.text();
  EXPECT_EQ(counters[1], 2u);
  EXPECT_TRUE(cancel.phases.count(2)) << "verified";
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(machine_.root() / "c" / "cart")) copies += entry.is_regular_file();
  EXPECT_EQ(copies, 2u);
  const jov::emu::Journal journal = Drive().journal();
  for (const auto& e : journal.entries()) EXPECT_FALSE(e.opcode() == 0x8D && !e.blockPath) << "WRITE ATTRIBUTE";
}

}  // namespace
}  // namespace utillib_test
