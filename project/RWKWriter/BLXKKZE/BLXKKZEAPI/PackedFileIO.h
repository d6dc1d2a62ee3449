// The packed small-file container. While packing is active, the data of every packed user-data
// file and of its parity stream is appended to one container file, "$$" in the volume's
// user-data root, as one sequential stream of RUB-padded units; each packed file gets a
// placeholder allocation of its size at its close. Closing the container hands every packed
// file the container extents that hold its data and deletes the container.
//
// ProxyWriter is the container (at most one per process); GhostFileWriter the writer of one
// packed file, which stages its data in the container's staging ring and computes its parity with
// the container's calculator (both made once per container: one packed file is written at a time),
// and passes each staged buffer with its parity on.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "BLXKKZE/BLXKKZEAPI/FileEngine.h"
#include "BLXKKZE/BLXKKZEAPI/FileWriterBase.h"
#include "BLXKKZE/BLXKKZEAPI/WriterRingBuffer.h"
#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/Util/CalcParity.h"
#include "BLXKKZE/Common/Util/SyncBase.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSRecords.h"

namespace BLXKKZE {

// Flush policies of the volume-dirty mark.
constexpr uint8_t kFlushPolicyPostpone = 0;
constexpr uint8_t kFlushPolicyPartial = 1;
constexpr uint8_t kFlushPolicyClose = 6;
constexpr uint8_t kFlushPolicyCloseAndEject = 7;
// In a close request: close only when a limit is reached.
constexpr uint8_t kFlushPolicyAtLimit = 0xFF;

class ProxyWriter {
 public:
  struct SizeUnit {
    uint32_t body;
    uint32_t parity;
  };
  struct GhostFileInformation {
    bool m_addFileAllocError = false;
    uint32_t m_addFileAllocErrorIsBody = 0;  // bit 0 body, bit 1 parity stream
    std::u16string bodyPath;
    std::u16string parityPath;
    int64_t bodyFileIndex = -1;
    int64_t parityFileIndex = -1;
    int64_t m_bodyFileTotalBytes = 0;
    int64_t m_parityFileTotalBytes = 0;
    int64_t writeStartOffsetBytesInProxy = 0;
    std::vector<SizeUnit> sizeUnits;
    // The file was shortened into units already in the container: its parity stream no longer
    // matches its data and is emptied at the rebuild.
    bool parityDropped = false;
  };

  // The cursor over the container's extents.
  class AllocationPicker {
   public:
    explicit AllocationPicker(const std::vector<CorlithFileIO::RWKFS_FILE_ALLOCATION_ENTRY>& areas) : areas_(areas) {}
    bool seekArea(int64_t offset);
    bool pickAreaForSize(int64_t bytes, std::vector<CorlithFileIO::RWKFS_FILE_ALLOCATION_ENTRY>* picked);

   private:
    const std::vector<CorlithFileIO::RWKFS_FILE_ALLOCATION_ENTRY>& areas_;
    size_t current_ = 0;
    uint32_t offset_ = 0;
  };

  ~ProxyWriter();
  ProxyWriter(const ProxyWriter&) = delete;
  ProxyWriter& operator=(const ProxyWriter&) = delete;

  // The open container, nothing when none.
  static std::shared_ptr<ProxyWriter> current();
  // The open container, created (not yet initialised) when none exists.
  static std::shared_ptr<ProxyWriter> instance();
  // Decides about closing the container (see the policies above); true when it closed it.
  // `result` gets the outcome of the close.
  static bool protocolFlushBuffer(bool force, uint8_t* policy, KZE_RESULT* result = nullptr);
  static bool getIsMediaEvent();

  KZE_RESULT initializeProxy(const std::u16string& userDataRoot, std::shared_ptr<FileEngine>& engine,
                             std::shared_ptr<OBase> volume);
  bool initialized() const { return static_cast<bool>(proxyFile_); }
  KZE_RESULT start(const std::u16string& bodyPath, const std::u16string& parityPath, int64_t bodyIndex,
                   int64_t parityIndex);
  KZE_RESULT write(const std::shared_ptr<CorlithFileIO::BufferUserData>& body,
                   const std::shared_ptr<CorlithFileIO::BufferUserData>& parity);
  KZE_RESULT writeParity(const std::shared_ptr<CorlithFileIO::BufferUserData>& parity);
  KZE_RESULT stop();
  KZE_RESULT setEndOfFile(int64_t size, int64_t* deletedBody, int64_t* deletedParity, int64_t* remainder);
  KZE_RESULT checkVolumeCapacity(int64_t size);
  KZE_RESULT getCacheBlocks(uint64_t* blocks);
  int64_t getProxyFileSizeBytes();
  KZE_RESULT getDiskFreeSpaceProxyWriter(const std::u16string& path, uint64_t* capacity, uint64_t* freeSpace);
  // Reads `length` bytes of the current packed file's body at `offset` out of the container.
  KZE_RESULT readBody(int64_t offset, uint8_t* buffer, uint32_t length, uint32_t* bytesRead);
  void setNotSyncBufferSize(int64_t notSynced);

