#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"

OBase::OBase(const std::u16string& root, WriteMode mode) : volume_(root), root_(root), mode_(mode) {
  // The volume is opened first, so that its handle answers the file-system name; a volume of another
  // file system, or one that cannot be read, is still refused as such before a failed open counts.
  const bool opened = volume_.openVolumeHandle();
  switch (volume_.fileSystemNameCheck()) {
    case YmfsCtrlVolume::FILESYSTEM_OTHER:
      status_ = KZE_RESULT_ERROR_OBASE_NOT_JOVUDF;
      return;
    case YmfsCtrlVolume::FILESYSTEM_UNREADABLE:
      status_ = KZE_RESULT_ERROR_OBASE_FS_NAME;
      return;
    case YmfsCtrlVolume::FILESYSTEM_JOVUDF:
      break;
  }
  if (!opened) {
    status_ = KZE_RESULT_ERROR_OBASE_OPEN;
    return;
  }
  status_ = volume_.enterPrivilegedMode(true);
  if (status_ != KZE_RESULT_SUCCESS) return;
  status_ = reserveFileCreartion();
}

KZE_RESULT OBase::reserveFileCreartion() {
  if (mode_ != WRITE_MODE_NEW) return KZE_RESULT_SUCCESS;
  if (!volume_.reserveFileCreartion(1, 0)) {
    status_ = KZE_RESULT_ERROR_RESERVE_FILE_CREATION;
    return status_;
  }
  return KZE_RESULT_SUCCESS;
}

void OBase::setWriteVerifyMode(VerifyMode mode) {
  Util::ScopedLock guard(lock_);
  if (mode == verifyMode_) return;
  verifyMode_ = mode;
  pending_ = true;
}

bool OBase::updateWriteVerifyMode() {
  Util::ScopedLock guard(lock_);
  if (!pending_ || verifyMode_ == VERIFY_UNSET) return true;
  if (volume_.setWriteVerifyMode(static_cast<uint32_t>(verifyMode_)) != KZE_RESULT_SUCCESS) return false;
  pending_ = false;
  return true;
}

bool OBase::verifyModePending() {
  Util::ScopedLock guard(lock_);
  return pending_;
}
