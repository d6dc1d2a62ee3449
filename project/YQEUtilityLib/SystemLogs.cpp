// The host reports of a log export. Each report is made by the system's own tool, started as a child
// process and waited for: the event log by "wevtutil", the information report by "msinfo32" (then
// filtered line by line into the file handed back), the settings by "reg" and "powercfg". Files the
// library itself opens or deletes are named in the device namespace ("\\.\" + path); the command lines
// carry the paths as given.
#include "SystemLogs.h"

#include "DoHelper.h"
#include "FacadeCall.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"
#include "win32/host_system.h"
#include "win32/process.h"
#include "win32/synch.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";
constexpr int kOpenAttempts = 10;
constexpr DWORD kPieceBytes = 2048;

std::u16string devicePath(const std::u16string& path) { return u"\\\\.\\" + path; }

bool startsWith(const std::u16string& line, std::u16string_view tag) { return line.compare(0, tag.size(), tag) == 0; }

void deleteFile(const char16_t* function, const std::u16string& path) {
  const std::u16string device = devicePath(path);
  if (!DeleteFileW(device.c_str())) {
    UTIL_LOG(kLogInfo, function, u"DeleteFileW(%ls) error GetLastError=%u", device, GetLastError());
  }
}

// Runs a tool detached with no standard handles and waits for it to end; with `output`, what the tool
// writes to its standard output is appended to that file (through a pipe: a local file's handle is
// not one a child process can write to here). False when the tool could not be started.
bool runTool(const char16_t* function, std::u16string commandLine, HANDLE output = nullptr) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (output && !CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    UTIL_LOG(kLogInfo, function, u"CreatePipe error GetLastError=%u", GetLastError());
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::u16string desktop = u"winsta0\\default";
  startup.lpDesktop = desktop.data();
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr,
                                      CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
  if (!started) {
    UTIL_LOG(kLogInfo, function, u"CreateProcess [%s] error[%d]", commandLine, static_cast<int>(GetLastError()));
  }
  if (writeEnd) CloseHandle(writeEnd);  // the child holds its own copy: the pipe ends when the child does
  if (started && readEnd) {
    char chunk[4096];
    DWORD got = 0, written = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      if (!WriteFile(output, chunk, got, &written, nullptr) || written != got) {
        UTIL_LOG(kLogInfo, function, u"WriteFile error GetLastError=%u", GetLastError());
      }
    }
  }
  if (readEnd) CloseHandle(readEnd);
  if (!started) return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

HANDLE openShared(const std::u16string& path, DWORD access, DWORD disposition) {
  return CreateFileW(devicePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The report tool may still hold its file: up to ten opens, 20 s apart, and once the service is asked
// which processes hold it.
HANDLE openReport(const char16_t* function, const std::u16string& path, bool fromFiler) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    UTIL_LOG(kLogDebug, function, u"retry %d", attempt);
    HANDLE report = openShared(path, GENERIC_READ, OPEN_EXISTING);
    if (report != INVALID_HANDLE_VALUE) return report;
    const DWORD error = GetLastError();
    UTIL_LOG(kLogInfo, function, u"CreateFile(%ls) error GetLastError=%u", devicePath(path), error);
    if (error != ERROR_SHARING_VIOLATION) return INVALID_HANDLE_VALUE;
    if (attempt == 0) processCheck(path, fromFiler);
    if (attempt + 1 < kOpenAttempts) Sleep(systemInformationRetryPauseMs());
  }
  UTIL_LOG(kLogInfo, function, u"retry over %d", kOpenAttempts);
  return INVALID_HANDLE_VALUE;
}

void writeLine(const char16_t* function, HANDLE output, const std::u16string& line) {
  const DWORD bytes = static_cast<DWORD>(line.size() * sizeof(char16_t));
  DWORD written = 0;
  if (!WriteFile(output, line.data(), bytes, &written, nullptr) || written != bytes) {
    UTIL_LOG(kLogInfo, function, u"WriteFile error GetLastError=%u", GetLastError());
  }
}

// Copies the report's lines that the filter keeps; false on a read failure.
bool filterReport(const char16_t* function, HANDLE report, HANDLE output) {
  SystemInformationFilter filter;
  std::u16string line;
  char piece[kPieceBytes];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(report, piece, sizeof piece, &got, nullptr)) {
      UTIL_LOG(kLogInfo, function, u"ReadFile error GetLastError=%u", GetLastError());
      return false;
    }
    if (got == 0) break;
    for (DWORD i = 0; i + 1 < got; i += 2) {  // an odd last byte of a piece is not a code unit
      const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(piece[i]) | static_cast<uint8_t>(piece[i + 1]) << 8);
      line.push_back(unit);
      if (unit != u'\n') continue;
      if (filter.take(line)) writeLine(function, output, line);
      line.clear();
    }
  }
  if (!line.empty()) writeLine(function, output, line);
  return true;
}

}  // namespace

