// The write engine of one open user-data file (or of the packed container): its writer thread
// performs every write to the cartridge, a parity job per write request computes the file's XOR
// parity while the data waits in the queue (both on threads of the writer's pool). Writes are queued and return at once; every other
// operation first waits until the queue has drained and then reports the first error the writer
// thread met.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/Util/CalcParity.h"
#include "BLXKKZE/Common/Util/SyncBase.h"
#include "BLXKKZE/Common/Util/ThreadManager.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "BLXKKZE/CorlithFileIO/Buffer/BufferUserData.h"
#include "BLXKKZE/CorlithFileIO/WriterThread/WriterBase.h"
#include "RWKWriter/DRULWriterTypes.h"

namespace CorlithFileIO {

using Extent = RWKFS_BLOCK_RANGE;
using ExtentList = std::vector<Extent>;

class UserDataFileIOImpl : public WriterBase, public Util::ThreadManager {
 public:
  enum ReadType { TYPE_DISC_ONLY = 0, TYPE_DISC_AND_BUFFER = 1, TYPE_BUFFER_ONLY = 2 };
  // Open mode without a writer thread: every request runs on the caller's thread.
  static constexpr uint32_t kOpenModeNoThread = 2;
  static constexpr uint32_t kCacheSizeLimit = 65536;

  // Allocation kinds.
  enum AllocateKind { ALLOCATE_REGISTER = 0, ALLOCATE_PLACEHOLDER = 1, ALLOCATE_COMPUTE_ONLY = 2 };

  // One write request.
  class UserDataThreadMsg : public Util::Countable<Util::NullClass> {
   public:
    enum Kind : uint32_t { UD_WRITE_REQ = 0, UD_SYNCHRONIZE_REQ = 1, UD_EXIT_REQ = 2 };
    explicit UserDataThreadMsg(Kind kind) : kind(kind) {}
    Kind kind;
  };

  class UserDataThreadMsgWrite : public UserDataThreadMsg {
   public:
    UserDataThreadMsgWrite(std::shared_ptr<BufferUserData> data, Util::CalcParity* parity);
    ~UserDataThreadMsgWrite() override;
    // Body of the parity thread: splits the buffer at group boundaries and collects the parity of
    // every group it completes (and of the incomplete one for the file's last buffer).
    void run();
    // Waits for the parity thread; false when it failed.
    bool waitParity(std::vector<uint32_t>* bodySizes, std::vector<std::shared_ptr<BufferUserData>>* parity);
    bool startParityThread();

    std::shared_ptr<BufferUserData> data;
    bool isWhenClose = false;
    Util::CalcParity* parityCalc = nullptr;
    std::vector<uint32_t> vecBodySize;
    std::vector<std::shared_ptr<BufferUserData>> vecParity;
    bool parityStarted = false;  // a pooled thread runs the parity job
    Util::Event parityDone{true, true};
    bool parityError = false;
  };

  class UserDataThreadMsgSynchronize : public UserDataThreadMsg {
   public:
    UserDataThreadMsgSynchronize() : UserDataThreadMsg(UD_SYNCHRONIZE_REQ) {}
    Util::Event done{false, true};
    KZE_RESULT result = KZE_RESULT_SUCCESS;
  };

  class UserDataThreadMsgExitReq : public UserDataThreadMsg {
   public:
    UserDataThreadMsgExitReq() : UserDataThreadMsg(UD_EXIT_REQ) {}
  };

  // One write request on its way to the disc: aligned, allocated, reserved, written, then
  // confirmed or rewritten.
  class UserDataWriteController : public WriterBase::WriteControllerBase {
   public:
    struct WriteInfoParity {
      std::vector<std::shared_ptr<BufferUserData>> buffers;
      ExtentList extents;
      int64_t startPosition = 0;
      uint64_t totalBytes = 0;
    };
    struct BodyInfo {
      std::shared_ptr<BufferUserData> m_pData;
      uint32_t m_saveDataSize = 0;
      uint32_t m_savePreReadSize = 0;
    };

    UserDataWriteController(UserDataFileIOImpl& parent, const std::vector<std::shared_ptr<BufferUserData>>& parity,
                            const std::vector<uint32_t>& bodySizes, std::shared_ptr<BufferUserData> data);
    ~UserDataWriteController() override;

    uint64_t getWriteSize() override;
    bool checkDefect(bool* defect) override;
    void prepareCheck() override {}
    bool writeProcImpl(int argument) override;
    bool rollbackFilePointer() override;
    void writeCompleteProccess() override;
    uint32_t getMaxRetry() override;

