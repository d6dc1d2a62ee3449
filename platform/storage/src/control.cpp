// Disk and storage requests of the storage device. Each request's records are checked against the
// buffer lengths of the request before anything is read or written: a short input record gives
// STATUS_INFO_LENGTH_MISMATCH, a short output buffer STATUS_BUFFER_TOO_SMALL. Answers about the
// medium come from the unit (its disc size and media change count); the drive's own commands (TEST
// UNIT READY, MODE SENSE, INQUIRY, START STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL) answer the rest.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "device_internal.h"

namespace jov::storage::detail {

namespace {

// Geometry the device reports for a disc: 64 tracks of 32 sectors per cylinder.
constexpr ULONG kTracksPerCylinder = 64;
constexpr ULONG kSectorsPerTrack = 32;

struct Request {
  PDEVICE_OBJECT device;
  PIO_STACK_LOCATION stack;
  UCHAR* buffer;  // the system buffer: input on the way in, output on the way out
  ULONG inputLength;
  ULONG outputLength;

  Unit& unit() const { return *ExtensionOf(device).unit; }
  scsi::ScsiResult Command(std::initializer_list<uint8_t> cdb, std::span<uint8_t> in = {}) const {
    uint8_t block[12] = {};
    std::copy(cdb.begin(), cdb.end(), block);
    const scsi::DataDirection direction = in.empty() ? scsi::DataDirection::kNone : scsi::DataDirection::kIn;
    return Retrying(device, [&] { return Traced(block[0], [&] { return unit().Execute({block, direction, in, 60}); }); });
  }
};

template <typename T>
Reply Output(const Request& r, const T& value) {
  if (r.outputLength < sizeof(T) || !r.buffer) return {STATUS_BUFFER_TOO_SMALL};
  std::memcpy(r.buffer, &value, sizeof(T));
  return {STATUS_SUCCESS, sizeof(T)};
}

// A descriptor of variable size: as much of it as the buffer takes, at least its header.
Reply OutputDescriptor(const Request& r, const std::vector<uint8_t>& descriptor) {
  if (r.outputLength < sizeof(STORAGE_DESCRIPTOR_HEADER) || !r.buffer) return {STATUS_BUFFER_TOO_SMALL};
  const size_t bytes = std::min<size_t>(descriptor.size(), r.outputLength);
  std::memcpy(r.buffer, descriptor.data(), bytes);
  return {STATUS_SUCCESS, bytes};
}

template <typename T>
bool Input(const Request& r, T* value) {
  if (r.inputLength < sizeof(T) || !r.buffer) return false;
  std::memcpy(value, r.buffer, sizeof(T));
  return true;
}

Reply CheckVerify(const Request& r) {
  if (r.outputLength != 0 && r.outputLength < sizeof(ULONG)) return {STATUS_BUFFER_TOO_SMALL};
  scsi::ScsiResult ready = r.Command({0x00});
  if (VerifyRequired(r.device, r.stack)) return {STATUS_VERIFY_REQUIRED};
  NTSTATUS status = StatusOf(ready);
  if (!NT_SUCCESS(status)) return {status};
  if (r.outputLength == 0) return {STATUS_SUCCESS};
  return Output(r, ULONG{r.unit().MediaChangeCount()});
}

DISK_GEOMETRY GeometryOf(uint64_t sectors) {
  DISK_GEOMETRY geometry{};
  geometry.Cylinders.QuadPart = static_cast<LONGLONG>(sectors / (kTracksPerCylinder * kSectorsPerTrack));
  geometry.MediaType = RemovableMedia;
  geometry.TracksPerCylinder = kTracksPerCylinder;
  geometry.SectorsPerTrack = kSectorsPerTrack;
  geometry.BytesPerSector = scsi::kSectorSize;
  return geometry;
}

// The requests that describe the disc in the drive; none without a disc.
Reply Medium(const Request& r, ULONG code) {
  const uint64_t sectors = r.unit().MediumSectors();
  if (sectors == 0) return {STATUS_NO_MEDIA_IN_DEVICE};
  const LONGLONG bytes = static_cast<LONGLONG>(sectors * scsi::kSectorSize);
  if (code == IOCTL_DISK_GET_LENGTH_INFO) return Output(r, GET_LENGTH_INFORMATION{{.QuadPart = bytes}});
  if (code == IOCTL_DISK_GET_PARTITION_INFO) {
    PARTITION_INFORMATION partition{};
    partition.PartitionLength.QuadPart = bytes;
    partition.PartitionType = PARTITION_IFS;
    partition.RecognizedPartition = TRUE;
    return Output(r, partition);
  }
  return Output(r, GeometryOf(sectors));
}

Reply MediaTypes(const Request& r) {
  const uint64_t sectors = r.unit().MediumSectors();
  GET_MEDIA_TYPES types{};
  types.DeviceType = FILE_DEVICE_DISK;
  types.MediaInfoCount = 1;
  auto& info = types.MediaInfo[0].DeviceSpecific.RemovableDiskInfo;
  const DISK_GEOMETRY geometry = GeometryOf(sectors);
  info.Cylinders = geometry.Cylinders;
  info.MediaType = geometry.MediaType;
  info.TracksPerCylinder = geometry.TracksPerCylinder;
  info.SectorsPerTrack = geometry.SectorsPerTrack;
  info.BytesPerSector = geometry.BytesPerSector;
  info.NumberMediaSides = 1;
  info.MediaCharacteristics = MEDIA_READ_WRITE | (sectors ? MEDIA_CURRENTLY_MOUNTED : 0);
  return Output(r, types);
}

// The write-protect bit of the mode parameter header (MODE SENSE(6), page 01h).
Reply IsWritable(const Request& r) {
  uint8_t answer[16] = {};
  scsi::ScsiResult result = r.Command({0x1A, 0x00, 0x01, 0x00, sizeof answer}, answer);
  NTSTATUS status = StatusOf(result);
  if (!NT_SUCCESS(status)) return {status};
  return {(answer[2] & 0x80) ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS};
}

void AppendString(std::vector<uint8_t>& descriptor, ULONG offsetField, const uint8_t* text, size_t length) {
  const auto offset = static_cast<ULONG>(descriptor.size());
  std::memcpy(descriptor.data() + offsetField, &offset, sizeof offset);
  descriptor.insert(descriptor.end(), text, text + length);
  descriptor.push_back(0);
}

// The device descriptor from the unit's standard INQUIRY data and its serial-number page.
Reply DeviceDescriptor(const Request& r) {
  uint8_t inquiry[36] = {};
  scsi::ScsiResult result = r.Command({0x12, 0, 0, 0, sizeof inquiry}, inquiry);
  NTSTATUS status = StatusOf(result);
  if (!NT_SUCCESS(status)) return {status};
  uint8_t serialPage[64] = {};
  scsi::ScsiResult serial = r.Command({0x12, 0x01, 0x80, 0, sizeof serialPage}, serialPage);

  std::vector<uint8_t> bytes(sizeof(STORAGE_DEVICE_DESCRIPTOR), 0);
  STORAGE_DEVICE_DESCRIPTOR d{};
  d.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
  d.DeviceType = inquiry[0] & 0x1F;
  d.DeviceTypeModifier = inquiry[1] & 0x7F;
  d.RemovableMedia = (inquiry[1] & 0x80) ? TRUE : FALSE;
  d.BusType = r.unit().Adapter().bus;
  std::memcpy(bytes.data(), &d, sizeof d);
  AppendString(bytes, offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset), &inquiry[8], 8);
  AppendString(bytes, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset), &inquiry[16], 16);
  AppendString(bytes, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset), &inquiry[32], 4);
  if (serial.Good() && serial.transferred > 4 && serialPage[1] == 0x80) {
    const size_t length = std::min<size_t>(serialPage[3], serial.transferred - 4);
    if (length) AppendString(bytes, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset), &serialPage[4], length);
  }
  const auto size = static_cast<ULONG>(bytes.size());
  std::memcpy(bytes.data() + offsetof(STORAGE_DEVICE_DESCRIPTOR, Size), &size, sizeof size);
  return OutputDescriptor(r, bytes);
}

