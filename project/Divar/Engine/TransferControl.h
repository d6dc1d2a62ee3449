// The hand-over between the reading thread and the writing thread of one file job: a buffer of two
// halves, filled by the reader and written by the writer in turn, with the marks that end the exchange
// (end of data, stop, abort) and the gate that tells the writer whether the source could be opened.
//
// Every wait loops until its condition holds, so a spurious or unrelated wake-up never hands out a
// half that is still being written or not yet filled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TransferControl {
 public:
  enum Abort : uint32_t { WriteFailed = 1, ReadFailed = 2, DestinationOpenFailed = 4, SourceOpenFailed = 8 };

  // A one-shot wait object: made locked; unlock wakes every waiter for good.
  class PauseLock {
   public:
    void wait();
    void unlock();
    bool isLocked();

   private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool locked_ = true;
  };

  explicit TransferControl(uint32_t halfSize);

  uint32_t halfSize() const { return halfSize_; }

  // ---- Reader ----
  void reset();
  // A half to fill; null when stopped or aborted.
  uint8_t* getReadHalf();
  // Hands over the half with `bytes` bytes; a short half marks the end of the data.
  bool putReadHalf(uint32_t bytes);
  void abortByReader();
  // The source is open (or failed to open): releases the gate the writer may wait on.
  void sourceOpened(bool failed);

  // ---- Writer ----
  // The next filled half, its size and whether it is the last; null when stopped or aborted.
  const uint8_t* getWriteHalf(uint32_t& size, bool& last);
  bool releaseWriteHalf();
  void abortByWriter(Abort flag);
  // Waits until the reader has opened the source or failed to.
  void waitSourceOpenGate();
  void setDestinationOpened();
  bool isDestinationOpened();
  void setWriting(bool writing);
  bool isStopPending();

  // ---- Both, and the job manager ----
  bool isStoped();
  uint32_t abortFlags();
  void stop();
  // A stop at the writer's next safe point when it is writing, else at once.
  void requestStop();
  // Before a new run: neither stopped nor a stop pending.
  void clearStop();

 private:
  bool haltedLocked() const { return stopped_ || abortFlags_ != 0; }

  std::recursive_mutex mutex_;
  bool sourceGateOpen_ = false;
  const uint32_t halfSize_;
  std::condition_variable_any spaceCondition_;
  std::condition_variable_any dataCondition_;
  std::condition_variable_any gateCondition_;
  std::vector<uint8_t> buffer_;
  bool readerHoldsHalf_ = false;
  uint32_t filledHalves_ = 0;
  uint32_t readerIndex_ = 0;
  uint32_t writerIndex_ = 0;
  bool endMark_ = false;
  uint32_t endIndex_ = 0;
  uint32_t endSize_ = 0;
  bool stopped_ = false;
  bool stopPending_ = false;
  bool writing_ = false;
  uint32_t abortFlags_ = 0;
  bool destinationOpened_ = false;
};
