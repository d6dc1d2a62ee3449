// Drive control: the volume handle, the driver's and the minifilter's private requests, the standard
// volume and storage requests, the drive-unit commands and the undo at the end of the object.
// Sector access is in DriveCtrlSector.cpp.
#include "DriveCtrl.h"

#include <algorithm>
#include <cstring>

#include "Util.h"
#include "base/status.h"
#include "rwkfsctl.h"
#include "storage/control_codes.h"
#include "win32/synch.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"DriveCtrl";
constexpr int kLockRetries = 5;
constexpr DWORD kLockPauseMs = 200;
constexpr DWORD kDeviceDescriptorSize = 132;
constexpr DWORD kAdapterDescriptorSize = 32;
constexpr DWORD kAttributeBufferSize = 552;
constexpr uint32_t kAttributeValueRoom = kAttributeBufferSize - 8;
constexpr DWORD kFileNodeEntrySize = 288;
constexpr DWORD kRequiredFileNameOffset = 20;
// Names of the recovery and salvage lists are paths: longer answers are not taken.
constexpr uint32_t kMaxRequiredFileNameBytes = 0xFFFF;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

}  // namespace

DriveCtrl::DriveCtrl(const std::u16string& drivePath, bool reopenAtEnd)
    : m_pSptiCtrl(std::make_unique<SptiCtrl>(INVALID_HANDLE_VALUE)), m_drivePath(drivePath), m_reopenAtEnd(reopenAtEnd) {}

DriveCtrl::~DriveCtrl() {
  if (m_protectedFromChange && isOpen()) {
    if (DeviceIoControl(m_hDrive, RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0, nullptr, 0, nullptr, nullptr)) {
      m_protectedFromChange = false;
    } else {
      UTIL_LOG(kLogInfo, u"DriveCtrl::~DriveCtrl", u"Drive(%s) DeviceIoControl(RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE) error GetLastError=%u",
               m_drivePath, GetLastError());
    }
  }
  lastProcess(m_reopenAtEnd);
}

// ---- Handle and checks ----------------------------------------------------------------------------

uint32_t DriveCtrl::openWith(DWORD access, uint32_t failure) {
  emptyCache();
  if (isOpen()) return 0;
  const std::u16string device = u"\\\\.\\" + m_drivePath;
  HANDLE handle = CreateFileW(device.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    UTIL_LOG(kLogInfo, access & GENERIC_WRITE ? u"DriveCtrl::open" : u"DriveCtrl::openReadOnly",
             u"CreateFile(%ls) error GetLastError=%u", device, GetLastError());
    return failure;
  }
  m_pSptiCtrl->setHandle(handle);
  m_pSptiCtrl->setDrivePath(m_drivePath);
  m_hDrive = handle;
  m_volumeLocked = 0;
  m_privilegedMode = 0;
  m_removalPrevented = m_dismountPending = m_exclusiveMountMode = false;
  m_dismountFailed = m_unlockFailed = m_closeFailed = m_exitPrivilegedFailed = m_allowRemovalFailed = false;
  return 0;
}

uint32_t DriveCtrl::open() { return openWith(GENERIC_READ | GENERIC_WRITE, UTIL_RESULT_OPEN); }

uint32_t DriveCtrl::openReadOnly() { return openWith(GENERIC_READ, UTIL_RESULT_OPEN_READONLY); }

uint32_t DriveCtrl::close() {
  emptyCache();
  if (!isOpen()) return 0;
  if (!CloseHandle(m_hDrive)) {
    UTIL_LOG(kLogInfo, u"DriveCtrl::close", u"CloseHandle error");
    m_closeFailed = true;
    return UTIL_RESULT_CLOSE;
  }
  m_pSptiCtrl->setHandle(INVALID_HANDLE_VALUE);
  m_hDrive = INVALID_HANDLE_VALUE;
  return 0;
}

void DriveCtrl::openCheck() const {
  if (isOpen()) return;
  UTIL_LOG(kLogInfo, u"DriveCtrl::openCheck", u"Drive not opend");
  UTIL_THROW(UTIL_RESULT_NOT_OPENED, u"DriveCtrl::openCheck");
}

void DriveCtrl::nullCheck() const {
  if (m_pSptiCtrl) return;
  UTIL_LOG(kLogInfo, u"DriveCtrl::nullCheck", u"m_pSptiCtrl is NULL");
  UTIL_THROW(UTIL_RESULT_NO_SPTI, u"DriveCtrl::nullCheck");
}

uint32_t DriveCtrl::control(const char16_t* function, const char16_t* name, DWORD code, const void* in,
                            DWORD inLength, void* out, DWORD outLength, uint32_t failure, bool retrying,
                            DWORD* returned) {
  openCheck();
  DWORD n = 0;
  void* input = const_cast<void*>(in);
  const bool ok = retrying ? wrapperDeviceIoControl(m_hDrive, code, input, inLength, out, outLength, &n, nullptr)
                           : DeviceIoControl(m_hDrive, code, input, inLength, out, outLength, &n, nullptr);
  if (returned) *returned = n;
  if (ok) return 0;
  if (name) {
    UTIL_LOG(kLogInfo, function, u"Drive(%s) DeviceIoControl(%s) error GetLastError=%u", m_drivePath, name,
             GetLastError());
  }
  return failure;
}

// ---- Private requests -----------------------------------------------------------------------------

uint32_t DriveCtrl::doEnterPrivilegedMode() {
  const uint32_t r = control(u"DriveCtrl::doEnterPrivilegedMode", u"RWKFSCTL_ENTER_PRIVILEGED_MODE",
                             RWKFSCTL_ENTER_PRIVILEGED_MODE, nullptr, 0, nullptr, 0, 0x120100);
  if (r == 0) {
    m_privilegedMode = 1;
    m_dismountPending = true;
  }
  return r;
}

uint32_t DriveCtrl::doExitPrivilegedMode() {
  const uint32_t r = control(u"DriveCtrl::doExitPrivilegedMode", u"RWKFSCTL_EXIT_PRIVILEGED_MODE",
                             RWKFSCTL_EXIT_PRIVILEGED_MODE, nullptr, 0, nullptr, 0, 0x120200);
  if (r == 0) {
    m_privilegedMode = 0;
  } else {
    m_exitPrivilegedFailed = true;
  }
  return r;
}

uint32_t DriveCtrl::lockEject(bool prevent) {
  const uint32_t r =
      prevent ? control(u"DriveCtrl::lockEject", u"RWKFSCTL_PREVENT_MEDIA_REMOVAL", RWKFSCTL_PREVENT_MEDIA_REMOVAL,
                        nullptr, 0, nullptr, 0, 0x120300)
              : control(u"DriveCtrl::lockEject", u"RWKFSCTL_ALLOW_MEDIA_REMOVAL", RWKFSCTL_ALLOW_MEDIA_REMOVAL, nullptr,
                        0, nullptr, 0, 0x120400);
  if (r == 0) {
    m_removalPrevented = prevent;
  } else if (!prevent) {
    m_allowRemovalFailed = true;
  }
  return r;
}

