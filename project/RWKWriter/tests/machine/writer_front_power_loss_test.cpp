// Power lost at the unit during a job of real and packed files and a container close, swept over
// the write at which it happens. After the machine boots again and the volume is set up: every
// confirmed file (closed with success and a flush, or closed before a successful volume flush) is
// exact, and a packed file that was not confirmed is exact or visibly empty, never zeros at its size.
#include <fstream>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "front_fixture.h"

namespace {

using namespace writer_testing;

class FrontPowerLoss : public FrontFixture, public testing::WithParamInterface<int> {
 protected:
  void InjectFaults(const std::string& lines) {
    std::ofstream out(machine_.root() / "units" / "unit0" / "faults.conf", std::ios::trunc);
    out << lines;
  }
  struct Job {
    std::u16string name;
    std::vector<uint8_t> data;
    bool packed;
    bool confirmed = false;
  };
  // Writes the file; true when its close returned success.
  static bool Write(Job& job) {
    try {
      auto writer = Create(job.name, kOverwriteIf);
      if (job.packed) {
        _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_FILE_ATTRIBUTES, DRUL_CONTROL_PACKED_WRITE_START, 0, 0, 0};
        writer->SetFileInformation(set);
      }
      uint32_t n = 0;
      writer->Write(job.data.data(), static_cast<uint32_t>(job.data.size()), n);
      writer->Close(false);
      job.confirmed = writer->flushedAtClose;
      return true;
    } catch (const DRULWriterException&) {
      return false;
    }
  }
};

TEST_P(FrontPowerLoss, ConfirmedFilesAreExactAndNoFileReadsZeros) {
  auto p = Parameters();
  p.pckdWrtMaxFNum = 100;
  DRULWriter::CreateVolume(u"E:", p);
  Job kept{u"kept", Pattern(1500000, 1), false};
  ASSERT_TRUE(Write(kept));
  ASSERT_TRUE(kept.confirmed);

  InjectFaults("power-loss after=" + std::to_string(GetParam()) + "\n");
  std::vector<Job> jobs = {{u"real", Pattern(3 << 20, 2), false},
                           {u"packed0", Pattern(70000, 3), true},
                           {u"packed1", Pattern(5000, 4), true}};
  for (auto& job : jobs) Write(job);
  bool flushed = false;
  try {
    DRULWriter::FlushVolumeBuffers(u"E:");
    flushed = true;
  } catch (const DRULWriterException&) {
  }
  for (auto& job : jobs)
    if (job.packed && flushed) job.confirmed = true;
  InjectFaults("");
  DRULWriter::closeProxy();
  Halt();
  Boot();
  DRULWriter::CreateVolume(u"E:", p);

  EXPECT_TRUE(Disc(u"kept") == kept.data);
  for (const auto& job : jobs) {
    SCOPED_TRACE(std::string(job.name.begin(), job.name.end()));
    const auto back = Disc(job.name);
    if (job.confirmed) {
      EXPECT_TRUE(back == job.data);
    } else if (job.packed) {
      EXPECT_TRUE(back.empty() || back == job.data) << "size " << back.size();
    }
  }
  // The volume takes new files.
  Job after{u"after", Pattern(70000, 5), false};
  EXPECT_TRUE(Write(after));
  EXPECT_TRUE(Disc(u"after") == after.data);
}

INSTANTIATE_TEST_SUITE_P(AfterWrites, FrontPowerLoss, testing::Values(0, 1, 3, 6));

}  // namespace
