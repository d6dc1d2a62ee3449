// LibDriveImpl: the volume, SCSI and control-code operations, the listings and the volume's label and
// capacity. The file, path and link operations are in LibDriveFile.cpp.
#include "LibDriveImpl.h"

#include <cstring>

#include "DivarLog.h"
#include "LibDriveGuard.h"
#include "jovmfctl.h"
#include "rwkfsctl.h"
#include "storage/control_codes.h"

using namespace LibDriveGuard;

namespace {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kMainteReadErrorInfo = 0xC3;
constexpr uint32_t kCdbLength = 12;
constexpr uint32_t kPassThroughBufferSize = 80;
constexpr uint8_t kSenseLength = 24;
constexpr uint32_t kAlarmReplySize = 336;
constexpr uint32_t kStoragePropertyReplySize = 131;

// The private control code `code` without input or output; logs `failure` on failure.
bool simpleControl(HANDLE* handle, uint32_t code, const char16_t* function, const char16_t* failure) {
  DWORD returned = 0;
  if (DeviceIoControl(*handle, code, nullptr, 0, nullptr, 0, &returned, nullptr)) return true;
  DIVAR_LOG(DivarLog::kInfo, kSource, function, failure, GetLastError());
  return false;
}

// A control code whose output is the fixed-size record `out`.
template <typename Record>
bool recordControl(HANDLE* handle, uint32_t code, Record* out, const char16_t* function, const char16_t* failure) {
  DWORD returned = 0;
  if (DeviceIoControl(*handle, code, nullptr, 0, out, sizeof(Record), &returned, nullptr)) return true;
  DIVAR_LOG(DivarLog::kInfo, kSource, function, failure, GetLastError());
  return false;
}

template <typename T>
T readAt(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The two-step node listing on `handle`: the counts, then a buffer of the announced size. The record
// takes the new buffer once it is made; its count never exceeds what the buffer holds.
bool listNodes(HANDLE handle, uint32_t code, const std::u16string& path, uint32_t entrySize,
               LibDriveIf::NodeListBuffer& list, const char16_t* function, const char16_t* failure, bool logPath) {
  auto fail = [&] {
    if (logPath) {
      DIVAR_LOG(DivarLog::kInfo, kSource, function, failure, path.c_str(), GetLastError());
    } else {
      DIVAR_LOG(DivarLog::kInfo, kSource, function, failure, GetLastError());
    }
    return false;
  };
  const DWORD inputBytes = static_cast<DWORD>(path.size() * sizeof(char16_t));
  auto* input = const_cast<char16_t*>(path.data());
  uint8_t header[LibDriveIf::kNodeListHeaderSize] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(handle, code, input, inputBytes, header, sizeof header, &returned, nullptr)) return fail();
  const uint32_t nodes = readAt<uint32_t>(header);
  const uint64_t bytes = LibDriveIf::kNodeListHeaderSize + uint64_t(entrySize) * nodes;
  if (bytes > UINT32_MAX) {
    SetLastError(ERROR_INVALID_DATA);
    return fail();
  }
  list.buffer.reset(new uint8_t[bytes]);
  list.size = static_cast<uint32_t>(bytes);
  std::memcpy(list.buffer.get(), header, sizeof header);
  std::memset(list.buffer.get() + sizeof header, 0, bytes - sizeof header);
  list.count = 0;
  if (nodes == 0) return true;
  if (!DeviceIoControl(handle, code, input, inputBytes, list.buffer.get(), list.size, &returned, nullptr)) return fail();
  // The count comes from the second reply; the buffer was sized by the first.
  list.count = std::min(readAt<uint32_t>(list.buffer.get() + 4), nodes);
  return true;
}

}  // namespace

// ---- Volume and device ----------------------------------------------------------------------------

bool LibDriveImpl::openVolume(const std::u16string& volume, bool readOnly, HANDLE* handle, bool noAccess) {
  return guarded(u"LibDriveImpl::openVolume", false, [&] {
    const std::u16string device = u"\\\\.\\" + volume;
    const DWORD access = noAccess ? 0 : readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    *handle = CreateFileW(device.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (*handle != INVALID_HANDLE_VALUE) return true;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::openVolume", u"CreateFileW(%ls) error GetLastError=%u",
              device.c_str(), GetLastError());
    return false;
  });
}

