#include "DriveOperator.h"

#include "UtilityLog.h"
#include "storage/control_codes.h"
#include "win32/file.h"

namespace {
constexpr const WCHAR* kLogSource = u"DriveOperator.cpp";

template <typename Listener, typename Report>
void report(std::atomic<Listener*>& slot, Report report) {
  if (Listener* listener = slot.load()) report(*listener);
}
}  // namespace

driveOperator::driveOperator(WCHAR letter)
    : utility(std::make_unique<YqeUtilityLib::YQEUtility>(formatDriveName(letter), this)), driveLetter(letter) {}

driveOperator::~driveOperator() = default;

void driveOperator::notifyProgress(uint32_t percentage, uint32_t kind) {
  const auto value = static_cast<uint8_t>(percentage);
  switch (kind) {
    case 0: report(formatListener, [&](FormatListener& l) { l.notifyProgressFormat(value); }); break;
    case 1: report(rollbackListener, [&](RollbackListener& l) { l.notifyProgressRollback(value); }); break;
    case 2: report(finalizeListener, [&](FinalizeListener& l) { l.notifyProgressFinalize(value); }); break;
    case 3: report(firmUpdateListener, [&](FirmUpdateListener& l) { l.notifyProgressFirmUpdate(value); }); break;
    case 4: report(recoveryFileListener, [&](RecoveryFileListener& l) { l.notifyProgressRecoveryFile(value); }); break;
    case 5: report(salvageListener, [&](SalvageListener& l) { l.notifyProgressSalvage(value); }); break;
    default: break;
  }
}

void driveOperator::setDriveInfo(const DriveInfo& info) {
  const std::string now = info.getSerialNumber();
  std::lock_guard lock(m_serialLock);
  if (!m_serialNumber.empty() && m_serialNumber != now) {
    UTILITY_INFO(u"driveOperator::setDriveInfo",
                 u"A different serial device to the same drive was connected. [driveLetter=%lc regSerial=%hs nowSerial=%hs]",
                 driveLetter, m_serialNumber, now);
  }
  m_serialNumber = now;
}

std::string driveOperator::getSerialNumber() const {
  std::lock_guard lock(m_serialLock);
  return m_serialNumber;
}

void driveOperator::eject() {
  CSingleLock lock(&operatorLock(), TRUE);
  const std::u16string device = jov::Format(u"\\\\.\\%lc:", driveLetter);
  HANDLE handle = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    UTILITY_DEBUG(u"driveOperator::eject", u"CreateFile(%ls) error GetLastError=%u", device, GetLastError());
    return;
  }
  DWORD returned = 0;
  if (!DeviceIoControl(handle, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    UTILITY_DEBUG(u"driveOperator::eject", u"DeviceIoControl(IOCTL_STORAGE_EJECT_MEDIA) error GetLastError=%u",
                  GetLastError());
  }
  CloseHandle(handle);
}

driveOperator::DisableExclusiveMode::DisableExclusiveMode(std::shared_ptr<driveOperator> op)
    : m_operator(std::move(op)) {
  m_operator->exclusiveMode = false;
}

driveOperator::DisableExclusiveMode::~DisableExclusiveMode() { m_operator->exclusiveMode = true; }
