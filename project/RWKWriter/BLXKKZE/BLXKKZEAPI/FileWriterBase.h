// The writer objects behind one open user-data file. FileWriterBase holds what the real and the
// packed writer share: the sequential-write rule, the parity fix-up at the first write of a
// reopened file and the loop that copies the caller's data into buffers and hands full ones on.
// RealFileWriter writes a real file through the file engine and its writer thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BLXKKZE/BLXKKZEAPI/FileEngine.h"
#include "BLXKKZE/BLXKKZEAPI/WriterRingBuffer.h"
#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/Util/SyncBase.h"
#include "RWKWriter/DRULWriterTypes.h"

class OBase;

namespace CorlithFileIO {
class YMFSFile;
}

namespace BLXKKZE {

class UserDataFileIO;

// What a writer takes over from the file front when it is created.
struct WriterFiles {
  std::shared_ptr<CorlithFileIO::YMFSFile> body;
  std::shared_ptr<CorlithFileIO::YMFSFile> parity;
  std::u16string parityPath;  // a reopened file whose parity ends in an incomplete group
  int64_t existingSize = 0;
  std::u16string path;
  std::u16string userDataRoot;
  int64_t maxCorlithSizeBytes = 0;
  std::shared_ptr<OBase> volume;
};

// Resets the volume's write-verify mode and leaves privileged mode when the volume object holds it;
// the first failure (a driver without a write-verify mode has nothing to reset).
KZE_RESULT leavePrivilegedVolume(OBase& volume, const WCHAR* function);

class FileWriterBase : public std::enable_shared_from_this<FileWriterBase> {
 public:
  FileWriterBase(UserDataFileIO& owner, const WriterFiles& files, std::shared_ptr<WriterRingBuffer> ring);
  virtual ~FileWriterBase();
  FileWriterBase(const FileWriterBase&) = delete;
  FileWriterBase& operator=(const FileWriterBase&) = delete;

  virtual KZE_RESULT flushBuffer(const std::shared_ptr<CorlithFileIO::BufferUserData>& buffer) = 0;
  virtual KZE_RESULT initialize(std::shared_ptr<FileEngine>& engine) { return KZE_RESULT_SUCCESS; }
  virtual KZE_RESULT getFileSize(int64_t* size);
  // Accepts data only where the previous write ended. On a failure part-way the pointers advance
  // by what was taken, and `written` says how much that was.
  virtual KZE_RESULT write(const uint8_t* data, uint32_t length, uint32_t* written);
  virtual KZE_RESULT flush(bool isWhenClose) = 0;
  virtual KZE_RESULT close(bool deleteOnClose) = 0;
  virtual KZE_RESULT getFileInformation(_DRUL_FILE_INFORMATION* information);
  virtual KZE_RESULT read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) = 0;
  virtual KZE_RESULT setEndOfFile() = 0;
  virtual KZE_RESULT setFileTime(int64_t creation, int64_t lastAccess, int64_t lastWrite) = 0;
  virtual KZE_RESULT setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) = 0;
  virtual KZE_RESULT getCacheBlocks(uint64_t* blocks) = 0;
  virtual bool isRealFile() const = 0;

  int64_t closedSize() const { return closedSize_; }
  bool fileSystemFlushed() const { return fileSystemFlushed_; }

  // The most recently initialised writer, when it is a real file's and still exists.
  static std::shared_ptr<class RealFileWriter> currentRealFileWriter();

 protected:
  // Copies into ring buffers; a full buffer goes to flushBuffer.
  KZE_RESULT writeBuffer(const uint8_t* data, uint32_t length, uint32_t* written);
  KZE_RESULT fixParityAtFirstWrite();
  void makeCurrentWriter();
  int64_t& virtualFilePointer();
  int64_t& virtualFileSize();
  std::shared_ptr<CorlithFileIO::BufferUserData> currentBuffer(const WCHAR* function, const WCHAR* emptyText);

  std::shared_ptr<WriterRingBuffer> ring_;
  std::shared_ptr<CorlithFileIO::YMFSFile> body_;
  std::shared_ptr<CorlithFileIO::YMFSFile> parity_;
  std::shared_ptr<OBase> volume_;
  int64_t realFileSize_ = 0;
  int64_t sequentialWritingPointer_ = 0;
  int64_t reReadFragment_ = 0;
  bool firstWriteDone_ = false;
  std::u16string path_;
  int64_t bodyFileIndex_ = -1;
  int64_t parityFileIndex_ = -1;
  std::u16string parityPath_;
  int64_t existingSize_ = 0;
  std::u16string userDataRoot_;
  int64_t maxCorlithSizeBytes_ = 0;
  UserDataFileIO& owner_;
  int64_t closedSize_ = 0;
  bool fileSystemFlushed_ = false;
};

class RealFileWriter : public FileWriterBase {
 public:
  RealFileWriter(UserDataFileIO& owner, const WriterFiles& files, uint32_t bufferCount);

  KZE_RESULT flushBuffer(const std::shared_ptr<CorlithFileIO::BufferUserData>& buffer) override;
  KZE_RESULT initialize(std::shared_ptr<FileEngine>& engine) override;
  KZE_RESULT getFileSize(int64_t* size) override;
  KZE_RESULT write(const uint8_t* data, uint32_t length, uint32_t* written) override;
  KZE_RESULT flush(bool isWhenClose) override;
  KZE_RESULT close(bool deleteOnClose) override;
  KZE_RESULT read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) override;
  KZE_RESULT setEndOfFile() override;
  KZE_RESULT setFileTime(int64_t creation, int64_t lastAccess, int64_t lastWrite) override;
  KZE_RESULT setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) override;
  KZE_RESULT getCacheBlocks(uint64_t* blocks) override;
  bool isRealFile() const override { return true; }

  // Reopen of a non-empty file of `size` bytes: reads its incomplete last RUB back into the
  // first buffer so that writing continues on a RUB boundary.
  KZE_RESULT readOfIncompletenessPartRUB(int64_t size);
  void updateRealFileSize(int64_t bytes);
  // The writer thread's accounting: bytes handed over but not yet synchronised.
  void setNotSyncBufferSize(int64_t notSynced);
  // Bytes accepted from the caller but not yet synchronised to the disc (0 when none).
  int64_t unsyncedBytes();

 private:
  KZE_RESULT recordedError();
  // Cuts the current buffer so that it ends at file position `pointer`.
  KZE_RESULT cutCurrentBuffer(int64_t pointer, const WCHAR* function);

  int64_t syncedSize_ = 0;
  Util::CriticalSection syncedLock_;
  std::shared_ptr<FileEngine> engine_;
  uint32_t bufferCount_;
};

}  // namespace BLXKKZE
