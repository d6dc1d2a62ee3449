// Finalize of a write-once cartridge holding files: the disc is closed and finalized, the re-mounted
// volume shows it, and the exported disc image reads as UDF.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Descriptor.h"
#include "drive_fixture.h"
#include "emu/cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::DescriptorData;
using YqeUtilityLib::YQEUtility;

// An exported disc image as the reader's source.
class ImageFile : public YqeUtilityLib::SectorSource {
 public:
  explicit ImageFile(const std::filesystem::path& path) : in_(path, std::ios::binary) {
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
  uint8_t getMediumType() const override { return 0xF1; }

 private:
  std::ifstream in_;
  uint32_t sectors_ = 0;
};

class Finalize : public DriveMachine {
 protected:
  Finalize() { bootInSetUp_ = false; }

  // Disc 0 of the cartridge, exported: closed, finalized, a volume set of one, read by udfinfo.
  static void ExpectFinalizedDisc(const std::string& cartridge) {
    const auto image = std::filesystem::temp_directory_path() / ("finalized-" + std::to_string(getpid()) + ".img");
    jov::emu::Cartridge(jov::emu::CartridgePath(cartridge)).ExportDisc(0, image);
    const int status = std::system(("udfinfo " + image.string() + " > /dev/null 2>&1").c_str());
    {
      ImageFile disc(image);
      DescriptorData data;
      EXPECT_EQ(ThrownCode([&] { YqeUtilityLib::readDescriptors(disc, data, 0); }), 0u);
      if (data.lvid) {
        EXPECT_EQ(data.lvid->getIntegrityType(), 1u) << "closed";
        EXPECT_EQ(data.lvid->getFinalizeState(), 3) << "finalized";
        EXPECT_EQ(data.mvdsPVD->getMaximumVolumeSequenceNumber(), 1);
        EXPECT_EQ(data.rvdsPVD->getMaximumVolumeSequenceNumber(), 1);
      }
    }
    std::filesystem::remove(image);
    EXPECT_EQ(status, 0) << "udfinfo reads the finalized disc";
  }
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

  YQEUtility::DriveInformation info;
  YQEUtility::InformationRequest request;
  request.mediaStatus = true;
  ASSERT_EQ(utility.getInformation(request, info, std::nullopt), 0u);
  ASSERT_TRUE(info.mediaStatus);
  EXPECT_TRUE(info.mediaStatus->WriteProtectReasonFlags & 0x1000);
  EXPECT_EQ(info.mediaStatus->VolumeStatus & 0x0F, 3);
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

}  // namespace
}  // namespace utillib_test
