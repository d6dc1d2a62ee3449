// The file engine's volume and file requests against the machine booted in this process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSVolume.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "host_fixture.h"

namespace {

using CorlithFileIO::YMFSFile;
using CorlithFileIO::YMFSVolume;
using DRULWriterLastError::DRULLastErrorManager;

class EngineControl : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    Boot();
    DRULLastErrorManager::clear();
  }
};

TEST_F(EngineControl, VolumeRequestsTheDriverServes) {
  YMFSVolume volume;
  ASSERT_EQ(volume.openVolume(u"E:\\"), KZE_RESULT_SUCCESS) << volume.lastError();
  uint32_t counter = 0xFFFFFFFF;
  EXPECT_TRUE(volume.getDefectReportCounter(&counter)) << volume.lastError();
  EXPECT_NE(counter, 0xFFFFFFFFu);
  CorlithFileIO::RWKFS_TRACK_INFORMATION track{};
  EXPECT_EQ(volume.getVolumeTrackInfomation(&track), KZE_RESULT_SUCCESS) << volume.lastError();
  EXPECT_GT(track.NumberOfBlocks, 0u);
  CorlithFileIO::TrackWriteResource resource{};
  EXPECT_EQ(volume.getVolumeTrackWriteResourceInformation(&resource), KZE_RESULT_SUCCESS) << volume.lastError();
  EXPECT_EQ(resource.TrackId, track.TrackId);
  EXPECT_TRUE(volume.enterExclusiveMode()) << volume.lastError();
  EXPECT_TRUE(volume.exitExclusiveMode()) << volume.lastError();

  YmfsCtrlVolume control(u"E:");
  ASSERT_TRUE(control.openVolumeHandle());
  Ymfs::MountInformation raw{};
  ASSERT_EQ(control.getVolumeMountInformation(&raw), KZE_RESULT_SUCCESS);
  EXPECT_EQ(volume.isLvidClose(), (raw.VolumeStatus & 0x10) == 0);
}

// An engine on a file's volume object serves its requests through that object's handle, opened for
// writing only: the requests the write path sends are served there, the recorded-position request
// (which needs read access) answers as on an own handle, and the handle outlives the engine's object.
TEST_F(EngineControl, RequestsThroughABorrowedVolumeHandle) {
  YmfsCtrlVolume control(u"E:");
  ASSERT_TRUE(control.openVolumeHandle());
  uint32_t expected = 0;
  {
    YMFSVolume own;
    ASSERT_EQ(own.openVolume(u"E:"), KZE_RESULT_SUCCESS);
    ASSERT_TRUE(own.getPerformance(0, &expected)) << own.lastError();
  }
  {
    YMFSVolume volume;
    volume.borrowVolume(control.getVolumeHandle(), u"E:");
    EXPECT_EQ(volume.handle(), control.getVolumeHandle());
    uint32_t counter = 0xFFFFFFFF;
    EXPECT_TRUE(volume.getDefectReportCounter(&counter)) << volume.lastError();
    CorlithFileIO::RWKFS_TRACK_INFORMATION track{};
    EXPECT_EQ(volume.getVolumeTrackInfomation(&track), KZE_RESULT_SUCCESS) << volume.lastError();
    EXPECT_TRUE(volume.enterExclusiveMode()) << volume.lastError();
    uint32_t recorded = 0xFFFFFFFF;
    EXPECT_TRUE(volume.getPerformance(0, &recorded)) << volume.lastError();
    EXPECT_EQ(recorded, expected);
    EXPECT_TRUE(volume.exitExclusiveMode()) << volume.lastError();
  }
  Ymfs::MountInformation raw{};
  EXPECT_EQ(control.getVolumeMountInformation(&raw), KZE_RESULT_SUCCESS) << "the borrowed handle was closed";
}

