// Volumes for the FS-management cache tests: a machine with drive C:, the driver's key with the cache
// settings, the cache folder C:\fscache, a VCB with the fields the cache uses, and the cartridge memory
// that the stand-ins of the drive services (fs_cache_standins.h) answer from.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver_log.h"
#include "driver_pool.h"
#include "fs_cache_standins.h"

namespace fscache_testing {

namespace fs = std::filesystem;

// A mounted volume's control block with its cache fields, closed and released when it goes.
class Volume {
 public:
  explicit Volume(PDEVICE_OBJECT device, UCHAR mediumType = 0x11) : vcb_(std::make_unique<VCB>()) {
    vcb_->DosName = u'E';
    vcb_->TargetDeviceObject = device;
    vcb_->MountInfo.MediumType = mediumType;
    vcb_->LvidInfo.Integrity = 1;
    KeInitializeMutex(&vcb_->CMCacheMutex, 0);
    vcb_->FsCacheWriteBuffer.Allocate(KPOOL_PAGED, FSCACHE_WINDOW, jov::PoolTag("MqTM"));
    // What the cartridge-memory reader leaves in the image at mount.
    RtlCopyMemory(vcb_->CMCache.Image + YMFS_CM_ATTRIBUTE_1500_VALUE, Cartridge().vuvi.data(), FSCACHE_VUVI_SIZE);
    // The next unique ID as the mount reads it from the image (little-endian).
    std::memcpy(&vcb_->FileUniqueID, vcb_->CMCache.Image + YMFS_CM_FILE_UNIQUE_ID, 4);
  }
  ~Volume() {
    RwkfsrCacheFileClose(vcb_.get());
    if (vcb_->FsCacheFileName.Buffer) MyFreePool(vcb_->FsCacheFileName.Buffer);
    vcb_->FsCacheWriteBuffer.Free();
  }
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  PVCB operator->() const { return vcb_.get(); }
  PVCB get() const { return vcb_.get(); }

 private:
  std::unique_ptr<VCB> vcb_;
};

class FsCacheTest : public DriverLogTest {
 protected:
  static constexpr WCHAR kFolder[] = u"\\DosDevices\\C:\\fscache";

  void SetUp() override {
    DriverLogTest::SetUp();
    StartLog(3);
    Cartridge() = TestCartridge{};
    Cartridge().serial = "SERIAL0001";
    for (ULONG i = 0; i < FSCACHE_VUVI_SIZE; ++i) Cartridge().vuvi[i] = static_cast<UCHAR>(i * 3 + 1);
    SealVuvi(Cartridge().vuvi.data());
    SetString(u"FsCacheFilePath", u"C:\\fscache");
    SetDword(u"LmtFsCchTtlBlks", 1000);
    SetDword(u"LmtFsCchFileNum", 100);
  }

  fs::path Folder() const { return Drive() / "fscache"; }
  fs::path CacheFile() const { return Folder() / Cartridge().serial; }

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
};

}  // namespace fscache_testing
