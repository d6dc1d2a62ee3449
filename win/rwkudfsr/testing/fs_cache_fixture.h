// Volumes for the FS-management cache tests: a machine with drive C:, the driver's key with the cache
// settings, the cache folder C:\fscache, an emulated unit whose cartridge (medium identifier
// "SERIAL0001") has a cartridge memory holding a format's values and a test VUVI (attribute 1500h),
// and VCBs with the fields the cache and the drive commands use. The stand-ins of the routines not
// built yet come from the dispatch and drive neighbours' headers: include this header in exactly one
// source of a program.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/drive_fixture.h"
#include "testing/driver_log.h"
#include "support/driver_pool.h"
#include "testing/stand_ins_dispatch.h"
#include "fs_cache/fs_cache.h"
#include "structures/udf_crc.h"

namespace fscache_testing {

namespace fs = std::filesystem;

// A mounted volume's control block with its cache fields, closed and released when it goes. On a
// unit (target) it holds the cartridge-memory image as the mount reads it from the cartridge.
class Volume {
 public:
  explicit Volume(PDEVICE_OBJECT target = nullptr, UCHAR mediumType = 0x11) : vcb_(std::make_unique<VCB>()) {
    vcb_->DosName = u'E';
    vcb_->MountInfo.MediumType = mediumType;
    vcb_->LvidInfo.Integrity = 1;
    vcb_->DriveType = 12;
    vcb_->MaxCMRWRetry = 3;
    InitializeDriveLocks(vcb_.get());
    vcb_->FsCacheWriteBuffer.Allocate(KPOOL_PAGED, FSCACHE_WINDOW, jov::PoolTag("MqTM"));
    if (target) Attach(target);
  }
  ~Volume() {
    RwkfsrCacheFileClose(vcb_.get());
    if (vcb_->FsCacheFileName.Buffer) MyFreePool(vcb_->FsCacheFileName.Buffer);
    vcb_->FsCacheWriteBuffer.Free();
    ExDeleteResourceLite(&vcb_->DriveIoResource);
  }
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  PVCB operator->() const { return vcb_.get(); }
  PVCB get() const { return vcb_.get(); }

  // The volume on the unit: the cartridge-memory image and the next unique ID as the mount reads them.
  void Attach(PDEVICE_OBJECT target) {
    vcb_->TargetDeviceObject = target;
    ASSERT_EQ(RwkfsrReadAttributeForCM(nullptr, vcb_.get(), vcb_->CMCache.Image, YMFS_CM_IMAGE_SIZE, TRUE, FALSE),
              STATUS_SUCCESS);
    vcb_->FileUniqueID = CMGetBe32(vcb_->CMCache.Image + YMFS_CM_FILE_UNIQUE_ID);
  }

 private:
  std::unique_ptr<VCB> vcb_;
};

class FsCacheTest : public DriverLogTest {
 protected:
  static constexpr WCHAR kFolder[] = u"\\DosDevices\\C:\\fscache";

  using Vuvi = std::array<UCHAR, FSCACHE_VUVI_SIZE>;

  // The medium identifier of the test's cartridge, which names its cache file.
  static constexpr char kSerial[] = "SERIAL0001";

  void SetUp() override {
    DriverLogTest::SetUp();
    MakeEmulatedDrive(0, 12, 0xF2, 0, &drive_, &target_, std::string(kSerial));
    FormatCartridgeMemory(target_);
    Vuvi vuvi;
    for (ULONG i = 0; i < FSCACHE_VUVI_SIZE; ++i) vuvi[i] = static_cast<UCHAR>(i * 3 + 1);
    SetCartridgeVuvi(vuvi);
    StartLog(3);
    SetString(u"FsCacheFilePath", u"C:\\fscache");
    SetDword(u"LmtFsCchTtlBlks", 1000);
    SetDword(u"LmtFsCchFileNum", 100);
  }
  void TearDown() override {
    if (target_) jov::storage::DeleteStorageDevice(target_);
    for (PDEVICE_OBJECT other : others_) jov::storage::DeleteStorageDevice(other);
    DriverLogTest::TearDown();
  }

  // A format's values on the cartridge in the unit, so that the mount's reads of the cartridge memory
  // find them.
  static void FormatCartridgeMemory(PDEVICE_OBJECT target) {
    Volume formatter;
    formatter->TargetDeviceObject = target;
    WriteFormattedCartridgeMemory(nullptr, formatter.get());
  }
  // Another unit of the same kind whose cartridge has the medium identifier, its cartridge memory
  // formatted.
  PDEVICE_OBJECT OtherUnit(const std::string& mediumId) {
    jov::emu::EmulatedDrive* drive = nullptr;
    PDEVICE_OBJECT target = nullptr;
    const auto index = static_cast<int>(1 + others_.size());
    MakeEmulatedDrive(10 + index, 12, 0xF2, 0, &drive, &target, mediumId, static_cast<ULONG>(index));
    others_.push_back(target);
    FormatCartridgeMemory(target);
    return target;
  }

