// The cartridge utility library's single entry point: one facade object per drive (or its static
// operations), every operation ending in a 32-bit result code (UtilResult.h). No exception leaves a
// wrapped operation: the library's own exception becomes the code it carries, a standard exception
// 0x00010001 and anything else 0x00010002.
//
// The callback interfaces are implemented by the Utility; their slot order and signatures are part of
// the interface. The library never owns a callback object, skips every call on a null one, and uses it
// only during the operation it was given to.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "UtilResult.h"
#include "base/time.h"
#include "base/types.h"

namespace YqeUtilityLib {

// The library's exception: thrown by value by a failing step, caught by reference by the facade.
class YQEUtilityLibException {
 public:
  YQEUtilityLibException(uint32_t result, std::u16string sourcePath, std::u16string functionName, uint32_t line)
      : result(result), sourcePath(std::move(sourcePath)), functionName(std::move(functionName)), line(line) {}
  YQEUtilityLibException(const YQEUtilityLibException&) = default;
  YQEUtilityLibException& operator=(const YQEUtilityLibException&) = default;
  virtual ~YQEUtilityLibException() = default;

  uint32_t result;
  std::u16string sourcePath;    // source file of the throw site
  std::u16string functionName;  // e.g. "YqeUtilityLib::YQEUtilityImpl::doAllDelete"
  uint32_t line;
};

// Percentages of long operations, reported under the operation's context number (0 all-delete,
// 1 rollback, 2 finalize, 3 firmware update, 4 parity recovery, 5 salvage).
class ProcessCallback {
 public:
  virtual ~ProcessCallback() = default;
  virtual void notifyProgress(uint32_t percent, uint32_t context) = 0;
};

class YQEUtilityImpl;

class YQEUtility {
 public:
  // A duplication's progress: files done, and the bytes done with the phase in the top four bits (0 to
  // a folder, 1 to a cartridge, 2 verifying).
  struct DuplicateMediaProgress {
    uint64_t filesDone;
    uint64_t bytesDone;
  };
  // What became of one file in a duplication run (status 0x08: not handled).
  struct DuplicateFileResult {
    std::u16string sourcePath;
    std::u16string destinationPath;
    uint8_t status;
  };
  // One earlier state of the volume a rollback search found.
  struct RollbackPointInfo {
    int32_t index = 0;        // in search order, from 0
    std::u16string dateTime;  // the state's time, local, "YYYY/MM/DD hh:mm:ss"
    uint32_t number = 0;      // searching back from the last-written disc: 1 the newest; forward: 0
    uint8_t slot = 0;         // the disc
    uint32_t metadataFELsn = 0;
  };

  // The question operations below are synchronous: they return once the user has answered.
  class FormatCallback {
   public:
    virtual ~FormatCallback() = default;
    // True lets the back-track go on; false ends the operation without changing the medium.
    virtual bool notifyDiscNum(uint32_t discNumber) = 0;
  };
  class ChangeCacheCallback {
   public:
    virtual ~ChangeCacheCallback() = default;
    // Whether to go on although the new folder's drive has less free space than the change needs.
    virtual bool notifySapce(const std::u16string& freeSpace) = 0;
  };
  class RecoveryFileCallback {
   public:
    virtual ~RecoveryFileCallback() = default;
    virtual bool isCancel() = 0;
  };
  class DuplicateMediaCallback {
   public:
    virtual ~DuplicateMediaCallback() = default;
    virtual void notifyProgress(const DuplicateMediaProgress* progress) = 0;  // read during the call only
    virtual bool isCancel() = 0;
  };
  class MediaCheckCallback {
   public:
    virtual ~MediaCheckCallback() = default;
    virtual bool isCancel() = 0;  // asked before each file
  };
  // The rollback's questions. notifyStatus gets a status (0 searching, 1 search finished, 2 to 4 the
  // previewed volume: mount error, read-only, writable) and answers 0 or 1 cancel, 2 preview point
  // *index, 3 go on (search further), 4 apply the writable preview (*full: by the back-track of a
  // rewritable cartridge). orderNumbers: with the end of a forward search, each point's order from the
  // newest.
  class RollbackCallback {
   public:
    virtual ~RollbackCallback() = default;
    virtual uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>* orderNumbers, uint32_t* index,
                                  bool* full) = 0;
    virtual void notifyCloseOther(uint32_t function) = 0;
    virtual void notifyRollbackPoint(const RollbackPointInfo& point) = 0;  // read during the call only
    virtual void notifyError(uint32_t result) = 0;
  };
  // The file work of the maintenance engines, carried out in this process or for it by another one.
  // Paths are absolute ("C:\dir\file", "\\server\share\file" or already "\\?\..."); a relative
  // path is refused.
  class FileOperationCallback {
   public:
    // How `open` opens: a new file for writing (the second one also marked with the cartridge control
    // option), or an existing file for reading (plain, unbuffered, or the reparse point itself).
    enum OpenType : uint32_t { kCreate = 0, kCreateControlled = 1, kRead = 2, kReadUnbuffered = 3, kReadReparse = 4 };
    // Results of open, createDirectory and the symbolic-link operations.
    enum OpenResult : uint32_t { kSuccess = 0, kError = 1, kAlreadyExists = 2, kNotFound = 3, kInvalidName = 4 };
    struct DiskSpace {
      uint64_t totalBytes;
      uint64_t freeBytesAvailable;  // to the caller
      uint64_t bytesPerCluster;
    };
    struct FileTimes {
      FILETIME creation;
      FILETIME lastAccess;
      FILETIME lastWrite;
    };

