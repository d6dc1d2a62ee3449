// The per-file write engine against the machine booted in this process: the volume set up as the
// writer's volume creation does (privileged mode, write policy, RUB size, parity geometry), files
// opened in the driver's private namespace with their parity streams, and the front's part of a
// write (full buffers queued, the last one flagged) played by the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/Buffer/BufferUserData.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/WriterThread/UserDataFileIOImpl.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "emu/drive.h"
#include "host_fixture.h"

namespace engine_test {

using Bytes = std::vector<uint8_t>;
using CorlithFileIO::BufferUserData;
using CorlithFileIO::UserDataFileIOImpl;
using CorlithFileIO::YMFSFile;

constexpr char16_t kCacheFolder[] = u"C:\\cache\\writer";

class EngineFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    std::filesystem::create_directories(machine_.root() / "c" / "cache" / "writer");
    if (window_ != 0) SetErrorWindow("unit0", window_);
    Boot();
    OpenVolume();
  }

  // The unit reports late write errors up to `blocks` blocks later (new write mode).
  static void SetErrorWindow(const std::string& unit, uint32_t blocks) {
    jov::emu::UnitConfig config = jov::emu::ReadUnitConfig(unit);
    config.errorReportingWindow = blocks;
    jov::emu::WriteUnitConfig(config);
  }
  // Faults the unit picks up from its fault file before its next command.
  void InjectFaults(const std::string& lines, const std::string& unit = "unit0") {
    std::ofstream out(machine_.root() / "units" / unit / "faults.conf", std::ios::trunc);
    out << lines;
  }
  void TearDown() override {
    base_.reset();
    HostFixture::TearDown();
  }

  // The volume as the writer's volume creation leaves it: privileged, policy read, geometry set.
  void OpenVolume(uint32_t maxRetry = 3, bool verifyOnWrite = false) {
    DRULWriterLastError::DRULLastErrorManager::clear();
    YmfsCtrlVolume::forgetWritePolicy();
    YmfsCtrlVolume::setVolumeParameters(maxRetry, verifyOnWrite, 0, kCacheFolder, false, 1, 0, 0, false);
    base_ = std::make_shared<OBase>(u"E:", OBase::WRITE_MODE_NEW);
    ASSERT_EQ(base_->good(), KZE_RESULT_SUCCESS);
    Ymfs::MountInfo info;
    ASSERT_EQ(base_->getYmfsCtrlVolume().getVolumeMountInformation(&info), KZE_RESULT_SUCCESS);
    USBManager::setupRubForMedium(info.mediumType);
    const auto s = YmfsCtrlVolume::settings();
    geometry_ = ParityConstant::setupParityConstant(s.writeClusterBlocks, s.parityInClusterBlocks,
                                                    USBManager::getBlockNumOfRub(), YmfsCtrlVolume::isGEN3Media());
  }
  void CloseVolume() { base_.reset(); }

  std::u16string StreamName() const {
    return ParityConstant::streamName(geometry_.totalSymbols, geometry_.dataSymbols);
  }

  struct Opened {
    std::shared_ptr<UserDataFileIOImpl> engine;
    std::shared_ptr<YMFSFile> body;
    std::shared_ptr<YMFSFile> parity;
  };
  // A new file in the private namespace with its parity stream, bound to a fresh engine.
  Opened Create(const std::u16string& name, bool withParity = true, uint32_t openMode = 0) {
    Opened o;
    o.body = std::make_shared<YMFSFile>();
    EXPECT_TRUE(o.body->createFile(u"E:\\$\\" + name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_FLAG_NO_BUFFERING, nullptr))
        << o.body->lastError();
    // The writer allocates the file's blocks itself.
    EXPECT_TRUE(o.body->customizeFileSetting()) << o.body->lastError();
    if (withParity && geometry_.enabled) {
      o.parity = std::make_shared<YMFSFile>();
      EXPECT_TRUE(o.parity->createFile(u"E:\\$\\" + name + u":" + StreamName(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_FLAG_NO_BUFFERING, nullptr))
          << o.parity->lastError();
      EXPECT_TRUE(o.parity->customizeFileSetting()) << o.parity->lastError();
    }
    o.engine = std::make_shared<UserDataFileIOImpl>(u"E:", openMode, base_, true);
    EXPECT_EQ(o.engine->setup(kBufferBytes), KZE_RESULT_SUCCESS);
    EXPECT_EQ(o.engine->setFile(o.body, o.parity), KZE_RESULT_SUCCESS);
    return o;
  }

  // The front's part: full buffers of `bufferBytes` queued, the last one flushed and flagged.
  static KZE_RESULT WriteAll(UserDataFileIOImpl& engine, const Bytes& data, uint32_t bufferBytes = kBufferBytes) {
    size_t at = 0;
    while (data.size() - at > bufferBytes) {
      engine.write(std::make_shared<BufferUserData>(data.data() + at, bufferBytes));
      at += bufferBytes;
    }
    auto last = std::make_shared<BufferUserData>(data.data() + at, static_cast<uint32_t>(data.size() - at));
    last->isWhenClose = true;
    return engine.flush(last);
  }

  // The whole file through the driver, outside the private namespace.
  static Bytes ReadBack(const std::u16string& path) {
    YMFSFile file;
    if (!file.createFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {
      ADD_FAILURE() << "open " << file.lastError();
      return {};
    }
    const int64_t size = file.getFileSize();
    Bytes bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    uint64_t read = 0;
    EXPECT_TRUE(file.readFile(bytes.data(), bytes.size(), &read));
    bytes.resize(read);
    return bytes;
  }

  // Where the driver keeps the file's data.
  static CorlithFileIO::ExtentList AllocationOf(const std::u16string& path) {
    YMFSFile file;
    CorlithFileIO::ExtentList extents;
    EXPECT_TRUE(file.createFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(file.getFileAllocationAll(&extents));
    return extents;
  }

  // Boots the machine again from the cartridge as it was left.
  void Reboot() {
    base_.reset();
    Halt();
    Boot();
  }

  static constexpr uint32_t kBufferBytes = 4u << 20;
  uint32_t window_ = 0;
  std::shared_ptr<OBase> base_;
  ParityConstant::Geometry geometry_;
};

}  // namespace engine_test
