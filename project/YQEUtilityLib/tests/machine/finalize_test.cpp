// Finalize of a write-once cartridge holding files: the disc is closed and finalized, the re-mounted
// volume shows it, and the exported disc image reads as UDF.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Descriptor.h"
#include "drive_fixture.h"
#include "emu/cartridge.h"
#include "parity_cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::DescriptorData;
using YqeUtilityLib::YQEUtility;

// An exported disc image as the reader's source.
class ImageFile : public YqeUtilityLib::SectorSource {
 public:
  ImageFile(const std::filesystem::path& path, uint8_t medium) : in_(path, std::ios::binary), medium_(medium) {
    sectors_ = static_cast<uint32_t>(std::filesystem::file_size(path) / 2048);
  }
  uint32_t getN(uint32_t* lastBlock) override {
    *lastBlock = sectors_ - 1;
    return 0;
  }
  uint32_t readSector(uint32_t first, uint32_t count, YqeUtilityLib::DataArray& destination) override {
    destination.resize(static_cast<size_t>(count) * 2048);
    in_.seekg(static_cast<std::streamoff>(first) * 2048);
    in_.read(reinterpret_cast<char*>(destination.getArray(0, destination.size())), static_cast<std::streamsize>(destination.size()));
    return in_ ? 0 : 1;
  }
  uint8_t getMediumType() const override { return medium_; }

 private:
  std::ifstream in_;
  uint32_t sectors_ = 0;
  uint8_t medium_;
};

// The mount's status as the information shows it.
YQEUtility::MediaStatus MediaStatusOf(YQEUtility& utility) {
  YQEUtility::DriveInformation info;
  YQEUtility::InformationRequest request;
  request.mediaStatus = true;
  EXPECT_EQ(utility.getInformation(request, info, std::nullopt), 0u);
  EXPECT_TRUE(info.mediaStatus);
  return info.mediaStatus.value_or(YQEUtility::MediaStatus{});
}

// A disc of the cartridge, exported: closed, finalized, one of a volume set of `discs`, read by udfinfo.
void ExpectFinalizedDisc(const std::string& cartridge, uint8_t medium = 0xF1, uint32_t disc = 0, int discs = 1) {
  SCOPED_TRACE("disc " + std::to_string(disc));
  const auto image = std::filesystem::temp_directory_path() / ("finalized-" + std::to_string(getpid()) + ".img");
  jov::emu::Cartridge(jov::emu::CartridgePath(cartridge)).ExportDisc(disc, image);
  const int status = std::system(("udfinfo " + image.string() + " > /dev/null 2>&1").c_str());
  {
    ImageFile source(image, medium);
    DescriptorData data;
    EXPECT_EQ(ThrownCode([&] { YqeUtilityLib::readDescriptors(source, data, static_cast<uint8_t>(disc)); }), 0u);
    if (data.lvid) {
      EXPECT_EQ(data.lvid->getIntegrityType(), 1u) << "closed";
      EXPECT_EQ(data.lvid->getFinalizeState(), 3) << "finalized";
      EXPECT_EQ(data.mvdsPVD->getMaximumVolumeSequenceNumber(), discs);
      EXPECT_EQ(data.rvdsPVD->getMaximumVolumeSequenceNumber(), discs);
    }
  }
  std::filesystem::remove(image);
  EXPECT_EQ(status, 0) << "udfinfo reads the finalized disc";
}

class Finalize : public DriveMachine {
 protected:
  Finalize() { bootInSetUp_ = false; }
};

TEST_F(Finalize, TheDiscIsClosedFinalizedAndMountedSo) {
  BootUnit(kVmtK12U, {}, "g0");
  LogTail log;
  ProgressMarks progress;
  YQEUtility utility(u"E:", &progress);
  ASSERT_EQ(utility.doFinalize(), 0u) << log.text();
  ASSERT_FALSE(progress.marks().empty());
  EXPECT_EQ(progress.marks().back(), 100u);
  EXPECT_EQ(progress.contexts(), 2 * progress.marks().size());

  const YQEUtility::MediaStatus status = MediaStatusOf(utility);
  EXPECT_TRUE(status.WriteProtectReasonFlags & 0x1000);
  EXPECT_EQ(status.VolumeStatus & 0x0F, 3);
  Halt();
  ExpectFinalizedDisc("g0");
}