Reply AdapterDescriptor(const Request& r) {
  const AdapterInfo adapter = r.unit().Adapter();
  STORAGE_ADAPTER_DESCRIPTOR d{};
  d.Version = d.Size = sizeof d;
  d.MaximumTransferLength = adapter.maxTransferBytes;
  d.MaximumPhysicalPages = adapter.maxTransferBytes / PAGE_SIZE;
  d.BusType = static_cast<UCHAR>(adapter.bus);
  std::vector<uint8_t> bytes(sizeof d);
  std::memcpy(bytes.data(), &d, sizeof d);
  return OutputDescriptor(r, bytes);
}

Reply QueryProperty(const Request& r) {
  ULONG query[2];  // PropertyId, QueryType
  if (!Input(r, &query)) return {STATUS_INFO_LENGTH_MISMATCH};
  const bool known = query[0] == StorageDeviceProperty || query[0] == StorageAdapterProperty;
  if (query[1] == PropertyExistsQuery) return {known ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED};
  if (query[1] != PropertyStandardQuery) return {STATUS_INVALID_PARAMETER};
  if (!known) return {STATUS_NOT_SUPPORTED};
  return query[0] == StorageDeviceProperty ? DeviceDescriptor(r) : AdapterDescriptor(r);
}

Reply MediaRemoval(const Request& r) {
  PREVENT_MEDIA_REMOVAL lock;
  if (!Input(r, &lock)) return {STATUS_INFO_LENGTH_MISMATCH};
  return {StatusOf(r.Command({0x1E, 0, 0, 0, uint8_t(lock.PreventMediaRemoval ? 1 : 0)}))};
}

}  // namespace

