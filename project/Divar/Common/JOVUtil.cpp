#include "JOVUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <chrono>
#include <set>
#include <thread>

#include "DivarLog.h"
#include "LibDriveImpl.h"
#include "registry/winreg.h"
#include "rwkfsctl.h"
#include "storage/control_codes.h"
#include "win32/file.h"
#include "win32/shell.h"

namespace JOVUtil {
namespace {

constexpr const char16_t* kSource = u"JOVUtil";
constexpr char kCompanyFolder[] = "/Zarv Corporation/Velarion Software";
// Link chains longer than this are taken for loops and cut.
constexpr int kMaxLinkDepth = 32;

std::u16string wide(const QString& text) { return text.toStdU16String(); }
QString fromWide(const std::u16string& text) { return QString::fromStdU16String(text); }
QString slashes(QString text) { return text.replace(u'\\', u'/'); }
std::u16string backslashes(const QString& text) { return wide(QString(text).replace(u'/', u'\\')); }

// An environment variable of the machine (its mapped default when the process has none).
QString environment(const char16_t* name) {
  WCHAR buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return n == 0 || n >= 32768 ? QString() : fromWide(std::u16string(buffer, n));
}

// Creates the folder with its missing parents; false when it cannot be made.
bool makeFolders(const QString& path) {
  const std::u16string text = backslashes(path);
  for (size_t at = text.find(u'\\', 3); ; at = text.find(u'\\', at + 1)) {
    const std::u16string part = text.substr(0, at);
    if (GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(part.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    if (at == std::u16string::npos) return true;
  }
}

QString createdFolder(const QString& path, const char16_t* function) {
  if (!makeFolders(path)) DIVAR_LOG(DivarLog::kInfo, kSource, function, u"cannot mkdir %s", wide(path).c_str());
  return path;
}

QString driveRoot(const QString& path) { return path.left(2).toUpper() + u'\\'; }

bool isShortcutPath(const QString& path) { return path.endsWith(QStringLiteral(".lnk"), Qt::CaseInsensitive); }

bool isSymbolicLink(const QString& path) {
  const DWORD attributes = GetFileAttributesW(backslashes(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The target of a symbolic link with "/" separators; empty when it cannot be read.
QString symbolicLinkTarget(const QString& path) {
  const auto [folder, name] = getFileNameOfPath(backslashes(path));
  std::u16string raw, resolved;
  LibDriveImpl::getSymLinkTargetImpl(folder, name, raw, resolved);
  return slashes(fromWide(resolved));
}

bool exists(const QString& path, bool* folder) {
  const DWORD attributes = GetFileAttributesW(backslashes(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (folder) *folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  return true;
}

// A cleaned path in "/" form that keeps a drive's root ("C:/").
QString cleanPath(const QString& path) { return QDir::cleanPath(path); }

QString resolveLinked(const QString& path, int depth);

// One step of link resolution: the target of `path` when it is a link, else the path itself.
QString linkTargetOf(const QString& path, int depth) {
  if (depth > kMaxLinkDepth) return path;
  if (isShortcutPath(path)) return path;  // shortcut files are resolved by the cartridge listing
  if (!isSymbolicLink(path)) return path;
  const QString target = symbolicLinkTarget(path);
  return target.isEmpty() ? path : resolveLinked(target, depth + 1);
}

QString resolveLinked(const QString& path, int depth) {
  const QString clean = cleanPath(path);
  const int cut = clean.lastIndexOf(u'/');
  // A root ("C:/", "C:") or a bare name resolves to itself.
  if (cut < 0 || (cut == 2 && clean.size() == 3) || depth > kMaxLinkDepth) return clean;
  QString parent = clean.left(cut);
  if (parent.size() == 2 && parent[1] == u':') parent += u'/';
  const QString name = clean.mid(cut + 1);
  const QString resolvedParent = linkTargetOf(resolveLinked(parent, depth + 1), depth + 1);
  return cleanPath(resolvedParent + u'/' + name);
}

}  // namespace

// ---- Folders --------------------------------------------------------------------------------------

QString getUserAppDataPath() {
  return createdFolder(slashes(environment(u"LOCALAPPDATA")) + kCompanyFolder, u"JOVUtil::getUserAppDataPath");
}

QString getCommonAppDataPath() { return slashes(environment(u"ProgramData")) + kCompanyFolder; }

QString getLogPath() { return getCommonAppDataPath() + QStringLiteral("/Log"); }

QString getMD5LogPath() {
  return createdFolder(getUserAppDataPath() + QStringLiteral("/MD5"), u"JOVUtil::getMD5LogPath");
}

QString getHelpPath() {
  WCHAR program[4096];
  const DWORD n = GetModuleFileNameW(nullptr, program, 4096);
  const QString path = fromWide(std::u16string(program, n < 4096 ? n : 0));
  return path.left(path.lastIndexOf(u'/')) + QStringLiteral("/help/filer");
}

// ---- Drives and media -----------------------------------------------------------------------------

bool isMediaEjectable(const QString& path) {
  const std::u16string root = wide(driveRoot(path));
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVUtil::isMediaEjectable", u"driveName_lpctstr=%s", root.c_str());
  const UINT type = GetDriveTypeW(root.c_str());
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVUtil::isMediaEjectable", u"drvType=%d", type);
  return type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_CDROM;
}

bool isMediaInjected(const QString& path) {
  constexpr const char16_t* kFunction = u"JOVUtil::isMediaInjected";
  const QChar letter = path.isEmpty() ? QChar(u'?') : path[0].toUpper();
  const std::u16string pattern = u"\\\\?\\" + std::u16string(1, letter.unicode()) + u":\\*";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"szRootDirName=%s", pattern.c_str());
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"hFind=%p", find);
    FindClose(find);
    return true;
  }
  const DWORD error = GetLastError();
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"hFind=INVALID_HANDLE_VALUE %d", error);
  if (error != ERROR_FILE_NOT_FOUND) return false;
  // An empty root folder: the drive's own status tells whether it holds the medium.
  const std::u16string root = std::u16string(1, letter.unicode()) + u":\\";
  WIN32_FILE_ATTRIBUTE_DATA status{};
  if (!GetFileAttributesExW(root.c_str(), GetFileExInfoStandard, &status)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"_wstat failed ret=%d errno=%d", -1, GetLastError());
    return false;
  }
  const unsigned drive = letter.unicode() - u'A';
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"_wstat drive number=%u %hs %hc", drive, "same",
            static_cast<char>(letter.unicode()));
  return true;
}

void eject_umount_path_win(const QString& path) {
  constexpr const char16_t* kFunction = u"JOVUtil::eject_umount_path_win";
  if (path.isEmpty()) return;
  const std::u16string root = std::u16string(1, path[0].unicode()) + u":\\";
  const UINT type = GetDriveTypeW(root.c_str());
  if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"drvType=DRIVE_CDROM(%d)", 5);
    const std::u16string device = u"\\\\.\\" + std::u16string(1, path[0].unicode()) + u":";
    const DWORD access = type == DRIVE_REMOVABLE ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE volume = CreateFileW(device.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (volume == INVALID_HANDLE_VALUE) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"OpenVolume Error.");
      return;
    }
    DWORD returned = 0;
    if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVUtil::LockVolume",
                u"DeviceIoControl(FSCTL_LOCK_VOLUME) error GetLastError=0x%08x", GetLastError());
    }
    if (!DeviceIoControl(volume, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVUtil::AutoEjectVolume",
                u"DeviceIoControl(IOCTL_STORAGE_EJECT_MEDIA) error GetLastError=0x%08x", GetLastError());
    }
    if (!DeviceIoControl(volume, IOCTL_DISK_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVUtil::AutoEjectVolume",
                u"DeviceIoControl(IOCTL_DISK_EJECT_MEDIA) error GetLastError=0x%08x", GetLastError());
    }
    CloseHandle(volume);
    QCoreApplication::processEvents();
  } else if (type == DRIVE_REMOTE) {
    // A machine has no network drives to disconnect.
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"drvType=DRIVE_REMOTE(%d)", type);
    QCoreApplication::processEvents();
  } else {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"drvType=(UNKNOWN)(%d)", type);
  }
}