uint32_t DriveCtrl::doPrivilegedModeProcess() {
  return control(u"DriveCtrl::doPrivilegedModeProcess", u"RWKFSCTL_REGISTER_PRIVILEGED_PROCESS",
                 RWKFSCTL_REGISTER_PRIVILEGED_PROCESS, nullptr, 0, nullptr, 0, 0x120500);
}

uint32_t DriveCtrl::markVolumeDirty(uint8_t kind, uint8_t parameter) {
  const uint8_t input[4] = {kind, parameter, 0, 0};
  return control(u"DriveCtrl::markVolumeDirty", u"RWKFSCTL_MARK_VOLUME_DIRTY", RWKFSCTL_MARK_VOLUME_DIRTY, input,
                 sizeof input, nullptr, 0, 0x120600, true);
}

uint32_t DriveCtrl::getFileCount(uint32_t* files, uint32_t* directories) {
  uint8_t out[8] = {};
  DWORD returned = 0;
  const uint32_t r = control(u"DriveCtrl::getFileCount", u"RWKFSCTL_GET_FILE_COUNT", RWKFSCTL_GET_FILE_COUNT, nullptr,
                             0, out, sizeof out, 0x120700, false, &returned);
  if (r == 0) {
    *files = le32(out);
    *directories = le32(out + 4);
  }
  return r;
}

uint32_t DriveCtrl::getDeviceInformation(std::array<uint8_t, 76>* record) {
  record->fill(0);
  return control(u"DriveCtrl::getDeviceInformation", u"RWKFSCTL_GET_DEVICE_INFORMATION",
                 RWKFSCTL_GET_DEVICE_INFORMATION, nullptr, 0, record->data(), 76, 0x121500);
}

uint32_t DriveCtrl::getMountInformation(RWKFS_MOUNT_INFORMATION* info) {
  RWKFS_MOUNT_INFORMATION out{};
  const uint32_t r = control(u"DriveCtrl::getMountInformation", u"RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION",
                             RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, nullptr, 0, &out, sizeof out, 0x120800);
  if (r == 0) {
    *info = out;
    m_mediumType = out.MediumType;
  }
  return r;
}

uint32_t DriveCtrl::getVolumeTrackInformation(RWKFS_TRACK_INFORMATION* info) {
  *info = {};
  return control(u"DriveCtrl::getVolumeTrackInformation", u"RWKFSCTL_GET_VOLUME_TRACK_INFORMATION",
                 RWKFSCTL_GET_VOLUME_TRACK_INFORMATION, nullptr, 0, info, sizeof *info, 0x120900);
}

uint32_t DriveCtrl::createNewTrack() {
  return control(u"DriveCtrl::createNewTrack", u"RWKFSCTL_CREATE_NEW_TRACK", RWKFSCTL_CREATE_NEW_TRACK, nullptr, 0,
                 nullptr, 0, 0x120A00, true);
}

uint32_t DriveCtrl::getVolumeTrackWriteResourceInformation(std::array<uint32_t, 4>* info) {
  info->fill(0);
  return control(u"DriveCtrl::getVolumeTrackWriteResourceInformation",
                 u"RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION",
                 RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION, nullptr, 0, info->data(), 16, 0x120B00);
}

uint32_t DriveCtrl::getVolumeIdentityInformation(std::array<uint8_t, 44>* record) {
  record->fill(0);
  return control(u"DriveCtrl::getVolumeIdentityInformation", u"RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION",
                 RWKFSCTL_GET_VOLUME_IDENTITY_INFORMATION, nullptr, 0, record->data(), 44, 0x121000);
}

uint32_t DriveCtrl::commitNewTrack() {
  openCheck();
  UTIL_LOG(kLogDebug, u"DriveCtrl::commitNewTrack", u"Drive(%s) [####]DeviceIoControl(RWKFSCTL_COMMIT_NEW_TRACK) exec",
           m_drivePath);
  return control(u"DriveCtrl::commitNewTrack", u"RWKFSCTL_COMMIT_NEW_TRACK", RWKFSCTL_COMMIT_NEW_TRACK, nullptr, 0,
                 nullptr, 0, 0x122400);
}

uint32_t DriveCtrl::getVolumeBacktrackInformation(std::array<uint8_t, 8>* record) {
  record->fill(0);
  return control(u"DriveCtrl::getVolumeBacktrackInformation", u"RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION",
                 RWKFSCTL_GET_VOLUME_BACKTRACK_INFORMATION, nullptr, 0, record->data(), 8, 0x121100);
}

uint32_t DriveCtrl::getDiscUsageInformation(std::array<uint8_t, 24>* record) {
  record->fill(0);
  return control(u"DriveCtrl::getDiscUsageInformation", u"RWKFSCTL_GET_DISC_USAGE_INFORMATION",
                 RWKFSCTL_GET_DISC_USAGE_INFORMATION, nullptr, 0, record->data(), 24, 0x121900);
}

uint32_t DriveCtrl::readCMAttribute(uint16_t id, uint8_t* format, std::vector<uint8_t>* value) {
  const uint16_t input[2] = {id, 0};
  std::vector<uint8_t> out(kAttributeBufferSize);
  DWORD returned = 0;
  if (control(u"DriveCtrl::readCMAttribute", nullptr, RWKFSCTL_READ_ATTRIBUTE, input, sizeof input, out.data(),
              kAttributeBufferSize, 0x121B00, false, &returned) != 0) {
    UTIL_LOG(kLogInfo, u"DriveCtrl::readCMAttribute", u"Drive(%s) DeviceIoControl(RWKFSCTL_READ_ATTRIBUTE) 0x%04X error GetLastError=%u",
             m_drivePath, id, GetLastError());
    return 0x121B00;
  }
  *format = out[2];
  *value = attributeValue(out.data(), std::min<size_t>(returned, kAttributeBufferSize));
  return 0;
}

std::vector<uint8_t> DriveCtrl::attributeValue(const uint8_t* record, size_t returned) {
  if (returned <= 8) return {};
  // LengthOfValue is the driver's word: the value is taken only from what the record holds (544
  // bytes) and the driver returned.
  const size_t length = std::min<size_t>({le32(record + 4), kAttributeValueRoom, returned - 8});
  return std::vector<uint8_t>(record + 8, record + 8 + length);
}

