// Every operation of the cartridge utility library that the Divar and the Utility call, from this
// process against a machine started as users start it (the kernel host, the service with its writer
// handlers, emulated units holding cartridges): each one's result code and its effect on the drive, the
// cartridge or the files. One machine serves the suite; each test uses units of its own where it
// changes what a unit holds.
#include <boost/date_time/gregorian/gregorian.hpp>

#include <cstring>
#include <fstream>
#include <set>

#include "DataArray.h"
#include "DriveCtrl.h"
#include "Firmware.h"
#include "SystemCheck.h"
#include "Util.h"
#include "YQEUtilityLib.h"
#include "road_files.h"
#include "running_machine.h"
#include "test_log.h"
#include "win32/file.h"

namespace road_test {
namespace {

using YqeUtilityLib::DataArray;
using YqeUtilityLib::DriveCtrl;
using YqeUtilityLib::YQEUtility;
using utillib_test::LogTail;

std::string Pattern(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 11));
  return bytes;
}

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

YQEUtility::DriveInformation Information(const std::u16string& drive, const YQEUtility::InformationRequest& request) {
  YQEUtility::DriveInformation info;
  EXPECT_EQ(YQEUtility(drive, nullptr).getInformation(request, info, std::nullopt), 0u);
  return info;
}

YQEUtility::MediaStatus MediaStatusOf(const std::u16string& drive) {
  YQEUtility::InformationRequest request;
  request.mediaStatus = true;
  return Information(drive, request).mediaStatus.value_or(YQEUtility::MediaStatus{});
}

class Progress : public YqeUtilityLib::ProcessCallback {
 public:
  void notifyProgress(uint32_t percent, uint32_t) override { last = percent; }
  uint32_t last = 0;
};

// The units: E: a volume with files the read-only operations look at; F: formatted, G: finalized,
// H: empty (the drive's own log, its firmware), I: its sectors written and its write protection switched.
const std::string kHello = "hello, cartridge\n";
const std::string kData = Pattern(100000, 3);

class LibraryRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The system check's tools and the service's diskpart are the build's stand-ins.
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(JOV_BIN_DIR) + ":" + (path ? path : "")).c_str(), 1);
    machine_ = new RunningMachine({{"unit0", "e0", {{u"hello.txt", kHello}, {u"data.bin", kData}}},
                                   {"unit1", "f1", {{u"old.txt", "old\n"}}},
                                   {"unit2", "g2", {{u"kept.txt", "kept\n"}}},
                                   {"unit3", "", {}},
                                   {"unit4", "i4", {{u"mine.txt", "mine\n"}}}});
    // The volume check keeps its entries' cache files here.
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zarv Corporation\\Velarion Software\\jovudfsr", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const std::u16string folder = u"C:\\efe";
    RegSetValueExW(key, u"EFECacheFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    fs::create_directories(machine_->root() / "c" / "efe");
  }
  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(machine_ && machine_->started()); }
  void TearDown() override {
    if (HasFailure()) std::cerr << RunningMachine::Status() << machine_->Logs(".log");
  }
  static fs::path C(const std::string& below) { return machine_->root() / "c" / below; }

  static RunningMachine* machine_;
};

RunningMachine* LibraryRoad::machine_ = nullptr;

TEST_F(LibraryRoad, TheInformationQueriesOfALoadedUnit) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  LogTail log;
  const YQEUtility::DriveInformation info = Information(u"E:", {true, true, true, true, true});
  EXPECT_EQ(info.modelName, "VMT-K12U") << log.text();
  EXPECT_EQ(info.serialNumber, RunningMachine::Serial(0));
  EXPECT_TRUE(info.firmwareVersion);
  EXPECT_TRUE(info.hoursMeter);
  EXPECT_TRUE(info.alarmCode);
  ASSERT_TRUE(info.mediaStatus);
  EXPECT_TRUE(info.mediaStatus->mountStatusSuccess);
  EXPECT_EQ(info.mediaStatus->MediumType, 0xF1);
  // The media details the Divar names a job's cartridge by.
  EXPECT_EQ(info.mediumModel, "KWC3300R");
  EXPECT_EQ(info.cartridgeName, "KWC2-WO-3300");
  EXPECT_EQ(info.volumeLabel, u"ARCHIVE01");
  EXPECT_EQ(info.fileCount, 2u);
  EXPECT_TRUE(info.totalCapacity && *info.totalCapacity > 0);
  bool transferOk = false;
  EXPECT_EQ(YQEUtility::checkMaximumTransferLength(u"E:", transferOk), 0u);
  EXPECT_TRUE(transferOk);
}

