// The writer's handle on one mounted cartridge volume: opens the volume device, enters and leaves
// the driver's privileged mode, reads mount information and write policy and sends the
// volume-level requests; and the process-wide writer settings. Each object keeps the handle it
// opened, so closing one object never closes the handle another entered privileged mode through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/VolumeRecords.h"
#include "win32/file.h"

class YmfsCtrlVolume {
 public:
  enum FILESYSTEMNAME_STATUS { FILESYSTEM_JOVUDF = 0, FILESYSTEM_OTHER = 1, FILESYSTEM_UNREADABLE = 2 };

  // Settings of the process: from the caller's volume parameters, the driver's write policy and
  // mount information. Read and written under one lock.
  struct Settings {
    uint32_t maxWriteRetryR = 0;
    bool verifyOnWrite = false;
    uint32_t discSpanThld = 0;
    std::u16string cacheFolderPath;
    bool discSpanInhibit = false;
    uint8_t dfltFsFlshPlcy = 0;
    uint32_t pckdWrtMaxFNum = 0;
    uint32_t pckdWrtEndSects = 0;
    bool disableLocalCache = false;
    uint32_t writeClusterBlocks = 0x10200;
    uint32_t parityInClusterBlocks = 0x200;
    uint32_t discFullMarginBlocks = 0x80000;
    uint32_t discFullMarginBlocksForLastDisc = 0x80000;
    uint32_t optimalReadWriteBlocks = 0x20;
    uint32_t reserveWriteBlocks = 0x4200;
    uint32_t errorReportingWindowBlocks = 0;
    bool newWrite = false;
    uint32_t rsvNum = 0;
    uint32_t bufferNum = 0;
    uint8_t mediumType = 0;
    bool rMedia = true;
    bool generateParity = false;
    bool newAllocatedVolume = true;
    bool serializedNRTFilesModified = false;
  };

  explicit YmfsCtrlVolume(std::u16string volumePath);
  // Leaves privileged mode when this object entered it, and closes this object's handle.
  ~YmfsCtrlVolume();
  YmfsCtrlVolume(const YmfsCtrlVolume&) = delete;
  YmfsCtrlVolume& operator=(const YmfsCtrlVolume&) = delete;

  bool openVolumeHandle();
  void closeVolumeHandle();
  KZE_RESULT openVolumeHandleAndEnterPrivilegedMode();
  KZE_RESULT enterPrivilegedMode(bool checkVolume);
  KZE_RESULT exitPrivilegedMode();
  FILESYSTEMNAME_STATUS fileSystemNameCheck() const;
  // Only the exact, case-sensitive name "JOVUDF" is this system's.
  static FILESYSTEMNAME_STATUS fileSystemNameStatus(const std::u16string& name) {
    return name == u"JOVUDF" ? FILESYSTEM_JOVUDF : FILESYSTEM_OTHER;
  }
  KZE_RESULT getVolumeMountInformation(Ymfs::MountInformation* raw);
  KZE_RESULT getVolumeMountInformation(Ymfs::MountInfo* info);
  KZE_RESULT getWritePolicyInformation(Ymfs::WritePolicyInformation* policy);
  KZE_RESULT getLastFileIndex(int64_t* fileIndex);
  KZE_RESULT getMediaEvent(bool* eject);
  KZE_RESULT setWriteVerifyMode(uint32_t mode);
  KZE_RESULT resetWriteVerifyMode();
  bool reserveFileCreartion(int32_t files, int32_t directories);
  // Replaces a stream's allocation (`buffer`: the rebuilding record, `size` bytes).
  KZE_RESULT rebuildFileAllocation(const void* buffer, uint32_t size);
  // Version 1.0, unless the user-data folder "X:\TARVO\USERDATA" exists; version 1.5.
  bool setVolumeFsVersion10();
  bool setVolumeFsVersion15();
  // 3 (write-once layers) on write-once media.
  std::optional<int> getDiscLayerType() const;
  // Capacity and free bytes of the root, read again with `refresh`, else the last values.
  static KZE_RESULT getDiskFreeSpace(const std::u16string& root, uint64_t* capacity, uint64_t* freeSpace, bool refresh);
  static void initDiskFreeSpace();

  HANDLE getVolumeHandle() const { return handle_; }
  const std::u16string& getVolumePath() const { return path_; }
  bool isPrivileged() const { return privileged_; }

  static Settings settings();
  // Takes the caller's volume parameters into the settings.
  static void setVolumeParameters(uint32_t maxWriteRetryR, bool verifyOnWrite, uint32_t discSpanThld,
                                  const std::u16string& cacheFolderPath, bool discSpanInhibit, uint8_t dfltFsFlshPlcy,
                                  uint32_t pckdWrtMaxFNum, uint32_t pckdWrtEndSects, bool disableLocalCache);
  // Takes a write policy into the settings; a policy the writer cannot work with is refused (false)
  // and the settings keep their values.
  static bool applyWritePolicy(const Ymfs::WritePolicyInformation& policy);
  static void setNewAllocatedVolume(bool value);
  static bool isNewAllocatedVolume();
  static bool isRMedia();
  static bool isGEN3Media();
  // On a temporary object of `root`: empty when the volume cannot be opened.
  static std::optional<bool> isRMedia(const std::u16string& root);
  static std::optional<int> getDiscLayerType(const std::u16string& root);

  // Each setting by name, read and written under the settings lock.
  static uint32_t getBufferNum();
  static std::u16string getCacheFolderPath();
  static uint8_t getDfltFsFlshPlcy();
  static bool getDisableLocalCache();
  static uint32_t getDiscFullMarginBlocks();
  static uint32_t getDiscFullMarginBlocksForLastDisc();
  static uint32_t getDiscSpanThld();
  static bool getGenerateParity();
  static uint32_t getMaxWriteRetryR();
  static uint8_t getMediumType();
  static bool getNewWrite();
  static uint32_t getOptimalReadWriteBlocks();
  static uint32_t getParityInClusterBlocks();
  static uint32_t getPckdWrtEndSects();
  static uint32_t getPckdWrtMaxFNum();
  static uint32_t getRSVNum();
  static uint32_t getReserveWriteBlocks();
  static bool getVerifyOnWrite();
  static uint32_t getWriteClusterBlocks();
  static bool isDiscSpanInhibit();
  static bool isSerializedNRTFilesModified();
  static void setCacheFolderPath(const std::u16string& path);
  static void setDfltFsFlshPlcy(uint8_t policy);
  static void setDisableLocalCache(bool value);
  static void setDiscSpanInhibit(bool value);
  static void setDiscSpanThld(uint32_t threshold);
  static void setGenerateParity(bool value);
  static void setMaxWriteRetryR(uint32_t retries);
  static void setPckdWrtEndSects(uint32_t sectors);
  static void setPckdWrtMaxFNum(uint32_t files);
  static void setSerializedNRTFilesModified(bool value);
  static void setVerifyOnWrite(bool value);
  // Forgets the write policy read, so that the next open reads it again (a new volume).
  static void forgetWritePolicy();

 private:
  bool control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, bool retrying);
  bool readWritePolicyOnce();
  bool sendFsVersion(uint8_t version);

  std::u16string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  // The mount information the open read, until another request goes out on the handle.
  std::optional<Ymfs::MountInfo> openedInfo_;
  bool privileged_ = false;
  // A write-verify mode was sent on the handle and not reset since: the driver keeps such a mode per
  // handle, and a reset on a handle that set none changes nothing.
  bool verifyModeSet_ = false;
  int64_t frequency_ = 1;
};