uint32_t DriveCtrl::writeCMAttribute(uint16_t id, uint8_t format, uint32_t length, const uint8_t* value) {
  std::vector<uint8_t> input(8 + static_cast<size_t>(length));
  input[0] = static_cast<uint8_t>(id);
  input[1] = static_cast<uint8_t>(id >> 8);
  input[2] = format;
  std::memcpy(input.data() + 4, &length, 4);
  if (length) std::memcpy(input.data() + 8, value, length);
  if (control(u"DriveCtrl::writeCMAttribute", nullptr, RWKFSCTL_WRITE_ATTRIBUTE, input.data(),
              static_cast<DWORD>(input.size()), nullptr, 0, 0x121C00) != 0) {
    UTIL_LOG(kLogInfo, u"DriveCtrl::writeCMAttribute", u"Drive(%s) DeviceIoControl(RWKFSCTL_WRITE_ATTRIBUTE) 0x%04X error GetLastError=%u",
             m_drivePath, id, GetLastError());
    return 0x121C00;
  }
  return 0;
}

uint32_t DriveCtrl::disableMediaWrite() {
  return control(u"DriveCtrl::disableMediaWrite", u"RWKFSCTL_DISABLE_MEDIA_WRITE", RWKFSCTL_DISABLE_MEDIA_WRITE,
                 nullptr, 0, nullptr, 0, 0x121200);
}

uint32_t DriveCtrl::enableMediaWrite() {
  return control(u"DriveCtrl::enableMediaWrite", u"RWKFSCTL_ENABLE_MEDIA_WRITE", RWKFSCTL_ENABLE_MEDIA_WRITE, nullptr,
                 0, nullptr, 0, 0x121300);
}

uint32_t DriveCtrl::scanRange(const RWKFS_BLOCK_RANGE& range, ScanRangeResult* result) {
  result->hasValue1 = result->hasValue2 = result->hasValue3 = false;
  result->value4 = 0;
  uint8_t out[16] = {};
  if (control(u"DriveCtrl::scanRange", u"RWKFSCTL_SCAN_RANGE", RWKFSCTL_SCAN_RANGE, &range, sizeof range, out,
              sizeof out, 0x121E00) != 0) {
    return GetLastError() == ERROR_CRC ? 0x121E01 : 0x121E00;
  }
  if (out[0] & 0x80) result->hasValue1 = true, result->value1 = le32(out + 4);
  if (out[0] & 0x40) result->hasValue2 = true, result->value2 = le32(out + 8);
  if (out[0] & 0x20) result->hasValue3 = true, result->value3 = le16(out + 12);
  result->value4 = le16(out + 14);
  return 0;
}

uint32_t DriveCtrl::getRecoveryRequiredFileInformationNumber(uint32_t* count) {
  const uint32_t index = 0;
  uint8_t out[kRequiredFileNameOffset] = {};
  if (control(u"DriveCtrl::getRecoveryRequiredFileInformationNumber", u"RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION",
              RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION, &index, sizeof index, out, 16, 0x120C00) != 0) {
    if (GetLastError() != ERROR_INVALID_PARAMETER) return 0x120C00;
    *count = 0;
    return 0;
  }
  *count = le32(out);
  return 0;
}

uint32_t DriveCtrl::requiredFileEntry(const char16_t* function, const char16_t* name, DWORD code, uint32_t index,
                                      DWORD headerLength, uint32_t failure, RequiredFileEntry* entry) {
  // The size query: the header form. The driver gives the name's length at offset 16 when the answer
  // reaches it, otherwise in the header's reserved word.
  std::vector<uint8_t> header(std::max<DWORD>(headerLength, kRequiredFileNameOffset));
  DWORD returned = 0;
  uint32_t r = control(function, name, code, &index, sizeof index, header.data(), headerLength, failure, false, &returned);
  if (r != 0) return r;
  uint32_t nameLength = returned >= kRequiredFileNameOffset ? le32(header.data() + 16) : le32(header.data() + 4);
  nameLength = std::min(nameLength, kMaxRequiredFileNameBytes);
  std::vector<uint8_t> record(nameLength + 24);
  r = control(function, name, code, &index, sizeof index, record.data(), static_cast<DWORD>(record.size()), failure,
              false, &returned);
  if (r != 0) return r;
  *entry = parseRequiredFileRecord(record.data(), std::min<size_t>(returned, record.size()));
  return 0;
}

RequiredFileEntry DriveCtrl::parseRequiredFileRecord(const uint8_t* record, size_t returned) {
  RequiredFileEntry entry;
  if (returned < 16) return entry;
  entry.fileIndex = le64(record + 8);
  if (returned < kRequiredFileNameOffset) return entry;
  // LengthOfName is the driver's word: the name is taken only from bytes it returned.
  const size_t bytes = std::min<size_t>(le32(record + 16), returned - kRequiredFileNameOffset) & ~size_t{1};
  entry.name.resize(bytes / 2);
  if (bytes) std::memcpy(entry.name.data(), record + kRequiredFileNameOffset, bytes);
  // The driver's length counts the name's terminating NUL.
  entry.name.resize(std::min(entry.name.size(), entry.name.find(u'\0')));
  return entry;
}

uint32_t DriveCtrl::getRecoveryRequiredFileInformation(uint32_t index, RequiredFileEntry* entry) {
  return requiredFileEntry(u"DriveCtrl::getRecoveryRequiredFileInformation",
                           u"RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION",
                           RWKFSCTL_GET_RECOVERY_REQUIRED_FILE_INFORMATION, index, 16, 0x120C00, entry);
}

uint32_t DriveCtrl::clearRecoveryRequiredFileInformation(uint32_t a, uint32_t b) {
  const uint32_t input[2] = {a, b};
  return control(u"DriveCtrl::clearRecoveryRequiredFileInformation", u"RWKFSCTL_CLEAR_RECOVERY_REQUIRED_FILE",
                 RWKFSCTL_CLEAR_RECOVERY_REQUIRED_FILE, input, sizeof input, nullptr, 0, 0x121400);
}

uint32_t DriveCtrl::registerRecoveryRequiredFile(uint32_t a, uint32_t b) {
  const uint32_t input[2] = {a, b};
  return control(u"DriveCtrl::registerRecoveryRequiredFile", u"RWKFSCTL_REGISTER_RECOVERY_REQUIRED_FILE",
                 RWKFSCTL_REGISTER_RECOVERY_REQUIRED_FILE, input, sizeof input, nullptr, 0, 0x121F00);
}

bool DriveCtrl::flushVolumeBuffers() {
  return control(u"DriveCtrl::flushVolumeBuffers", u"RWKFSCTL_FLUSH_VOLUME_BUFFERS", RWKFSCTL_FLUSH_VOLUME_BUFFERS,
                 nullptr, 0, nullptr, 0, 1) == 0;
}

