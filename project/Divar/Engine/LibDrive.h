// The drive access the Divar's drive objects and jobs hold: every operation runs in this process
// through LibDriveImpl, except the creation of a symbolic link, which is asked of the service over
// the Divar's pipe first (links on a cartridge are made in the service's name) and made here only
// when the service does not answer it.
//
// The pipe belongs to the whole process: the engine offers it to the service once while it starts
// (initPipe) and ends the conversation when it ends (terminalPipe). Link requests go one at a time.
// An exchange that breaks (a pipe error, a stop, a reply of the wrong size) drops the pipe for good:
// a later reply could otherwise answer an earlier request.
#pragma once

#include <chrono>
#include <memory>

#include "LibDriveImpl.h"

class LibDrive : public LibDriveIf {
 public:
  LibDrive();
  ~LibDrive() override;
  LibDrive(const LibDrive&) = delete;
  LibDrive& operator=(const LibDrive&) = delete;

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
  // Asked of the service while the pipe is connected, else made here. An empty link or target is
  // refused (status 1) before anything is sent.
  SymLinkStatus createSymLink(const std::u16string& linkPath, const std::u16string& targetPath, uint32_t flags) override;

  // Offers the pipe to the service and waits for it to connect, at most connectTimeout(); without a
  // service (its event cannot be opened) it returns at once. Links are made here afterwards whenever
  // the pipe is not connected.
  static void initPipe();
  // Tells the service that the conversation ends (nothing is read back).
  static void terminalPipe();
  // Whether the service's pipe is connected now.
  static bool pipeConnected();

  static std::chrono::milliseconds connectTimeout();
  static void setConnectTimeout(std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<LibDriveImpl> impl;
};