TEST_F(Finalize, APowerLossOnTheWayIsPickedUpByTheNextRun) {
  uint32_t stopped = 0;
  for (uint32_t after : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(after);
    const std::string name = "p" + std::to_string(after);
    MakeFilesCartridge(name, {{u"kept.txt", "kept\n"}});
    BootUnit(kVmtK12U, {}, name);
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kPowerLoss;
    fault.after = after;
    Drive().AddFault(fault);
    LogTail log;
    stopped += YQEUtility(u"E:", nullptr).doFinalize() != 0;
    Drive().PowerOn();
    Drive().ClearFaults();
    Halt();
    Boot();
    EXPECT_EQ(YQEUtility(u"E:", nullptr).doFinalize(), 0u) << log.text();
    Halt();
    ExpectFinalizedDisc(name);
  }
  EXPECT_GT(stopped, 0u) << "the power went during a finalize";
}

TEST_F(Finalize, AFinalizedCartridgeIsRefused) {
  BootUnit(kVmtK12U, {}, "g0");
  YQEUtility utility(u"E:", nullptr);
  ASSERT_EQ(utility.doFinalize(), 0u);
  EXPECT_EQ(utility.doFinalize(), 0x03000001u);
}

// Files the writer put on a write-once cartridge, with their parity streams (named streams on F2),
// read back whole from the finalized volume.
class FinalizeWrittenFiles : public ParityCartridge, public ::testing::WithParamInterface<uint8_t> {
 protected:
  FinalizeWrittenFiles() { medium_ = GetParam(); }
};

TEST_P(FinalizeWrittenFiles, TheFilesAndTheirStreamsStayReadable) {
  const std::map<std::u16string, Bytes> files{{u"a.bin", writer_testing::Pattern(size_t{rub_} * 5 + 9, 1)},
                                              {u"c.txt", writer_testing::Pattern(777, 3)}};
  ASSERT_NO_FATAL_FAILURE(WriteAndRemount(files));
  LogTail log;
  ASSERT_EQ(YQEUtility(u"E:", nullptr).doFinalize(), 0u) << log.text();
  Halt();
  Boot();
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(ReadVolumeFile(u"E:\\" + name) == bytes);
    EXPECT_FALSE(ReadVolumeFile(u"E:\\" + name + u":" + ParityConstant::streamName(n_, k_)).empty()) << "its parity stream";
  }
  Halt();
  ExpectFinalizedDisc("pr", medium_);
}

INSTANTIATE_TEST_SUITE_P(Media, FinalizeWrittenFiles, ::testing::Values(uint8_t{0xE1}, uint8_t{0xF2}),
                         [](const auto& info) { return info.param == 0xE1 ? "E1" : "F2"; });

// Files on discs 0 and 1 of a write-once cartridge: both discs are closed and finalized as one volume
// set of two, and the files read back whole.
using FinalizeTwoDiscs = ParityCartridge;

TEST_F(FinalizeTwoDiscs, BothDiscsAreClosedAsOneVolumeSet) {
  const std::map<std::u16string, Bytes> first{{u"a.bin", writer_testing::Pattern(size_t{rub_} * 2 + 1, 1)}},
      second{{u"b.bin", writer_testing::Pattern(size_t{rub_} * 3 + 7, 2)}};
  ASSERT_NO_FATAL_FAILURE(WriteAndRemount(first));
  {
    YqeUtilityLib::DriveCtrl drive(u"E:", false);
    ASSERT_EQ(drive.open(), 0u);
    ASSERT_EQ(drive.commitNewTrack(), 0u);
  }
  YmfsCtrlVolume::forgetWritePolicy();
  DRULWriter::CreateVolume(u"E:", Parameters());
  ASSERT_NO_FATAL_FAILURE(WriteAndRemount(second));
  for (const auto& [name, disc] : {std::pair{u"a.bin", 0u}, std::pair{u"b.bin", 1u}}) {
    HANDLE file = CreateFileW((std::u16string(u"E:\\") + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    uint32_t count = 0;
    std::unique_ptr<uint8_t[]> answer;
    EXPECT_EQ(YqeUtilityLib::getFileAlloc(true, count, file, answer), 0u);
    CloseHandle(file);
    ASSERT_GT(count, 0u);
    uint32_t zone = 0;
    std::memcpy(&zone, answer.get() + 4, 4);
    EXPECT_EQ(zone, disc) << "the disc of the file's first extent";
  }
  LogTail log;
  YQEUtility utility(u"E:", nullptr);
  ASSERT_EQ(utility.doFinalize(), 0u) << log.text();
  EXPECT_TRUE(MediaStatusOf(utility).WriteProtectReasonFlags & 0x1000) << "finalized, seen at the re-mount";
  Halt();
  Boot();
  for (const auto* files : {&first, &second}) {
    for (const auto& [name, bytes] : *files) EXPECT_TRUE(ReadVolumeFile(u"E:\\" + name) == bytes);
  }
  Halt();
  for (uint32_t disc : {0u, 1u}) ExpectFinalizedDisc("pr", 0xE1, disc, 2);
}

}  // namespace
}  // namespace utillib_test
