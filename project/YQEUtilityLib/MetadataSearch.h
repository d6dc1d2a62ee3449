// What the rollback and the volume check share: the walk back through a cartridge's metadata file
// entries (every metadata write of the file-system driver leaves one, naming the one before it), the
// checks an entry must pass, the one-shot RollbackPoint request that makes the driver mount the volume
// at one of them, and the steps that reopen the volume after such a mount.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "DataArray.h"
#include "Descriptor.h"
#include "DriveCtrl.h"

namespace YqeUtilityLib {

// One earlier state of the volume: its metadata file entry, its file set descriptor and the disc.
struct MetadataPoint {
  uint32_t metadataFELsn = 0;
  uint32_t fsdLsn = 0;
  uint8_t slot = 0;
};

// Operation modes of the RollbackPoint request: a rollback preview, a volume check's test mount of an
// entry, and its merge mount.
enum RollbackPointMode : uint32_t { kModePreview = 0, kModeCheck = 1, kModeMerge = 2 };

// Writes the RollbackPoint request (medium serial number, slot, entry, file set descriptor, mode);
// false when the key cannot be created or a value not set.
bool writeRollbackPoint(const MetadataPoint& point, const std::string& mediaUniqueId, uint32_t mode);

// The time zone of an ECMA-167 timestamp in minutes east of UTC (0 unless its type is 1).
int timestampZoneMinutes(const uint8_t* timestamp);

// The entry's modification time in local time, "YYYY/MM/DD hh:mm:ss"; zeros (and a warning) when the
// recorded fields do not form a valid time.
std::u16string metadataDisplayTime(const uint8_t* timestamp, uint32_t lsn, const char16_t* function);

// The sizes a block scan reads: blocks of at most 8192 sectors, aligned to 8192.
constexpr uint32_t kScanBlockSectors = 8192;

class MetadataSearch {
 public:
  virtual ~MetadataSearch() = default;

 protected:
  // The preview states, as the callbacks receive them.
  enum Status : uint32_t { SEARCHING = 0, SEARCH_FINISH = 1, MOUNT_ERROR = 2, MOUNT_READONLY = 3, MOUNT_WRITABLE = 4 };

  explicit MetadataSearch(const std::u16string& drivePath) : m_drive(drivePath, true), m_drivePath(drivePath) {}

  // The preview state's name in the log.
  static const char16_t* stateText(uint32_t state);
  // Refuses an answer to a preview state that is not 0 to 4, or 4 (apply) to a preview that is not
  // writable: throws `illegal`.
  static void refusePreviewAnswer(const char16_t* function, const std::u16string& text, uint32_t state,
                                  uint32_t answer, uint32_t illegal);

  // open, the model and medium checks, lockEject(true); suffix "" or " 2nd" in the messages; throws.
  void openChecked(const char16_t* function, const char16_t* suffix);
  // ceil(total bytes / 2048) of the volume; 0 when unknown.
  uint32_t readVolumeSectors();
  // The device information, stored the first time, compared with the stored one later: a drive
  // exchanged throws `exchanged`.
  void checkDeviceInformation(const char16_t* function, uint32_t exchanged);
  void logMount(const char16_t* function, const char16_t* prefix, const RWKFS_MOUNT_INFORMATION& mount) const;
  // The medium serial number, read once (a failure leaves it empty and is read again next time).
  const std::string& mediaUniqueId(const char16_t* function);

  // Checks one sector of `data` as a metadata file entry of this file system (tag, file type 250, the
  // anchor's tag serial, lengths, allocation descriptors, implementation identifier). The entry (a view
  // into `data`) and its file set descriptor's LSN, or null.
  std::unique_ptr<FileEntryDescriptor> checkMetadataEntry(DataArray& data, uint32_t sectorIndex, uint32_t lsn,
                                                          const char16_t* function, uint32_t* fsdLsn) const;
  // The LSN of the entry written before `entry` (its "PrevLoc" attribute), when the entry has a valid
  // attribute header and the location lies on the disc.
  std::optional<uint32_t> previousLocation(const FileEntryDescriptor& entry) const;
  // Follows a link when it leads below everything looked at (which keeps the chain finite).
  void followPreviousLocation(uint32_t previous, uint32_t foundLsn, const char16_t* function);
  // Counts what a pass looked at since `start`; the search's percentage when the volume size is known.
  std::optional<uint8_t> addScanned(uint32_t start);
  // The metadata file entry the volume descriptors of the loaded disc name (anchor at 256, then at N;
  // main, then reserve sequence); also sets the partition start.
  bool metadataEntryFromDescriptors(const char16_t* function, uint32_t* lsn, uint32_t* partitionLength);
  // The metadata file entry position recorded in the cartridge memory (attribute 1500h).
  std::optional<uint32_t> metadataEntryFromMemory(const char16_t* function);
  // Reads the sectors below m_searchLastLSN down to the 8192-sector boundary (at least one sector),
  // or down to `bottom` where that lies above the boundary, into the search's block buffer (kept from
  // block to block: a scan does not allocate and clear up to 16 MiB for each); the buffer.
  DataArray& readScanBlock(const char16_t* function, uint32_t* first, uint32_t* count, uint32_t* offset,
                           uint32_t bottom = 0);

  // After a dismount for a RollbackPoint mount: reopens the volume and reads how it was mounted
  // ("2nd" messages); throws.
  void reopenAfterMount(const char16_t* function, RWKFS_MOUNT_INFORMATION* mount);
  // After a failed reopen: drive control undoes and reopens, then the drive is opened and checked
  // again; throws.
  void recoverAfterFailedMount(const char16_t* function);
  // Sets the driver's mark in privileged mode; throws.
  void markInPrivilegedMode(const char16_t* function, uint8_t kind, const char16_t* markError);
  // After the apply: dismounts, opens the volume again and checks it is mounted normally ("3rd"
  // messages); a medium type it does not take (write-once only, or any known) or another state
  // throws badVolume after "illegal mount status after apply <operation> ...".
  void checkNormalMountAfterApply(const char16_t* function, bool writeOnceOnly, const char16_t* operation,
                                  uint32_t badVolume);
  // A cancel's way back to the normal mount, every failure only logged.
  void remountNormally(const char16_t* function);

  DriveCtrl m_drive;
  std::u16string m_drivePath;
  uint8_t m_currentSlot = 0;
  uint32_t m_discLastSector = 0xFFFFFFFF;  // N of the loaded disc, once known
  uint32_t m_searchLastLSN = 0;            // everything at or above has been looked at
  uint32_t m_mfeLSN = 0;                   // the next entry to read directly
  bool m_bMFE = false;
  bool m_writeOnce = false;
  bool m_partitionKnown = false;
  uint32_t m_partitionStart = 0;
  bool m_wpBit11 = false;
  bool m_avdpSerialKnown = false;
  uint16_t m_avdpSerial = 0;
  uint32_t m_volumeSectors = 0;
  uint32_t m_scannedSectors = 0;
  std::optional<std::array<uint8_t, 76>> m_deviceInformation;
  std::optional<std::string> m_mediaUniqueId;

 private:
  DataArray m_scanBlock;

  bool tryDescriptorSequence(const char16_t* function, const UdfExtent* extent, uint32_t* lsn,
                             uint32_t* partitionLength);
};

}  // namespace YqeUtilityLib
