// The firmware update: the table beside the executable names each model's newest firmware and its
// package; the update writes the package to the drive under the drive's named lock and then waits,
// still holding that lock, until the drive check sees the drive again (by its serial number). A drive
// the library did not restart itself must be restarted by the user, which the listener is told.
//
// The table file is 8-bit text, one "<model>Version=<digits>" and one "<model>Apl=<package file>" line
// per model; blanks around models and values do not count, other lines are ignored.
#include <climits>
#include <functional>

#include "CryptCtrl.h"
#include "DriveManager.h"
#include "OperationFrame.h"
#include "win32/process.h"
#include "win32/synch.h"

namespace {
constexpr const WCHAR* kLogSource = u"DriveManagerFirmware.cpp";
constexpr uint32_t kDriveLocked = 0x210007;
constexpr uint32_t kNoPackage = 0xFFFFFFFF;

bool isSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

// The leading decimal digits of a version value; none without a leading digit or past INT_MAX.
std::optional<int32_t> versionNumber(const CString& value) {
  const std::u16string& text = value.str();
  if (text.empty() || text[0] < u'0' || text[0] > u'9') return std::nullopt;
  int64_t number = 0;
  for (size_t i = 0; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    number = number * 10 + (text[i] - u'0');
    if (number > INT_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(number);
}
}  // namespace

bool DriveManager::loadFirmwareTable() {
  WCHAR module[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::u16string path(module, length);
  // The executable's extension gives way to ".dat"; a name without one (a Linux program) gets it added.
  const size_t dot = path.find_last_of(u'.');
  const size_t separator = path.find_last_of(u"/\\");
  if (dot != std::u16string::npos && (separator == std::u16string::npos || dot > separator)) path.resize(dot);
  return loadFirmwareTable(path + u".dat");
}

bool DriveManager::loadFirmwareTable(const std::u16string& tablePath) {
  std::lock_guard lock(m_firmwareTableLock);
  m_firmwareTable.clear();
  size_t separator = tablePath.size();
  while (separator > 0 && !isSeparator(tablePath[separator - 1])) --separator;
  m_programFolder = CString(tablePath.substr(0, separator));
  CStdioFile file;
  if (!file.Open(tablePath.c_str(), CFile::modeRead | CFile::shareDenyWrite | CFile::typeText)) return false;
  CString line;
  while (file.ReadString(line)) {
    const int equals = line.Find(u'=');
    if (equals < 0) continue;
    const CString key = line.Left(equals);
    CString value = line.Mid(equals + 1);
    value.Trim();
    if (const int at = key.Find(u"Version"); at >= 0) {
      CString model = key.Left(at);
      FirmwareEntry& entry = m_firmwareTable[model.Trim()];
      // The version shown: the digits with a point after the first ("1.23"). A value without a number
      // has no version, and no drive is offered its update.
      const std::optional<int32_t> number = versionNumber(value);
      entry.numericVersion = number.value_or(0);
      entry.version = number ? value.Left(1) + u"." + value.Mid(1) : CString();
    } else if (const int apl = key.Find(u"Apl"); apl >= 0) {
      CString model = key.Left(apl);
      m_firmwareTable[model.Trim()].packageFile = value;
    }
  }
  file.Close();
  return true;
}

std::optional<DriveManager::FirmwareEntry> DriveManager::findFirmwareEntry(const std::string& model) {
  std::lock_guard lock(m_firmwareTableLock);
  const auto it = m_firmwareTable.find(CString(model.c_str()));
  if (it == m_firmwareTable.end()) return std::nullopt;
  return it->second;
}

std::function<bool(std::shared_ptr<driveOperator>)> DriveManager::bindFirmUpdate(std::string model,
                                                                                 FirmUpdateListener* listener,
                                                                                 CEvent* startEvent) {
  return [this, model = std::move(model), listener, startEvent](std::shared_ptr<driveOperator> op) {
    return runFirmUpdate(std::move(op), model, listener, startEvent);
  };
}

bool DriveManager::runFirmUpdate(std::shared_ptr<driveOperator> op, const std::string& model,
                                 FirmUpdateListener* listener, CEvent* startEvent) {
  constexpr const WCHAR* kFunction = u"DriveManager::runFirmUpdate";
  const WCHAR letter = op->driveLetter;
  const std::u16string name = formatDriveName(letter);
  UTILITY_OPERATION(u"%ls Updating the firmware of the drive started. %ls", name, processText());
  ListenerEnd end([listener](uint32_t result) { listener->notifyEndFirmUpdate(result); });
  return guardBody(kFunction, letter, end, [&] {
    KeepAwake awake;
    passStartGate(startEvent);
    uint32_t result = kNoPackage;
    bool succeeded = false;
    {
      NamedDriveLock named(letter, kFunction);
      if (!named.taken()) {
        result = kDriveLocked;
      } else {
        Sleep(2000);
        const std::optional<FirmwareEntry> entry = findFirmwareEntry(model);
        CString folder;
        {
          std::lock_guard lock(m_firmwareTableLock);
          folder = m_programFolder;
        }
        CryptCtrl package(entry ? folder + entry->packageFile : CString());
        if (entry && package.read()) {
          UTILITY_DEBUG(kFunction, u"DriveManager::runFirmUpdate call doUpdateFirmware[targetDrive=%lc, dataSize=%d] ",
                        letter, int(package.size()));
          bool restarted = false;
          {
            // From here until the library returns, the drive check leaves this drive alone.
            {
              CSingleLock lock(&m_firmwareLock, TRUE);
              m_firmwareUpdatingDrive = letter;
            }
            struct Updating {
              std::atomic<WCHAR>& drive;
              ~Updating() { drive = 0; }
            } updating{m_firmwareUpdatingDrive};
            OperatorCall call(*op);
            ListenerSlot slot(op->firmUpdateListener, listener);
            result = op->utility->doUpdateFirmware(package.data(), package.size(), &restarted);
          }
          UTILITY_DEBUG(kFunction, u"DriveManager::runFirmUpdate call doUpdateFirmware[targetDrive=%lc] result=0x%08X",
                        letter, result);
          if (result == 0) {
            if (!restarted) listener->notifyRebootWait();
            op->waitingReboot = true;
            op->rebootEvent.ResetEvent();
            {
              CSingleLock lock(&m_lock, TRUE);
              m_rebootWaiters.emplace(op->getSerialNumber(), op);
            }
            // Until the drive check sees the drive again; the drive's named lock stays held meanwhile.
            op->rebootEvent.Lock(INFINITE);
            op->waitingReboot = false;
            succeeded = true;
          }
        }
      }
    }
    end(result);
    if (result != 0) {
      UTILITY_OPERATION_ERROR(u"%ls Updating the firmware of the drive failed.  %ls %ls:%ls", name, processText(),
                              jov::Format(u"Error: 0x%08X", result), Util::getResultLogText(result));
    } else {
      UTILITY_OPERATION(u"%ls Updating the firmware of the drive finished.  %ls", name, processText());
    }
    return succeeded;
  });
}