  // The VUVI (attribute 1500h) the cartridge memory holds.
  Vuvi CartridgeVuvi() {
    UCHAR data[FSCACHE_CM_ATTRIBUTE_BUFFER] = {};
    EXPECT_EQ(RwkfsrPerformReadAttribute(Unit(), nullptr, CM_SERVICE_ATTRIBUTE_VALUES, CM_ATTRIBUTE_VOLUME_RECORD, data,
                                         sizeof(data)),
              STATUS_SUCCESS);
    Vuvi vuvi;
    std::memcpy(vuvi.data(), data + FSCACHE_CM_ATTRIBUTE_VALUE, FSCACHE_VUVI_SIZE);
    return vuvi;
  }
  // Writes the VUVI to the cartridge memory with its CRC, as the cartridge-memory writer leaves it.
  void SetCartridgeVuvi(Vuvi vuvi) {
    const USHORT crc = UdfTagCrc(vuvi.data(), FSCACHE_VUVI_CRC_LENGTH);
    vuvi[126] = static_cast<UCHAR>(crc >> 8);
    vuvi[127] = static_cast<UCHAR>(crc);
    UCHAR list[FSCACHE_CM_ATTRIBUTE_VALUE + FSCACHE_VUVI_SIZE] = {0, 0, 0, 5 + FSCACHE_VUVI_SIZE, 0x15, 0x00, 0x00,
                                                                  0x00, FSCACHE_VUVI_SIZE};
    std::memcpy(list + FSCACHE_CM_ATTRIBUTE_VALUE, vuvi.data(), FSCACHE_VUVI_SIZE);
    ASSERT_EQ(RwkfsrPerformWriteAttribute(Unit(), nullptr, list, sizeof(list)), STATUS_SUCCESS);
  }
  // Every later read (or write) of the cartridge memory after the first `skip` fails with a hardware
  // error.
  void FailCartridgeMemory(bool writes, uint32_t skip = 0) {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kSense;
    fault.opcode = writes ? 0xDB : 0xDA;
    fault.skip = skip;
    fault.times = -1;
    fault.sense = {4, 0x44, 0};
    drive_->AddFault(fault);
  }

  fs::path Folder() const { return Drive() / "fscache"; }
  fs::path CacheFile() const { return Folder() / kSerial; }

  // The medium's cache opened as the set-up does, created when missing.
  void Open(Volume& volume) {
    ASSERT_TRUE(RwkfsrCacheFileReadSerialNumber(nullptr, volume.get()));
    fs::create_directories(Folder());
    ASSERT_EQ(RwkfsrCacheFileOpen(volume.get(), TRUE, kFolder), STATUS_SUCCESS);
  }

  // The integrity sequence copy as the integrity writer leaves it.
  static NTSTATUS WriteLvis(PVCB vcb, ULONG integrityType) {
    std::vector<UCHAR> region(2 * FSCACHE_BLOCK);
    region[0] = 9;
    std::memcpy(region.data() + 28, &integrityType, sizeof(integrityType));
    region[FSCACHE_BLOCK] = 8;
    return RwkfsrFsManagementCacheWrite(vcb, static_cast<ULONG>(region.size()), region.data(), FSCACHE_LVIS_OFFSET);
  }

  // A metadata close: the integrity sequence, the version record and the VUVI record.
  static void CloseMetadata(PVCB vcb) {
    ASSERT_EQ(WriteLvis(vcb, 1), STATUS_SUCCESS);
    ASSERT_EQ(RwkfsrFsManagementCacheAddVerInfo(nullptr, vcb), STATUS_SUCCESS);
    ASSERT_EQ(RwkfsrFsManagementCacheUpdateVUVI(nullptr, vcb), STATUS_SUCCESS);
  }

  static std::vector<UCHAR> Pattern(size_t size, UCHAR seed) {
    std::vector<UCHAR> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<UCHAR>(seed + i * 7);
    return data;
  }
  // Changes a byte of a file behind the driver's back.
  static void Tamper(const fs::path& file, size_t offset, UCHAR value) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(value));
  }
  static std::vector<UCHAR> HostBytes(const fs::path& file, size_t offset, size_t length) {
    std::vector<UCHAR> data(length);
    std::ifstream f(file, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(length));
    data.resize(static_cast<size_t>(f.gcount()));
    return data;
  }
  // The messages logged so far, with the log closed.
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (const DriverLogLine& line : StopLog()) messages.push_back(line.message);
    return messages;
  }
  static bool Contains(const std::vector<std::string>& messages, const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }

  PDEVICE_OBJECT target_ = nullptr;
  jov::emu::EmulatedDrive* drive_ = nullptr;
  std::vector<PDEVICE_OBJECT> others_;  // units made by OtherUnit

 private:
  // A control block naming the unit, for the direct attribute commands of the tests.
  PVCB Unit() {
    if (!unit_) unit_ = std::make_unique<Volume>();
    (*unit_)->TargetDeviceObject = target_;
    return unit_->get();
  }
  std::unique_ptr<Volume> unit_;
};

}  // namespace fscache_testing
