// SCSI pass-through: one CDB to the unit, its status, data length and sense data back in the
// caller's record.
//
// The record is the request's system buffer (input and output). A 32-bit caller sends the 44-byte
// layout, everyone else the 56-byte one; the fields are read into one form. With
// IOCTL_SCSI_PASS_THROUGH the data lies inside the buffer at DataBufferOffset; with the _DIRECT form
// it is the caller's memory at DataBuffer (a 32-bit address for 32-bit callers). Every length and
// offset is checked against the buffer before the unit is asked: the sense area and the data of the
// buffered form must lie behind the header and inside the buffer the result goes back in.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "device_internal.h"

namespace jov::storage::detail {

namespace {

struct Fields {
  ULONG length;  // the record's own Length field
  UCHAR cdbLength;
  UCHAR senseInfoLength;
  UCHAR dataIn;
  ULONG dataTransferLength;
  ULONG timeOutValue;
  ULONG_PTR data;  // offset (buffered form) or address (direct form)
  ULONG senseInfoOffset;
  UCHAR cdb[16];
};

template <typename Record>
Fields Read(const UCHAR* buffer) {
  Record r;
  std::memcpy(&r, buffer, sizeof r);
  Fields f{r.Length, r.CdbLength, r.SenseInfoLength, r.DataIn, r.DataTransferLength, r.TimeOutValue,
           0, r.SenseInfoOffset, {}};
  if constexpr (!requires { r.DataBuffer; }) {
    f.data = r.DataBufferOffset;
  } else if constexpr (std::is_pointer_v<decltype(r.DataBuffer)>) {
    f.data = reinterpret_cast<ULONG_PTR>(r.DataBuffer);
  } else {
    f.data = r.DataBuffer;  // a 32-bit caller's address
  }
  std::memcpy(f.cdb, r.Cdb, sizeof f.cdb);
  return f;
}

Fields ReadFields(const UCHAR* buffer, bool is32, bool direct) {
  if (is32) return direct ? Read<SCSI_PASS_THROUGH_DIRECT32>(buffer) : Read<SCSI_PASS_THROUGH32>(buffer);
  return direct ? Read<SCSI_PASS_THROUGH_DIRECT>(buffer) : Read<SCSI_PASS_THROUGH>(buffer);
}

// [offset, offset + length) behind the header and inside a buffer of `limit` bytes.
bool Within(uint64_t offset, uint64_t length, ULONG header, ULONG limit) {
  return offset >= header && offset <= limit && length <= limit - offset;
}

}  // namespace

Reply PassThrough(PDEVICE_OBJECT device, PIRP irp, bool direct) {
  const auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  const bool is32 = IoIs32bitProcess(irp);
  const ULONG header = is32 ? sizeof(SCSI_PASS_THROUGH32) : sizeof(SCSI_PASS_THROUGH);
  if (!buffer || p.InputBufferLength < header || p.OutputBufferLength < header) return {STATUS_INVALID_PARAMETER};

  const Fields f = ReadFields(buffer, is32, direct);
  if (f.length != header) return {STATUS_REVISION_MISMATCH};
  if (f.cdbLength == 0 || f.cdbLength > sizeof f.cdb || f.dataIn > SCSI_IOCTL_DATA_UNSPECIFIED) {
    return {STATUS_INVALID_PARAMETER};
  }
  if (f.senseInfoLength && !Within(f.senseInfoOffset, f.senseInfoLength, header, p.OutputBufferLength)) {
    return {STATUS_INVALID_PARAMETER};
  }
  const bool hasData = f.dataIn != SCSI_IOCTL_DATA_UNSPECIFIED && f.dataTransferLength != 0;
  Unit& unit = *ExtensionOf(device).unit;
  if (hasData && f.dataTransferLength > unit.Adapter().maxTransferBytes) return {STATUS_INVALID_PARAMETER};
  UCHAR* data = nullptr;
  if (hasData && direct) {
    data = reinterpret_cast<UCHAR*>(f.data);
  } else if (hasData) {
    const ULONG limit = f.dataIn == SCSI_IOCTL_DATA_IN ? p.OutputBufferLength : p.InputBufferLength;
    if (Within(f.data, f.dataTransferLength, header, limit)) data = buffer + f.data;
  }
  if (hasData && !data) return {STATUS_INVALID_PARAMETER};

  const scsi::DataDirection direction = !hasData                       ? scsi::DataDirection::kNone
                                       : f.dataIn == SCSI_IOCTL_DATA_IN ? scsi::DataDirection::kIn
                                                                        : scsi::DataDirection::kOut;
  scsi::ScsiResult result = Traced(f.cdb[0], [&] {
    return unit.Execute({std::span(f.cdb, f.cdbLength), direction, std::span(data, hasData ? f.dataTransferLength : 0),
                         f.timeOutValue});
  });
  NoteMediumChanges(device);
  if (result.transportError) return {StatusOf(result)};

  // The answer goes back in the record; the fields sit at the same offsets in both layouts.
  const ULONG transferred = hasData ? result.transferred : 0;
  const UCHAR senseLength = result.status == scsi::kStatusCheckCondition
                                ? std::min<UCHAR>(f.senseInfoLength, result.senseLength)
                                : 0;
  buffer[offsetof(SCSI_PASS_THROUGH, ScsiStatus)] = result.status;
  buffer[offsetof(SCSI_PASS_THROUGH, SenseInfoLength)] = senseLength;
  std::memcpy(buffer + offsetof(SCSI_PASS_THROUGH, DataTransferLength), &transferred, sizeof transferred);
  ULONG_PTR returned = header;
  if (senseLength) {
    std::memcpy(buffer + f.senseInfoOffset, result.sense.data(), senseLength);
    returned = std::max<ULONG_PTR>(returned, f.senseInfoOffset + senseLength);
  }
  if (!direct && direction == scsi::DataDirection::kIn) returned = std::max<ULONG_PTR>(returned, f.data + transferred);
  return {STATUS_SUCCESS, returned};
}

}  // namespace jov::storage::detail
