#include "volume_parameters.h"

#include "logger/logger.h"
#include "registry/winreg.h"
#include "rwkfsctl.h"
#include "win32/file.h"

namespace jov::writerhandler {
namespace {

constexpr uint32_t kRecordingInhibited = 0x00040000;

// A 4-byte value: true with its type when it was read with data.
bool ReadDword(HKEY key, const char16_t* name, DWORD* value, DWORD* type) {
  DWORD size = sizeof(DWORD);
  *value = 0;
  return RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS && size > 0;
}

}  // namespace

void GetVolumeParamFromRegistry(_Volume_Param& param) {
  param = _Volume_Param{};
  param.recInhibit = 0;
  param.maxWriteRetryR = 9;
  param.verifyOnWrite = true;
  param.discSpanThld = 0;
  param.discSpanInhibit = false;
  param.dfltFsFlshPlcy = 1;
  param.pckdWrtMaxFNum = 0x2000;
  param.pckdWrtEndSects = 0x200000;
  param.disableLocalCache = false;
  HKEY key = nullptr;
  DWORD value = 0, type = 0;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", 0,
                    KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
    if (ReadDword(key, u"RecInhibit", &value, &type)) param.recInhibit = value ? kRecordingInhibited : 0;
    if (ReadDword(key, u"VerifyOnWrite", &value, &type)) param.verifyOnWrite = value != 0;
    if (ReadDword(key, u"DiscSpanThld", &value, &type) && type == REG_DWORD) param.discSpanThld = value;
    if (ReadDword(key, u"DiscSpanInhibit", &value, &type)) param.discSpanInhibit = value == 1;
    if (ReadDword(key, u"DfltFsFlshPlcy", &value, &type) && type == REG_DWORD) param.dfltFsFlshPlcy = value;
    const bool parityOff = ReadDword(key, u"DefaultVolType", &value, &type) && type == REG_DWORD && (value & 0xFF) != 0;
    if (ReadDword(key, u"PckdWrtMaxFNum", &value, &type) && type == REG_DWORD) param.pckdWrtMaxFNum = value;
    if (ReadDword(key, u"PckdWrtEndSects", &value, &type) && type == REG_DWORD) param.pckdWrtEndSects = value;
    DRULLogger::writeLog(0, DRULLogger::LogDebug, 0, nullptr, nullptr, 0, u"%ls %ls %ls %ls",
                         jov::Format(u"Synchronize management data to the media: %s", param.dfltFsFlshPlcy ? u"ON" : u"OFF"),
                         jov::Format(u"Write-verify: %s", param.verifyOnWrite ? u"ON" : u"OFF"),
                         jov::Format(u"Inhibit recording on the drive: %s", param.recInhibit ? u"ON" : u"OFF"),
                         jov::Format(u"Default Volume Type: %s",
                                     parityOff ? u"PARITY OFF (Max: 240000 files)" : u"PARITY ON (Max: 60000 files)"));
    DRULLogger::writeLog(0, DRULLogger::LogDebug, 0, nullptr, nullptr, 0, u"%ls %ls",
                         jov::Format(u"DiscSpanInhibit: %s", param.discSpanInhibit ? u"ON" : u"OFF"),
                         jov::Format(u"DiscSpanThld: %d", static_cast<int>(param.discSpanThld)));
    RegCloseKey(key);
  }
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", 0,
                    KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
    if (ReadDword(key, u"MaxWriteRetryR", &value, &type) && type == REG_DWORD) param.maxWriteRetryR = value;
    RegCloseKey(key);
  }
}

bool GetVolumeParamFromYmudfs(char16_t driveLetter, _Volume_Param& param) {
  if (!((driveLetter >= u'A' && driveLetter <= u'Z') || (driveLetter >= u'a' && driveLetter <= u'z'))) return false;
  const std::u16string device = std::u16string(u"\\\\.\\") + driveLetter + u":";
  HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return false;
  uint8_t info[16] = {};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(volume, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, nullptr, 0, info, sizeof info, &returned, nullptr);
  CloseHandle(volume);
  if (!ok || returned < 8) return false;
  const uint32_t flags = info[4] | (info[5] << 8) | (info[6] << 16) | (uint32_t{info[7]} << 24);
  DRULLogger::writeLog(0, DRULLogger::LogDebug, 0, u"RWKWriterHandler", u"GetVolumeParamFromYmudfs", __LINE__,
                       u"RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION result WriteProtectReasonFlags=%08X", flags);
  param.recInhibit |= flags;
  return true;
}

}  // namespace jov::writerhandler
