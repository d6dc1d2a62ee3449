// The library's handle on one cartridge drive: the volume device of the drive, opened through the
// platform's file API, with the file-system driver's private control requests, the minifilter's
// path-through request, the standard volume and storage requests, and the drive unit's SCSI commands
// through the SptiCtrl it owns. Sectors move in whole recording unit blocks (RUBs) through a one-RUB
// cache.
//
// Every operation returns 0 or a result code (UtilResult.h); failures are logged as "Drive(<path>) ...".
// Only misuse throws: an operation on a closed drive (0xFF0001), a missing SCSI command object
// (0xFF0002) and a DataArray range outside its array (0xFF0003). The object records the drive states
// it changed (privileged mode, exclusive mount, volume lock, prevented removal, pending dismount,
// protection from change) and its destruction undoes what is still in force.
//
// Driver answers are untrusted: no record is read beyond the bytes the driver returned or the buffer
// it was given.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataArray.h"
#include "SptiCtrl.h"
#include "base/types.h"
#include "win32/handle.h"

namespace YqeUtilityLib {

// Output of RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION (16 bytes, little-endian).
#pragma pack(push, 1)
struct RWKFS_MOUNT_INFORMATION {
  uint32_t MountStatus;  // 0: mounted successfully
  uint32_t WriteProtectReasonFlags;
  uint32_t AccessMode;
  uint8_t MediumType;
  uint8_t VolumeStatus;  // low four bits a state, bit 7 a flag
  uint8_t VolumeType;    // in the upper four bits
  uint8_t Reserved;
};
struct RWKFS_TRACK_INFORMATION {
  uint32_t MaxCreatableTrackCount;
  uint32_t TrackId;
  uint32_t NextWritableBlockOffset;
  uint32_t NumberOfBlocks;
};
struct RWKFS_BLOCK_RANGE {
  uint32_t ZoneId;
  uint32_t BlockOffset;
  uint32_t NumberOfBlocks;
};
#pragma pack(pop)
static_assert(sizeof(RWKFS_MOUNT_INFORMATION) == 16 && sizeof(RWKFS_TRACK_INFORMATION) == 16);

// Result of scanRange: three optional values and one plain value.
struct ScanRangeResult {
  bool hasValue1 = false;
  uint32_t value1 = 0;
  bool hasValue2 = false;
  uint32_t value2 = 0;
  bool hasValue3 = false;
  uint16_t value3 = 0;
  uint16_t value4 = 0;
};

// One entry of the recovery-required or salvage file lists.
struct RequiredFileEntry {
  uint64_t fileIndex = 0;
  std::u16string name;
};

// The salvage file-information list: the driver's buffer and the entries found in it.
struct SalvageFileInfoList {
  std::shared_ptr<std::vector<uint8_t>> buffer;
  std::vector<std::pair<const uint8_t*, size_t>> entries;  // pointer into buffer, entry length
};

class DriveCtrl {
 public:
  // Kinds of markVolumeDirty.
  enum MarkKind : uint8_t { FULL = 2, INITIALIZE = 3, BACKTRACK = 4, BACKTRACK_TO_INITIAL = 5 };
  static constexpr uint32_t kSectorSize = 2048;
  static constexpr uint8_t kGen3MediumType = 0xF2;

  // reopenAtEnd: the destruction opens the volume once more to refresh the medium type.
  DriveCtrl(const std::u16string& drivePath, bool reopenAtEnd);
  ~DriveCtrl();
  DriveCtrl(const DriveCtrl&) = delete;
  DriveCtrl& operator=(const DriveCtrl&) = delete;

