// The object behind the facade: the drive it works on, the progress callback, and the state that must
// outlive one call (the recovery state word of the parity recovery). Most operations create their own
// drive-control object per call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

class DriveCtrl;
struct RWKFS_MOUNT_INFORMATION;
class Progress;
class Duplicate;
class Salvage;

class YQEUtilityImpl {
 public:
  YQEUtilityImpl(const std::u16string& drivePath, ProcessCallback* progress);
  virtual ~YQEUtilityImpl();
  YQEUtilityImpl(const YQEUtilityImpl&) = delete;
  YQEUtilityImpl& operator=(const YQEUtilityImpl&) = delete;

  void initializeRecoveryFile();
  uint32_t getFilesDuplicateMedia(const std::u16string& sourceFolder, bool copyCM,
                                  YQEUtility::DuplicateFileSummary& summary, bool protect);
  uint32_t checkDuplicateMedia(uint32_t kind, const std::u16string& destination, bool format, bool& rewritable,
                               uint32_t& check, YQEUtility::FileOperationCallback* files);
  static uint32_t checkReadonly(const std::u16string& destination, YQEUtility::FileOperationCallback* files);
  uint32_t isSameMedia(bool& same);
  uint32_t doDuplicateMedia(uint32_t policy, uint32_t mode, uint32_t kind, const std::u16string& destination,
                            std::array<uint32_t, 8>& counters, std::vector<YQEUtility::DuplicateFileResult>& results,
                            bool restrictDiscSpanning, YQEUtility::DuplicateMediaCallback* callback,
                            YQEUtility::FileOperationCallback* files);
  uint32_t closeDuplicateMedia(bool deleteBackup, YQEUtility::FileOperationCallback* files);
  Duplicate* duplicate() const { return m_duplicate.get(); }
  // Reads back every file and parity stream of the volume and grades the medium; resume continues
  // from the position stored in the cartridge memory. Throws when the drive cannot be prepared.
  uint32_t doMediaCheck(bool resume, uint32_t& verdict, YQEUtility::MediaCheckCallback* callback);
  uint32_t getRecoveryRequiredFile(std::vector<YQEUtility::RequiredFileInformation>& files);
  // Recovers `path` (on the volume) and, with a fileIndex, clears its entry of the driver's list.
  uint32_t doRecoveryFile(const std::u16string& path, std::optional<uint64_t> fileIndex,
                          const std::u16string& outputFolder, YQEUtility::RecoveryFileCallback* callback,
                          std::u16string* outputName, YQEUtility::FileOperationCallback* files);
  // The user settings of the Settings key: read over the defaults (throws 0x0A000002 when the key
  // cannot be opened), written (throws 0x0A000001), and the defaults alone.
  static uint32_t getUserSetting(YQEUtility::UserSetting& setting);
  static uint32_t setUserSetting(const YQEUtility::UserSetting& setting);
  static uint32_t getUserSettingDefault(YQEUtility::UserSetting& setting);
  // The writer handler's local cache folder (LocalCacheFilePath, else "<program folder>\LocalCache"),
  // and its move to a fresh cache folder inside `newFolder` (CachePath.h).
  static uint32_t getCurrentCachePath(std::u16string& path);
  static uint32_t doChangeCachePath(const std::u16string& newFolder, YQEUtility::ChangeCacheCallback* callback);
  // The host system check (SystemCheck.h): the result word's bits and the models of the USB drive units
  // that caused a finding. Always 0.
  static uint32_t systemCheck(uint32_t driveCount, uint32_t highestGeneration, const std::u16string& programDrive,
                              const std::u16string& cacheFolder, const std::vector<std::u16string>& drivePaths,
                              const std::vector<uint32_t>& driveCodes, bool skipBenchmark, std::u16string& causedDevice,
                              std::u16string& causedDeviceG3, uint32_t& result);
  // Writes the USB tree and the drive units' USB verdicts to the log.
  static void checkUsb();
  // The host reports of a log export (SystemLogs.cpp): true, or the bits of the setting steps, when the
  // system's tool could be started.
  static bool outputSystemEventLog(const std::u16string& filePath);
  static bool outputSystemInformationLog(const std::u16string& filePath, bool fromFiler);
  static uint32_t outputSystemSettingLog(const std::u16string& filenameUpdate, const std::u16string& filenamePower,
                                         const std::u16string& filenameUSB, const std::u16string& filenameAutoPlay);
  uint32_t getInformation(const YQEUtility::InformationRequest& request, YQEUtility::DriveInformation& information,
                          const std::optional<std::string>& productId);
  // Switches the cartridge-memory write protection; keepLoaded false ejects afterwards.
  uint32_t doCMWriteProtect(bool protect, bool keepLoaded);
  // Formats the volume, or returns a rewritable one to its initial state (backTrack); throws on failure.
  uint32_t doAllDelete(bool backTrack, uint8_t backTrackOption, YQEUtility::FormatCallback* callback);
  // Finalizes every disc of the write-once volume; throws on failure.
  uint32_t doFinalize();
  // Runs one rollback engine on this drive; throws on failure and cancel.
  uint32_t doRollback(YQEUtility::RollbackCallback* callback);
  // The drive unit's own log: whether this drive can give it, the file name for it in `folder`, and
  // its read-out appended to the file (0x0B0002xx, 0x00220004 with a cartridge loaded).
  uint32_t isDriveLogVersion(bool& supported, bool allowFibreChannel);
  uint32_t makeDriveLogFileName(const std::u16string& folder, std::u16string& filePath, std::string& serialNumber);
  uint32_t outputDriveLog(const std::u16string& filePath, bool allowFibreChannel);
  // Clears the drive's alarm: the drive control's result (thrown only when the drive cannot be opened).
  uint32_t doClearAlarm();
  // The firmware download and its polls; throws on failure.
  uint32_t doUpdateFirmware(const uint8_t* image, uint32_t size, bool* restarted);
  // Runs one volume check on this drive, published as the running one while it runs; every
  // exception becomes its code.
  uint32_t doSalvage(YQEUtility::SalvageCallback* callback);
  // The running volume check's files to salvage; 0x0F000103 when none runs.
  uint32_t getSalvageRequiredFile(std::vector<YQEUtility::RequiredFileInformation>& files);
  // The discs from slot 0 to lastSlot, the drive open and in privileged mode.
  uint32_t execFinalize(DriveCtrl& drive, Progress& progress, uint8_t lastSlot);