TEST_F(LibraryRoad, TheDrivesLogAndItsAlarm) {
  // The log is read out of a unit without a cartridge, into a file named for the drive.
  YQEUtility empty(u"H:", nullptr);
  bool supported = false;
  ASSERT_EQ(empty.isDriveLogVersion(supported, true), 0u);
  EXPECT_TRUE(supported);
  std::u16string path;
  ASSERT_EQ(empty.makeDriveLogFileName(u"C:\\logs\\drive\\", 0, path), 0u);
  EXPECT_EQ(path.rfind(u"C:\\logs\\drive\\VMT-K12U_", 0), 0u);
  fs::create_directories(C("logs/drive"));
  LogTail log;
  ASSERT_EQ(empty.outputDriveLog(path, false), 0u) << log.text();
  const fs::path file = C("logs/drive") / fs::path(jov::Utf16ToUtf8(path.substr(path.rfind(u'\\') + 1)));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_GT(fs::file_size(file), 0u);
  EXPECT_EQ(YQEUtility::driveLogDelete(u"C:\\logs\\drive\\"), 0u);
  EXPECT_TRUE(fs::exists(file)) << "the eight newest are kept";
  // A loaded unit without a serious alarm keeps its log.
  EXPECT_EQ(YQEUtility(u"E:", nullptr).outputDriveLog(u"C:\\logs\\drive\\loaded.log", false), 0x00220004u);
  EXPECT_FALSE(fs::exists(C("logs/drive/loaded.log")));

  // An alarm the drive holds is reported until cleared.
  DriveCtrl drive(u"E:", false);
  ASSERT_EQ(drive.open(), 0u);
  ASSERT_EQ(drive.driveControl(RunningMachine::Serial(0), 1, 0x5A), 0u);
  YQEUtility::InformationRequest alarm;
  alarm.alarm = true;
  ASSERT_TRUE(Information(u"E:", alarm).alarmCode);
  EXPECT_EQ(Information(u"E:", alarm).alarmCode->code, 0x05Au);
  ASSERT_EQ(YQEUtility(u"E:", nullptr).doClearAlarm(), 0u);
  EXPECT_EQ(Information(u"E:", alarm).alarmCode.value_or(YQEUtility::DriveAlarmCode{0, 0xFFF, 0}).code, 0u);
}

TEST_F(LibraryRoad, TheFileListOfAVolume) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  YQEUtility utility(u"E:", nullptr);
  ASSERT_EQ(utility.createFileList(), 0u);
  uint64_t size = 0;
  EXPECT_EQ(utility.getFileSize(u"\\data.bin", size), 0u);
  EXPECT_EQ(size, kData.size());
  EXPECT_EQ(utility.getFileSize(u"\\none.bin", size), 0x04000002u);
  EXPECT_EQ(utility.deleteFileList(), 0u);
  EXPECT_EQ(utility.getFileSize(u"\\data.bin", size), 0x04000301u);
}