void LibDriveImpl::closeVolume(HANDLE* handle) {
  if (*handle == INVALID_HANDLE_VALUE) return;
  CloseHandle(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

bool LibDriveImpl::lockEject(HANDLE* handle, bool prevent) {
  return guarded(u"LibDriveImpl::lockEject", false, [&] {
    const uint32_t code = prevent ? RWKFSCTL_PREVENT_MEDIA_REMOVAL : RWKFSCTL_ALLOW_MEDIA_REMOVAL;
    DWORD returned = 0;
    if (DeviceIoControl(*handle, code, nullptr, 0, nullptr, 0, &returned, nullptr)) return true;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::lockEject", u"DeviceIoControl(%hs) error GetLastError=%u",
              prevent ? "RWKFSCTL_PREVENT_MEDIA_REMOVAL" : "RWKFSCTL_ALLOW_MEDIA_REMOVAL", GetLastError());
    return false;
  });
}

bool LibDriveImpl::getVolumeLabel(const std::u16string& root, std::u16string& label) {
  return guarded(u"LibDriveImpl::getVolumeLabel", false, [&] {
    const std::u16string path = root + u"\\";
    WCHAR buffer[80] = {};
    if (!GetVolumeInformationW(path.c_str(), buffer, 80, nullptr, nullptr, nullptr, nullptr, 0)) return false;
    label = buffer;
    return true;
  });
}

bool LibDriveImpl::setVolumeLabel(const std::u16string& root, const std::u16string& label) {
  return guarded(u"LibDriveImpl::setVolumeLabel", false, [&] {
    if (SetVolumeLabelW(root.c_str(), label.c_str())) return true;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::setVolumeLabel", u"SetVolumeLabelW(%ls, %ls) error GetLastError=%u",
              root.c_str(), label.c_str(), GetLastError());
    return false;
  });
}

bool LibDriveImpl::getVolumeCapacity(const std::u16string& directory, VolumeCapacity& capacity) {
  return guarded(u"LibDriveImpl::getVolumeCapacity", false, [&] {
    ULARGE_INTEGER available{}, total{};
    if (!GetDiskFreeSpaceExW(directory.c_str(), &available, &total, nullptr)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::getVolumeCapacity",
                u"GetDiskFreeSpaceExW(%ls) error GetLastError=%u", directory.c_str(), GetLastError());
      return false;
    }
    capacity.CapacityBytes_ = total.QuadPart;
    capacity.ReminingBytes_ = available.QuadPart;
    DIVAR_LOG(DivarLog::kDebug, kSource, u"LibDriveImpl::getVolumeCapacity", u"CapacityBytes_=0x%llX ReminingBytes_=0x%llX",
              capacity.CapacityBytes_, capacity.ReminingBytes_);
    return true;
  });
}

// ---- Control codes --------------------------------------------------------------------------------

bool LibDriveImpl::getMountInformation(HANDLE* handle, RWKFS_MOUNT_INFORMATION& information) {
  return guarded(u"LibDriveImpl::getMountInformation", false, [&] {
    return recordControl(handle, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, &information, u"LibDriveImpl::getMountInformation",
                         u"DeviceIoControl(RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION) error GetLastError=%u");
  });
}

bool LibDriveImpl::getWritePolicyInformation(HANDLE* handle, RWKFS_WRITE_POLICY_INFORMATION& information) {
  return guarded(u"LibDriveImpl::getWritePolicyInformation", false, [&] {
    return recordControl(handle, RWKFSCTL_GET_WRITE_POLICY_INFORMATION, &information,
                         u"LibDriveImpl::getWritePolicyInformation",
                         u"DeviceIoControl(RWKFSCTL_GET_WRITE_POLICY_INFORMATION) error GetLastError=%u");
  });
}

bool LibDriveImpl::getFileCount(HANDLE* handle, RWKFS_FILE_COUNT& count) {
  return guarded(u"LibDriveImpl::getFileCount", false, [&] {
    return recordControl(handle, RWKFSCTL_GET_FILE_COUNT, &count, u"LibDriveImpl::getFileCount",
                         u"DeviceIoControl(RWKFSCTL_GET_FILE_COUNT) error GetLastError=%u");
  });
}

bool LibDriveImpl::flushVolumeBuffers(HANDLE* handle) {
  return guarded(u"LibDriveImpl::flushVolumeBuffers", false, [&] {
    return simpleControl(handle, RWKFSCTL_FLUSH_VOLUME_BUFFERS, u"LibDriveImpl::flushVolumeBuffers",
                         u"DeviceIoControl(RWKFSCTL_FLUSH_VOLUME_BUFFERS) error GetLastError=%u");
  });
}

