// Control codes whose input record holds the address of more of the caller's memory (a direct data
// buffer), in one table. An address means something only in the process that wrote it: the kernel host
// never follows one that came from another process. The caller's side of DeviceIoControl carries the
// bytes the address names beside the record (wire::kDeviceControlData), the host points its copy of
// the record at its own copy of those bytes, and the bytes that come back go to the caller's memory.
// A plain control request of another process whose record still holds an address is refused.
#pragma once

#include <cstdint>
#include <span>

#include "base/types.h"

namespace jov::host {

// Which way a record's data go.
enum class CallerDataDirection : uint8_t { kNone, kToDevice, kFromDevice };

// One record layout that holds a caller's address.
struct CallerBufferRecord {
  ULONG code;
  bool is32;            // the layout of a 32-bit caller
  ULONG size;           // the record's size: a shorter input holds no address
  ULONG addressAt;      // the address field
  ULONG addressSize;    // 8, or 4 in a 32-bit caller's layout
  ULONG lengthAt;       // the ULONG count of bytes at the address
  ULONG directionAt;    // the UCHAR that tells the direction
  UCHAR toDevice;       // its value for data the device takes
  UCHAR fromDevice;     // its value for data the device gives; any other value: no data
};

// The record of a control code in a caller's layout; null when the code's input holds no address.
const CallerBufferRecord* FindCallerBufferRecord(ULONG code, bool is32);

// What a record names of the caller's memory.
struct CallerData {
  uint64_t address = 0;
  uint32_t length = 0;
  CallerDataDirection direction = CallerDataDirection::kNone;
  // Whether the request moves data (a direction and a length).
  bool moves() const { return direction != CallerDataDirection::kNone && length != 0; }
};

// The address, length and direction of a record; false when the input is shorter than the record.
bool ReadCallerData(const CallerBufferRecord& record, std::span<const uint8_t> input, CallerData* data);

// Puts an address into a record's address field (the record is at least record.size bytes).
void PutRecordAddress(const CallerBufferRecord& record, uint8_t* input, uint64_t address);

}  // namespace jov::host