uint32_t DriveCtrl::getSalvageFileInforList(SalvageFileInfoList* list) {
  constexpr const char16_t* kFunction = u"DriveCtrl::getSalvageFileInforList";
  constexpr const char16_t* kName = u"RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST";
  list->entries.clear();
  uint8_t head[8] = {};
  uint32_t r = control(kFunction, kName, RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST, nullptr, 0, head, sizeof head, 0x122100);
  if (r != 0) return r;
  const uint32_t totalNum = le32(head);
  const uint32_t totalLength = le32(head + 4);
  if (totalNum == 0) return 0;
  auto buffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(totalLength) + 8);
  list->buffer = buffer;
  DWORD returned = 0;
  r = control(kFunction, kName, RWKFSCTL_GET_SALVAGE_FILE_INFO_LIST, nullptr, 0, buffer->data(),
              static_cast<DWORD>(buffer->size()), 0x122100, false, &returned);
  if (r != 0) return r;
  UTIL_LOG(kLogInfo, kFunction, u"TotalOfFileInfoNum=%u TotalLength=%u", totalNum, totalLength);
  walkSalvageFileInfo(buffer->data(), std::min<size_t>(returned, buffer->size()), totalLength, &list->entries);
  return 0;
}

void DriveCtrl::walkSalvageFileInfo(const uint8_t* buffer, size_t returned, uint32_t totalLength,
                                    std::vector<std::pair<const uint8_t*, size_t>>* entries) {
  constexpr const char16_t* kFunction = u"DriveCtrl::getSalvageFileInforList";
  constexpr size_t kEntryHead = 24;  // the entry's fields read for its length
  if (returned < 8) return;
  const uint32_t count = le32(buffer);
  size_t offset = 8;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t length = kEntryHead;
    if (offset + kEntryHead <= returned) {
      const uint8_t* e = buffer + offset;
      length = (le16(e + 20) + (e[14] != 0 ? le16(e + 22) + 2u : 0u)) * uint64_t{2048} + 6168;
    }
    total += length;
    // An entry past the driver's total or past the bytes it returned is not read.
    if (total > totalLength || offset + length > returned) {
      UTIL_LOG(kLogWarning, kFunction, u"Warning:size over %llu > TotalLength at %u (idx=%d)",
               static_cast<unsigned long long>(total), totalLength, static_cast<int>(i));
      return;
    }
    entries->emplace_back(buffer + offset, static_cast<size_t>(length));
    offset += static_cast<size_t>(length);
  }
}

uint32_t DriveCtrl::getSalvageRequiredFileInformationNumber(uint32_t* count) {
  const uint32_t index = 0;
  uint8_t out[24] = {};
  if (control(u"DriveCtrl::getSalvageRequiredFileInformationNumber", u"RWKFSCTL_GET_SALVAGE_FILENAME",
              RWKFSCTL_GET_SALVAGE_FILENAME, &index, sizeof index, out, sizeof out, 0x122000) != 0) {
    if (GetLastError() != ERROR_INVALID_PARAMETER) return 0x122000;
    *count = 0;
    return 0;
  }
  *count = le32(out);
  return 0;
}

uint32_t DriveCtrl::getSalvageRequiredFileInformation(uint32_t index, RequiredFileEntry* entry) {
  return requiredFileEntry(u"DriveCtrl::getSalvageRequiredFileInformation", u"RWKFSCTL_GET_SALVAGE_FILENAME",
                           RWKFSCTL_GET_SALVAGE_FILENAME, index, 24, 0x122000, entry);
}

uint32_t DriveCtrl::getCartridgeSvgStatus(uint32_t* status) {
  uint8_t out[4] = {};
  const uint32_t r = control(u"DriveCtrl::getCartridgeSvgStatus", u"RWKFSCTL_GET_CARTRIDGE_SVG_STATUS",
                             RWKFSCTL_GET_CARTRIDGE_SVG_STATUS, nullptr, 0, out, sizeof out, 0x122300);
  if (r == 0) *status = le32(out);
  return r;
}

uint32_t DriveCtrl::setCartridgeSvgStatusApplied() {
  constexpr const char16_t* kFunction = u"DriveCtrl::setCartridgeSvgStatusApplied";
  openCheck();
  UTIL_LOG(kLogInfo, kFunction, u"RWKFSCTL_SET_CARTRIDGE_SVG_STATUS set 1");
  const uint32_t applied = 1;
  if (control(kFunction, nullptr, RWKFSCTL_SET_CARTRIDGE_SVG_STATUS, &applied, sizeof applied, nullptr, 0, 0x122201) !=
      0) {
    UTIL_LOG(kLogInfo, kFunction, u"DeviceIoControl(RWKFSCTL_SET_CARTRIDGE_SVG_STATUS) error GetLastError=%u",
             GetLastError());
    return 0x122201;
  }
  return 0;
}

uint32_t DriveCtrl::enterExclusiveMountMode() {
  const uint32_t r = control(u"DriveCtrl::enterExclusiveMountMode", u"RWKFSCTL_ENTER_EXCLUSIVE_MOUNT_MODE",
                             RWKFSCTL_ENTER_EXCLUSIVE_MOUNT_MODE, nullptr, 0, nullptr, 0, 0x122700);
  if (r == 0) m_exclusiveMountMode = true;
  return r;
}

uint32_t DriveCtrl::exitExclusiveMountMode() {
  const uint32_t r = control(u"DriveCtrl::exitExclusiveMountMode", u"RWKFSCTL_EXIT_EXCLUSIVE_MOUNT_MODE",
                             RWKFSCTL_EXIT_EXCLUSIVE_MOUNT_MODE, nullptr, 0, nullptr, 0, 0x122800);
  if (r == 0) m_exclusiveMountMode = false;
  return r;
}

uint32_t DriveCtrl::protectVolumeFromChange() {
  if (control(u"DriveCtrl::protectVolumeFromChange", u"RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE",
              RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE, nullptr, 0, nullptr, 0, 0x121600) != 0) {
    return GetLastError() == ERROR_ACCESS_DENIED ? 0x121601 : 0x121600;
  }
  m_protectedFromChange = true;
  return 0;
}

uint32_t DriveCtrl::unprotectVolumeFromChange() {
  const uint32_t r = control(u"DriveCtrl::unprotectVolumeFromChange", u"RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE",
                             RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE, nullptr, 0, nullptr, 0, 0x121700);
  if (r == 0) m_protectedFromChange = false;
  return r;
}

uint32_t DriveCtrl::getFileNodeListNum(const std::u16string& path, uint32_t* count) {
  uint8_t out[8] = {};
  const uint32_t r = control(u"DriveCtrl::getFileNodeListNum", u"RWKFSCTL_GET_FILE_NODE_LIST",
                             RWKFSCTL_GET_FILE_NODE_LIST, path.data(), static_cast<DWORD>(path.size() * 2), out,
                             sizeof out, 0x121800);
  if (r == 0) *count = le32(out);
  return r;
}

