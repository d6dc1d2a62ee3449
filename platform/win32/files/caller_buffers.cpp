#include "host/caller_buffers.h"

#include <cstddef>
#include <cstring>

#include "storage/control_codes.h"

namespace jov::host {

namespace {

template <typename Record>
constexpr CallerBufferRecord Layout(ULONG code, bool is32, UCHAR toDevice, UCHAR fromDevice) {
  return {code,
          is32,
          sizeof(Record),
          offsetof(Record, DataBuffer),
          sizeof(Record::DataBuffer),
          offsetof(Record, DataTransferLength),
          offsetof(Record, DataIn),
          toDevice,
          fromDevice};
}

// Every record of the platform and of include/ that holds an address of the caller's memory.
constexpr CallerBufferRecord kRecords[] = {
    Layout<SCSI_PASS_THROUGH_DIRECT>(IOCTL_SCSI_PASS_THROUGH_DIRECT, false, SCSI_IOCTL_DATA_OUT, SCSI_IOCTL_DATA_IN),
    Layout<SCSI_PASS_THROUGH_DIRECT32>(IOCTL_SCSI_PASS_THROUGH_DIRECT, true, SCSI_IOCTL_DATA_OUT, SCSI_IOCTL_DATA_IN),
};

}  // namespace

const CallerBufferRecord* FindCallerBufferRecord(ULONG code, bool is32) {
  for (const CallerBufferRecord& record : kRecords) {
    if (record.code == code && record.is32 == is32) return &record;
  }
  return nullptr;
}

bool ReadCallerData(const CallerBufferRecord& record, std::span<const uint8_t> input, CallerData* data) {
  *data = {};
  if (input.size() < record.size) return false;
  std::memcpy(&data->address, input.data() + record.addressAt, record.addressSize);  // little-endian
  std::memcpy(&data->length, input.data() + record.lengthAt, sizeof data->length);
  const UCHAR direction = input[record.directionAt];
  data->direction = direction == record.toDevice     ? CallerDataDirection::kToDevice
                    : direction == record.fromDevice ? CallerDataDirection::kFromDevice
                                                     : CallerDataDirection::kNone;
  return true;
}

void PutRecordAddress(const CallerBufferRecord& record, uint8_t* input, uint64_t address) {
  std::memcpy(input + record.addressAt, &address, record.addressSize);
}

}  // namespace jov::host
