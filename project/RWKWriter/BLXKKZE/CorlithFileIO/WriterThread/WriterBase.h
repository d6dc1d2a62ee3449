// The base of the per-file write engine and of one write request. The engine owns the file's
// volume device and track manager, keeps the write requests waiting to be written and those written
// but not yet confirmed by the drive, turns byte counts into reserved blocks, checks written ranges
// for defects and refreshes the free-space figures. A request fixes the order of the
// check-and-rewrite loop that follows its write.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/CorlithFileIO/USBManagerR.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSFile.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSVolume.h"

namespace CorlithFileIO {

// Receives the errors the base implementation reports.
class WriterErrorListener {
 public:
  virtual ~WriterErrorListener() = default;
  virtual void onWriterError(KZE_RESULT code, const char16_t* sourceFile, int line) = 0;
};

class WriterBase : public TrackEngine {
 public:
  // Error states of a write request.
  enum ErrorState : uint32_t { ERROR_NONE = 0, ERROR_WRITE_FAILED = 1, ERROR_NOTHING_WRITTEN = 2, ERROR_RESERVE = 3 };

  class WriteControllerBase {
   public:
    // One write: the file written, the blocks written and the file position where it started.
    struct WriteRecord {
      std::shared_ptr<YMFSFile> file;
      RWKFS_BLOCK_RANGE range{};
      int64_t position = 0;
    };

    explicit WriteControllerBase(WriterBase& owner);
    virtual ~WriteControllerBase();
    WriteControllerBase(const WriteControllerBase&) = delete;
    WriteControllerBase& operator=(const WriteControllerBase&) = delete;

    virtual uint64_t getWriteSize() = 0;
    virtual bool checkDefect(bool* defect);
    virtual void prepareCheck() = 0;
    virtual bool writeProcImpl(int argument) = 0;
    virtual bool rollbackFilePointer();
    virtual bool canRewrite() { return true; }
    virtual void writeCompleteProccess() {}
    virtual bool writeFileBody(YMFSFile& file, const uint8_t* buffer, uint64_t* size);
    virtual uint32_t getMaxRetry();
    virtual bool addFileAllocation(YMFSFile& file, const RWKFS_BLOCK_RANGE& extent);

    // The check after a write: drive-cache synchronisation, verification and the defect counter,
    // with rewrites up to the retry limit. True when the data is confirmed.
    bool beforeDataCheckProcess();
    // Writes `*size` bytes at the file's pointer into `range` and records the write. A failure on
    // write-once media and a write that stores nothing set the error state (a rewrite follows).
    bool writeFile(const std::shared_ptr<YMFSFile>& file, const uint8_t* buffer, uint64_t* size,
                   const RWKFS_BLOCK_RANGE& range);
    // Marks the track picture for update (volume without an error-reporting window) and writes.
    bool runWriteProc(int argument);

    void clearWriteRecords() { records_.clear(); }
    const std::vector<WriteRecord>& writeRecords() const { return records_; }
    // Forgets the reservation, the start blocks and the parity extent (the request is written anew).
    void resetForRewrite();

    RWKFS_BLOCK_RANGE m_reserveRange{};
    uint32_t m_bodyOldFilePointerBlock = 0;
    RWKFS_BLOCK_RANGE m_parityRange{};
    uint32_t m_parityOldFilePointerBlock = 0;
    uint32_t m_errorState = ERROR_NONE;
    bool m_isAlreadyWrite = false;
    uint32_t m_retryCount = 0;

   protected:
    WriterBase& owner_;
    std::vector<WriteRecord> records_;
  };

  using ControllerQueue = std::deque<std::shared_ptr<WriteControllerBase>>;

  WriterBase();
  ~WriterBase() override;
  WriterBase(const WriterBase&) = delete;
  WriterBase& operator=(const WriterBase&) = delete;

  // Reserves the blocks that hold `bytes` on the current disc (or a new one).
  virtual KZE_RESULT getBlockFromBytes(uint64_t bytes, RWKFS_BLOCK_RANGE* range, uint32_t allocedBlock,
                                       TrackEngine* engine);
  virtual void setLastError(KZE_RESULT code, const char16_t* sourceFile, int line);
  virtual bool isVerifyOnWrite() { return false; }
  virtual uint64_t getQueueBytes(const ControllerQueue& queue);

  // Runs the pending check of the current request (volume without an error-reporting window).
  bool beforeDataCheck();
  bool chkDefect(const std::vector<RWKFS_BLOCK_RANGE>& ranges, bool* defect, uint32_t errorState);
  bool reReadFreeSpace();
  KZE_RESULT updateDiskFreeSpaceInfo() override;
  void clearNormalRoute() override { m_normalRoute = false; }
  // Clears every unconfirmed request for a rewrite.
  void resetEndQueue();
  // Confirms a request and lets it go.
  static void finishController(std::shared_ptr<WriteControllerBase>& controller);
  // Leaves exclusive I/O mode when this engine entered it.
  void leaveExclusiveMode();

  void setErrorListener(WriterErrorListener* listener) { errorListener_ = listener; }

  // Writers that keep a figure of bytes not yet confirmed: the packed container (process-wide; the
  // hook answers false when no container exists) and the current real-file writer.
  static void setPackedContainerHook(std::function<bool(uint64_t notSyncBytes)> hook);
  static void setRealFileWriterHook(std::function<void(uint64_t notSyncBytes)> hook);

  std::shared_ptr<USBManagerR> m_trackManager;
  std::shared_ptr<YMFSVolume> m_volume;
  bool m_retryOver = false;
  std::u16string m_rootPath;
  uint64_t m_notSyncBytes = 0;
  std::shared_ptr<WriteControllerBase> m_currentController;
  ControllerQueue m_writeControllerWait;
  ControllerQueue m_writeControllerEnd;
  bool m_normalRoute = true;
  uint32_t m_allocatedBlock = 0;
  bool m_exclusive = false;

 private:
  WriterErrorListener* errorListener_ = nullptr;
};

}  // namespace CorlithFileIO