    KZE_RESULT rubAdjustAndAllocate();
    KZE_RESULT readFileExistingArea(uint64_t newSize, uint64_t start, bool startAligned, uint64_t end,
                                    bool endAligned);
    void userBufferSizeRollbackProc();
    void clearnup();
    // Forgets extents, error state, reservation and start blocks before a rewrite.
    void prepareRewrite();
    // The body sizes measured in the write area (the first one grows by the bytes before the data).
    std::vector<uint32_t> areaBodySizes() const;
    // Writes `buffer` in place of the data buffer, which goes back to its writer.
    void replaceBuffer(std::shared_ptr<BufferUserData> buffer);

    std::vector<uint32_t> vecBodySize;
    std::vector<std::shared_ptr<BufferUserData>> vecParity;
    int64_t m_endPosition = 0;
    std::shared_ptr<WriteInfoParity> m_parityInfo;
    UserDataFileIOImpl* m_pParent;
    BodyInfo m_BodyInfo;
    ExtentList m_bodyExtents;
    int64_t m_bodyAdvance = 0;
    int64_t m_bodyWritePosition = 0;
    int64_t m_savedFilePointer = 0;
    // The data buffer was rebuilt over its whole RUB area starting at m_areaStart; m_leadBytes of
    // the area come before the caller's data.
    bool m_areaBuilt = false;
    int64_t m_areaStart = 0;
    uint32_t m_leadBytes = 0;
    // A request that writes parity only (what the calculator still holds at close).
    bool m_parityOnly = false;
  };

  UserDataFileIOImpl(const std::u16string& rootPath, uint32_t openMode, std::shared_ptr<OBase> base, bool userFile);
  ~UserDataFileIOImpl() override;

  KZE_RESULT setup(uint32_t workBufferBytes);
  KZE_RESULT setFile(std::shared_ptr<YMFSFile> body, std::shared_ptr<YMFSFile> parity);
  // Re-binds the engine to the next file of the packed container.
  KZE_RESULT setFile(bool userFile, std::shared_ptr<YMFSFile> body, std::shared_ptr<YMFSFile> parity);

  // Queues one buffer for writing; errors surface at the next synchronising call.
  void write(std::shared_ptr<BufferUserData> data, uint32_t unused = 0);
  // The front's ring holds this many buffers (0: no ring): once every one of them waits for its
  // confirmation, the writer thread confirms them through the drive's cache.
  void setRingBuffers(uint32_t count) { m_ringBuffers = count; }
  KZE_RESULT writeSynchronize();
  void setLastError(KZE_RESULT code, const char16_t* sourceFile = nullptr, int line = 0) override;
  KZE_RESULT getLastError();
  bool isVerifyOnWrite() override;
  KZE_RESULT getBlockFromBytes(uint64_t bytes, RWKFS_BLOCK_RANGE* range, uint32_t allocedBlock,
                               TrackEngine* engine) override;

  // Write path, on the writer thread.
  KZE_RESULT writeImpl(UserDataThreadMsgWrite& message);
  KZE_RESULT writeAndCheck(std::shared_ptr<UserDataWriteController> controller);
  // Confirms the oldest unconfirmed requests that a whole error-reporting window lies behind.
  void RSVEnd();

  // Confirmation and recovery.
  KZE_RESULT doSyncCache() override;
  KZE_RESULT syncWriteData();
  KZE_RESULT runWriteErrorRecovery();
  KZE_RESULT commonWriteErrorRecovery();
  KZE_RESULT runWriteStraddlingErrorRecovery() override { return commonWriteErrorRecovery(); }
  KZE_RESULT setRecoveryDataOnWaitQue();
  bool deleteFileAllocation();

  // Flush, end of file, close.
  KZE_RESULT flush(std::shared_ptr<BufferUserData> data);
  KZE_RESULT synchronizeAndWait();
  KZE_RESULT setEndOfFile(bool fromAllocation, int64_t baseSize);
  KZE_RESULT closeImpl();
  KZE_RESULT truncateOnWriteError();
  KZE_RESULT checkMarkVolumeDirty();
  KZE_RESULT writeSyncMarkVolumeDirty(uint8_t fsFlushPolicy);
  KZE_RESULT writeFileCache(BufferUserData& data);
  // The read-cache copy's name for this file ("" when no cache folder is set).
  std::u16string cacheFilePath() const;

