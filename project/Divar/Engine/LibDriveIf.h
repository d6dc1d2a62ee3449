// The drive-access interface: every access of the Divar to a cartridge drive, a mounted cartridge
// volume and its files. Four kinds of work: opening and closing the volume device, SCSI commands through
// pass-through, the file system's private control codes on the volume handle, and file and folder calls
// on paths of the volume. A handle argument is the address of the caller's handle variable: opening
// operations store the new handle there (INVALID_HANDLE_VALUE when nothing is open), the others use it.
#pragma once

#include <QCryptographicHash>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win32/file.h"
#include "win32/windows.h"

class LibDriveIf {
 public:
  // ---- Records of the interface ----

  // The reply of a node listing: an 8-byte header (number of nodes, number of entries written), then
  // the entries (304 bytes for a folder's children, 288 for a tree). The buffer is shared by whoever
  // holds the record; a new listing replaces it.
  struct NodeListBuffer {
    std::shared_ptr<uint8_t[]> buffer;
    uint32_t size = 0;   // bytes of the buffer
    uint32_t count = 0;  // entries written, never more than the buffer holds
  };

  // The reply of RWKFSCTL_GET_HASH_LIST: a 12-byte header and `TotalHashListLength` bytes of entries.
  struct HashListData {
    uint32_t requiredLength = 0;
    std::shared_ptr<uint8_t[]> buffer;
    uint32_t size = 0;                 // bytes of the buffer (12 + requiredLength)
    const uint8_t* entries = nullptr;  // 12 bytes into the buffer
    uint32_t TotalNumOfHashInfo_ = 0;
    uint32_t NumOfHashReturned_ = 0;
    uint32_t TotalHashListLength = 0;  // never more than the buffer's entry area
  };

  // The drive's alarm: an 8-bit class and a 12-bit code ("AlarmCode = %02X-%03X").
  struct AlarmCode {
    uint8_t alarmClass = 0;
    uint16_t code = 0;
  };

  struct InquiryPage {
    bool vitalProductData = false;
    uint8_t pageCode = 0;
  };

  // Fixed-size records of the control codes, as the driver fills them.
  struct RWKFS_MOUNT_INFORMATION {
    uint32_t MountStatus;
    uint32_t WriteProtectReasonFlags;
    uint32_t AccessMode;
    uint8_t MediumType;
    uint8_t VolumeStatus;
    uint8_t VolumeTypeAndInformationVersion;
    uint8_t Reserved;
  };
  struct RWKFS_WRITE_POLICY_INFORMATION {
    uint32_t Words[8];  // bit 0 of word 0: writes are verified
  };
  struct RWKFS_FILE_COUNT {
    uint32_t NumberOfFiles;
    uint32_t NumberOfDirectories;
  };
  struct RWKFS_DISC_USAGE_INFORMATION {
    uint8_t TotalNumberOfDiscs;
    uint8_t CurrentDiscIndex;
    uint8_t Condition;
    uint8_t LastWrittenDiscIndex;
    uint8_t Reserved[4];
    uint64_t TotalSize;
    uint64_t RemainingSize;
  };
  struct RWKFS_VOLUME_IDENTITY_INFORMATION {
    uint8_t Bytes[44];  // 0-31: the medium's serial number, padded with blanks
  };

  enum OpenType : uint32_t { CreateNew = 0, OpenWrite = 1, CreateAlways = 2, OpenRead = 3, OpenReadUnbuffered = 4 };
  enum OpenStatus : uint32_t {
    OpenSuccess = 0,
    OpenOtherError = 1,
    OpenAlreadyExists = 2,
    OpenNotFound = 3,
    OpenAccessDenied = 4,
    OpenWriteProtected = 5,
    OpenDiskFull = 6,
    OpenInvalidName = 7,
  };
  enum MakeDirStatus : uint32_t {
    MakeDirSuccess = 0,
    MakeDirOtherError = 1,
    MakeDirAlreadyExists = 2,
    MakeDirAccessDenied = 3,
    MakeDirWriteProtected = 4,
    MakeDirDiskFull = 5,
  };
  enum SymLinkStatus : uint32_t {
    SymLinkSuccess = 0,
    SymLinkOtherError = 1,
    SymLinkAlreadyExists = 2,
    SymLinkAccessDenied = 3,
    SymLinkWriteProtected = 4,
    SymLinkDiskFull = 5,
    SymLinkInvalidName = 6,
  };
  enum WriteStatus : uint32_t { WriteSuccess = 0, WriteError = 1, WriteDiskFull = 2 };

  // The per-file control option of a file opened for writing.
  struct FileControlOption {
    bool forceFlushAtClose = false;
    bool inhibitSpanning = false;
    uint32_t writeVerifyMode = 0;  // 0 the volume's setting, 1 verify every write, 2 do not verify
  };

