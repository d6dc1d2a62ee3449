// File jobs to and from the cartridge in E: of the machine booted in the test process (the emulated
// drive, the file system, the minifilter and the writer handler): contents checked against md5sum of
// the local files, same-name handling on the cartridge, and a suspend at a write-cluster multiple.
#include "base/dos_path.h"
#include "divar_test_log.h"
#include "drive_road_fixture.h"
#include "job_exec_fixture.h"
#include "testsupport/temp_machine.h"

namespace {

using namespace jobexec_testing;
namespace fs = std::filesystem;

// The cartridge drive object, answered by the volume itself.
class VolumeDrive : public StandInDrive {
 public:
  bool getMountInformation(MountInformation& information) override {
    information.mounted = GetFileAttributesW(u"E:\\") != INVALID_FILE_ATTRIBUTES;
    information.maxFiles = maxFiles;
    return true;
  }
  bool getFileCount(uint32_t& count) override {
    LibDriveImpl drive;
    HANDLE volume = INVALID_HANDLE_VALUE;
    if (!drive.openVolume(u"E:", false, &volume, true)) return false;
    LibDriveIf::RWKFS_FILE_COUNT files{};
    const bool ok = drive.getFileCount(&volume, files);
    drive.closeVolume(&volume);
    count = files.NumberOfFiles;
    return ok;
  }
};

class JobCartridgeTest : public divar_testing::DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
    jov::SetDriveRoot(u'L', local_.path());
    fs::create_directories(local_.path() / "src");
    fs::create_directories(local_.path() / "back");
    DWORD error = 0;
    ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  }
  void TearDown() override {
    jov::SetDriveRoot(u'L', {});
    DriveRoadFixture::TearDown();
  }

  // One file job; `toCartridge` copies L:\src to E:\dst, else E:\dst to L:\back.
  JobPtr makeJob(const std::u16string& name, uint64_t size, bool toCartridge, JobExec::Settings settings = {}) {
    group_ = toCartridge ? std::make_shared<JobGroup>(u"L:", u"E:", u"\\src", u"\\dst")
                         : std::make_shared<JobGroup>(u"E:", u"L:", u"\\dst", u"\\back");
    group_->setNextJobId(1);
    auto job = std::make_shared<Job>(u"", u"", name, false);
    job->setFileSize(size);
    job->setStatus(JobCode::Registered);
    group_->addJob(job);
    Job::PackingRecord packing;
    packing.lastOfPack = true;
    job->setPacking(packing);
    settings.FileBufferSize = 4096;
    exec_ = std::make_shared<JobExec>(manager_, group_, toCartridge ? nullptr : cartridge_,
                                      toCartridge ? cartridge_ : nullptr, settings);
    exec_->setDriveInterfaces(drive_, drive_);
    job->setStatus(JobCode::Processing);
    return job;
  }

  JobExec::Transfer run(const JobPtr& job, bool resumed = false) {
    exec_->ctrl().reset();
    return exec_->transferFile(job, resumed);
  }

  // The MD5 of a cartridge file, read back through the drive interface.
  std::string cartridgeMd5(const std::u16string& path) {
    HANDLE volume = OpenVolume();
    drive_->flushVolumeBuffers(&volume);
    drive_->closeVolume(&volume);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (drive_->openFile(path, LibDriveIf::OpenRead, std::nullopt, &file) != LibDriveIf::OpenSuccess) return "<missing>";
    QCryptographicHash md5(QCryptographicHash::Md5);
    std::vector<char> buffer(65536);
    uint32_t read = 0;
    while (drive_->readFile(&file, static_cast<uint32_t>(buffer.size()), read, buffer.data()) && read > 0) {
      md5.addData(QByteArrayView(buffer.data(), read));
    }
    drive_->closeFile(&file);
    return md5.result().toHex().toStdString();
  }

  fs::path src() const { return local_.path() / "src"; }
  fs::path back() const { return local_.path() / "back"; }

  jov::testing::TempDir local_;
  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
  std::shared_ptr<HookedDrive> drive_ = std::make_shared<HookedDrive>();
  std::shared_ptr<VolumeDrive> cartridge_ = std::make_shared<VolumeDrive>();
  JobGroupPtr group_;
  std::shared_ptr<JobExec> exec_;
};