  // ---- Handle and checks ----
  uint32_t open();
  uint32_t openReadOnly();
  uint32_t close();
  void openCheck() const;
  void nullCheck() const;
  bool isOpen() const { return m_hDrive != INVALID_HANDLE_VALUE; }
  uint8_t getMediumType() const { return m_mediumType; }
  bool isGEN3Media() const { return m_mediumType == kGen3MediumType; }
  const std::u16string& drivePath() const { return m_drivePath; }
  bool handleResetLock();
  // Undoes every drive state still in force and closes; reopen: opens once more, reads the mount
  // information and closes again (the driver mounts the volume anew).
  void lastProcess(bool reopen);

  // ---- Private requests of the file-system driver and the minifilter ----
  uint32_t doEnterPrivilegedMode();
  uint32_t doExitPrivilegedMode();
  uint32_t lockEject(bool prevent);
  uint32_t doPrivilegedModeProcess();
  uint32_t markVolumeDirty(uint8_t kind, uint8_t parameter = 0);
  uint32_t getFileCount(uint32_t* files, uint32_t* directories);
  uint32_t getDeviceInformation(std::array<uint8_t, 76>* record);
  uint32_t getMountInformation(RWKFS_MOUNT_INFORMATION* info);
  uint32_t getVolumeTrackInformation(RWKFS_TRACK_INFORMATION* info);
  uint32_t createNewTrack();
  uint32_t getVolumeTrackWriteResourceInformation(std::array<uint32_t, 4>* info);
  uint32_t getVolumeIdentityInformation(std::array<uint8_t, 44>* record);
  uint32_t commitNewTrack();
  uint32_t getVolumeBacktrackInformation(std::array<uint8_t, 8>* record);
  uint32_t getDiscUsageInformation(std::array<uint8_t, 24>* record);
  uint32_t readCMAttribute(uint16_t id, uint8_t* format, std::vector<uint8_t>* value);
  uint32_t writeCMAttribute(uint16_t id, uint8_t format, uint32_t length, const uint8_t* value);
  uint32_t disableMediaWrite();
  uint32_t enableMediaWrite();
  uint32_t scanRange(const RWKFS_BLOCK_RANGE& range, ScanRangeResult* result);
  uint32_t getRecoveryRequiredFileInformationNumber(uint32_t* count);
  uint32_t getRecoveryRequiredFileInformation(uint32_t index, RequiredFileEntry* entry);
  uint32_t clearRecoveryRequiredFileInformation(uint32_t a, uint32_t b);
  uint32_t registerRecoveryRequiredFile(uint32_t a, uint32_t b);
  bool flushVolumeBuffers();
  uint32_t getSalvageFileInforList(SalvageFileInfoList* list);
  uint32_t getSalvageRequiredFileInformationNumber(uint32_t* count);
  uint32_t getSalvageRequiredFileInformation(uint32_t index, RequiredFileEntry* entry);
  uint32_t getCartridgeSvgStatus(uint32_t* status);
  uint32_t setCartridgeSvgStatusApplied();
  uint32_t enterExclusiveMountMode();
  uint32_t exitExclusiveMountMode();
  uint32_t protectVolumeFromChange();
  uint32_t unprotectVolumeFromChange();
  uint32_t getFileNodeListNum(const std::u16string& path, uint32_t* count);
  // buffer: at least count x 288 + 8 bytes (resized to it); count in: entries asked, out: returned.
  uint32_t getFileNodeList(const std::u16string& path, std::vector<uint8_t>* buffer, uint32_t* count);
  uint32_t doDRULSetPathThrough();

  // ---- Standard volume and storage requests, file-system calls ----
  uint32_t lockVolume();
  uint32_t unlockVolume();
  uint32_t dismountVolume();
  uint32_t eject();
  uint32_t getProductID(std::string* productID);
  void refreshProductID();
  uint32_t getProperty(std::string* productID, std::string* serialNo, std::string* fwVersion);
  uint32_t getMaximumTransferLength(uint32_t* length);
  bool getDiskFreeSpace(uint64_t* capacity, uint64_t* freeBytes);
  bool getVolumeLabel(std::u16string* label);
  bool isEmpty();