TEST_F(LibraryRoad, SectorsAreReadAndWrittenInPrivilegedMode) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit4"));
  DriveCtrl drive(u"I:", false);
  ASSERT_EQ(drive.open(), 0u);
  DataArray recognition;
  ASSERT_EQ(drive.readSector(16, 1, recognition), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recognition.getArray(1, 5)), 5), "BEA01");
  // New data go at the next writable sector of the write-once disc.
  ASSERT_EQ(drive.doPrivilegedModeProcess(), 0u);
  ASSERT_EQ(drive.doEnterPrivilegedMode(), 0u);
  YqeUtilityLib::RWKFS_TRACK_INFORMATION track{};
  ASSERT_EQ(drive.getVolumeTrackInformation(&track), 0u);
  uint32_t next = 0, free = 0;
  ASSERT_EQ(drive.readTrackInformation(track.TrackId + 1, &next, &free), 0u);
  DataArray written(32 * 2048);
  for (size_t i = 0; i < written.size(); ++i) written.getArray(i, 1)[0] = static_cast<uint8_t>(i * 13 + i / 2048);
  ASSERT_EQ(drive.writeSector(next, 32, written), 0u);
  DataArray back;
  ASSERT_EQ(drive.readSector(next, 32, back), 0u);
  ASSERT_EQ(back.size(), written.size());
  EXPECT_EQ(std::memcmp(back.getArray(0, back.size()), written.getArray(0, written.size()), back.size()), 0);
}

TEST_F(LibraryRoad, TheWriteProtectionOfTheCartridgeMemory) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit4"));
  YQEUtility utility(u"I:", nullptr);
  EXPECT_EQ(MediaStatusOf(u"I:").cmWriteProtectState, 1);
  LogTail log;
  ASSERT_EQ(utility.doCMWriteProtect(true, true), 0u) << log.text();
  // It takes effect at the next load.
  ASSERT_EQ(RunningMachine::Run("jovcart", {"eject", "unit4"}).status, 0);
  ASSERT_EQ(RunningMachine::Run("jovcart", {"load", "i4", "unit4"}).status, 0);
  // The volume is locked for the switch once the writer handler serves it (the filter holds it until then).
  ASSERT_TRUE(RunningMachine::WaitForSession("unit4"));
  const YQEUtility::MediaStatus loaded = MediaStatusOf(u"I:");
  EXPECT_TRUE(loaded.WriteProtectReasonFlags & 0x2000);
  EXPECT_EQ(loaded.cmWriteProtectState, 0);
  // Switched off, the cartridge is ejected.
  ASSERT_EQ(utility.doCMWriteProtect(false, false), 0u) << log.text();
  EXPECT_TRUE(RunningMachine::WaitFor("unit4", "cartridge -"));
  ASSERT_EQ(RunningMachine::Run("jovcart", {"load", "i4", "unit4"}).status, 0);
  ASSERT_TRUE(RunningMachine::WaitFor("unit4", "volume mounted"));
  EXPECT_EQ(MediaStatusOf(u"I:").cmWriteProtectState, 1);
}

