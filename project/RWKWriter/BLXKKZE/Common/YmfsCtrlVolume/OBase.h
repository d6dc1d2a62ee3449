// The volume object of one user-data file being opened: checks the volume's file system, opens it,
// enters privileged mode and announces the file; `good` is the outcome. The object owns its
// volume handle and privileged mode, so it is not copied: a copy would leave the mode twice.
#pragma once

#include <cstdint>
#include <string>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/Util/SyncBase.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"

class OBase {
 public:
  enum WriteMode { WRITE_MODE_NEW = 0, WRITE_MODE_EXISTING = 3 };
  enum VerifyMode { VERIFY_UNSET = -1, VERIFY_OFF = 0, VERIFY_ON = 1 };

  OBase(const std::u16string& root, WriteMode mode);
  virtual ~OBase() = default;
  OBase(const OBase&) = delete;
  OBase& operator=(const OBase&) = delete;

  KZE_RESULT good() const { return status_; }
  WriteMode getWriteMode() const { return mode_; }
  std::u16string getTarvoRootPath() const { return root_; }
  YmfsCtrlVolume& getYmfsCtrlVolume() { return volume_; }
  HANDLE getVolumeHandle() const { return volume_.getVolumeHandle(); }
  KZE_RESULT reserveFileCreartion();
  void setWriteVerifyMode(VerifyMode mode);
  // Sends a changed verify mode; true when nothing is pending or no mode is set.
  bool updateWriteVerifyMode();
  bool verifyModePending();

 private:
  YmfsCtrlVolume volume_;
  Util::CriticalSection lock_;
  KZE_RESULT status_ = KZE_RESULT_SUCCESS;
  std::u16string root_;
  WriteMode mode_;
  int verifyMode_ = VERIFY_UNSET;
  bool pending_ = false;
};
