// What a drive object tells its receiver (the drive's proxy, which turns each call into a queued
// signal). Calls come on the drive object's threads. A lock handed with a call is opened by the
// receiver once it has done what the call asks; the calling thread waits for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "JOVDriveListing.h"
#include "JOVEngineTypes.h"
#include "JOVLock.h"

class IDriveObjectEvent {
 public:
  virtual ~IDriveObjectEvent() = default;
  virtual void doev_getJovAttribute(const JOVPath& path, const JOVFileAttribute& attribute) = 0;
  virtual void doev_directoryUpdated(const DirectoryInformation& information) = 0;
  virtual void doev_fileWatchRestart(const std::u16string& drive, JOVUtil::Lock* lock) = 0;
  virtual void doev_formatStart(bool recoverCapacity, uint8_t minutes) = 0;
  virtual void doev_formatProgress(uint8_t progress) = 0;
  virtual void doev_formatEnd(uint32_t result) = 0;
  virtual void doev_formatNotify(uint8_t minutes) = 0;
  virtual void doev_formatElapsedTime(uint32_t seconds) = 0;
  virtual void doev_reconfirmFormat() = 0;
  virtual void doev_finalizeStart(JOVUtil::Lock* lock) = 0;
  virtual void doev_finalizeProgress(uint8_t progress) = 0;
  virtual void doev_finalizeEnd(uint32_t result) = 0;
};
