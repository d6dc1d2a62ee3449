// The direct implementation of the drive-access interface: every operation runs in the calling
// process on its arguments only (no state), so one object serves any number of handles and threads.
// No operation throws: each catches what its body throws, logs it, and returns its failure value.
#pragma once

#include "JOVObject.h"
#include "LibDriveIf.h"

class LibDriveImpl : public LibDriveIf, public JOVObject {
 public:
  struct VolumeCapacity {
    uint64_t CapacityBytes_ = 0;
    uint64_t ReminingBytes_ = 0;
  };

  bool openVolume(const std::u16string& volume, bool readOnly, HANDLE* handle, bool noAccess) override;
  void closeVolume(HANDLE* handle) override;
  bool execInquiry(HANDLE* handle, InquiryPage page, uint8_t& length,
                   std::shared_ptr<std::vector<uint8_t>>& reply) override;
  bool checkMediaExist(HANDLE* handle, bool& present) override;
  bool getAlarmCode(HANDLE* handle, AlarmCode& alarm) override;
  bool queryInquiry(HANDLE* handle, std::string& productId) override;
  bool getSerialNumber(HANDLE* handle, std::string& serial, bool longForm) override;
  bool getFileListNode(const std::u16string& volume, const std::u16string& path, NodeListBuffer& list) override;
  bool getChildListNodeTest(HANDLE* handle, const std::u16string& path) override;
  bool getChildListNode(HANDLE* handle, const std::u16string& path, NodeListBuffer& list) override;
  bool getHashList(HANDLE* handle, const std::u16string& path, HashListData& hashes) override;
  bool getMountInformation(HANDLE* handle, RWKFS_MOUNT_INFORMATION& information) override;
  bool getWritePolicyInformation(HANDLE* handle, RWKFS_WRITE_POLICY_INFORMATION& information) override;
  bool getFileCount(HANDLE* handle, RWKFS_FILE_COUNT& count) override;
  bool flushVolumeBuffers(HANDLE* handle) override;
  bool getDiscUsageInformation(HANDLE* handle, RWKFS_DISC_USAGE_INFORMATION& information) override;
  bool getVolumeIdentityInformation(HANDLE* handle, RWKFS_VOLUME_IDENTITY_INFORMATION& information) override;
  bool getFileTime(HANDLE* file, FileTimes& times) override;
  bool setFileTime(HANDLE* file, const FileTimes& times) override;
  bool getFileAttributes(const std::u16string& path, DWORD& attributes) override;
  bool setFileAttributes(const std::u16string& path, DWORD attributes) override;
  bool getVolumeLabel(const std::u16string& root, std::u16string& label) override;
  bool commitNewTrack(HANDLE* handle) override;
  bool enterExclusiveMode(HANDLE* handle) override;
  bool exitExclusiveMode(HANDLE* handle) override;
  bool lockEject(HANDLE* handle, bool prevent) override;
  OpenStatus openFile(const std::u16string& path, OpenType type, std::optional<FileControlOption> option,
                      HANDLE* file) override;
  WriteStatus writeFile(HANDLE* file, uint32_t count, const void* buffer) override;
  bool readFile(HANDLE* file, uint32_t count, uint32_t& read, void* buffer) override;
  bool seekFile(HANDLE* file, uint64_t position) override;
  bool closeFile(HANDLE* file) override;
  bool getFileSize(HANDLE* file, uint64_t& size) override;
  bool deleteFile(const std::u16string& path, DWORD& error) override;
  bool moveFile(const std::u16string& oldPath, const std::u16string& newPath, DWORD& error) override;
  MakeDirStatus makeDir(const std::u16string& path, DWORD& error) override;
  bool deleteDir(const std::u16string& path, DWORD& error) override;
  bool setVolumeLabel(const std::u16string& root, const std::u16string& label) override;
  bool setMD5(HANDLE* file, QCryptographicHash& digest) override;
  void getSymLinkTarget(const std::u16string& folder, std::u16string& rawTarget, std::u16string& resolvedTarget,
                        const uint8_t* entry) override;
  SymLinkStatus createSymLink(const std::u16string& linkPath, const std::u16string& targetPath, uint32_t flags) override;

  static bool getVolumeCapacity(const std::u16string& directory, VolumeCapacity& capacity);
  // "\\?\" before a drive path, "\\?\UNC\" in place of the "\\" of a UNC path; a path already in
  // that form stays as it is.
  static std::u16string toExtendedLengthPath(const std::u16string& path);
  static bool getReadonlyAttr(const std::u16string& path, bool& readOnly);
  static bool setReadonlyAttr(const std::u16string& path, bool readOnly);
  static bool readlink(const std::u16string& path, std::u16string& rawTarget);
  static void getSymLinkTargetImpl(const std::u16string& folder, const std::u16string& name, std::u16string& rawTarget,
                                   std::u16string& resolvedTarget);
  static SymLinkStatus createSymLinkImpl(const std::u16string& linkPath, const std::u16string& targetPath,
                                         uint32_t flags);
  // The status of a link creation that failed with the Windows error `error`.
  static SymLinkStatus symLinkStatusOf(DWORD error);
  static MakeDirStatus makeDirImpl(const std::u16string& path, DWORD& error);
  static bool deleteDirImpl(const std::u16string& path, DWORD& error);
  static bool deleteFileImpl(const std::u16string& path, DWORD& error);

  // The control option word of a file control option.
  static uint32_t controlOptionWord(const FileControlOption& option);
  // Folder and name joined with exactly one backslash between them.
  static std::u16string joinPath(const std::u16string& folder, const std::u16string& name);
  // The link target as a path: a trailing separator dropped, "\??\" and "\??\UNC\" prefixes undone.
  static std::u16string cleanLinkTarget(std::u16string raw);
  // The resolved target of a raw one found in `folder`.
  static std::u16string resolveLinkTarget(const std::u16string& folder, const std::u16string& raw);

  // Time-out in seconds of a SCSI command by its operation code.
  static uint32_t commandTimeout(uint8_t operationCode);

 private:
  bool execCommand(HANDLE* handle, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t& dataLength,
                   uint8_t* senseSummary, uint32_t* senseInformation, uint8_t direction);
};