bool LibDriveImpl::getDiscUsageInformation(HANDLE* handle, RWKFS_DISC_USAGE_INFORMATION& information) {
  return guarded(u"LibDriveImpl::getDiscUsageInformation", false, [&] {
    return recordControl(handle, RWKFSCTL_GET_DISC_USAGE_INFORMATION, &information,
                         u"LibDriveImpl::getDiscUsageInformation",
                         u"DeviceIoControl(RWKFSCTL_GET_DISC_USAGE_INFORMATION) error GetLastError=%u");
  });
}

bool LibDriveImpl::getVolumeIdentityInformation(HANDLE* handle, RWKFS_VOLUME_IDENTITY_INFORMATION& information) {
  return guarded(u"LibDriveImpl::getVolumeIdentityInformation", false, [&] {
    return recordControl(handle, RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION, &information,
                         u"LibDriveImpl::getVolumeIdentityInformation",
                         u"DeviceIoControl(RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION) error GetLastError=%u");
  });
}

bool LibDriveImpl::commitNewTrack(HANDLE* handle) {
  return guarded(u"LibDriveImpl::commitNewTrack", false, [&] {
    DIVAR_LOG(DivarLog::kDebug, kSource, u"LibDriveImpl::commitNewTrack", u"[####]");
    return simpleControl(handle, RWKFSCTL_COMMIT_NEW_TRACK, u"LibDriveImpl::commitNewTrack",
                         u"DeviceIoControl(RWKFSCTL_COMMIT_NEW_TRACK) error GetLastError=%u");
  });
}

bool LibDriveImpl::enterExclusiveMode(HANDLE* handle) {
  return guarded(u"LibDriveImpl::enterExclusiveMode", false, [&] {
    return simpleControl(handle, RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE, u"LibDriveImpl::enterExclusiveMode",
                         u"DeviceIoControl(RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE) error GetLastError=%u");
  });
}

bool LibDriveImpl::exitExclusiveMode(HANDLE* handle) {
  return guarded(u"LibDriveImpl::exitExclusiveMode", false, [&] {
    return simpleControl(handle, RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE, u"LibDriveImpl::exitExclusiveMode",
                         u"DeviceIoControl(RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE) error GetLastError=%u");
  });
}

// ---- Listings -------------------------------------------------------------------------------------

bool LibDriveImpl::getChildListNodeTest(HANDLE* handle, const std::u16string& path) {
  return guarded(u"LibDriveImpl::getChildListNodeTest", false, [&] {
    uint8_t header[kNodeListHeaderSize] = {};
    DWORD returned = 0;
    if (DeviceIoControl(*handle, RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, const_cast<char16_t*>(path.data()),
                        static_cast<DWORD>(path.size() * sizeof(char16_t)), header, sizeof header, &returned, nullptr)) {
      return true;
    }
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::getChildListNodeTest",
              u"DeviceIoControl(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST(%s)) error GetLastError=%u", path.c_str(),
              GetLastError());
    return false;
  });
}

bool LibDriveImpl::getChildListNode(HANDLE* handle, const std::u16string& path, NodeListBuffer& list) {
  return guarded(u"LibDriveImpl::getChildListNode", false, [&] {
    return listNodes(*handle, RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, path, kChildNodeEntrySize, list,
                     u"LibDriveImpl::getChildListNode",
                     u"DeviceIoControl(RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST(%s)) error GetLastError=%u", true);
  });
}

bool LibDriveImpl::getFileListNode(const std::u16string& volume, const std::u16string& path, NodeListBuffer& list) {
  return guarded(u"LibDriveImpl::getFileListNode", false, [&] {
    constexpr const char16_t* kFunction = u"LibDriveImpl::getFileListNode";
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!openVolume(volume, true, &handle, false)) return false;
    if (!simpleControl(&handle, RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE, kFunction,
                       u"DeviceIoControl(RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE) error GetLastError=%u")) {
      closeVolume(&handle);
      return false;
    }
    const bool listed = listNodes(handle, RWKFSCTL_GET_FILE_NODE_LIST, path, kFileNodeEntrySize, list, kFunction,
                                  u"DeviceIoControl(RWKFSCTL_GET_FILE_NODE_LIST) error GetLastError=%u", false);
    simpleControl(&handle, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, kFunction,
                  u"DeviceIoControl(RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE) error GetLastError=%u");
    closeVolume(&handle);
    return listed;
  });
}