  std::shared_ptr<OBase> volume() const { return volume_; }
  std::shared_ptr<WriterRingBuffer> stagingRing() const { return staging_; }
  // The parity calculator of the packed files, cleared for the next one; none when parity is off.
  std::shared_ptr<Util::CalcParity> parityCalculator();
  std::shared_ptr<GhostFileInformation> currentFile() const { return current_; }
  size_t fileCount() const { return files_.size(); }
  KZE_RESULT lastError() const { return lastError_; }
  void markParityDropped();

 private:
  ProxyWriter();
  KZE_RESULT writeOne(const std::shared_ptr<CorlithFileIO::BufferUserData>& buffer);
  // Pads and appends a body and a parity buffer (either may be missing); `unit` gets their sizes.
  KZE_RESULT appendUnit(const std::shared_ptr<CorlithFileIO::BufferUserData>& body,
                        const std::shared_ptr<CorlithFileIO::BufferUserData>& parity, SizeUnit* unit);
  KZE_RESULT engineError();
  KZE_RESULT cleanup();
  KZE_RESULT flushProxyFile();
  KZE_RESULT divideProxyFile();
  KZE_RESULT reBuildGhostFile(AllocationPicker& picker, const GhostFileInformation& file);
  KZE_RESULT reBuildSizeUnit(AllocationPicker& picker, int64_t bytes, std::vector<uint8_t>* request);
  KZE_RESULT reBuildZeroFile(const GhostFileInformation& file, bool bodyToo);
  static bool truncateFile(const std::u16string& path);
  // Empties a file whose data cannot be given to it; false when that failed too.
  static bool emptyFile(const GhostFileInformation& file);
  void unsettle(const GhostFileInformation& file);

  std::shared_ptr<FileEngine> engine_;
  uint32_t bufferCount_;
  std::shared_ptr<WriterRingBuffer> ring_;
  std::shared_ptr<WriterRingBuffer> staging_;
  std::shared_ptr<Util::CalcParity> parity_;
  std::shared_ptr<CorlithFileIO::YMFSFile> proxyFile_;
  std::shared_ptr<OBase> volume_;
  std::u16string proxyPath_;
  Util::CriticalSection lock_;
  std::list<std::shared_ptr<GhostFileInformation>> files_;
  std::shared_ptr<GhostFileInformation> current_;
  KZE_RESULT lastError_ = KZE_RESULT_SUCCESS;
  int64_t writtenBytes_ = 0;
  int64_t finalSize_ = 0;
  int64_t syncedSize_ = 0;
  uint8_t flushPolicy_ = kFlushPolicyPartial;
  // Files neither rebuilt nor emptied by the close: they stay in the journal.
  std::vector<std::u16string> unsettled_;
};

class GhostFileWriter : public FileWriterBase {
 public:
  GhostFileWriter(UserDataFileIO& owner, const WriterFiles& files);
  ~GhostFileWriter() override;

  KZE_RESULT flushBuffer(const std::shared_ptr<CorlithFileIO::BufferUserData>& buffer) override;
  KZE_RESULT initialize(std::shared_ptr<FileEngine>& engine) override;
  KZE_RESULT write(const uint8_t* data, uint32_t length, uint32_t* written) override;
  KZE_RESULT flush(bool isWhenClose) override;
  KZE_RESULT close(bool deleteOnClose) override;
  KZE_RESULT read(uint8_t* buffer, uint32_t length, uint32_t* bytesRead) override;
  KZE_RESULT setEndOfFile() override;
  KZE_RESULT setFileTime(int64_t creation, int64_t lastAccess, int64_t lastWrite) override;
  KZE_RESULT setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET& information) override;
  KZE_RESULT getCacheBlocks(uint64_t* blocks) override;
  bool isRealFile() const override { return false; }

  // Appends `bytes` zero bytes to the file.
  KZE_RESULT upperFileSize(int64_t bytes);
  std::shared_ptr<ProxyWriter> container() const { return proxy_; }

 private:
  KZE_RESULT dummyAllocationSetup(std::shared_ptr<CorlithFileIO::YMFSFile>& file, int64_t total);

  std::shared_ptr<ProxyWriter> proxy_;
  int64_t m_bodyFileTotalBytes = 0;
  int64_t m_parityFileTotalBytes = 0;
  std::shared_ptr<Util::CalcParity> parityCalculator_;
  bool shortenedIntoContainer_ = false;
};

}  // namespace BLXKKZE