  struct FileTimes {
    FILETIME creation{};
    FILETIME lastAccess{};
    FILETIME lastWrite{};
  };

  static constexpr uint32_t kChildNodeEntrySize = 304;
  static constexpr uint32_t kFileNodeEntrySize = 288;
  static constexpr uint32_t kNodeListHeaderSize = 8;
  static constexpr uint32_t kHashListHeaderSize = 12;

  // ---- The operations, in their fixed order ----

  virtual ~LibDriveIf() = default;
  virtual bool openVolume(const std::u16string& volume, bool readOnly, HANDLE* handle, bool noAccess) = 0;
  virtual void closeVolume(HANDLE* handle) = 0;
  virtual bool execInquiry(HANDLE* handle, InquiryPage page, uint8_t& length,
                           std::shared_ptr<std::vector<uint8_t>>& reply) = 0;
  virtual bool checkMediaExist(HANDLE* handle, bool& present) = 0;
  virtual bool getAlarmCode(HANDLE* handle, AlarmCode& alarm) = 0;
  virtual bool queryInquiry(HANDLE* handle, std::string& productId) = 0;
  virtual bool getSerialNumber(HANDLE* handle, std::string& serial, bool longForm) = 0;
  // `volume` names the drive's volume ("E:"): the listing opens a handle of its own on it.
  virtual bool getFileListNode(const std::u16string& volume, const std::u16string& path, NodeListBuffer& list) = 0;
  virtual bool getChildListNodeTest(HANDLE* handle, const std::u16string& path) = 0;
  virtual bool getChildListNode(HANDLE* handle, const std::u16string& path, NodeListBuffer& list) = 0;
  virtual bool getHashList(HANDLE* handle, const std::u16string& path, HashListData& hashes) = 0;
  virtual bool getMountInformation(HANDLE* handle, RWKFS_MOUNT_INFORMATION& information) = 0;
  virtual bool getWritePolicyInformation(HANDLE* handle, RWKFS_WRITE_POLICY_INFORMATION& information) = 0;
  virtual bool getFileCount(HANDLE* handle, RWKFS_FILE_COUNT& count) = 0;
  virtual bool flushVolumeBuffers(HANDLE* handle) = 0;
  virtual bool getDiscUsageInformation(HANDLE* handle, RWKFS_DISC_USAGE_INFORMATION& information) = 0;
  virtual bool getVolumeIdentityInformation(HANDLE* handle, RWKFS_VOLUME_IDENTITY_INFORMATION& information) = 0;
  virtual bool getFileTime(HANDLE* file, FileTimes& times) = 0;
  virtual bool setFileTime(HANDLE* file, const FileTimes& times) = 0;
  virtual bool getFileAttributes(const std::u16string& path, DWORD& attributes) = 0;
  virtual bool setFileAttributes(const std::u16string& path, DWORD attributes) = 0;
  virtual bool getVolumeLabel(const std::u16string& root, std::u16string& label) = 0;
  virtual bool commitNewTrack(HANDLE* handle) = 0;
  virtual bool enterExclusiveMode(HANDLE* handle) = 0;
  virtual bool exitExclusiveMode(HANDLE* handle) = 0;
  virtual bool lockEject(HANDLE* handle, bool prevent) = 0;
  virtual OpenStatus openFile(const std::u16string& path, OpenType type, std::optional<FileControlOption> option,
                              HANDLE* file) = 0;
  virtual WriteStatus writeFile(HANDLE* file, uint32_t count, const void* buffer) = 0;
  virtual bool readFile(HANDLE* file, uint32_t count, uint32_t& read, void* buffer) = 0;
  virtual bool seekFile(HANDLE* file, uint64_t position) = 0;
  virtual bool closeFile(HANDLE* file) = 0;
  virtual bool getFileSize(HANDLE* file, uint64_t& size) = 0;
  virtual bool deleteFile(const std::u16string& path, DWORD& error) = 0;
  virtual bool moveFile(const std::u16string& oldPath, const std::u16string& newPath, DWORD& error) = 0;
  virtual MakeDirStatus makeDir(const std::u16string& path, DWORD& error) = 0;
  virtual bool deleteDir(const std::u16string& path, DWORD& error) = 0;
  virtual bool setVolumeLabel(const std::u16string& root, const std::u16string& label) = 0;
  virtual bool setMD5(HANDLE* file, QCryptographicHash& digest) = 0;
  // `entry` is one 304-byte entry of a child node list.
  virtual void getSymLinkTarget(const std::u16string& folder, std::u16string& rawTarget, std::u16string& resolvedTarget,
                                const uint8_t* entry) = 0;
  virtual SymLinkStatus createSymLink(const std::u16string& linkPath, const std::u16string& targetPath,
                                      uint32_t flags) = 0;
};