bool LibDriveImpl::getHashList(HANDLE* handle, const std::u16string& path, HashListData& hashes) {
  return guarded(u"LibDriveImpl::getHashList", false, [&] {
    constexpr const char16_t* kFunction = u"LibDriveImpl::getHashList";
    constexpr const char16_t* kFailure = u"DeviceIoControl(RWKFSCTL_GET_HASH_LIST) error GetLastError=%u";
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"RWKFSCTL_GET_HASH_LIST for %s", path.c_str());
    // Mode 1 (the folder's children), a zero byte, the path with its NUL.
    std::vector<uint8_t> input(2 + 2 * (path.size() + 1), 0);
    input[0] = 1;
    std::memcpy(input.data() + 2, path.data(), path.size() * sizeof(char16_t));
    uint8_t header[kHashListHeaderSize] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(*handle, RWKFSCTL_GET_HASH_LIST, input.data(), static_cast<DWORD>(input.size()), header,
                         sizeof header, &returned, nullptr)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, kFailure, GetLastError());
      return false;
    }
    const uint32_t required = readAt<uint32_t>(header + 4);
    hashes.requiredLength = required;
    if (required == 0) return true;
    if (required > UINT32_MAX - kHashListHeaderSize) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, kFailure, static_cast<DWORD>(ERROR_INVALID_DATA));
      return false;
    }
    const uint32_t size = required + kHashListHeaderSize;
    hashes.buffer.reset(new uint8_t[size]);
    hashes.size = size;
    hashes.entries = nullptr;
    std::memset(hashes.buffer.get(), 0, kHashListHeaderSize);
    if (!DeviceIoControl(*handle, RWKFSCTL_GET_HASH_LIST, input.data(), static_cast<DWORD>(input.size()),
                         hashes.buffer.get(), size, &returned, nullptr)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, kFailure, GetLastError());
      return false;
    }
    hashes.entries = hashes.buffer.get() + kHashListHeaderSize;
    hashes.TotalNumOfHashInfo_ = readAt<uint32_t>(hashes.buffer.get());
    // The entry area is what the first reply announced: a longer second one is cut to it.
    hashes.TotalHashListLength = std::min(readAt<uint32_t>(hashes.buffer.get() + 4), required);
    hashes.NumOfHashReturned_ = readAt<uint32_t>(hashes.buffer.get() + 8);
    return true;
  });
}

bool LibDriveImpl::setMD5(HANDLE* file, QCryptographicHash& digest) {
  return guarded(u"LibDriveImpl::setMD5", false, [&] {
    const QByteArray result = digest.result();
    // Hash type 3 (MD5), its length, 4 zero bytes, the digest, one zero byte.
    std::vector<uint8_t> input(static_cast<size_t>(result.size()) + 9, 0);
    const uint16_t type = 3, length = static_cast<uint16_t>(result.size());
    std::memcpy(input.data(), &type, 2);
    std::memcpy(input.data() + 2, &length, 2);
    std::memcpy(input.data() + 8, result.constData(), static_cast<size_t>(result.size()));
    DWORD returned = 0;
    if (DeviceIoControl(*file, RWKFSCTL_ADD_FILE_HASH_INFO, input.data(), static_cast<DWORD>(input.size()), nullptr, 0,
                        &returned, nullptr)) {
      return true;
    }
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::setMD5",
              u"DeviceIoControl(RWKFSCTL_ADD_FILE_HASH_INFO) error GetLastError=%u", GetLastError());
    return false;
  });
}

// ---- SCSI -----------------------------------------------------------------------------------------

uint32_t LibDriveImpl::commandTimeout(uint8_t operationCode) {
  switch (operationCode) {
    case 0x04:  // FORMAT UNIT
    case 0x5B:  // close track
      return 120;
    case 0xA6:
      return 180;
    default:
      return 60;
  }
}

bool LibDriveImpl::execCommand(HANDLE* handle, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t& dataLength,
                               uint8_t* senseSummary, uint32_t* senseInformation, uint8_t direction) {
  // One buffer for the request and the sense data after it.
  static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) + kSenseLength <= kPassThroughBufferSize);
  alignas(8) uint8_t buffer[kPassThroughBufferSize] = {};
  auto* request = reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer);
  request->Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  request->CdbLength = cdbLength;
  request->SenseInfoLength = kSenseLength;
  request->DataIn = direction;
  request->DataTransferLength = dataLength;
  request->DataBuffer = data;
  request->SenseInfoOffset = sizeof(SCSI_PASS_THROUGH_DIRECT);
  request->TimeOutValue = commandTimeout(cdb[0]);
  std::memcpy(request->Cdb, cdb, std::min<size_t>(cdbLength, sizeof request->Cdb));
  if (senseSummary) std::memset(senseSummary, 0, 3);
  DWORD returned = 0;
  if (!DeviceIoControl(*handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, buffer, sizeof buffer, buffer, sizeof buffer, &returned,
                       nullptr)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::execCommand",
              u"DeviceIoControl(IOCTL_SCSI_PASS_THROUGH_DIRECT) error GetLastError=%u", GetLastError());
    return false;
  }
  dataLength = request->DataTransferLength;
  if (request->SenseInfoLength > 13) {
    const uint8_t* sense = buffer + sizeof(SCSI_PASS_THROUGH_DIRECT);
    if (senseSummary) {
      senseSummary[0] = sense[2] & 0x0F;
      senseSummary[1] = sense[12];
      senseSummary[2] = sense[13];
    }
    if (senseInformation) *senseInformation = readAt<uint32_t>(sense + 3);
  }
  return request->ScsiStatus == 0;
}

