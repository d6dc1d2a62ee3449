#include "launcher.h"

#include <sys/wait.h>

#include <cwctype>

#include "base/text.h"
#include "child_process.h"
#include "service_log.h"
#include "service_paths.h"

namespace YQEServiceGlobal {
namespace {

constexpr char16_t kInstanceName[] = u"JOVMF INSTANCE";
constexpr char kWriterHandler[] = "JOVWriterHandler";

char16_t Upper(char16_t c) { return c < 0x80 ? static_cast<char16_t>(std::towupper(c)) : c; }

}  // namespace

bool EnumerateFilters::IsFilterLoadedForDrive(WCHAR letter) {
  std::vector<std::u16string> names;
  bool first = true;
  const HRESULT hr = drives_.VolumeInstanceNames(letter, &names, &first);
  for (std::u16string name : names) {
    for (char16_t& c : name) c = Upper(c);
    if (name == kInstanceName) return true;
  }
  if (hr != HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS)) {
    const std::u16string path = std::u16string(1, letter) + u":\\";
    if (first) {
      Log(LogInfo,
          u"FilterVolumeInstanceFindFirst(wszDrivePath[%ls]):return 0x%08x, GetLastError()=0x%08x, hFilterFind=0x%08x",
          path.c_str(), static_cast<uint32_t>(hr), GetLastError(), 0u);
    } else {
      Log(LogInfo, u"FilterVolumeInstanceFindNext():wszDrivePath[%ls]:return 0x%08x, GetLastError()=0x%08x",
          path.c_str(), static_cast<uint32_t>(hr), GetLastError());
    }
  }
  return false;
}

uint32_t EnumerateFilters::EnumerateAllPossibleDrives() {
  const DWORD all = drives_.LogicalDrives();
  if (all == 0) {
    Log(LogError, u"****FAILED****:::GetLogicalDrives() returns 0x0, GetLastError()=0x%08x", GetLastError());
  } else {
    Log(LogInfo, u"::GetLogicalDrives():dwAllDrives=0x%08x", all);
  }
  drives_mask_ = 0;
  for (int i = 0; i < 26; ++i) {
    if ((all & (1u << i)) && IsFilterLoadedForDrive(static_cast<WCHAR>(u'A' + i))) drives_mask_ |= 1u << i;
  }
  return drives_mask_;
}

void WriterHandlerLauncher::LaunchDRULVolumeHandlerProcess(LaunchMode mode) {
  std::lock_guard lock(lock_);
  if (mode == LaunchNormal) m_nDrives = filters_.EnumerateAllPossibleDrives();
  const uint32_t mask = m_nDrives;
  Log(LogInfo, u"m_nDrives=0x%08x", mask);
  if (mode == LaunchNormal) {
    for (int i = 0; i < 26; ++i) {
      if (mask & (1u << i)) CreateDRULVolumeHandlerProcess(LaunchNormal, static_cast<WCHAR>(u'A' + i));
    }
  } else {
    CreateDRULVolumeHandlerProcess(LaunchRawMount, u'0');
  }
  if (diskListing_) {
    for (const std::string& line : diskListing_()) Log(LogInfo, u"%hs", line.c_str());
  }
}

bool WriterHandlerLauncher::DoesPortNameExistInList(const std::u16string& name) const {
  std::lock_guard lock(ports_->mutex);
  if (ports_->names.empty() || name.empty()) return false;
  for (const auto& listed : ports_->names) {
    if (listed == name) return true;
  }
  return false;
}

bool WriterHandlerLauncher::CreateDRULVolumeHandlerProcess(LaunchMode mode, WCHAR letter) {
  std::lock_guard lock(lock_);
  const bool alpha = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
  if (mode == LaunchNormal && !alpha) return false;
  if (mode == LaunchRawMount) return StartProcess(mode, letter, {});
  drives_.RecognitionOpen(letter);
  std::u16string port;
  if (FAILED(drives_.PortName(letter, &port))) {
    Log(LogError, u"***FAILED***:SUCCEEDED(FindDrulPortFromDriveLetter(driveLetter=[%lc], pszPortName) is false.",
        letter);
    return false;
  }
  if (DoesPortNameExistInList(port)) {
    Log(LogError, u"***FAILED***:DoesPortNameExistInList(pszPortName=[%ls]) is not false, driveLetter=[%lc]",
        port.c_str(), letter);
    return false;
  }
  {
    std::lock_guard ports(ports_->mutex);
    ports_->names.push_back(port);
  }
  if (StartProcess(mode, letter, port)) return true;
  RemovePort(*ports_, port);
  return false;
}

bool WriterHandlerLauncher::StartProcess(LaunchMode mode, WCHAR letter, const std::u16string& port) {
  const std::filesystem::path program = ServiceFolder() / kWriterHandler;
  ChildOptions options;
  options.argv = {program.string(), std::string(1, static_cast<char>(letter)) + ",", std::to_string(mode)};
  options.what = kWriterHandler;
  if (!port.empty()) {
    options.ended = [weak = std::weak_ptr<PortList>(ports_), port](pid_t, int status) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
      if (auto ports = weak.lock()) {
        RemovePort(*ports, port);
        Log(LogError, u"writer handler of port [%ls] failed; the port is served again on the next port event",
            port.c_str());
      }
    };
  }
  const std::u16string line = jov::Utf8ToUtf16(options.argv[0] + " " + options.argv[1] + " " + options.argv[2]);
  int error = 0;
  if (!StartServiceChild(options, &error)) {
    Log(LogError,
        u"***FAILED***:CreateProcess(0, szCommandLine=[%ls], 0, 0, FALSE, CREATE_NEW_CONSOLE, 0, 0, &si, &pi) "
        u"getLastError()=0x%x",
        line.c_str(), static_cast<unsigned>(error));
    return false;
  }
  Log(LogInfo, u"CreateProcess(szCommandLine=[%ls]) started", line.c_str());
  return true;
}

void WriterHandlerLauncher::Clear() {
  std::lock_guard lock(ports_->mutex);
  ports_->names.clear();
}

void WriterHandlerLauncher::RemovePort(PortList& ports, const std::u16string& port) {
  std::lock_guard lock(ports.mutex);
  for (auto it = ports.names.begin(); it != ports.names.end(); ++it) {
    if (*it == port) {
      ports.names.erase(it);
      return;
    }
  }
}

}  // namespace YQEServiceGlobal