  // ---- Drive-unit commands ----
  uint32_t checkMediaExist(bool* present);
  uint32_t checkBlankDisc(bool* blank);
  uint32_t getN(uint32_t* lastBlock);
  uint32_t doSynchronizeCache();
  uint32_t writeBufferDoPolling(bool* finished, uint8_t* phase, uint8_t* finishNo, uint8_t* currentNo);
  uint32_t writeBufferWriteData(const uint8_t* data, uint32_t size);
  uint32_t writeBufferSetPolling();
  uint32_t writeBufferStartPolling();
  uint32_t getDiscStatus(uint32_t* status);
  // The disc status it read (READ DISC INFORMATION) also goes to `discStatus` when given.
  uint32_t checkUninitialized(bool* uninitialized, uint32_t* discStatus = nullptr);
  uint32_t getPowInformation(uint32_t* mapEntries, uint32_t* updates);
  uint32_t readTrackInformation(uint32_t track, uint32_t* nextWritable, uint32_t* freeBlocks);
  uint32_t discFinalize();
  uint32_t getLastWrittenDisc(uint8_t* disc);
  uint32_t getMediumSerialNumber(std::string* serial);
  uint32_t getMediumRewriteCountInformation(std::array<uint16_t, 12>* counts);
  uint32_t getWriteProtect(uint8_t* setting);
  uint32_t getVUVI(std::array<uint8_t, 128>* record);
  uint32_t loadSlotAndCheck(uint32_t slot, uint32_t* slots);
  uint32_t loadCheck(uint32_t slot, bool* loaded);
  uint32_t getMechanismStatus(uint32_t* slot, uint32_t* slots, uint32_t* state);
  uint32_t getAlarmCode(AlarmCode* alarm);
  uint32_t getHoursMeter(HoursMeterRecord* record, uint32_t modelClass);
  uint32_t getOpcResourceCount(uint16_t* count);
  uint32_t setReallocationControlModePage(uint8_t flag1, uint8_t flag2, uint32_t value1, uint32_t value2,
                                          uint32_t value3, uint32_t value4);
  uint32_t getLogSize(uint16_t* size);
  // *length: the buffer's size in, the bytes returned out.
  uint32_t getLogData(uint8_t* buffer, uint32_t* length);
  uint32_t driveControl(const std::string& serialNo, uint8_t kind, uint8_t parameter);
  uint32_t reserveWrite(uint32_t firstSector, uint32_t count);
  uint32_t getLunsListLength(uint32_t* length);

  // ---- Sectors, in whole RUBs ----
  uint32_t getRUBSectorNum() const { return isGEN3Media() ? 128 : 32; }
  uint32_t getRUBSize() const { return getRUBSectorNum() * kSectorSize; }
  uint32_t getRUBStartSector(uint32_t sector) const { return sector / getRUBSectorNum() * getRUBSectorNum(); }
  uint32_t getRUBOffset(uint32_t sector) const { return sector % getRUBSectorNum(); }
  uint32_t NextRUB(uint32_t firstSector, uint32_t sectorCount) const;
  uint32_t readSector(uint32_t firstSector, uint32_t count, DataArray& destination);
  uint32_t readBuffer(uint32_t firstSector, uint32_t count, DataArray& destination, uint32_t* offsetInSectors);
  uint32_t writeSector(uint32_t firstSector, uint32_t count, const DataArray& source);
  uint32_t LogicalOverWrite(uint32_t firstSector, uint32_t count, const DataArray& source);

