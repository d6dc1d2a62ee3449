// The writer front on the machine booted in this process: the cartridge of unit0 mounted as E:, the
// volume set up through DRULWriter::CreateVolume, the library's own file engine behind the front (a
// test may put the stand-in of stand_in_file_engine.h in its place). Files are read back through
// the driver's private user-data namespace in privileged mode.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BLXKKZE/BLXKKZEAPI/TimerFlushBuffer.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "RWKWriter/UserDataManagerWrapper.h"
#include "RWKWriter/UserDataWriter.h"
#include "host_fixture.h"
#include "stand_in_file_engine.h"
#include "testsupport/seeded_bytes.h"

namespace writer_testing {

// NT create dispositions as the core API passes them.
enum PortDisposition : uint32_t { kSupersede = 0, kOpen = 1, kCreate = 2, kOpenIf = 3, kOverwrite = 4, kOverwriteIf = 5 };

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) { return jov::testing::SeededBytes(size, seed); }

class FrontFixture : public HostFixture {
 protected:
  void SetUp() override {
    BootWithoutVolume();
    DRULWriter::CreateVolume(u"E:", Parameters());
  }
  // The machine booted and the library's state reset, the writer volume not yet created.
  void BootWithoutVolume() {
    HostFixture::SetUp();
    std::filesystem::create_directories(machine_.root() / "c" / "cache" / "writer");
    BeforeBoot();
    Boot();
    BLXKKZE::setFileEngineFactory(BLXKKZE::defaultFileEngineFactory());
    YmfsCtrlVolume::forgetWritePolicy();
    DRULWriterLastError::DRULLastErrorManager::clear();
    StandInDisc::instance().clear();
    BLXKKZE::TimerFlushBuffer::instance().setRoundMilliseconds(20);
  }
  // What a test's machine holds beyond the fixture's before it boots.
  virtual void BeforeBoot() {}
  void TearDown() override {
    DRULWriter::closeProxy();
    BLXKKZE::TimerFlushBuffer::instance().stopTimer();
    HostFixture::TearDown();
  }

  static _Volume_Param Parameters() {
    _Volume_Param p;
    p.dfltFsFlshPlcy = 1;
    p.disableLocalCache = true;
    p.cacheFolderPath = u"C:\\cache\\writer";
    return p;
  }

  static std::shared_ptr<DRULWriter::UserDataWriter> Create(const std::u16string& name, uint32_t disposition) {
    return DRULWriter::UserDataWriter::createFile(u"E:", name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Writes `data` into a new file in calls of `chunk` bytes and closes it.
  static std::shared_ptr<DRULWriter::UserDataWriter> WriteFile(const std::u16string& name,
                                                              const std::vector<uint8_t>& data,
                                                              size_t chunk = 1 << 20) {
    auto writer = Create(name, kOverwriteIf);
    for (size_t at = 0; at < data.size(); at += chunk) {
      uint32_t written = 0;
      const uint32_t n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
      writer->Write(data.data() + at, n, written);
      EXPECT_EQ(written, n);
    }
    writer->Close(false);
    return writer;
  }

  // The volume in privileged mode for one query of the test (the writer enters it for each file).
  struct Privileged {
    Privileged() : volume(u"E:") {
      EXPECT_TRUE(volume.openVolumeHandle());
      EXPECT_EQ(volume.enterPrivilegedMode(true), 0u);
    }
    YmfsCtrlVolume volume;
  };
  // The bytes of a user-data file (or of its stream, "name:stream"), read through the driver.
  static std::vector<uint8_t> Disc(const std::u16string& name) {
    Privileged privileged;
    CorlithFileIO::YMFSFile file;
    if (!file.createFile(u"E:\\$\\" + name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr)) {
      return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(file.getFileSize(), 0)));
    uint64_t read = 0;
    EXPECT_TRUE(file.readFile(bytes.data(), bytes.size(), &read));
    bytes.resize(static_cast<size_t>(read));
    return bytes;
  }
  // The file's size as the driver reports it; -1 when it does not exist.
  int64_t SizeOnVolume(const std::u16string& name) {
    Privileged privileged;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW((u"E:\\$\\" + name).c_str(), GetFileExInfoStandard, &data)) return -1;
    return static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  }
  bool Exists(const std::u16string& name) {
    Privileged privileged;
    return GetFileAttributesW((u"E:\\$\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

}  // namespace writer_testing