uint32_t DriveCtrl::getFileNodeList(const std::u16string& path, std::vector<uint8_t>* buffer, uint32_t* count) {
  buffer->assign(static_cast<size_t>(*count) * kFileNodeEntrySize + 8, 0);
  DWORD returned = 0;
  const uint32_t r = control(u"DriveCtrl::getFileNodeList", u"RWKFSCTL_GET_FILE_NODE_LIST", RWKFSCTL_GET_FILE_NODE_LIST,
                             path.data(), static_cast<DWORD>(path.size() * 2), buffer->data(),
                             static_cast<DWORD>(buffer->size()), 0x121800, false, &returned);
  if (r != 0) return r;
  *count = fileNodeCount(buffer->data(), std::min<size_t>(returned, buffer->size()));
  return 0;
}

uint32_t DriveCtrl::fileNodeCount(const uint8_t* list, size_t returned) {
  if (returned < 8) return 0;
  // The count the driver claims is kept within the entries the buffer holds and the driver returned.
  const size_t fit = (returned - 8) / kFileNodeEntrySize;
  return static_cast<uint32_t>(std::min<size_t>(le32(list + 4), fit));
}

uint32_t DriveCtrl::doDRULSetPathThrough() {
  return control(u"DriveCtrl::doDRULSetPathThrough", u"RWKPORTCTL_SET_PATH_THROUGH", RWKPORTCTL_SET_PATH_THROUGH,
                 nullptr, 0, nullptr, 0, 0x120F00);
}

// ---- Standard requests ----------------------------------------------------------------------------

bool DriveCtrl::lockWithRetries() {
  for (int attempt = 0;; ++attempt) {
    if (DeviceIoControl(m_hDrive, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr, nullptr)) {
      m_volumeLocked = 1;
      return true;
    }
    if (attempt >= kLockRetries) return false;
    Sleep(kLockPauseMs);
  }
}

uint32_t DriveCtrl::lockVolume() {
  openCheck();
  if (lockWithRetries()) return 0;
  UTIL_LOG(kLogInfo, u"DriveCtrl::lockVolume", u"Drive(%s) DeviceIoControl(FSCTL_LOCK_VOLUME) error GetLastError=%u",
           m_drivePath, GetLastError());
  return UTIL_RESULT_LOCK_VOLUME;
}

uint32_t DriveCtrl::unlockVolume() {
  const uint32_t r = control(u"DriveCtrl::unlockVolume", u"FSCTL_UNLOCK_VOLUME", FSCTL_UNLOCK_VOLUME, nullptr, 0,
                             nullptr, 0, UTIL_RESULT_UNLOCK_VOLUME);
  if (r == 0) {
    m_volumeLocked = 0;
  } else {
    m_unlockFailed = true;
  }
  return r;
}

uint32_t DriveCtrl::dismountVolume() {
  if (control(u"DriveCtrl::dismountVolume", nullptr, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0,
              UTIL_RESULT_DISMOUNT_VOLUME) != 0) {
    UTIL_LOG(kLogInfo, u"DriveCtrl::dismountVolume", u"Drive(%s) DeviceIoControl(FSCTL_DISMOUNT_VOLUME) GetLastError=%u",
             m_drivePath, GetLastError());
    m_dismountFailed = true;
    return UTIL_RESULT_DISMOUNT_VOLUME;
  }
  m_dismountPending = false;
  return 0;
}

uint32_t DriveCtrl::eject() {
  return control(u"DriveCtrl::eject", u"IOCTL_STORAGE_EJECT_MEDIA", IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0,
                 UTIL_RESULT_EJECT_MEDIA);
}

bool DriveCtrl::queryDeviceProperty(std::vector<uint8_t>* descriptor) {
  const STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  descriptor->assign(kDeviceDescriptorSize, 0);
  DWORD returned = 0;
  if (!DeviceIoControl(m_hDrive, IOCTL_STORAGE_QUERY_PROPERTY, const_cast<STORAGE_PROPERTY_QUERY*>(&query),
                       sizeof query, descriptor->data(), kDeviceDescriptorSize, &returned, nullptr)) {
    return false;
  }
  descriptor->resize(std::min<DWORD>(returned, kDeviceDescriptorSize));
  return true;
}

std::string DriveCtrl::descriptorString(const std::vector<uint8_t>& descriptor, ULONG offset) {
  if (offset == 0 || offset >= descriptor.size()) return {};
  const auto begin = descriptor.begin() + offset;
  return std::string(begin, std::find(begin, descriptor.end(), 0));
}

namespace {
ULONG offsetField(const std::vector<uint8_t>& descriptor, size_t field) {
  return field + 4 <= descriptor.size() ? le32(descriptor.data() + field) : 0;
}
}  // namespace

void DriveCtrl::storeProductID(const std::string& productID) {
  m_productID = trimChar(productID);
  m_pSptiCtrl->setProductID(m_productID);
}

uint32_t DriveCtrl::getProductID(std::string* productID) {
  constexpr const char16_t* kFunction = u"DriveCtrl::getProductID";
  openCheck();
  if (!m_productID.empty()) {
    *productID = m_productID;
    return 0;
  }
  std::vector<uint8_t> descriptor;
  if (!queryDeviceProperty(&descriptor)) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) DeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY) error GetLastError=%u",
             m_drivePath, GetLastError());
    return UTIL_RESULT_QUERY_PROPERTY;
  }
  const ULONG productOffset = offsetField(descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
  const std::string product = descriptorString(descriptor, productOffset);
  if (product.empty()) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) strProductID = \"\" ProductIdOffset=%u", m_drivePath, productOffset);
  }
  storeProductID(product);
  *productID = m_productID;
  return 0;
}

void DriveCtrl::refreshProductID() {
  std::string scratch;
  getProductID(&scratch);
}

uint32_t DriveCtrl::getProperty(std::string* productID, std::string* serialNo, std::string* fwVersion) {
  constexpr const char16_t* kFunction = u"DriveCtrl::getProperty";
  openCheck();
  std::vector<uint8_t> descriptor;
  if (!queryDeviceProperty(&descriptor)) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) DeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY) error GetLastError=%u",
             m_drivePath, GetLastError());
    return UTIL_RESULT_QUERY_PROPERTY;
  }
  const ULONG productOffset = offsetField(descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
  const ULONG serialOffset = offsetField(descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset));
  const ULONG revisionOffset = offsetField(descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset));
  const std::string product = descriptorString(descriptor, productOffset);
  const std::string serial = descriptorString(descriptor, serialOffset);
  const std::string revision = descriptorString(descriptor, revisionOffset);
  if (product.empty()) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) strProductID = \"\" ProductIdOffset=%u", m_drivePath, productOffset);
  }
  if (serial.empty()) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) strSerialNo = \"\" SerialNumberOffset=%u", m_drivePath, serialOffset);
  }
  if (revision.empty()) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) strFWVersion = \"\" ProductRevisionOffset=%u", m_drivePath,
             revisionOffset);
  }
  storeProductID(product);
  *productID = m_productID;
  if (serial.empty()) {
    nullCheck();
    std::string fromDrive;
    if (m_pSptiCtrl->getSerialNoFromINQUIRY(&fromDrive) == 0 && fromDrive.empty()) {
      UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) strSerialNo = \"\"", m_drivePath);
    }
    *serialNo = fromDrive;
  } else {
    *serialNo = trimChar(serial);
  }
  *fwVersion = trimChar(revision);
  return 0;
}