// The performance query answers for a block of the volume and is refused past the sector space (the
// engine stores the error); a volume that does not exist refuses everything.
TEST_F(EngineControl, RefusedVolumeRequests) {
  YMFSVolume volume;
  ASSERT_EQ(volume.openVolume(u"E:"), KZE_RESULT_SUCCESS);
  uint32_t performance = 1;
  EXPECT_TRUE(volume.getPerformance(0, &performance)) << volume.lastError();
  EXPECT_FALSE(volume.getPerformance(0xFFFFFFFFu, &performance));
  EXPECT_NE(volume.lastError(), 0u);

  YMFSVolume none;
  EXPECT_EQ(none.openVolume(u"Q:"), KZE_RESULT_ERROR_ENGINE_VOLUME_OPEN);
  EXPECT_FALSE(none.syncDriveCache());
  CorlithFileIO::RWKFS_TRACK_INFORMATION track{};
  EXPECT_EQ(none.getVolumeTrackInfomation(&track), KZE_RESULT_ERROR_TRACK_INFORMATION);
}

TEST_F(EngineControl, LocalFileCalls) {
  for (const std::u16string path : {u"C:\\engine.bin", u"\\\\?\\C:\\engine.bin"}) {
    YMFSFile file;
    ASSERT_TRUE(file.createFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr))
        << file.lastError();
    EXPECT_EQ(file.path(), u"\\\\?\\C:\\engine.bin");
    EXPECT_EQ(file.name(), u"engine.bin");
    std::vector<uint8_t> data(100000, 0x3C);
    uint64_t size = data.size();
    ASSERT_TRUE(file.writeFile(data.data(), &size));
    EXPECT_EQ(size, data.size());
    EXPECT_FALSE(DRULLastErrorManager::getWriteError());
    EXPECT_EQ(file.getFileSize(), 100000);
    EXPECT_EQ(file.getFilePointer(), 100000);
    ASSERT_TRUE(file.rollbackFilePointer(4096));
    EXPECT_EQ(file.getFileSize(), 4096);
    ASSERT_TRUE(file.seek(0));
    uint64_t read = 0;
    ASSERT_TRUE(file.readFile(data.data(), data.size(), &read));
    EXPECT_EQ(read, 4096u);
    EXPECT_GE(file.getFileIndex(), 0);
    // A local file is no cartridge file: the driver's requests fail and are recorded.
    std::vector<CorlithFileIO::RWKFS_FILE_ALLOCATION_ENTRY> extents;
    EXPECT_FALSE(file.getFileAllocationAll(&extents));
    EXPECT_TRUE(extents.empty());
    EXPECT_NE(DRULLastErrorManager::get(), 0u);
    DRULLastErrorManager::clear();
  }
}

TEST_F(EngineControl, ReferencesCloseTheFileAtTheLastRelease) {
  YMFSFile file;
  ASSERT_TRUE(file.createFile(u"C:\\shared.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  file.addRef();
  file.release();
  EXPECT_NE(file.handle(), INVALID_HANDLE_VALUE);
  file.release();
  EXPECT_EQ(file.handle(), INVALID_HANDLE_VALUE);
  file.release();  // no reference left: nothing happens
  EXPECT_EQ(file.referenceCount(), 0);
  EXPECT_FALSE(file.createFile(u"C:\\missing\\x.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_NE(DRULLastErrorManager::get(), 0u);
}

}  // namespace

#include "BLXKKZE/Common/Util/FileUtil.h"

namespace {

TEST_F(EngineControl, FileHelpers) {
  YMFSFile file;
  ASSERT_TRUE(file.createFile(u"C:\\helper.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  uint64_t size = 3000;
  std::vector<uint8_t> data(size, 1);
  ASSERT_TRUE(file.writeFile(data.data(), &size));
  file.doCloseFile();
  uint64_t found = 0;
  bool directory = true;
  ASSERT_TRUE(Util::getFileSizeAndKind(u"C:\\helper.bin", &found, &directory));
  EXPECT_EQ(found, 3000u);
  EXPECT_FALSE(directory);
  ASSERT_TRUE(Util::getFileSizeAndKind(u"C:\\", &found, &directory));
  EXPECT_TRUE(directory);
  EXPECT_FALSE(Util::getFileSizeAndKind(u"", &found, &directory));
  EXPECT_TRUE(Util::fileExists(u"C:\\helper.bin"));
  DRULLastErrorManager::clear();
  EXPECT_TRUE(Util::deleteFile(u"C:\\helper.bin"));
  EXPECT_FALSE(Util::deleteFile(u"C:\\helper.bin"));
  EXPECT_EQ(DRULLastErrorManager::get(), 0u);
  EXPECT_FALSE(Util::fileExists(u"C:\\helper.bin"));
}

}  // namespace