  // ---- Tests on a mount-information record ----
  static bool isWriteOnceMediumType(uint8_t type);
  static bool isRewritableMediumType(uint8_t type);
  static bool isMountStatusSuccess(const RWKFS_MOUNT_INFORMATION& info);
  static bool isSupportedMediumType(const RWKFS_MOUNT_INFORMATION& info);
  static bool isAccessModeNormal(const RWKFS_MOUNT_INFORMATION& info);
  static bool isMediaCheckAllowed(const RWKFS_MOUNT_INFORMATION& info);
  static bool isAllDeleteAllowed(const RWKFS_MOUNT_INFORMATION& info);
  static bool isFinalizeAllowed(const RWKFS_MOUNT_INFORMATION& info);
  static bool isRestoreCapacityRequired(const RWKFS_MOUNT_INFORMATION& info);
  // The cartridge-memory write-protect state: (valid, state); state is left as given unless valid.
  static std::pair<bool, uint8_t> getCMWriteProtectState(const RWKFS_MOUNT_INFORMATION& info, uint8_t setting,
                                                         uint8_t state);
  static bool isWriteResourceEmpty(const std::array<uint32_t, 4>& resource);
  static bool isWriteResourceFew(const std::array<uint32_t, 4>& resource);

  // ---- Records of the driver, read only within the bytes it returned ----
  // The entries of a salvage file-information list (header included); the walk stops at the first
  // entry that passes TotalLength or the returned bytes, and logs it.
  static void walkSalvageFileInfo(const uint8_t* buffer, size_t returned, uint32_t totalLength,
                                  std::vector<std::pair<const uint8_t*, size_t>>* entries);
  // A recovery-required or salvage file record: FileIndex at 8, LengthOfName at 16, the name from 20.
  static RequiredFileEntry parseRequiredFileRecord(const uint8_t* record, size_t returned);
  // The value of a cartridge-memory attribute record (LengthOfValue at 4, the value from 8).
  static std::vector<uint8_t> attributeValue(const uint8_t* record, size_t returned);
  // NumOfFileNodeReturnedCount of a file-node list, at most the entries returned.
  static uint32_t fileNodeCount(const uint8_t* list, size_t returned);

 private:
  uint32_t openWith(DWORD access, uint32_t failure);
  // One control request; on failure logs "Drive(..) DeviceIoControl(<name>) error GetLastError=%u"
  // under `function` and returns `failure`. *returned receives the output length.
  uint32_t control(const char16_t* function, const char16_t* name, DWORD code, const void* in, DWORD inLength,
                   void* out, DWORD outLength, uint32_t failure, bool retrying = false, DWORD* returned = nullptr);
  // The device property query into a 132-byte descriptor.
  bool queryDeviceProperty(std::vector<uint8_t>* descriptor);
  static std::string descriptorString(const std::vector<uint8_t>& descriptor, ULONG offset);
  void storeProductID(const std::string& productID);
  // FSCTL_LOCK_VOLUME, with up to 5 more attempts 200 ms apart.
  bool lockWithRetries();
  // Reads one entry of the recovery or salvage lists.
  uint32_t requiredFileEntry(const char16_t* function, const char16_t* name, DWORD code, uint32_t index,
                             DWORD headerLength, uint32_t failure, RequiredFileEntry* entry);
  uint32_t mapSpti(int r, uint32_t own) const;
  uint32_t mapMainte(int r, uint32_t own) const;
  void emptyCache() { m_rubCache.clear(); }

  uint32_t m_privilegedMode = 0;
  std::unique_ptr<SptiCtrl> m_pSptiCtrl;
  HANDLE m_hDrive = INVALID_HANDLE_VALUE;
  uint32_t m_volumeLocked = 0;
  std::u16string m_drivePath;
  bool m_removalPrevented = false;
  bool m_dismountPending = false;
  bool m_exclusiveMountMode = false;
  bool m_dismountFailed = false;
  bool m_unlockFailed = false;
  bool m_closeFailed = false;
  bool m_reopenAtEnd = false;
  bool m_exitPrivilegedFailed = false;
  bool m_allowRemovalFailed = false;
  bool m_protectedFromChange = false;
  DataArray m_rubCache;
  uint32_t m_cachedRUBStart = 0;
  uint8_t m_mediumType = 0;
  std::string m_productID;
};

}  // namespace YqeUtilityLib
