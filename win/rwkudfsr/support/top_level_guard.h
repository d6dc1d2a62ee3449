// Calls on the driver's own host files (scratch files, cache files) made from inside a request.
#pragma once

#include "kernel/kernel.h"

// The local file system must not take a call on one of the driver's host files for its own
// recursion: the file-system-process marker is cleared around the call.
class TopLevelGuard {
 public:
  TopLevelGuard() : saved_(IoGetTopLevelIrp()) {
    if (saved_ == FSRTL_FSP_TOP_LEVEL_IRP) IoSetTopLevelIrp(nullptr);
  }
  ~TopLevelGuard() {
    if (saved_ == FSRTL_FSP_TOP_LEVEL_IRP) IoSetTopLevelIrp(saved_);
  }
  TopLevelGuard(const TopLevelGuard&) = delete;
  TopLevelGuard& operator=(const TopLevelGuard&) = delete;

 private:
  PIRP saved_;
};