uint32_t DriveCtrl::getMaximumTransferLength(uint32_t* length) {
  constexpr const char16_t* kFunction = u"DriveCtrl::getMaximumTransferLength";
  openCheck();
  std::vector<uint8_t> descriptor;
  if (!queryDeviceProperty(&descriptor)) {
    UTIL_LOG(kLogInfo, kFunction,
             u"Drive(%s) DeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY) StorageDeviceProperty error GetLastError=%u",
             m_drivePath, GetLastError());
    return UTIL_RESULT_QUERY_PROPERTY;
  }
  const ULONG vendorOffset = offsetField(descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset));
  const ULONG productOffset = offsetField(descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
  if (vendorOffset) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) VendorId: [%hs]", m_drivePath, descriptorString(descriptor, vendorOffset));
  }
  if (productOffset) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) ProductId: [%hs]", m_drivePath,
             descriptorString(descriptor, productOffset));
  }
  const STORAGE_PROPERTY_QUERY query{StorageAdapterProperty, PropertyStandardQuery, {0}};
  STORAGE_ADAPTER_DESCRIPTOR adapter{};
  if (!DeviceIoControl(m_hDrive, IOCTL_STORAGE_QUERY_PROPERTY, const_cast<STORAGE_PROPERTY_QUERY*>(&query),
                       sizeof query, &adapter, kAdapterDescriptorSize, nullptr, nullptr)) {
    UTIL_LOG(kLogInfo, kFunction,
             u"Drive(%s) DeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY) StorageAdapterProperty error GetLastError=%u",
             m_drivePath, GetLastError());
    return UTIL_RESULT_QUERY_PROPERTY;
  }
  UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) STORAGE_ADAPTER_DESCRIPTOR.Version=%lu", m_drivePath, adapter.Version);
  UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) STORAGE_ADAPTER_DESCRIPTOR.Size=%lu", m_drivePath, adapter.Size);
  UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) STORAGE_ADAPTER_DESCRIPTOR.MaximumTransferLength=%lu", m_drivePath,
           adapter.MaximumTransferLength);
  UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) STORAGE_ADAPTER_DESCRIPTOR.MaximumPhysicalPages=%lu", m_drivePath,
           adapter.MaximumPhysicalPages);
  *length = adapter.MaximumTransferLength;
  return 0;
}

bool DriveCtrl::getDiskFreeSpace(uint64_t* capacity, uint64_t* freeBytes) {
  ULARGE_INTEGER available{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceExW(m_drivePath.c_str(), &available, &total, &totalFree)) {
    UTIL_LOG(kLogInfo, u"DriveCtrl::getDiskFreeSpace", u"Drive(%s) GetDiskFreeSpaceExW error GetLastError=%u",
             m_drivePath, GetLastError());
    return false;
  }
  *capacity = total.QuadPart;
  *freeBytes = available.QuadPart;
  UTIL_LOG(kLogDebug, u"DriveCtrl::getDiskFreeSpace", u"Drive(%s) mediaCapacity=0x%llX freeSpace=0x%llX", m_drivePath,
           static_cast<unsigned long long>(*capacity), static_cast<unsigned long long>(*freeBytes));
  return true;
}

bool DriveCtrl::getVolumeLabel(std::u16string* label) {
  const std::u16string root = m_drivePath + u"\\";
  WCHAR name[80] = {};
  if (!GetVolumeInformationW(root.c_str(), name, 80, nullptr, nullptr, nullptr, nullptr, 0)) return false;
  *label = std::u16string(name, std::find(name, name + 80, u'\0'));
  return true;
}

bool DriveCtrl::isEmpty() {
  const std::u16string pattern = m_drivePath + u"\\*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    const std::u16string name(data.cFileName);
    if (name != u"." && name != u"..") empty = false;
  } while (empty && FindNextFileW(find, &data));
  FindClose(find);
  return empty;
}

// ---- Drive-unit commands --------------------------------------------------------------------------

uint32_t DriveCtrl::mapSpti(int r, uint32_t own) const {
  switch (r) {
    case 0: return 0;
    case SptiCtrl::kMismatch: return UTIL_RESULT_SPTI_MISMATCH;
    case SptiCtrl::kShortAnswer: return UTIL_RESULT_SPTI_SHORT;
    case SptiCtrl::kRequestFailed: return UTIL_RESULT_SPTI_FAILED;
    default: return own;
  }
}

uint32_t DriveCtrl::mapMainte(int r, uint32_t own) const {
  switch (r) {
    case 0: return 0;
    case SptiCtrl::kMismatch: return UTIL_RESULT_MAINTE_MISMATCH;
    case SptiCtrl::kShortAnswer: return UTIL_RESULT_MAINTE_SHORT;
    case SptiCtrl::kRequestFailed: return UTIL_RESULT_MAINTE_FAILED;
    default: return own;
  }
}

namespace {
// The checks of a maintenance command, with its own message.
void mainteNullCheck(const DriveCtrl& drive, const SptiCtrl* spti) {
  drive.openCheck();
  if (spti) return;
  UTIL_LOG(kLogInfo, u"DriveCtrl::nullCheck", u"pSptiCtrl is NULL");
  UTIL_THROW(UTIL_RESULT_NO_SPTI, u"DriveCtrl::nullCheck");
}
}  // namespace

#define DRIVE_UNIT_CHECKS() \
  openCheck();              \
  nullCheck()
#define MAINTE_CHECKS() mainteNullCheck(*this, m_pSptiCtrl.get())

uint32_t DriveCtrl::checkMediaExist(bool* present) {
  DRIVE_UNIT_CHECKS();
  m_pSptiCtrl->checkMediaExist(present);
  return 0;
}

uint32_t DriveCtrl::checkBlankDisc(bool* blank) {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->checkBlankDisc(blank), 0x110300);
}

uint32_t DriveCtrl::getN(uint32_t* lastBlock) {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->getN(lastBlock), 0x110400);
}

uint32_t DriveCtrl::doSynchronizeCache() {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->synchronizeCache(), 0x110800);
}