Reply DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const auto& p = stack->Parameters.DeviceIoControl;
  const Request r{device, stack, static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer), p.InputBufferLength,
                  p.OutputBufferLength};
  NoteMediumChanges(device);
  switch (p.IoControlCode) {
    case IOCTL_SCSI_PASS_THROUGH:
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
      return PassThrough(device, irp, p.IoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT);
    case IOCTL_DISK_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY:
      return CheckVerify(r);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
    case IOCTL_DISK_UPDATE_DRIVE_SIZE:
    case IOCTL_DISK_GET_LENGTH_INFO:
    case IOCTL_DISK_GET_PARTITION_INFO:
      return Medium(r, p.IoControlCode);
    case IOCTL_DISK_IS_WRITABLE:
      return IsWritable(r);
    case IOCTL_DISK_INTERNAL_CLEAR_VERIFY:
      // Only drivers above the device may clear the verify request.
      if (irp->RequestorMode != KernelMode) return {STATUS_INVALID_DEVICE_REQUEST};
      std::atomic_ref<ULONG>(device->Flags).fetch_and(~DO_VERIFY_VOLUME);
      return {STATUS_SUCCESS};
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
      return Output(r, STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, ExtensionOf(device).number, 0});
    case IOCTL_STORAGE_GET_MEDIA_TYPES_EX:
      return MediaTypes(r);
    case IOCTL_STORAGE_QUERY_PROPERTY:
      return QueryProperty(r);
    case IOCTL_STORAGE_EJECT_MEDIA:
    case IOCTL_DISK_EJECT_MEDIA:
      return {StatusOf(r.Command({0x1B, 0, 0, 0, 0x02}))};  // START STOP UNIT: stop and eject
    case IOCTL_STORAGE_MEDIA_REMOVAL:
    case IOCTL_DISK_MEDIA_REMOVAL:
    case IOCTL_STORAGE_EJECTION_CONTROL:
      return MediaRemoval(r);
    default:
      return {STATUS_INVALID_DEVICE_REQUEST};
  }
}

}  // namespace jov::storage::detail