QList<QChar> convertUnitMaskToDriveLetters(const DEV_BROADCAST_VOLUME& volume) {
  QList<QChar> letters;
  for (int bit = 0; bit < 26; ++bit) {
    if (volume.dbcv_unitmask & (1u << bit)) letters.append(QChar(u'A' + bit));
  }
  return letters;
}

bool isSameDrive(const QString& a, const QString& b) { return a.left(1).toUpper() == b.left(1).toUpper(); }

bool isSmbPath(const QString& path) {
  static const QRegularExpression smb(QStringLiteral("^smb://.+"));
  return smb.match(slashes(path)).hasMatch();
}

bool isVistaOrLater() { return true; }

// ---- Links and file names -------------------------------------------------------------------------

LinkInfo getLinkInfo(const QString& path) {
  LinkInfo info;
  QString target;
  if (isShortcutPath(path)) {
    info.shortcut = true;
  } else if (isSymbolicLink(path)) {
    info.symbolicLink = true;
    target = symbolicLinkTarget(path);
  } else {
    return info;
  }
  bool folder = false;
  if (!target.isEmpty() && exists(target, &folder)) {
    info.targetIsFolder = folder;
    info.target = resolveLinkedPath(target);
  } else {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVUtil::getLinkInfo", u"%s's target %s not exist", wide(path).c_str(),
              wide(target).c_str());
  }
  return info;
}