uint32_t DriveCtrl::writeBufferDoPolling(bool* finished, uint8_t* phase, uint8_t* finishNo, uint8_t* currentNo) {
  MAINTE_CHECKS();
  return mapMainte(m_pSptiCtrl->writeBufferDoPolling(finished, phase, finishNo, currentNo), 0x110901);
}

uint32_t DriveCtrl::writeBufferWriteData(const uint8_t* data, uint32_t size) {
  MAINTE_CHECKS();
  return mapMainte(m_pSptiCtrl->writeBufferWriteData(data, size), 0x110902);
}

uint32_t DriveCtrl::writeBufferSetPolling() {
  MAINTE_CHECKS();
  return mapMainte(m_pSptiCtrl->writeBufferSetPolling(), 0x110904);
}

uint32_t DriveCtrl::writeBufferStartPolling() {
  MAINTE_CHECKS();
  return mapMainte(m_pSptiCtrl->writeBufferStartPolling(), 0x110905);
}

uint32_t DriveCtrl::getDiscStatus(uint32_t* status) {
  DRIVE_UNIT_CHECKS();
  uint8_t value = 0;
  const uint32_t r = mapSpti(m_pSptiCtrl->getDiscStatus(&value), 0x110A00);
  if (r == 0) *status = value;
  return r;
}

uint32_t DriveCtrl::checkUninitialized(bool* uninitialized, uint32_t* discStatus) {
  DRIVE_UNIT_CHECKS();
  uint8_t status = 0;
  uint32_t r = mapSpti(m_pSptiCtrl->getDiscStatus(&status), 0x110A00);
  if (r != 0) return r;
  if (discStatus) *discStatus = status;
  if (status == 0) {
    *uninitialized = true;
    return 0;
  }
  uint16_t tracks = 0;
  r = mapSpti(m_pSptiCtrl->getTrackInformation(&tracks), 0x110A01);
  if (r == 0) *uninitialized = tracks < 2;
  return r;
}

uint32_t DriveCtrl::getPowInformation(uint32_t* mapEntries, uint32_t* updates) {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->getPowInformation(mapEntries, updates), 0x110A02);
}

uint32_t DriveCtrl::readTrackInformation(uint32_t track, uint32_t* nextWritable, uint32_t* freeBlocks) {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->readTrackInformation(track, nextWritable, freeBlocks), 0x110B00);
}

uint32_t DriveCtrl::discFinalize() {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->discFinalize(), 0x110D00);
}

uint32_t DriveCtrl::getLastWrittenDisc(uint8_t* disc) {
  DRIVE_UNIT_CHECKS();
  std::string product;
  if (const uint32_t r = getProductID(&product)) return r;
  return mapSpti(m_pSptiCtrl->getLastWrittenDisc(disc), 0x110E01);
}

uint32_t DriveCtrl::getMediumSerialNumber(std::string* serial) {
  DRIVE_UNIT_CHECKS();
  std::string product;
  if (const uint32_t r = getProductID(&product)) return r;
  std::string text;
  const uint32_t r = mapSpti(m_pSptiCtrl->getMediumSerialNumber(&text), 0x110E02);
  if (r == 0) *serial = trimChar(text);
  return r;
}

uint32_t DriveCtrl::getMediumRewriteCountInformation(std::array<uint16_t, 12>* counts) {
  DRIVE_UNIT_CHECKS();
  std::string product;
  if (const uint32_t r = getProductID(&product)) return r;
  return mapSpti(m_pSptiCtrl->getMediumRewriteCountInformation(counts), 0x110E03);
}

uint32_t DriveCtrl::getWriteProtect(uint8_t* setting) {
  DRIVE_UNIT_CHECKS();
  std::string product;
  if (const uint32_t r = getProductID(&product)) return r;
  return mapSpti(m_pSptiCtrl->getWriteProtect(setting), 0x110E04);
}

uint32_t DriveCtrl::getVUVI(std::array<uint8_t, 128>* record) {
  DRIVE_UNIT_CHECKS();
  std::string product;
  if (const uint32_t r = getProductID(&product)) return r;
  return mapSpti(m_pSptiCtrl->getVUVI(record), 0x110E05);
}

uint32_t DriveCtrl::loadSlotAndCheck(uint32_t slot, uint32_t* slots) {
  DRIVE_UNIT_CHECKS();
  emptyCache();
  uint32_t r = mapSpti(m_pSptiCtrl->loadSlot(static_cast<uint8_t>(slot)), 0x110F00);
  if (r != 0) return r;
  uint32_t current = 0, state = 0;
  r = getMechanismStatus(&current, slots, &state);
  if (r != 0) return r;
  if (current != slot) {
    UTIL_LOG(kLogInfo, u"DriveCtrl::loadSlotAndCheck", u"Drive(%s) Load failed. (load slotNo=%u current SlotNo=%u)",
             m_drivePath, slot, current);
    return UTIL_RESULT_LOAD_FAILED;
  }
  if (state != 1) {
    UTIL_LOG(kLogInfo, u"DriveCtrl::loadSlotAndCheck", u"Drive(%s) Load failed. (Mechanism State=%u)", m_drivePath,
             state);
    return UTIL_RESULT_LOAD_FAILED;
  }
  return 0;
}

uint32_t DriveCtrl::loadCheck(uint32_t slot, bool* loaded) {
  uint32_t current = 0, slots = 0, state = 0;
  const uint32_t r = getMechanismStatus(&current, &slots, &state);
  if (r == 0) *loaded = state == 1 && current == slot;
  return r;
}

uint32_t DriveCtrl::getMechanismStatus(uint32_t* slot, uint32_t* slots, uint32_t* state) {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->getMechanismStatus(slot, slots, state), 0x111000);
}

uint32_t DriveCtrl::getAlarmCode(AlarmCode* alarm) {
  MAINTE_CHECKS();
  return mapMainte(m_pSptiCtrl->getAlarmCode(alarm), 0x111100);
}

uint32_t DriveCtrl::getHoursMeter(HoursMeterRecord* record, uint32_t modelClass) {
  MAINTE_CHECKS();
  return mapMainte(m_pSptiCtrl->getHoursMeter(record, modelClass), 0x111200);
}

uint32_t DriveCtrl::getOpcResourceCount(uint16_t* count) {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->getOpcResourceCount(count), 0x111300);
}

uint32_t DriveCtrl::setReallocationControlModePage(uint8_t flag1, uint8_t flag2, uint32_t value1, uint32_t value2,
                                                   uint32_t value3, uint32_t value4) {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->setReallocationControlModePage(flag1, flag2, value1, value2, value3, value4), 0x111520);
}

uint32_t DriveCtrl::getLogSize(uint16_t* size) {
  MAINTE_CHECKS();
  refreshProductID();
  return mapMainte(m_pSptiCtrl->getLogSize(size), 0x111600);
}