TEST_F(LibraryRoad, AFileWrittenThroughTheMachineIsRecoveredFromItsParity) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  const std::string bytes = Pattern(3 * 1048576 + 12345, 7);
  HANDLE file = CreateFileW(u"E:\\big.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) << GetLastError();
  ASSERT_TRUE(CloseHandle(file));
  // Its first RUB cannot be read any more: the recovery rebuilds it.
  file = CreateFileW(u"E:\\big.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  uint32_t extents = 0;
  std::unique_ptr<uint8_t[]> allocation;
  ASSERT_EQ(YqeUtilityLib::getFileAlloc(true, extents, file, allocation), 0u);
  CloseHandle(file);
  ASSERT_GT(extents, 0u);
  uint32_t first = 0;
  std::memcpy(&first, allocation.get() + 4 + 4, sizeof first);  // the first extent's block offset
  ASSERT_EQ(RunningMachine::Run("jovcart", {"fault", "unit0", "read-error", "lba=" + std::to_string(first + 0x1000),
                                            "count=16", "times=-1"})
                .status,
            0);
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  std::vector<YQEUtility::RequiredFileInformation> required;
  EXPECT_EQ(utility.getRecoveryRequiredFile(required), 0u);
  EXPECT_TRUE(required.empty());
  std::u16string name;
  fs::create_directories(C("out"));
  const uint32_t result = utility.doRecoveryFile(u"\\big.bin", u"C:\\out", nullptr, &name, nullptr);
  RunningMachine::Run("jovcart", {"fault", "unit0", "clear"});
  ASSERT_EQ(result, 0u) << log.text();
  EXPECT_TRUE(log.contains("ReadFile(file) pos=0x0 error")) << "the first RUB came from the parity";
  EXPECT_TRUE(FileText(C("out") / fs::path(jov::Utf16ToUtf8(name))) == bytes);
}

TEST_F(LibraryRoad, ADuplicationIntoAFolder) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  YQEUtility utility(u"E:", nullptr);
  YQEUtility::DuplicateFileSummary summary;
  LogTail log;
  ASSERT_EQ(utility.getFilesDuplicateMedia(u"\\", false, summary, true), 0u) << log.text();
  EXPECT_GE(summary.files, 2u);
  fs::create_directories(C("dup"));
  bool rewritable = true;
  uint32_t check = 9;
  ASSERT_EQ(utility.checkDuplicateMedia(1, u"C:\\dup", false, rewritable, check, nullptr), 0u) << log.text();
  EXPECT_EQ(check, 0u);
  std::array<uint32_t, 8> counters{};
  std::vector<YQEUtility::DuplicateFileResult> results;
  ASSERT_EQ(utility.doDuplicateMedia(1, 0, 1, u"C:\\dup", counters, results, false, nullptr, nullptr), 0u) << log.text();
  EXPECT_EQ(FileText(C("dup/hello.txt")), kHello);
  EXPECT_TRUE(FileText(C("dup/data.bin")) == kData);
  bool same = false;
  EXPECT_EQ(utility.isSameMedia(same), 0u);
  EXPECT_TRUE(same);
  EXPECT_EQ(utility.closeDuplicateMedia(false, nullptr), 0u);
}

// The volume check and the rollback search, each ended by the user at its first question; the search
// finds the state from before a file the test writes.
TEST_F(LibraryRoad, TheVolumeCheckAndTheRollbackSearch) {
  class Salvage : public YQEUtility::SalvageCallback {
   public:
    uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>*, uint32_t*) override {
      statuses.push_back(status);
      return status == 0 ? 3 : 0;
    }
    void notifySalvageCloseOther(uint32_t) override {}
    void notifySalvageInfo(const std::u16string&, const std::u16string& name) override { infos.push_back(name); }
    void notifySalvageError(uint32_t) override {}
    std::vector<uint32_t> statuses;
    std::vector<std::u16string> infos;
  };
  class Rollback : public YQEUtility::RollbackCallback {
   public:
    uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>*, uint32_t*, bool*) override {
      return status == 0 ? 3 : 0;
    }
    void notifyCloseOther(uint32_t) override {}
    void notifyRollbackPoint(const YQEUtility::RollbackPointInfo& point) override { points.push_back(point); }
    void notifyError(uint32_t) override {}
    std::vector<YQEUtility::RollbackPointInfo> points;
  };
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  LogTail log;
  Salvage salvage;
  EXPECT_EQ(YQEUtility(u"E:", nullptr).doSalvage(&salvage), 0x0F00FFFFu) << log.text();
  EXPECT_TRUE(log.contains("[Volume Check]Search Completed.")) << log.text();
  ASSERT_FALSE(salvage.statuses.empty());
  EXPECT_EQ(salvage.statuses.back(), 1u) << "a volume of this system alone has nothing to bring back";
  EXPECT_TRUE(salvage.infos.empty());

  // A file written now makes the volume's first state one to go back to, whatever ran before.
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  HANDLE file = CreateFileW(u"E:\\later.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, kHello.data(), static_cast<DWORD>(kHello.size()), &written, nullptr)) << GetLastError();
  ASSERT_TRUE(CloseHandle(file));
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  Rollback rollback;
  EXPECT_EQ(YQEUtility(u"E:", nullptr).doRollback(&rollback), 0x0500FFFFu) << log.text();
  EXPECT_FALSE(rollback.points.empty());
  ASSERT_TRUE(RunningMachine::WaitFor("unit0", "volume mounted"));
  EXPECT_EQ(Listing(u"E:\\").count(u"hello.txt"), 1u) << "nothing was changed";
}

