#include "drive_access.h"

#include <cstring>
#include <vector>

#include "jovmf_recognition.h"
#include "jovmfctl.h"
#include "service_log.h"

namespace YQEServiceGlobal {
namespace {

constexpr size_t kInstanceBuffer = 1052;

std::u16string VolumePath(WCHAR letter) { return std::u16string(u"\\\\.\\") + letter + u":"; }

std::u16string InstanceName(const uint8_t* buffer, DWORD size) {
  const auto* record = reinterpret_cast<const INSTANCE_FULL_INFORMATION*>(buffer);
  const size_t offset = record->InstanceNameBufferOffset, length = record->InstanceNameLength;
  if (offset + length > size || length % 2) return {};
  std::u16string name(length / 2, u'\0');
  std::memcpy(name.data(), buffer + offset, length);
  return name;
}

}  // namespace

DWORD DriveAccess::LogicalDrives() { return GetLogicalDrives(); }

HRESULT DriveAccess::VolumeInstanceNames(WCHAR letter, std::vector<std::u16string>* names, bool* first) {
  const std::u16string volume = std::u16string(1, letter) + u":\\";
  alignas(8) uint8_t buffer[kInstanceBuffer];
  DWORD returned = 0;
  HANDLE find = nullptr;
  *first = true;
  HRESULT hr = FilterVolumeInstanceFindFirst(volume.c_str(), InstanceFullInformation, buffer, sizeof buffer, &returned,
                                             &find);
  if (FAILED(hr) || !find) return FAILED(hr) ? hr : E_HANDLE;
  *first = false;
  for (;;) {
    names->push_back(InstanceName(buffer, returned));
    hr = FilterVolumeInstanceFindNext(find, InstanceFullInformation, buffer, sizeof buffer, &returned);
    if (FAILED(hr)) break;
  }
  FilterVolumeInstanceFindClose(find);
  return hr;
}

void DriveAccess::RecognitionOpen(WCHAR letter) {
  const std::u16string path = VolumePath(letter) + std::u16string(jov::jovmf::kRecognitionName);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

HRESULT DriveAccess::PortName(WCHAR letter, std::u16string* name) {
  const std::u16string path = VolumePath(letter);
  HANDLE volume = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) {
    Log(LogError,
        u"***FAILED***:CreateFileW(nameBuffer=[%ls], ...):hVolume[INVALID_HANDLE_VALUE], GetLastError()=0x%08x, "
        u"return E_HANDLE(0x%08x)",
        path.c_str(), GetLastError(), static_cast<uint32_t>(E_HANDLE));
    return E_HANDLE;
  }
  WCHAR buffer[MAX_PATH] = {};
  DWORD returned = 0;
  HRESULT hr = S_OK;
  if (!DeviceIoControl(volume, DRULPORTCTL_PORT_NAME, nullptr, 0, buffer, sizeof buffer, &returned, nullptr)) {
    const DWORD error = GetLastError();
    hr = HRESULT_FROM_WIN32(error);
    Log(LogError,
        u"***ERROR***:DeviceIoControl(hVolume=[%d], RWKPORTCTL_QUERY_PORT_NAME[%08x], ...), cDriveLetter=[%lc], "
        u"getLastError()=0x%08x, hr=%08x",
        static_cast<int>(reinterpret_cast<intptr_t>(volume)), DRULPORTCTL_PORT_NAME, letter, error,
        static_cast<uint32_t>(hr));
  }
  CloseHandle(volume);
  if (FAILED(hr)) return hr;
  if (returned > sizeof buffer) {
    Log(LogError, u"***FAILED***:sizeof(WCHAR)*MAX_PATH=%d, returnSize=%d:nameBuffer=[%ls], returns E_INVALIDARG[0x%08x]",
        static_cast<int>(sizeof buffer), static_cast<int>(returned), path.c_str(), static_cast<uint32_t>(E_INVALIDARG));
    return E_INVALIDARG;
  }
  name->assign(buffer, returned / sizeof(WCHAR));
  while (!name->empty() && name->back() == 0) name->pop_back();
  return S_OK;
}

bool DriveAccess::PowerNotice(WCHAR letter, const RWKFS_SYSTEM_POWER_INFORMATION& notice, uint32_t* vote) {
  const std::u16string path = VolumePath(letter);
  HANDLE volume = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return false;
  RWKFS_SYSTEM_POWER_INFORMATION input = notice;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(volume, RWKFSCTL_NOTIFY_SYSTEM_POWER_INFORMATION, &input, sizeof input, vote,
                                  sizeof(*vote), &returned, nullptr);
  CloseHandle(volume);
  return ok != FALSE;
}

}  // namespace YQEServiceGlobal