uint32_t DriveCtrl::getLogData(uint8_t* buffer, uint32_t* length) {
  MAINTE_CHECKS();
  return mapMainte(m_pSptiCtrl->getLogData(buffer, length), 0x111700);
}

uint32_t DriveCtrl::driveControl(const std::string& serialNo, uint8_t kind, uint8_t parameter) {
  MAINTE_CHECKS();
  refreshProductID();
  return mapMainte(m_pSptiCtrl->driveControl(kind, parameter, serialNo), kind == 2 ? 0x111802 : 0x111800);
}

uint32_t DriveCtrl::reserveWrite(uint32_t firstSector, uint32_t count) {
  DRIVE_UNIT_CHECKS();
  return mapSpti(m_pSptiCtrl->reserveWrite(firstSector, count), 0x111A00);
}

uint32_t DriveCtrl::getLunsListLength(uint32_t* length) {
  DRIVE_UNIT_CHECKS();
  return mapMainte(m_pSptiCtrl->getLunsListLength(length), 0x111B00);
}

// ---- Tests on the mount information ---------------------------------------------------------------

bool DriveCtrl::isWriteOnceMediumType(uint8_t type) {
  switch (type) {
    case 0xD2: case 0xE1: case 0xE3: case 0xE5: case 0xE7: case 0xF1: case 0xF2:
      return true;
    default:
      return false;
  }
}

bool DriveCtrl::isRewritableMediumType(uint8_t type) {
  return type == 0x53 || type == 0xE2 || type == 0xE4 || type == 0xE6;
}

bool DriveCtrl::isMountStatusSuccess(const RWKFS_MOUNT_INFORMATION& info) { return info.MountStatus == 0; }

bool DriveCtrl::isSupportedMediumType(const RWKFS_MOUNT_INFORMATION& info) {
  return info.MountStatus != 0x80000010 &&
         (isWriteOnceMediumType(info.MediumType) || isRewritableMediumType(info.MediumType));
}

bool DriveCtrl::isAccessModeNormal(const RWKFS_MOUNT_INFORMATION& info) { return info.AccessMode == 0; }

bool DriveCtrl::isMediaCheckAllowed(const RWKFS_MOUNT_INFORMATION& info) {
  return info.AccessMode == 0 && (info.VolumeStatus & 0x80);
}

bool DriveCtrl::isAllDeleteAllowed(const RWKFS_MOUNT_INFORMATION& info) {
  if (isWriteOnceMediumType(info.MediumType)) {
    return (info.WriteProtectReasonFlags & ~0x80000u) == 0 && (info.VolumeStatus & 0x0F) == 1 &&
           (info.VolumeStatus & 0x80);
  }
  if (isRewritableMediumType(info.MediumType)) return (info.WriteProtectReasonFlags & ~0x80800u) == 0;
  return false;
}

bool DriveCtrl::isFinalizeAllowed(const RWKFS_MOUNT_INFORMATION& info) {
  const uint8_t state = info.VolumeStatus & 0x0F;
  return info.MountStatus == 0 && (info.WriteProtectReasonFlags & ~0x80800u) == 0 && info.AccessMode <= 1 &&
         isWriteOnceMediumType(info.MediumType) && state >= 1 && state <= 3 && (info.VolumeStatus & 0x80);
}

bool DriveCtrl::isRestoreCapacityRequired(const RWKFS_MOUNT_INFORMATION& info) {
  return isRewritableMediumType(info.MediumType) &&
         ((info.WriteProtectReasonFlags & 0x800) || !(info.VolumeStatus & 0x80) || (info.VolumeStatus & 0x0F) != 1);
}

std::pair<bool, uint8_t> DriveCtrl::getCMWriteProtectState(const RWKFS_MOUNT_INFORMATION& info, uint8_t setting,
                                                           uint8_t state) {
  if (!isWriteOnceMediumType(info.MediumType) && !isRewritableMediumType(info.MediumType)) return {false, state};
  const bool protectedByCM = info.WriteProtectReasonFlags & 0x2000;
  if (protectedByCM && setting != 0) return {true, 0};
  if (!protectedByCM && setting == 0) return {true, 1};
  return {false, state};
}

bool DriveCtrl::isWriteResourceEmpty(const std::array<uint32_t, 4>& resource) {
  return resource[2] < 257 || resource[3] < 101 || resource[1] < 5;
}

bool DriveCtrl::isWriteResourceFew(const std::array<uint32_t, 4>& resource) {
  return resource[2] < 4097 || resource[3] < 1001 || resource[1] < 9;
}

// ---- The end of the object ------------------------------------------------------------------------

void DriveCtrl::lastProcess(bool reopen) {
  constexpr const char16_t* kFunction = u"DriveCtrl::lastProcess";
  if (isOpen()) {
    if (m_privilegedMode && !m_exitPrivilegedFailed) doExitPrivilegedMode();
    if (m_exclusiveMountMode) exitExclusiveMountMode();
    if (m_dismountPending && !m_dismountFailed) dismountVolume();
    if (m_volumeLocked && !m_unlockFailed) unlockVolume();
    if (m_removalPrevented && !m_allowRemovalFailed) lockEject(false);
    if (!m_closeFailed) close();
  }
  if (!reopen) return;
  if (open() != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"open error");
    return;
  }
  RWKFS_MOUNT_INFORMATION info{};
  if (getMountInformation(&info) != 0) UTIL_LOG(kLogInfo, kFunction, u"getMountInformation error");
  if (close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close error");
}

bool DriveCtrl::handleResetLock() {
  constexpr const char16_t* kFunction = u"DriveCtrl::handleResetLock";
  if (doDRULSetPathThrough() != 0) UTIL_LOG(kLogDebug, kFunction, u"doDRULSetPathThrough error");
  if (dismountVolume() != 0) UTIL_LOG(kLogDebug, kFunction, u"dismountVolume error");
  if (unlockVolume() != 0) UTIL_LOG(kLogDebug, kFunction, u"unlockVolume error");
  if (lockEject(false) != 0) UTIL_LOG(kLogDebug, kFunction, u"lockEject(false) error");
  if (close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close error");
  if (open() != 0) {
    // Nothing can be locked without a handle.
    UTIL_LOG(kLogInfo, kFunction, u"open error");
    return false;
  }
  if (lockEject(true) != 0) UTIL_LOG(kLogDebug, kFunction, u"lockEject(true) error");
  if (!lockWithRetries()) {
    UTIL_LOG(kLogInfo, kFunction, u"Drive(%s) DeviceIoControl(FSCTL_LOCK_VOLUME) error GetLastError=%u", m_drivePath,
             GetLastError());
    return false;
  }
  UTIL_LOG(kLogInfo, kFunction, u"LOCK after reopen success");
  return true;
}

}  // namespace YqeUtilityLib
