#include "utility_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/text.h"
#include "child_process.h"
#include "processes.h"
#include "service_log.h"
#include "service_paths.h"
#include "win32/file.h"

namespace DRULWinUtil {

bool findTarget(uint32_t sessionId, std::u16string_view image, pid_t* pid) {
  std::optional<YQEServiceGlobal::LogonSession> session;
  for (const auto& s : YQEServiceGlobal::EnumerateSessions()) {
    if (s.id == sessionId) session = s;
  }
  const std::u16string name(image);
  if (!session) {
    YQEServiceGlobal::Log(YQEServiceGlobal::LogDebug, u"%ls(sid:%d) is not find. ", name.c_str(), sessionId);
    return false;
  }
  const std::string wanted = jov::Utf16ToUtf8(image);
  for (pid_t candidate : YQEServiceGlobal::ProcessIds()) {
    uid_t owner = 0;
    if (!YQEServiceGlobal::SameProgram(YQEServiceGlobal::ProcessExecutable(candidate), wanted) ||
        !YQEServiceGlobal::ProcessOwner(candidate, &owner) || owner != session->uid) {
      continue;
    }
    YQEServiceGlobal::Log(YQEServiceGlobal::LogDebug, u"%ls(sid:%d) is find.", name.c_str(), sessionId);
    if (pid) *pid = candidate;
    return true;
  }
  YQEServiceGlobal::Log(YQEServiceGlobal::LogDebug, u"%ls(sid:%d) is not find. ", name.c_str(), sessionId);
  return false;
}

}  // namespace DRULWinUtil

namespace YQEServiceGlobal {
namespace {

constexpr char kUtility[] = "JOVUtility";

// Whether the service may start programs for the session's user; logs a refusal.
bool MayStartFor(const LogonSession& session) {
  if (MayRunAs(session.uid)) return true;
  Log(LogInfo, u"the service runs as uid %d and starts no program for user %hs (uid %d) of session %d",
      static_cast<int>(geteuid()), session.user.c_str(), static_cast<int>(session.uid), session.id);
  return false;
}

ChildCredentials CredentialsOf(const LogonSession& session) { return {session.uid, session.gid, session.user}; }

}  // namespace

bool CheckStatusOfAppLaunch(LogonSession* session, bool* idle, bool wait, HANDLE stop) {
  *idle = false;
  for (;;) {
    if (auto active = ActiveSession()) {
      *session = *active;
      break;
    }
    if (!wait) return false;
    if (stop && WaitForSingleObject(stop, 500) == WAIT_OBJECT_0) return false;
    if (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Log(LogDebug, u"<retry> WTSGetActiveConsoleSessionId");
  }
  if (session->locked) {
    *idle = true;
    return false;
  }
  return true;
}

std::u16string UtilityCommandLine(uint16_t language) {
  return jov::Format(u"%ls %ls %ls0x%X", u"JOVUtility.exe", u"CreateUtilityWithLocalSystemUser", u"LangID=",
                     static_cast<unsigned>(language));
}

bool LaunchUtility(uint16_t language, HANDLE stop) {
  LogonSession session;
  bool idle = false;
  if (!CheckStatusOfAppLaunch(&session, &idle, true, stop)) {
    Log(LogDebug, idle ? u"isIdle... (logonui.exe is Exist)" : u"CheckStatusOfAppLaunch error");
    return false;
  }
  Log(LogDebug, u"IsVistaLater result[%ls]", u"Vista-");
  if (!MayStartFor(session)) return false;
  const std::filesystem::path program = ServiceFolder() / kUtility;
  const std::u16string line = UtilityCommandLine(language);
  Log(LogDebug, u"YQEUtility Path=[%ls] ", jov::Utf8ToUtf16(program.string()).c_str());
  Log(LogDebug, u"wcCommandLine =[%ls] ", line.c_str());
  ChildOptions options;
  options.argv = {program.string(), "CreateUtilityWithLocalSystemUser",
                  jov::Utf16ToUtf8(jov::Format(u"LangID=0x%X", static_cast<unsigned>(language)))};
  options.env = SessionEnvironment(session);
  options.credentials = CredentialsOf(session);
  options.folder = session.home;
  options.what = kUtility;
  int error = 0;
  if (!StartServiceChild(options, &error)) {
    Log(LogDebug, u"CreateProcessAsUserW failed error[%d]", error);
    return false;
  }
  Log(LogDebug, u"CreateProcessAsUserW success");
  return true;
}

void AppendOutput(std::string_view bytes, std::vector<std::string>* lines, bool* provisional) {
  std::string text;
  if (*provisional && !lines->empty()) {
    text = std::move(lines->back());
    lines->pop_back();
  }
  text.append(bytes);
  *provisional = false;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines->push_back(text.substr(start, at - start));
  }
  if (start < text.size()) {
    lines->push_back(text.substr(start));
    *provisional = true;
  }
}

bool LaunchApplication(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       std::vector<std::string>* lines, const ChildCredentials* as) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    Log(LogInfo, u"CreatePipe error GetLastError=%u", static_cast<unsigned>(errno));
    return false;
  }
  LogonSession session;
  bool idle = false;
  bool ok = false;
  if (!CheckStatusOfAppLaunch(&session, &idle, false)) {
    Log(LogDebug, idle ? u"isIdle... (logonui.exe is Exist)" : u"CheckStatusOfAppLaunch error");
  } else if (as ? MayRunAs(as->uid) : MayStartFor(session)) {
    Log(LogDebug, u"IsVistaLater result[%ls]", u"Vista-");
    ChildOptions options;
    options.argv = {program.string()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env = SessionEnvironment(session);
    options.credentials = as ? *as : CredentialsOf(session);
    options.folder = as && as->uid != session.uid ? "/" : session.home;
    options.stdoutFd = fds[1];
    options.what = program.filename().string();
    int error = 0;
    auto child = StartServiceChild(options, &error);
    close(fds[1]);
    fds[1] = -1;
    const std::u16string name = jov::Utf8ToUtf16(program.string());
    if (!child) {
      Log(LogInfo, u"CreateProcessAsUserW(%ls) failed error[%d]", name.c_str(), error);
    } else {
      Log(LogDebug, u"CreateProcessAsUserW %ls %ls success", name.c_str(), name.c_str());
      bool provisional = false;
      char buffer[1024];
      for (;;) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        Log(LogDebug, u"readSize=%u", static_cast<unsigned>(got));
        AppendOutput(std::string_view(buffer, static_cast<size_t>(got)), lines, &provisional);
      }
      child->Wait();
      Log(LogDebug, u"end process");
      ok = true;
    }
  }
  if (fds[1] >= 0) close(fds[1]);
  close(fds[0]);
  return ok;
}

