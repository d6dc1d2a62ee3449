// The registered volume filter frame (see kernel/filter_frame.h).
#include <atomic>

#include "kernel/filter_frame.h"

namespace jov::kernel {
namespace {

std::atomic<VolumeFilterFrame*> g_frame{nullptr};

}  // namespace

void SetVolumeFilterFrame(VolumeFilterFrame* frame) { g_frame.store(frame, std::memory_order_release); }

VolumeFilterFrame* GetVolumeFilterFrame() { return g_frame.load(std::memory_order_acquire); }

BOOLEAN CallFastIo(PDEVICE_OBJECT volumeDevice, FastIoRequest& request, const std::function<BOOLEAN()>& fileSystem) {
  request.requestorMode = ExGetPreviousMode();
  KernelModeScope driverCode;
  if (volumeDevice->FilterVolume) {
    if (VolumeFilterFrame* frame = GetVolumeFilterFrame()) return frame->FastIo(volumeDevice, request, fileSystem);
  }
  return fileSystem();
}

}  // namespace jov::kernel