QString resolveLinkedPath(const QString& path) { return resolveLinked(slashes(path), 0); }

std::pair<std::u16string, std::u16string> getFileNameOfPath(const std::u16string& path) {
  const size_t cut = path.rfind(u'\\');
  if (cut == std::u16string::npos) return {std::u16string(), path};
  return {path.substr(0, cut), path.substr(cut + 1)};
}

QString getFileTypeName(const QString& fileName, bool isFolder) {
  SHFILEINFOW info{};
  const DWORD attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (!SHGetFileInfoW(wide(fileName).c_str(), attributes, &info, sizeof info,
                      SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES)) {
    return {};
  }
  return fromWide(info.szTypeName);
}

// ---- Programs, sessions and the system ------------------------------------------------------------

bool execProcess(const QString& program, const QStringList& arguments, PROCESS_INFORMATION& information) {
  information = PROCESS_INFORMATION{};
  QString commandLine = u'"' + program + u'"';
  for (const QString& argument : arguments) {
    // Backslashes before the closing quote are doubled, or the last would escape it ("C:\").
    qsizetype trailing = 0;
    while (trailing < argument.size() && argument[argument.size() - 1 - trailing] == u'\\') ++trailing;
    commandLine += QStringLiteral(" \"") + argument + QString(trailing, u'\\') + u'"';
  }
  std::u16string line = wide(commandLine);
  std::u16string desktop = u"winsta0\\default";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.data();
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, nullptr, &startup, &information)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVUtil::execProcess", u"CreateProcess [%s] error[%d]", line.c_str(),
              GetLastError());
    return false;
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVUtil::execProcess", u"Pendrix pid=%d", information.dwProcessId);
  return true;
}

bool existProcess(HANDLE process) {
  constexpr const char16_t* kFunction = u"JOVUtil::existProcess";
  const DWORD result = WaitForSingleObject(process, 0);
  if (result == WAIT_OBJECT_0) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"process end");
    return false;
  }
  if (result == WAIT_TIMEOUT) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"process exist");
    return true;
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"WaitForSingleObject abort %d GetLastError=%d", result, GetLastError());
  return true;
}

bool getApplicationName(const QString& document, QString& application) {
  WCHAR result[MAX_PATH] = {};
  const std::u16string path = wide(document);
  const auto code = reinterpret_cast<intptr_t>(FindExecutableW(path.c_str(), nullptr, result));
  if (code <= 32) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVUtil::getApplicationName", u"FindExecutable(%ls) error=%d", path.c_str(),
              static_cast<int>(code));
    return false;
  }
  application = fromWide(result);
  return true;
}

bool getActiveSessionId(uint32_t& sessionId) {
  sessionId = 0xFFFFFFFF;
  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return false;
  bool found = false;
  for (DWORD i = 0; i < count && !found; ++i) {
    if (sessions[i].State == WTSActive) {
      sessionId = sessions[i].SessionId;
      found = true;
    }
  }
  WTSFreeMemory(sessions);
  return found;
}

QString getUserName() { return environment(u"USERNAME"); }

QString getVersion() { return QString::fromStdU16String(jov::win32::ProgramFileVersion()); }

void checkEnableLUA() {
  constexpr const char16_t* kFunction = u"JOVUtil::checkEnableLUA";
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\system",
                   u"EnableLUA", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"EnableLUA=%hs(%d)", value ? "ON" : "OFF", value);
  } else {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"EnableLUA not found");
  }
}

void sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// ---- Lists and text -------------------------------------------------------------------------------

QStringList intListToStringList(const QList<int>& numbers) {
  QStringList texts;
  for (int n : numbers) texts.append(QString::number(n));
  return texts;
}

QList<int> stringListToIntList(const QStringList& texts) {
  QList<int> numbers;
  for (const QString& text : texts) numbers.append(text.toInt());
  return numbers;
}

int strCmpLogical(const QString& a, const QString& b) { return StrCmpLogicalW(wide(a).c_str(), wide(b).c_str()); }

// ---- PathHistory ----------------------------------------------------------------------------------

void PathHistory::clear() {
  entries_.clear();
  current_ = -1;
}

void PathHistory::push(const QString& path) {
  while (entries_.size() > current_ + 1) entries_.removeLast();
  entries_.append(path);
  if (current_ == kMaxEntries - 1) {
    entries_.removeFirst();
  } else {
    ++current_;
  }
}

QString PathHistory::getCurrent() const { return current_ < 0 ? QString() : entries_.at(current_); }

QString PathHistory::getPrevious() {
  if (current_ <= 0) return {};
  return entries_.at(--current_);
}

QString PathHistory::getNext() {
  if (current_ >= entries_.size() - 1) return {};
  return entries_.at(++current_);
}

}  // namespace JOVUtil