DWORD& systemInformationRetryPauseMs() {
  static DWORD pause = 20000;
  return pause;
}

bool SystemInformationFilter::take(const std::u16string& line) {
  const bool keep = m_keep;
  auto drop = [&](int next) {
    m_keep = false;
    m_phase = next;
    return false;
  };
  auto resume = [&](int next) {
    m_keep = true;
    m_phase = next;
    return false;
  };
  switch (m_phase) {
    case 0:
      if (startsWith(line, u"<Category ")) m_depth = 1, m_phase = 1;
      break;
    case 1:
    case 3:
      if (startsWith(line, u"<Data>") && ++m_dataCount == (m_phase == 1 ? 5 : 17)) return drop(m_phase + 1);
      break;
    case 2:
    case 4:
      if (startsWith(line, u"</Data>")) return resume(m_phase + 1);
      break;
    default:
      if (startsWith(line, u"<Category ")) {
        ++m_depth;
        if (m_depth == 2) ++m_level2Count, m_level3Count = 0;
        if (m_depth == 3) {
          ++m_level3Count;
          if ((m_level2Count == 2 && (m_level3Count == 8 || m_level3Count == 9)) ||
              (m_level2Count == 3 && (m_level3Count == 2 || m_level3Count == 4))) {
            return drop(m_phase);
          }
        }
      } else if (startsWith(line, u"</Category>")) {
        const bool closesDropped = m_depth == 3 && !m_keep;
        --m_depth;
        if (closesDropped) return resume(m_phase);
      }
      break;
  }
  return keep;
}

bool YQEUtilityImpl::outputSystemEventLog(const std::u16string& filePath) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::outputSystemEventLog";
  deleteFile(kFunction, filePath);
  return runTool(kFunction, u"wevtutil epl system \"/q:*[System[(Level=1 or Level=2 or Level=3)]]\" \"" + filePath + u"\"");
}

bool YQEUtilityImpl::outputSystemInformationLog(const std::u16string& filePath, bool fromFiler) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::outputSystemInformationLog";
  const std::u16string reportPath = filePath + u".tmp";
  if (!runTool(kFunction, u"msinfo32 /nfo \"" + reportPath + u"\"")) return false;
  bool ok = false;
  HANDLE report = openReport(kFunction, reportPath, fromFiler);
  if (report != INVALID_HANDLE_VALUE) {
    HANDLE output = openShared(filePath, GENERIC_WRITE, CREATE_ALWAYS);
    if (output == INVALID_HANDLE_VALUE) {
      UTIL_LOG(kLogInfo, kFunction, u"CreateFile(%ls) error GetLastError=%u", devicePath(filePath), GetLastError());
    } else {
      ok = filterReport(kFunction, report, output);
      CloseHandle(output);
    }
    CloseHandle(report);
  }
  deleteFile(kFunction, reportPath);
  return ok;
}

bool outputSystemInformationLogImpl(const std::u16string& filePath, bool fromFiler) {
  return logExportCall(u"YqeUtilityLib::outputSystemInformationLogImpl",
                       [&] { return YQEUtilityImpl::outputSystemInformationLog(filePath, fromFiler); });
}

uint32_t YQEUtilityImpl::outputSystemSettingLog(const std::u16string& filenameUpdate, const std::u16string& filenamePower,
                                                const std::u16string& filenameUSB,
                                                const std::u16string& filenameAutoPlay) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::outputSystemSettingLog";
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  const std::u16string suffix = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? u" /reg:64" : u"";
  auto regExport = [&](const char16_t* key, const std::u16string& path) {
    return runTool(kFunction, u"reg export " + std::u16string(key) + u" \"" + path + u"\" /y" + suffix);
  };
  uint32_t done = 0;
  if (regExport(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate", filenameUpdate))
    done |= 0x1;
  if (regExport(u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Power", filenamePower)) done |= 0x2;
  // The power tool's outputs follow one another in one file, its standard output.
  HANDLE usb = openShared(filenameUSB, GENERIC_WRITE, CREATE_ALWAYS);
  if (usb == INVALID_HANDLE_VALUE) {
    UTIL_LOG(kLogInfo, kFunction, u"CreateFile(%ls) error GetLastError=%u", devicePath(filenameUSB), GetLastError());
  } else {
    for (const char16_t* command :
         {u"powercfg -l", u"powercfg -q 381b4222-f694-41f0-9685-ff5bb260df2e",
          u"powercfg -q 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", u"powercfg -q a1841308-3541-4fab-bc81-f71556f20b4a"}) {
      if (runTool(kFunction, command, usb)) done |= 0x4;
    }
    CloseHandle(usb);
  }
  if (regExport(u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
                filenameAutoPlay)) {
    done |= 0x8;
  }
  return done;
}

}  // namespace YqeUtilityLib