bool LibDriveImpl::checkMediaExist(HANDLE* handle, bool& present) {
  return guarded(u"LibDriveImpl::checkMediaExist", false, [&] {
    present = false;
    const uint8_t cdb[kCdbLength] = {kTestUnitReady};
    uint32_t length = 0;
    if (execCommand(handle, cdb, kCdbLength, nullptr, length, nullptr, nullptr, SCSI_IOCTL_DATA_UNSPECIFIED)) {
      present = true;
    } else {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::checkMediaExist", u"TEST UNIT READY error");
    }
    return true;
  });
}

bool LibDriveImpl::execInquiry(HANDLE* handle, InquiryPage page, uint8_t& length,
                               std::shared_ptr<std::vector<uint8_t>>& reply) {
  return guarded(u"LibDriveImpl::execInquiry", false, [&] {
    uint8_t cdb[kCdbLength] = {kInquiry};
    if (page.vitalProductData) {
      cdb[1] = 1;
      cdb[2] = page.pageCode;
    }
    cdb[4] = length;
    reply = std::make_shared<std::vector<uint8_t>>(length);
    uint32_t transferred = length;
    if (!execCommand(handle, cdb, kCdbLength, reply->data(), transferred, nullptr, nullptr, SCSI_IOCTL_DATA_IN)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::execInquiry", u"INQUIRY error");
      return false;
    }
    length = static_cast<uint8_t>(transferred);
    return true;
  });
}

bool LibDriveImpl::getSerialNumber(HANDLE* handle, std::string& serial, bool longForm) {
  return guarded(u"LibDriveImpl::getSerialNumber", false, [&] {
    const uint8_t size = longForm ? 32 : 20;
    const uint8_t cdb[kCdbLength] = {kInquiry, 0x01, 0x80, 0, size};
    uint8_t reply[32] = {};
    uint32_t received = size;
    if (!execCommand(handle, cdb, kCdbLength, reply, received, nullptr, nullptr, SCSI_IOCTL_DATA_IN)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::getSerialNumber", u"INQUIRY(Page80) error");
      return false;
    }
    received = std::min<uint32_t>(received, size);
    const uint32_t available = received > 4 ? received - 4 : 0;
    serial.assign(reinterpret_cast<const char*>(reply + 4), std::min<uint32_t>(reply[3], available));
    return true;
  });
}

bool LibDriveImpl::getAlarmCode(HANDLE* handle, AlarmCode& alarm) {
  return guarded(u"LibDriveImpl::getAlarmCode", false, [&] {
    const uint8_t cdb[kCdbLength] = {kMainteReadErrorInfo};
    std::vector<uint8_t> reply(kAlarmReplySize, 0);
    uint32_t received = kAlarmReplySize;
    if (!execCommand(handle, cdb, kCdbLength, reply.data(), received, nullptr, nullptr, SCSI_IOCTL_DATA_IN)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::getAlarmCode", u"MAINTE READ ERROR INFO error");
      return false;
    }
    if (received < 3) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::getAlarmCode",
                u"MAINTE READ ERROR INFO return data length=%lu less than 3", static_cast<unsigned long>(received));
      return false;
    }
    alarm.alarmClass = reply[0];
    alarm.code = static_cast<uint16_t>(((reply[1] & 0x0F) << 8) | reply[2]);
    return true;
  });
}

bool LibDriveImpl::queryInquiry(HANDLE* handle, std::string& productId) {
  return guarded(u"LibDriveImpl::queryInquiry", false, [&] {
    STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
    uint8_t reply[kStoragePropertyReplySize] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(*handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, reply, sizeof reply, &returned,
                         nullptr)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"LibDriveImpl::queryInquiry",
                u"DeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY) error GetLastError=%u", GetLastError());
      return false;
    }
    const uint32_t offset = readAt<uint32_t>(reply + offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
    productId.clear();
    for (uint32_t at = offset; offset != 0 && at < sizeof reply && reply[at] != 0; ++at) {
      productId.push_back(static_cast<char>(reply[at]));
    }
    return true;
  });
}
