// The progress record of one job, one job group and the job manager: byte counts, a percentage, the
// estimated duration and the share of it that counts as done, and the time estimate of a transfer
// from the rate of the drive and the size class of the file.
//
// Elapsed time is never wall-clock time: it is the part of the estimate that the progress stands for.
// A job's record moves from 0 to its write share while its data is written and then in steps; each
// change of its percentage yields a change of its elapsed time, which the group adds to its own record.
//
// One recursive mutex guards every record of the process (so copies are plain copies); it is the
// innermost lock of the job side.
#pragma once

#include <QString>

#include <cstdint>
#include <mutex>

class JobGroupProgress {
 public:
  // The transfer rate of a drive in Mbit/s and the column of the efficiency table for drive and medium.
  struct Rate {
    int32_t rate = 0;
    int32_t column = 0;
  };
  struct VerifyRate {
    bool verify = false;
    Rate rate;
  };

  JobGroupProgress() = default;
  JobGroupProgress(uint64_t totalBytes, uint64_t processedBytes);

  // Adds bytes and recomputes the percentage; the change of elapsed time.
  int64_t addProcessedBytes(uint64_t bytes);
  int64_t updatePercent();
  // The step rule: a percentage not above the previous one changes nothing. Callers hold the lock.
  int64_t advanceTo(int32_t percent);
  int64_t advanceToWriteShare();
  int64_t advanceToWriteSharePlus10();
  int64_t advanceToWriteSharePlus20();
  int64_t advanceToFull();
  void addElapsedTime(uint64_t milliseconds);
  void set(uint64_t processedBytes, uint64_t elapsed);
  void reset();
  void setPercent(int32_t percent);
  void setTotalBytes(uint64_t bytes);
  int32_t getPercent() const;
  int32_t getPreviousPercent() const;
  uint64_t getTotalBytes() const;
  uint64_t getProcessedBytes() const;
  uint64_t getElapsedTime() const;
  uint64_t getEstimatedTime() const;
  void setEstimatedTimeValue(uint64_t milliseconds) { estimated_ = milliseconds; }
  void setEstimatedTime(const Rate& write, uint64_t size, const VerifyRate& verify);
  int32_t getWriteShare() const;
  void setWriteShare(int32_t share);
  QString getEstimatedTimeText() const;
  QString getRemainingTimeText() const;

  // Milliseconds to move `size` bytes at `rate` (0 when the rate record is unknown).
  static uint64_t transferTime(uint64_t size, const Rate& rate);
  static QString timeText(uint64_t milliseconds);

  // The lock of every record; the job group takes it inside its own.
  static std::recursive_mutex& lock();

 private:
  uint64_t total_ = 0;
  uint64_t processed_ = 0;
  int32_t percent_ = 0;
  int32_t previousPercent_ = 0;
  int32_t thirdCounter_ = 0;
  uint64_t estimated_ = 0;
  uint64_t elapsed_ = 0;
  int32_t writeShare_ = 100;
};
