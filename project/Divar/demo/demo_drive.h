// The cartridge drive E: the demos show, with a cartridge "ARCHIVE-2025" and no drive behind it.
#pragma once

#include "JOVDriveObjectProxy.h"

class DemoDrive : public JOVDriveObjectProxy {
 public:
  std::u16string getDriveRoot() const override { return u"E:/"; }
  std::u16string getVolumeLabel() const override { return u"ARCHIVE-2025"; }
  bool isMediaInjected() const override { return true; }
};

// The same drive on USB with a writable write-once cartridge, as the drive operations see it.
class WritableDemoDrive : public DemoDrive {
 public:
  bool isFibreChannelDrive() override { return false; }
  bool isWritable() override { return true; }
  MediaType getMediaType() override { return {1}; }
};
