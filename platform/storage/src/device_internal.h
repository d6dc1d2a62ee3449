// Inside the storage device: its extension, the unit's answers as NTSTATUS, and the request helpers
// shared by the dispatch routines.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>

#include "base/request_trace.h"
#include "storage/device.h"

namespace jov::storage::detail {

struct Extension {
  std::unique_ptr<Unit> unit;
  ULONG number = 0;
  std::atomic<uint32_t> seenChanges{0};
  // Removed or disconnected: every request but cleanup, close and plug-and-play fails.
  std::atomic<bool> removed{false};
  // Held shared by each request that uses the unit; a disconnection closes the unit under it.
  std::shared_mutex unitLock;
};

inline Extension& ExtensionOf(PDEVICE_OBJECT device) { return *static_cast<Extension*>(device->DeviceExtension); }

// The status and byte count a request completes with.
struct Reply {
  NTSTATUS status;
  ULONG_PTR information = 0;
};

// The NTSTATUS of a unit's answer to a command of the device's own.
NTSTATUS StatusOf(const scsi::ScsiResult& result);

// Compares the unit's media change count with the last one seen; a change while a volume is
// mounted sets DO_VERIFY_VOLUME.
void NoteMediumChanges(PDEVICE_OBJECT device);
bool VerifyRequired(PDEVICE_OBJECT device, PIO_STACK_LOCATION stack);

// Runs one command of the unit; with the machine's request trace on, it is traced by its operation code.
template <typename Send>
scsi::ScsiResult Traced(uint8_t opcode, Send send) {
  RequestTrace* trace = RequestTrace::Active();
  if (!trace) return send();
  const auto start = RequestTrace::Clock::now();
  scsi::ScsiResult result = send();
  char code[4];
  std::snprintf(code, sizeof code, "%02X", opcode);
  trace->Write(start, 0, RequestTrace::kStorageKind, code);
  return result;
}

// Runs a command of the device's own, sending it again after a unit attention (a few times), as the
// attention only reports an event the device learns from the media change count.
template <typename Send>
scsi::ScsiResult Retrying(PDEVICE_OBJECT device, Send send) {
  scsi::ScsiResult result = send();
  for (int attempt = 1; attempt < 4 && !result.transportError && result.status == scsi::kStatusCheckCondition &&
                        result.SenseKeyOf() == scsi::kUnitAttention;
       ++attempt) {
    NoteMediumChanges(device);
    result = send();
  }
  NoteMediumChanges(device);
  return result;
}

Reply DeviceControl(PDEVICE_OBJECT device, PIRP irp);
Reply PassThrough(PDEVICE_OBJECT device, PIRP irp, bool direct);

}  // namespace jov::storage::detail
