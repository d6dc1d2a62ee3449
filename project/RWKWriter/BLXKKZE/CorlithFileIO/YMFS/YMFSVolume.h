// An open volume device with the volume-level requests of the write path. Every failure keeps its
// Windows error in the object.
#pragma once

#include <cstdint>
#include <string>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSRecords.h"
#include "win32/file.h"

namespace CorlithFileIO {

// The driver's side of the track picture.
class TrackSource {
 public:
  virtual ~TrackSource() = default;
  virtual KZE_RESULT getVolumeTrackInfomation(RWKFS_TRACK_INFORMATION* track) = 0;
  virtual KZE_RESULT getVolumeTrackWriteResourceInformation(TrackWriteResource* resource) = 0;
  virtual KZE_RESULT createNewTrack() = 0;
  virtual bool isLvidClose() = 0;
};

class YMFSVolume : public TrackSource {
 public:
  YMFSVolume() = default;
  // Around a handle opened elsewhere; not closed by this object.
  explicit YMFSVolume(HANDLE borrowed) : handle_(borrowed), owner_(false) {}
  ~YMFSVolume() override;
  YMFSVolume(const YMFSVolume&) = delete;
  YMFSVolume& operator=(const YMFSVolume&) = delete;

  // Opens "\\.\X:" for the drive letter the root starts with.
  KZE_RESULT openVolume(const std::u16string& root);
  // Serves the requests through a volume handle opened elsewhere for writing, which outlives this
  // object's use of it; an own handle is closed first. The root names the volume for the one request
  // that needs read access too (getPerformance).
  void borrowVolume(HANDLE handle, const std::u16string& root);
  bool syncDriveCache();
  bool getDefectReportCounter(uint32_t* counter);
  // Sends the policy only on write-once media.
  bool markVolumeDirty(uint8_t fsFlushPolicy);
  bool isLvidClose() override;
  bool enterExclusiveMode();
  bool exitExclusiveMode();
  // Up to ten attempts in a row.
  KZE_RESULT getVolumeTrackInfomation(RWKFS_TRACK_INFORMATION* track) override;
  KZE_RESULT getVolumeTrackWriteResourceInformation(TrackWriteResource* resource) override;
  KZE_RESULT createNewTrack() override;
  bool reserveWriteRange(const RWKFS_BLOCK_RANGE& range);
  bool verifyRange(const RWKFS_BLOCK_RANGE& range);
  bool getPerformance(uint32_t input, uint32_t* output);

  HANDLE handle() const { return handle_; }
  uint32_t lastError() const { return error_; }

 private:
  bool send(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, bool retrying);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  uint32_t error_ = 0;
  bool owner_ = true;
  std::u16string root_;  // of a borrowed handle
};

}  // namespace CorlithFileIO