// A format empties the volume; files written onto it through the machine afterwards (with their
// parity streams) pass the media check.
TEST_F(LibraryRoad, AFormattedVolumeTakesFilesThatPassTheMediaCheck) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit1"));
  ASSERT_EQ(Listing(u"F:\\"), std::set<std::u16string>{u"old.txt"});
  LogTail log;
  Progress progress;
  ASSERT_EQ(YQEUtility(u"F:", &progress).doAllDelete(false, 0, nullptr), 0u) << log.text();
  EXPECT_EQ(progress.last, 100u);
  ASSERT_TRUE(RunningMachine::WaitForSession("unit1"));
  EXPECT_TRUE(Listing(u"F:\\").empty());
  YQEUtility::InformationRequest details;
  details.mediaDetails = true;
  EXPECT_EQ(Information(u"F:", details).fileCount, 0u);

  for (const auto& [name, size] : {std::pair{u"one.bin", 70000}, {u"two.bin", 1048576 + 5}}) {
    HANDLE file = CreateFileW((std::u16string(u"F:\\") + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string bytes = Pattern(static_cast<size_t>(size), 5);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_TRUE(CloseHandle(file));
  }
  uint32_t verdict = 9;
  ASSERT_EQ(YQEUtility(u"F:", nullptr).doMediaCheck(false, verdict, nullptr), 0u) << log.text();
  EXPECT_EQ(verdict, 0u);
}

TEST_F(LibraryRoad, AFinalizeClosesTheDisc) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit2"));
  ASSERT_TRUE(RunningMachine::WaitFor("unit2", "(read-write)")) << RunningMachine::UnitLine("unit2");
  LogTail log;
  Progress progress;
  ASSERT_EQ(YQEUtility(u"G:", &progress).doFinalize(), 0u) << log.text();
  EXPECT_EQ(progress.last, 100u);
  ASSERT_TRUE(RunningMachine::WaitFor("unit2", "volume mounted"));
  // The mount's status says so within a pass of its watcher, under the same writer handler session.
  const auto finalized = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunningMachine::WaitFor("unit2", "(read-only: the write-once disc is finalized)"))
      << RunningMachine::UnitLine("unit2");
  EXPECT_LT(std::chrono::steady_clock::now() - finalized, std::chrono::seconds(3)) << RunningMachine::UnitLine("unit2");
  const YQEUtility::MediaStatus status = MediaStatusOf(u"G:");
  EXPECT_TRUE(status.WriteProtectReasonFlags & 0x1000);
  EXPECT_EQ(status.VolumeStatus & 0x0F, 3);
  EXPECT_EQ(Listing(u"G:\\"), std::set<std::u16string>{u"kept.txt"});
}

TEST_F(LibraryRoad, AFirmwareUpdateOfAnEmptyUnit) {
  const YqeUtilityLib::FirmwarePolling saved = YqeUtilityLib::firmwarePolling();
  YqeUtilityLib::firmwarePolling().pauseMs = 0;
  std::vector<uint8_t> image(70000, 0x5A);
  std::memcpy(image.data(), "ZVFW1500", 8);
  LogTail log;
  bool restarted = false;
  const uint32_t result =
      YQEUtility(u"H:", nullptr).doUpdateFirmware(image.data(), static_cast<uint32_t>(image.size()), &restarted);
  YqeUtilityLib::firmwarePolling() = saved;
  ASSERT_EQ(result, 0u) << log.text();
  EXPECT_TRUE(restarted);
  DriveCtrl drive(u"H:", false);
  ASSERT_EQ(drive.open(), 0u);
  std::string product, serial, revision;
  ASSERT_EQ(drive.getProperty(&product, &serial, &revision), 0u);
  EXPECT_EQ(revision, "1500");
}