TEST_F(JobCartridgeTest, LocalToCartridgeAndBackAgreeWithMd5sum) {
  drive_->randomDelays = true;
  const size_t sizes[] = {0, 4096, 3 * 4096, 4097, 70000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size) + ".bin";
    const std::u16string wide = QString::fromStdString(name).toStdU16String();
    writeFile(src() / name, pattern(size, static_cast<uint32_t>(size) + 1));
    JobExec::Settings settings;
    settings.EnableMD5 = true;
    auto job = makeJob(wide, size, true, settings);
    ASSERT_EQ(run(job), JobExec::Transfer::Complete);
    EXPECT_EQ(job->getAddedInformation(), AddedCode::None);
    EXPECT_TRUE(job->getPacking().written);
    EXPECT_TRUE(job->getPacking().packComplete);
    EXPECT_EQ(cartridgeMd5(u"E:\\dst\\" + wide), md5sum(src() / name));

    auto back = makeJob(wide, size, false);
    ASSERT_EQ(run(back), JobExec::Transfer::Complete);
    EXPECT_EQ(back->getStatus(), JobCode::Finished);
    EXPECT_EQ(md5sum(this->back() / name), md5sum(src() / name));
  }
  EXPECT_GE(divar_testing::LogCount("FS Write Back was performed."), std::size(sizes));
}

TEST_F(JobCartridgeTest, SameNameOnTheCartridge) {
  const auto old = pattern(5000, 1), fresh = pattern(9000, 2);
  writeFile(src() / "a.txt", old);
  ASSERT_EQ(run(makeJob(u"a.txt", old.size(), true)), JobExec::Transfer::Complete);
  writeFile(src() / "a 2.txt", old);
  ASSERT_EQ(run(makeJob(u"a 2.txt", old.size(), true)), JobExec::Transfer::Complete);
  writeFile(src() / "a.txt", fresh);
  const std::string oldMd5 = md5sum(src() / "a 2.txt");
  const std::string freshMd5 = md5sum(src() / "a.txt");

  JobExec::Settings settings;
  settings.WhenFileSameName = 0;
  auto job = makeJob(u"a.txt", fresh.size(), true, settings);
  EXPECT_EQ(run(job), JobExec::Transfer::Failed);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::FileExists);
  EXPECT_EQ(cartridgeMd5(u"E:\\dst\\a.txt"), oldMd5);

  settings.WhenFileSameName = 2;
  job = makeJob(u"a.txt", fresh.size(), true, settings);
  EXPECT_EQ(run(job), JobExec::Transfer::Complete);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::Renamed);
  EXPECT_EQ(cartridgeMd5(u"E:\\dst\\a 3.txt"), freshMd5);

  // Overwrite with an unreadable source: the cartridge file stays.
  settings.WhenFileSameName = 1;
  drive_->onOpen = [](const std::u16string& path, LibDriveIf::OpenType type) -> std::optional<LibDriveIf::OpenStatus> {
    if (type == LibDriveIf::OpenRead && path.rfind(u"L:", 0) == 0) return LibDriveIf::OpenAccessDenied;
    return std::nullopt;
  };
  job = makeJob(u"a.txt", fresh.size(), true, settings);
  EXPECT_EQ(run(job), JobExec::Transfer::Failed);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::SourceAccessDenied);
  EXPECT_EQ(cartridgeMd5(u"E:\\dst\\a.txt"), oldMd5);

  drive_->onOpen = nullptr;
  job = makeJob(u"a.txt", fresh.size(), true, settings);
  EXPECT_EQ(run(job), JobExec::Transfer::Complete);
  EXPECT_EQ(job->getAddedInformation(), AddedCode::Overwritten);
  EXPECT_EQ(cartridgeMd5(u"E:\\dst\\a.txt"), freshMd5);
}

TEST_F(JobCartridgeTest, SuspendOnTheCartridgeStopsAtTheClusterMultiple) {
  const auto data = pattern(60000, 3);
  writeFile(src() / "s.bin", data);
  auto job = makeJob(u"s.bin", data.size(), true);
  exec_->setWriteClusterDataSize(10240);
  drive_->onWrite = [this](uint32_t call) -> std::optional<LibDriveIf::WriteStatus> {
    if (call == 1) exec_->stop();
    return std::nullopt;
  };
  EXPECT_EQ(run(job), JobExec::Transfer::Stopped);
  EXPECT_EQ(job->progress().getProcessedBytes(), 10240u);
  uint64_t size = 0;
  Writer partial(u"E:\\dst\\s.bin", drive_);
  ASSERT_TRUE(partial.getSize(size));
  EXPECT_EQ(size, 10240u);

  drive_->onWrite = nullptr;
  exec_->ctrl().clearStop();
  EXPECT_EQ(run(job, true), JobExec::Transfer::Complete);
  EXPECT_EQ(cartridgeMd5(u"E:\\dst\\s.bin"), md5sum(src() / "s.bin"));
}

}  // namespace
