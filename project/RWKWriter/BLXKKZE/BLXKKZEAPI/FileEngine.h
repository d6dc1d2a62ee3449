// The file engine as the file front sees it: the per-file writer with its writer thread, which
// queues full buffers, writes them aligned with their parity, confirms them and finishes the file.
// The front holds it through this interface: the library's engine (EngineAdapter.cpp) by default, a
// test's stand-in where a test puts one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BLXKKZE/Common/KZEResult.h"
#include "RWKWriter/DRULWriterTypes.h"

class OBase;

namespace CorlithFileIO {
class BufferUserData;
class YMFSFile;
}  // namespace CorlithFileIO

namespace BLXKKZE {

class FileEngine {
 public:
  virtual ~FileEngine() = default;

  // Opens the engine's volume and starts its writer thread; `workBufferBytes`: its largest buffer.
  virtual KZE_RESULT setup(uint64_t workBufferBytes) = 0;
  // Binds a user-data file and its parity stream (may be empty).
  virtual KZE_RESULT setFile(std::shared_ptr<CorlithFileIO::YMFSFile> body,
                             std::shared_ptr<CorlithFileIO::YMFSFile> parity) = 0;
  // Re-binds the engine to another file (the packed container's "$$"): pointer and error back to 0.
  virtual KZE_RESULT bindFile(bool userFile, std::shared_ptr<CorlithFileIO::YMFSFile> body,
                              std::shared_ptr<CorlithFileIO::YMFSFile> parity) = 0;

  // Queues a full buffer; the writer thread resets it once written. Errors surface later.
  virtual void write(std::shared_ptr<CorlithFileIO::BufferUserData> buffer) = 0;
  // The front's ring holds `count` buffers: the engine confirms its requests before every one of
  // them waits for a confirmation.
  virtual void setRingBuffers(uint32_t count) { (void)count; }
  // Queues the last buffer of a flush and waits for every earlier request.
  virtual KZE_RESULT flush(std::shared_ptr<CorlithFileIO::BufferUserData> buffer) = 0;
  virtual KZE_RESULT read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) = 0;
  virtual KZE_RESULT seek(int64_t position) = 0;
  virtual int64_t getFilePointer() = 0;
  // Sets the end of file at the pointer; `baseSize` and `fromAllocation` say what the new size is
  // measured against (the synchronised size, or the allocation).
  virtual KZE_RESULT setEndOfFile(int64_t baseSize, bool fromAllocation) = 0;
  virtual KZE_RESULT setFileTime(int64_t creation, int64_t lastAccess, int64_t lastWrite) = 0;
  virtual KZE_RESULT setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) = 0;
  // Waits for the queue and confirms every write with the drive.
  virtual KZE_RESULT synchronizeAndWait() = 0;
  // Finishes the file; after a write error cuts body and parity back to what the drive confirmed.
  virtual KZE_RESULT truncateOnWriteError() = 0;
  // Synchronises and marks the volume dirty with `policy`.
  virtual KZE_RESULT writeSyncMarkVolumeDirty(uint8_t policy) = 0;
  // Marks the engine's volume dirty with `policy`, nothing else.
  virtual bool markVolumeDirty(uint8_t policy) = 0;

  // The first error of the writer thread (0: none) and its setter.
  virtual KZE_RESULT getLastError() = 0;
  virtual void setLastError(KZE_RESULT error) = 0;
  // Bytes of the bound file the engine has written (its size at the finish).
  virtual int64_t getWrittenSize() = 0;
  // The finish marked the volume with the PARTIAL flush policy.
  virtual bool flushedPartial() = 0;

  // Continues the parity of a reopened file: the stored parity of its incomplete last group, and
  // the bytes of its incomplete last RUB that will be written again.
  virtual void setupLastIncompleteParity(uint64_t fileSize, const uint8_t* parity, uint64_t length) = 0;
  virtual void setupLastIncompleteRUBParity(uint64_t fileSize, const uint8_t* rub) = 0;
};

// Open mode 2 runs every request on the caller's thread; any other mode starts a writer thread.
using FileEngineFactory = std::function<std::shared_ptr<FileEngine>(
    const std::u16string& root, int openMode, std::shared_ptr<OBase> volume, bool userFile)>;

// The engine of the library: CorlithFileIO::UserDataFileIOImpl.
FileEngineFactory defaultFileEngineFactory();
// Installs the factory of the engine (tests may put their own).
void setFileEngineFactory(FileEngineFactory factory);
// Nothing when no engine is installed.
std::shared_ptr<FileEngine> createFileEngine(const std::u16string& root, int openMode, std::shared_ptr<OBase> volume,
                                             bool userFile);

}  // namespace BLXKKZE