// The operations on the PC and its settings: the user settings, the system check, the log exports,
// the service's disk listing, and last the move of the writer handler's cache folder.
TEST_F(LibraryRoad, SettingsSystemCheckLogExportsAndTheCacheFolder) {
  YQEUtility::UserSetting setting, defaults;
  EXPECT_EQ(YQEUtility::getUserSettingDefault(defaults), 0u);
  setting = defaults;
  setting.verifyOnWrite = 0;
  setting.defaultVolType = 1;
  ASSERT_EQ(YQEUtility::setUserSetting(setting), 0u);
  YQEUtility::UserSetting read;
  ASSERT_EQ(YQEUtility::getUserSetting(read), 0u);
  EXPECT_EQ(read, setting);
  ASSERT_EQ(YQEUtility::setUserSetting(defaults), 0u);

  std::u16string caused, causedG3;
  uint32_t bits = 0xFFFFFFFF;
  EXPECT_EQ(YQEUtility::systemCheck(1, 1, u"C:\\", u"C:\\cache", {u"E:"}, {1}, true, caused, causedG3, bits), 0u);
  EXPECT_EQ(bits & (YqeUtilityLib::SystemCheck::kBenchmarkNg | YqeUtilityLib::SystemCheck::kBenchmarkGen2), 0u)
      << "the benchmark was skipped";
  YQEUtility::checkUsb();

  EXPECT_TRUE(YQEUtility::outputSystemEventLog(u"C:\\logs\\event.txt"));
  EXPECT_TRUE(fs::exists(C("logs/event.txt")));
  EXPECT_TRUE(YQEUtility::outputSystemInformationLog(u"C:\\logs\\information.txt"));
  EXPECT_TRUE(fs::exists(C("logs/information.txt")));
  EXPECT_NE(YQEUtility::outputSystemSettingLog(u"C:\\logs\\update.txt", u"C:\\logs\\power.txt", u"C:\\logs\\usb.txt",
                                               u"C:\\logs\\autoplay.txt"),
            0u);
  // The service's own log, read back by date.
  std::set<boost::gregorian::date> dates;
  const std::vector<YQEUtility::LogTypeInfo> kinds{{0, u"C:\\logs", u"JOVSVC_*.log", {}}};
  ASSERT_EQ(YQEUtility::getLogDateList({u"1", u"2", u"3", u"4"}, kinds, dates), 0u);
  ASSERT_FALSE(dates.empty());
  class Lines : public YQEUtility::LogHandler {
   public:
    void notifyLogMessage(const std::u16string&, const boost::posix_time::ptime&, const std::u16string&) override {
      ++count;
    }
    size_t count = 0;
  } lines;
  EXPECT_EQ(YQEUtility::getLogMessage(*dates.rbegin(), u"1234", &lines), 0u);
  EXPECT_GT(lines.count, 0u);
  // The service hands its disk listing to the Utility of its own folder only: this program gets none,
  // and the call returns at once.
  LogTail log;
  YQEUtility::diskpartLogOutput(false);
  EXPECT_TRUE(log.contains("connected")) << log.text();
  EXPECT_FALSE(log.contains("ARCHIVE01")) << log.text();

  std::u16string cache;
  ASSERT_EQ(YQEUtility::getCurrentCachePath(cache), 0u);
  EXPECT_FALSE(cache.empty());
  fs::create_directories(C("moved"));
  class Confirm : public YQEUtility::ChangeCacheCallback {
   public:
    bool notifySapce(const std::u16string&) override { return true; }
  } confirm;
  ASSERT_EQ(YQEUtility::doChangeCachePath(u"C:\\moved", &confirm), 0u) << log.text();
  ASSERT_EQ(YQEUtility::getCurrentCachePath(cache), 0u);
  EXPECT_EQ(cache, u"C:\\moved\\$$$_FIRST_FILE_CACHE_$$$");
  EXPECT_TRUE(fs::is_directory(C("moved/$$$_FIRST_FILE_CACHE_$$$")));
}

}  // namespace
}  // namespace road_test