  // Reads, pointer and file information.
  KZE_RESULT read(uint8_t* destination, uint32_t bytesToRead, uint32_t* bytesRead);
  KZE_RESULT seek(int64_t position);
  // The pointer, or the pending error code in its place.
  int64_t getFilePointer();
  KZE_RESULT setFileTime(const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
  KZE_RESULT setFileInformation(const _DRUL_FILE_INFORMATION_FOR_SET* information);
  // Without the allocation list when the file closes right after (its list is not read again).
  KZE_RESULT filesizeSetup(bool withAllocation = true);
  KZE_RESULT updateFileAllocateInformation();
  void getAllocatedArea(int64_t start, int64_t size, ExtentList* list);
  void showInfo_allocatedAreaInfo(const char* label);
  KZE_RESULT getCurruentDiscFreeBlockBytes(uint64_t* bytes);

  // Allocation.
  KZE_RESULT allocate_file(uint64_t bodyBytes, const std::vector<std::shared_ptr<BufferUserData>>& parity,
                           const std::vector<uint32_t>& bodySizes, ExtentList* bodyExtents, ExtentList* parityExtents,
                           AllocateKind kind, bool keepMargin, int64_t extraMargin);
  KZE_RESULT reallocate_file(int64_t position, const ExtentList& extents, YMFSFile& file);

  // Continuing an existing file's parity.
  void setupLastIncompleteParity(uint64_t fileSize, const uint8_t* parity, uint64_t parityDataSize);
  void setupLastIncompleteRUBParity(uint64_t fileSize, const uint8_t* rub);

  // What the mark at close recorded.
  int64_t closeMarkSize() const { return m_closeMarkSize; }
  bool closeMarkPartial() const { return m_closeMarkPartial; }

  int64_t m_fileAllocatedSize = 0;
  int64_t m_currentFilePointer = 0;
  int64_t m_virtualFileSize = 0;
  ExtentList m_allocatedAreas_onBeforeAppend;
  int64_t m_filePointer_on1stReallocate = 0;
  int64_t m_committedWriteSize = 0;
  int64_t m_committedWriteSizeParity = 0;
  std::shared_ptr<YMFSFile> m_pFile;
  std::shared_ptr<YMFSFile> m_pParityFile;
  uint32_t m_workBufferSize = 0;
  ExtentList m_allocatedAreas;
  int64_t m_nextCommittedSize = 0;
  int64_t m_fileUniqueID = 0;
  bool m_cacheWritten = false;
  std::shared_ptr<BufferUserData> m_workBuffer;
  bool m_reserve = true;
  bool m_shortRange = false;
  bool m_volumeDirty = false;
  std::atomic<uint32_t> m_ringBuffers = 0;
  Util::CalcParity m_parity;
  bool m_userFile;
  uint32_t m_cacheSizeLimit = kCacheSizeLimit;
  std::shared_ptr<OBase> m_OBase;
  bool m_threadStarted = false;
  UserDataThreadMsgWrite* m_lastParityMessage = nullptr;
  uint32_t m_openMode;
  int64_t m_closeMarkSize = 0;
  bool m_closeMarkPartial = false;
  bool m_fileControlSet = false;
  // A read-cache copy waits under its temporary name.
  bool m_cachePending = false;
  uint64_t m_cacheBytes = 0;

 protected:
  unsigned threadFunction(void* argument) override;

 private:
  // True when the request asks the thread to end.
  bool execThreadRequest(UserDataThreadMsg* message);
  void waitForWriterThreadExit();
  void post(UserDataThreadMsg* message);
  KZE_RESULT zeroFilledSetEndOfFile();
  KZE_RESULT setEndOfFileReal();
  KZE_RESULT truncateFile(int64_t size, YMFSFile& file);
  KZE_RESULT markVolumeDirtyAtClose(KZE_RESULT result);
  KZE_RESULT writeLeftoverParity();
  KZE_RESULT readFromDisc(uint8_t* destination, uint32_t bytesToRead, uint32_t* bytesRead);
  void readFromWriteBuffer(uint8_t* destination, uint32_t bytesToRead, uint32_t* bytesRead);
  // The read-cache copy takes its reader's name (cut to the final size), or is removed.
  void finishCacheFile();
  void removeCacheFile();
  // The stored error, or `fallback` stored now when none is: every failure leaves a code.
  KZE_RESULT storedOr(KZE_RESULT fallback);
  // Cuts the allocation list to its first `bytes` bytes.
  void cutAllocatedAreas(int64_t bytes);
  // Feeds the kept bytes of the last incomplete group back into the calculator after a shortening.
  KZE_RESULT refeedParity(int64_t end);

  Util::CriticalSection errorLock_;
  KZE_RESULT m_lastErrorCode = KZE_RESULT_SUCCESS;
};

}  // namespace CorlithFileIO