    virtual ~FileOperationCallback() = default;
    // The handle is INVALID_HANDLE_VALUE unless the result is kSuccess.
    virtual uint32_t open(const std::u16string& path, uint32_t openType, HANDLE& handle) = 0;
    virtual bool seek(HANDLE handle, uint64_t position) = 0;
    // False also when fewer bytes than `size` were written.
    virtual bool write(HANDLE handle, uint32_t size, const void* buffer) = 0;
    // `bytesRead` may be less than size, 0 at the end of the file.
    virtual bool read(HANDLE handle, uint32_t size, uint32_t& bytesRead, void* buffer) = 0;
    virtual bool setEOF(HANDLE handle, uint64_t position) = 0;
    virtual void close(HANDLE handle) = 0;
    virtual bool getFileSize(HANDLE handle, uint64_t& size) = 0;
    virtual bool getFileTime(HANDLE handle, FileTimes& times) = 0;
    virtual bool setFileTime(HANDLE handle, const FileTimes& times) = 0;
    virtual bool deleteFile(const std::u16string& path) = 0;
    // `attributes` is INVALID_FILE_ATTRIBUTES when the result is false.
    virtual bool getFileAttribute(const std::u16string& path, uint32_t& attributes) = 0;
    virtual bool setFileAttribute(const std::u16string& path, uint32_t attributes) = 0;
    virtual uint32_t createDirectory(const std::u16string& path) = 0;  // kSuccess, kError or kAlreadyExists
    virtual bool deleteDirectory(const std::u16string& path) = 0;
    virtual bool getDiskFreeSpace(const std::u16string& rootPath, DiskSpace& space) = 0;
    virtual bool getVolumeAttribute(const std::u16string& rootPath, bool& readOnly) = 0;
  };
  // The volume check's questions, answered as the rollback's (the point is fixed: index unused).
  class SalvageCallback {
   public:
    virtual ~SalvageCallback() = default;
    virtual uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>* values, uint32_t* index) = 0;
    virtual void notifySalvageCloseOther(uint32_t function) = 0;
    virtual void notifySalvageInfo(const std::u16string& folder, const std::u16string& fileName) = 0;
    virtual void notifySalvageError(uint32_t result) = 0;
  };
  // One kind of product log files for the log pane: kind 0 (files in a folder) only, the folder, the
  // file-name pattern ("JOVSVC_*.log"), and a file list of the caller's own.
  struct LogTypeInfo {
    uint32_t logFileType = 0;
    std::u16string folder;
    std::u16string pattern;
    std::vector<std::pair<std::u16string, boost::gregorian::date>> fileList;
  };
  class LogHandler {
   public:
    virtual ~LogHandler() = default;
    // One parsed line of a product log: its level letter, its time and its text.
    virtual void notifyLogMessage(const std::u16string& level, const boost::posix_time::ptime& time,
                                  const std::u16string& text) = 0;
  };

  // Which groups of facts getInformation reads.
  struct InformationRequest {
    bool identity = false;
    bool hoursMeter = false;
    bool alarm = false;
    bool mediaStatus = false;
    bool mediaDetails = false;
  };
  struct DriveAlarmCode {
    uint8_t category = 0;
    uint16_t code = 0;  // 12 bits
    uint8_t errorLevel = 0;
  };
  // The mount information of the loaded medium and the decisions made from it.
  struct MediaStatus {
    uint32_t MountStatus = 0;
    uint32_t WriteProtectReasonFlags = 0;
    uint32_t AccessMode = 0;
    uint8_t MediumType = 0;
    uint8_t VolumeStatus = 0;
    uint8_t volumeTypeNibble = 0;
    bool allDeleteAllowed = false;
    bool finalizeAllowed = false;
    bool supportedMediumType = false;
    bool cmWriteProtectValid = false;
    uint8_t cmWriteProtectState = 1;
    bool accessModeNormal = false;
    bool restoreCapacityRequired = false;
    bool mediaCheckAllowed = false;
    bool secondMediaCheckAllowed = false;
    bool mountStatusSuccess = false;
  };
  // Every fact is present only when it could be read.
  struct DriveInformation {
    std::optional<std::string> modelName;
    std::optional<std::string> serialNumber;
    std::optional<std::string> firmwareVersion;
    std::optional<std::array<uint32_t, 31>> hoursMeter;
    std::optional<DriveAlarmCode> alarmCode;
    std::optional<MediaStatus> mediaStatus;
    std::optional<std::string> mediaSerialNumber;
    std::optional<std::u16string> volumeLabel;
    std::optional<uint64_t> totalCapacity;
    std::optional<uint64_t> freeSpace;
    std::optional<uint32_t> fileCount;
    std::optional<uint32_t> directoryCount;
    std::optional<uint32_t> writeResource;  // 0 empty, 1 few, 2 sufficient
    std::optional<uint32_t> formatCount;    // formats of a rewritable medium, when the drive reports it
    std::optional<uint32_t> tagSerialNumber;
    std::optional<uint16_t> rewriteCount;
    std::optional<std::pair<uint32_t, std::string>> reservedValue;
    std::optional<std::string> reservedText;
    std::optional<std::string> mediumManufacturer;
    std::optional<std::string> mediumModel;
    std::optional<std::string> cartridgeName;         // at most 32 characters
    std::optional<std::string> cartridgeProductName;  // at most 64 characters
  };

  // The cartridge system's user settings, kept in the registry key
  // "SOFTWARE\Zarv Corporation\Velarion Software\Settings" of the machine.
  struct UserSetting {
    uint8_t recInhibit = 0;      // 1: writing to the media is refused
    uint8_t verifyOnWrite = 1;   // 1: files are written with verification
    uint8_t defaultVolType = 0;  // volume type of automatic formats: 0 with parity, 1 without
    uint32_t dfltFsFlshPlcy = 1; // default flush policy of the file system, 0 or 1
    bool operator==(const UserSetting&) const = default;
  };
  // Reads the user settings over the defaults: values out of range keep their defaults (a flush
  // policy other than 0 and 1 becomes 1). 0, or 0x0A000002 when the key cannot be opened.
  static uint32_t getUserSetting(UserSetting& setting);
  // Writes the user settings (the two switches as 0 or 1, the rest as given). 0, or 0x0A000001 when the
  // key cannot be created or a value not written.
  static uint32_t setUserSetting(const UserSetting& setting);
  // The defaults: recording allowed, verification on, volume type 0, flush policy 1. Always 0.
  static uint32_t getUserSettingDefault(UserSetting& setting);

  // The writer handler's local cache folder. 0, or 0x0E000001 when not even the default can be formed.
  static uint32_t getCurrentCachePath(std::u16string& path);
  // Moves the local cache to a new, empty "$$$_FIRST_FILE_CACHE_$$$" folder inside `newFolder` (a
  // folder of a local, fixed disk not attached by USB) and removes the old cache's contents; the
  // callback confirms a disk with less than 320 GiB free. 0: moved, or already there; 0x0E0000xx
  // otherwise (UtilResult.h).
  static uint32_t doChangeCachePath(const std::u16string& newFolder, ChangeCacheCallback* callback);
  // Whether the PC is fit to run the cartridge drives: one bit per finding in `result` (operating
  // system, memory, disk space for the program drive and the cache, AutoPlay, automatic updates, sleep
  // and USB selective suspend on AC, battery, the USB connection of the drive units); causedDevice and
  // causedDeviceG3 name the first- and third-generation USB units that caused a finding. driveCodes: per
  // drive its generation, plus 8 for a Fibre Channel drive. Always 0; not wrapped.
  static uint32_t systemCheck(uint32_t driveCount, uint32_t highestGeneration, const std::u16string& programDrive,
                              const std::u16string& cacheFolder, const std::vector<std::u16string>& drivePaths,
                              const std::vector<uint32_t>& driveCodes, bool skipBenchmark, std::u16string& causedDevice,
                              std::u16string& causedDeviceG3, uint32_t& result);
  // Writes the USB host controllers, hubs and ports with the drive units' verdicts to the log; not wrapped.
  static void checkUsb();
  // transferOk false when the drive's maximum transfer length is below 2 MiB; the drive control's code
  // of the open or the read (0 on success). Not wrapped.
  static uint32_t checkMaximumTransferLength(const std::u16string& drivePath, bool& transferOk);

  // drivePath: the drive letter and a colon ("E:"); progress: not owned, may be null.
  YQEUtility(const std::u16string& drivePath, ProcessCallback* progress);
  virtual ~YQEUtility();
  YQEUtility(const YQEUtility&) = delete;
  YQEUtility& operator=(const YQEUtility&) = delete;

  // The files a duplication will copy.
  struct DuplicateFileSummary {
    uint32_t files = 0;
    uint64_t totalBytes = 0;
  };
  // Prepares a duplication of `sourceFolder` ("\" or empty: the whole volume) of this drive: the
  // cartridge held read-only with its eject locked (and protected from change), its files listed, and
  // with copyCM its label and cartridge-memory attributes kept.
  uint32_t getFilesDuplicateMedia(const std::u16string& sourceFolder, bool copyCM, DuplicateFileSummary& summary,
                                  bool protect);
  // Whether the destination can take the prepared duplication: check 0 it can, 1 too little space, 2 too
  // many files and directories. destinationKind 0: a folder on a cartridge drive; else any volume.
  uint32_t checkDuplicateMedia(uint32_t destinationKind, const std::u16string& destination, bool formatDestination,
                               bool& rewritable, uint32_t& check, FileOperationCallback* files);
  // 0 when the destination folder can be written (its read-only attribute is cleared); 0x06000204 on a
  // read-only volume.
  static uint32_t checkReadonly(const std::u16string& destination, FileOperationCallback* files);
  // Copies the prepared duplication's files (mode 0 directly, 1 to a backup folder, 2 from it) to the
  // destination folder (destinationKind 0: on a cartridge). counters: files, copied, renamed, rebuilt from
  // parity, unreadable, not written, source failed, not handled. 0x0600FFFF: cancelled.
  uint32_t doDuplicateMedia(uint32_t writeErrorPolicy, uint32_t mode, uint32_t destinationKind,
                            const std::u16string& destination, std::array<uint32_t, 8>& counters,
                            std::vector<DuplicateFileResult>& results, bool restrictDiscSpanning,
                            DuplicateMediaCallback* callback, FileOperationCallback* files);
  // Whether the cartridge now in the drive is the prepared duplication's source.
  uint32_t isSameMedia(bool& same);
  // Ends the duplication; deleteBackup removes what its backup run created.
  uint32_t closeDuplicateMedia(bool deleteBackup, FileOperationCallback* files);
  // A file the driver lists as needing recovery: the driver's identifier of the entry (to clear it) and
  // the file's path on the volume.
  struct RequiredFileInformation {
    uint64_t FileIndex = 0;
    std::u16string path;
  };
  // Reads back every file (and parity stream) of the cartridge through the drive's range scan and grades
  // the medium: verdict 0, 1 or 2 (worse). resume: go on from the position stored at the last
  // judgement of an interrupted check. 0x0700FFFF: cancelled. A file with unreadable data is listed as
  // needing recovery.
  uint32_t doMediaCheck(bool resume, uint32_t& verdict, MediaCheckCallback* callback);
  // Restarts the recovery count of the parity recovery at 0.
  void initializeRecoveryFile();
  // The driver's list of files needing recovery (an entry that cannot be read is left out).
  uint32_t getRecoveryRequiredFile(std::vector<RequiredFileInformation>& files);
  // Rebuilds the file from its parity stream into a new file of `outputFolder` (its name in
  // *outputName); progress under context 4. 0x0400F001: written complete, with zeros where RUBs could
  // not be rebuilt; 0x0400FFFF: cancelled, the output removed. The first form also clears the file's
  // entry of the list after a full success. files: null for the library's own file operations.
  uint32_t doRecoveryFile(const RequiredFileInformation& file, const std::u16string& outputFolder,
                          RecoveryFileCallback* callback, std::u16string* outputName, FileOperationCallback* files);
  uint32_t doRecoveryFile(const std::u16string& path, const std::u16string& outputFolder,
                          RecoveryFileCallback* callback, std::u16string* outputName, FileOperationCallback* files);
  // The volume's file list (full path to size), read once with the volume protected from change until
  // deleteFileList. getFileSize: 0, or 0x04000002 for a path not in it; 0x04000301 when no list is open.
  uint32_t createFileList();
  uint32_t getFileSize(const std::u16string& path, uint64_t& size);
  uint32_t deleteFileList();
  // Fills `information` with what `request` asks and the drive gives; productId: the drive's product
  // identification when the caller knows it. 0, or the code of a drive-control exception.
  uint32_t getInformation(const InformationRequest& request, DriveInformation& information,
                          const std::optional<std::string>& productId);
  // Switches the write protection kept in the cartridge memory; it takes effect at the next load
  // (keepLoaded false ejects the cartridge). 0x0C000001: not possible now; 0x0C000002: unchanged.
  uint32_t doCMWriteProtect(bool protect, bool keepLoaded);
  // Empties the cartridge (format), or with backTrack returns a rewritable one to its initial state
  // (backTrackOption: the volume type the driver gives it); progress under context 0.
  uint32_t doAllDelete(bool backTrack, uint8_t backTrackOption, FormatCallback* callback);
  // Finalizes the write-once cartridge disc by disc; progress under context 2.
  uint32_t doFinalize();
  // Returns the volume to an earlier state the user picks from those found on the cartridge, after a
  // read-only or writable preview of it; progress under context 1. 0x0500FFFF: cancelled.
  uint32_t doRollback(RollbackCallback* callback);
  // The drive unit's own log (the model's firmware must support it; a Fibre Channel unit only when
  // allowed and in single connection): supported, the file path "<folder><product>_<serial>_<local
  // time>.log", the read-out appended to that file. driveLogDelete keeps the eight newest of the folder.
  uint32_t isDriveLogVersion(bool& supported, bool allowFibreChannel);
  uint32_t makeDriveLogFileName(const std::u16string& folder, uint32_t unused, std::u16string& filePath);
  // The same, with the drive's serial number the name was made of.
  uint32_t makeDriveLogFileName(const std::u16string& folder, uint32_t unused, std::u16string& filePath,
                                std::string& serialNumber);
  uint32_t outputDriveLog(const std::u16string& filePath, bool allowFibreChannel);
  static uint32_t driveLogDelete(const std::u16string& folder);
  // Clears the alarm the drive unit holds; the drive control's result.
  uint32_t doClearAlarm();
  // Downloads a firmware image (plain bytes) into the drive unit with no cartridge loaded and waits
  // until the drive has written it; progress under context 3. restarted (may be null): the drive was
  // restarted into the new firmware (only models and firmware that allow it).
  uint32_t doUpdateFirmware(const uint8_t* image, uint32_t size, bool* restarted = nullptr);
  // Asks the service for the machine's disk-partition listing and copies its lines into the log (divar:
  // the Divar's pipe and event); returns at once when the service does not answer.
  static void diskpartLogOutput(bool divar);
  // The host reports of a log export, made by the system's tools: the system event log's critical,
  // error and warning entries; the system information report (filtered); the update, power, USB
  // selective-suspend and AutoPlay settings, one file each (bits 0x1, 0x2, 0x4, 0x8 for the steps that
  // ran). False or 0 on every failure.
  static bool outputSystemEventLog(const std::u16string& filePath);
  static bool outputSystemInformationLog(const std::u16string& filePath);
  static uint32_t outputSystemSettingLog(const std::u16string& filenameUpdate, const std::u16string& filenamePower,
                                         const std::u16string& filenameUSB, const std::u16string& filenameAutoPlay);
  // The dates for which product log files of the kinds exist (the reader made here serves the next
  // getLogMessage calls), and the lines of one date whose level letter is among `levels`, handed to
  // the handler kind by kind, file by file. 0x0B000101: no date list made before.
  static uint32_t getLogDateList(const std::vector<std::u16string>& levels, const std::vector<LogTypeInfo>& types,
                                 std::set<boost::gregorian::date>& dates);
  static uint32_t getLogMessage(const boost::gregorian::date& date, const std::u16string& levels,
                                LogHandler* handler);
  // Brings back files whose entries metadata written by other systems left unreferenced on a
  // write-once cartridge, after a read-only preview of the merged volume; progress under context 5.
  // 0x0F00FFFF: cancelled.
  uint32_t doSalvage(SalvageCallback* callback);
  // While doSalvage runs (from another thread): the files it will bring back. 0x0F000103 otherwise.
  uint32_t getSalvageRequiredFile(std::vector<RequiredFileInformation>& files);

 private:
  std::unique_ptr<YQEUtilityImpl> m_pImpl;
};

}  // namespace YqeUtilityLib