bool ParseDiskPartLine(const std::string& line, DiskPartVolume* volume) {
  const size_t at = line.find("Volume ");
  if (at == std::string::npos) return false;
  auto field = [&](size_t offset, size_t length) {
    return at + offset < line.size() ? line.substr(at + offset, length) : std::string();
  };
  const std::string number = field(7, 3);
  if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0]))) return false;
  volume->number = std::atoi(number.c_str());
  const std::string letter = field(13, 1);
  if (letter.empty() || !std::isalpha(static_cast<unsigned char>(letter[0]))) return false;
  volume->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
  volume->label = field(17, 11);
  volume->fileSystem = field(30, 5);
  return true;
}

namespace {

constexpr DWORD kStorageQueryProperty = 0x002D1400;
constexpr DWORD kVolumeDiskExtents = 0x00560000;

// The diskpart program: the system's own ("diskpart" on the search path), else the one beside the
// service or the project's tools.
std::filesystem::path DiskPartProgram() {
  for (const auto& folder : {ServiceFolder(), OwnExecutable().parent_path()}) {
    if (std::filesystem::exists(folder / "diskpart")) return folder / "diskpart";
  }
  if (const char* path = getenv("PATH")) {
    std::string list = path;
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      const std::filesystem::path candidate = std::filesystem::path(list.substr(start, end - start)) / "diskpart";
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return "diskpart";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

void GetDiskPartInformation(std::vector<std::string>* lines) {
  const DWORD all = GetLogicalDrives();
  if (all == 0) {
    Log(LogInfo, u"GetLogicalDrives() returns 0x0, GetLastError()=0x%08x", GetLastError());
  } else {
    Log(LogDebug, u"GetLogicalDrives():dwAllDrives=0x%08x", all);
  }
  std::map<char, DiskMapEntry> map;
  for (int i = 0; i < 26; ++i) {
    if (!(all & (1u << i))) continue;
    const WCHAR letter = static_cast<WCHAR>(u'A' + i);
    const std::u16string path = std::u16string(u"\\\\.\\") + letter + u":";
    HANDLE drive = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
    if (drive == INVALID_HANDLE_VALUE) {
      Log(LogInfo, u"drive %ls CreateFile failed GetLastError()=0x%08x", path.c_str(), GetLastError());
      continue;
    }
    uint32_t query[3] = {0, 0, 0};  // StorageDeviceProperty, PropertyStandardQuery
    alignas(8) uint8_t descriptor[1024] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(drive, kStorageQueryProperty, query, sizeof query, descriptor, sizeof descriptor, &returned,
                         nullptr)) {
      Log(LogInfo, u"DeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY) error GetLastError=%u", GetLastError());
      CloseHandle(drive);
      continue;
    }
    uint32_t productOffset = 0;  // STORAGE_DEVICE_DESCRIPTOR.ProductIdOffset
    std::memcpy(&productOffset, descriptor + 16, sizeof productOffset);
    std::string product;
    if (productOffset && productOffset < sizeof descriptor) {
      product = Trimmed(std::string(reinterpret_cast<const char*>(descriptor + productOffset),
                                    strnlen(reinterpret_cast<const char*>(descriptor + productOffset),
                                            sizeof descriptor - productOffset)));
    }
    Log(LogInfo, u"%ls %hs", path.c_str(), product.c_str());
    DiskMapEntry& entry = map[static_cast<char>('A' + i)];
    entry.productId = product;
    std::vector<uint8_t> extents(32);
    if (!DeviceIoControl(drive, kVolumeDiskExtents, nullptr, 0, extents.data(), static_cast<DWORD>(extents.size()),
                         &returned, nullptr) &&
        GetLastError() == ERROR_MORE_DATA) {
      uint32_t count = 0;
      std::memcpy(&count, extents.data(), sizeof count);
      extents.assign(8 + 24 * static_cast<size_t>(std::min<uint32_t>(count, 1024)), 0);
      if (!DeviceIoControl(drive, kVolumeDiskExtents, nullptr, 0, extents.data(), static_cast<DWORD>(extents.size()),
                           &returned, nullptr)) {
        extents.clear();
      }
    } else if (returned < 8) {
      extents.clear();
    }
    if (extents.empty()) {
      Log(LogInfo, u"DeviceIoControl(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS) error GetLastError=%u", GetLastError());
    } else {
      uint32_t count = 0;
      std::memcpy(&count, extents.data(), sizeof count);
      for (uint32_t k = 0; k < count && 8 + 24 * (k + 1) <= extents.size(); ++k) {
        uint32_t disk = 0;
        std::memcpy(&disk, extents.data() + 8 + 24 * k, sizeof disk);
        entry.disks.push_back(disk);
        Log(LogInfo, u"%u", disk);
      }
    }
    CloseHandle(drive);
  }

  // diskpart's volume list, from a script in a temporary file of our own.
  std::string scriptText = (std::filesystem::temp_directory_path() / "DISKPARTXXXXXX").string();
  char* scriptPath = scriptText.data();
  const int script = mkstemp(scriptPath);
  if (script < 0) {
    Log(LogInfo, u"GetTempFileName error GetLastError=%u", static_cast<unsigned>(errno));
  } else {
    static const char kScript[] = "list volume\r\nexit\r\n";
    const bool written = write(script, kScript, sizeof kScript - 1) == static_cast<ssize_t>(sizeof kScript - 1);
    close(script);
    if (!written) {
      Log(LogInfo, u"WriteFile(%hs) error GetLastError=%u", scriptPath, static_cast<unsigned>(errno));
    } else {
      std::vector<std::string> output;
      if (LaunchApplication(DiskPartProgram(), {"/s", scriptPath}, &output)) {
        ApplyDiskPartOutput(output, &map);
      }
    }
    unlink(scriptPath);
  }

  for (const auto& [letter, entry] : map) {
    lines->push_back(DiskListingLine(letter, entry));
    Log(LogDebug, u"[%hs]", lines->back().c_str());
  }
}

void ApplyDiskPartOutput(const std::vector<std::string>& output, std::map<char, DiskMapEntry>* map) {
  for (const std::string& line : output) {
    Log(LogDebug, u"[%hs]", line.c_str());
    DiskPartVolume volume;
    if (!ParseDiskPartLine(line, &volume)) continue;
    Log(LogDebug, u"%d [%lc] [%hs]", volume.number, static_cast<WCHAR>(volume.letter), volume.label.c_str());
    auto it = map->find(volume.letter);
    if (it == map->end()) {
      Log(LogDebug, u"%lc not found in map", static_cast<WCHAR>(volume.letter));
      continue;
    }
    it->second.volume = volume.number;
    Log(LogDebug, u"fs [%hs]", volume.fileSystem.c_str());
    if (volume.fileSystem == "JOVUD") it->second.label = volume.label;
  }
}

std::string DiskListingLine(char letter, const DiskMapEntry& entry) {
  std::string line = "DiskInformation : " + entry.productId + " : " + letter + ":\\ : DiskNumber";
  std::string numbers;
  for (uint32_t disk : entry.disks) numbers += std::to_string(disk) + ",";
  if (!numbers.empty()) numbers.pop_back();
  line += numbers;
  if (entry.volume >= 0) line += " : VolumeNumber" + std::to_string(entry.volume);
  if (!entry.label.empty()) line += " : " + entry.label;
  return line;
}

}  // namespace YQEServiceGlobal