  // The volume's file list: read with the volume protected from change until deleteFileList; throw on
  // failure. getFileSize: 0, or 0x04000002 for a path not in the list; throws 0x04000301 when no list
  // is open (as deleteFileList does).
  uint32_t createFileList();
  uint32_t getFileSize(const std::u16string& path, uint64_t& size);
  uint32_t deleteFileList();

  const std::u16string& drivePath() const { return m_drivePath; }
  ProcessCallback* progressCallback() const { return m_pProcessCallback; }
  // The recovery count kept across parity recoveries of this object.
  uint32_t* recoveryState() { return &m_recoveryState; }

 private:
  // Opens the drive and checks the model (0x00220002) and the medium (0x00220003); throws.
  void openSupportedDrive(DriveCtrl& drive, const char16_t* function);
  // Prevents removal, locks the volume and reads its mount information (logged); throws.
  static void lockAndReadMount(DriveCtrl& drive, const char16_t* function, RWKFS_MOUNT_INFORMATION* mount);
  // One line of the five mount-information values after `prefix`.
  static void logMount(const char16_t* function, const std::u16string& prefix, const RWKFS_MOUNT_INFORMATION& mount);

  std::u16string m_drivePath;
  ProcessCallback* m_pProcessCallback;
  uint32_t m_recoveryState = 0;
  // The drive control that holds the volume protected while the file list is open.
  std::unique_ptr<DriveCtrl> m_fileListDrive;
  std::map<std::u16string, uint64_t> m_fileList;  // full path to size
  // The duplication from its preparation to its closing.
  std::unique_ptr<Duplicate> m_duplicate;
  // The running volume check and its list of files to salvage, read from another thread.
  std::mutex m_salvageMutex;
  Salvage* m_runningSalvage = nullptr;
};

}  // namespace YqeUtilityLib
