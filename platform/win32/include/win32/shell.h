// Shell, session, environment and version calls.
//
// - Environment: GetEnvironmentVariableW reads the process's variables; the Windows folders and names a
//   Linux session does not set have the machine's defaults: LOCALAPPDATA is the user's data folder
//   ($XDG_DATA_HOME, else ~/.local/share) in Windows form (C:\Users\<user>\AppData\Local when no
//   drive holds it), ProgramData and ALLUSERSPROFILE are
//   "C:\ProgramData", SystemDrive is "C:", USERNAME is the user's account name.
// - File types come from the shared MIME database ($XDG_DATA_HOME and $XDG_DATA_DIRS, "mime/globs2"
//   and the types' comments); programs from the desktop's associations ("mimeapps.list" in
//   $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS and the data folders' "applications", then their
//   "mimeinfo.cache") and the "Exec" line of the program's desktop entry.
// - Sessions are the machine's logon sessions (win32/sessions.h).
// - The version resource of every program of the system holds the build's version.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"
#include "win32/file.h"
#include "win32/handle.h"

// A module handle: the address the module is loaded at (ui/resources.h finds resources through it).
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

// The record of a WM_DEVICECHANGE volume arrival or removal.
constexpr DWORD DBT_DEVTYP_VOLUME = 0x00000002;
struct DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;  // bit 0 = A:
  WORD dbcv_flags;
};

// The value's length without its NUL; the size needed (with the NUL) when `buffer` is too small; 0 with
// ERROR_ENVVAR_NOT_FOUND when the variable is not set and has no default.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

// Natural order: digit runs compare as numbers, letters without case. Negative, zero or positive.
int StrCmpLogicalW(LPCWSTR a, LPCWSTR b);

// The program that opens `file` (its full path in Windows form, at most MAX_PATH units, into `result`).
// A value above 32 on success; SE_ERR_FNF when the file does not exist, SE_ERR_NOASSOC when no program
// is associated with its type.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_NOASSOC = 31;
HINSTANCE FindExecutableW(LPCWSTR file, LPCWSTR directory, LPWSTR result);

struct SHFILEINFOW {
  HANDLE hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[MAX_PATH];
  WCHAR szTypeName[80];
};
constexpr UINT SHGFI_TYPENAME = 0x000000400;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000000010;
constexpr UINT SHGFI_DISPLAYNAME = 0x000000200;
// With SHGFI_DISPLAYNAME the display name: "Local Disk (C:)" for a drive root, else the last component.
// With SHGFI_TYPENAME the type name of the path ("File folder" for a folder; a file type's name from the
// MIME database; "<EXT> File" or "File" when the database has none). With SHGFI_USEFILEATTRIBUTES the
// path need not exist and `attributes` tells a folder. Nonzero on success.
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);

enum WTS_CONNECTSTATE_CLASS {
  WTSActive = 0,
  WTSConnected,
  WTSConnectQuery,
  WTSShadow,
  WTSDisconnected,
  WTSIdle,
  WTSListen,
  WTSReset,
  WTSDown,
  WTSInit,
};
struct WTS_SESSION_INFOW {
  DWORD SessionId;
  LPWSTR pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
};
inline const HANDLE WTS_CURRENT_SERVER_HANDLE = nullptr;
// The machine's logon sessions (WTSActive for the active one, WTSDisconnected for the others), freed
// with WTSFreeMemory.
BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, WTS_SESSION_INFOW** sessions, DWORD* count);
void WTSFreeMemory(PVOID memory);

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
// The version resource of an existing program file; the root block ("\") is its VS_FIXEDFILEINFO.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

namespace jov::win32 {

// The running program file's version from its version resource, "a.b.c.d"; empty when it has none.
std::u16string ProgramFileVersion();

// One program of the "Open with" chooser: the desktop entry's name and the command that opens the file
// (the Exec line's program found on PATH, its field codes %f %F %u %U filled with the file's Linux path,
// the file added at the end when the line names none).
struct OpenWithProgram {
  std::u16string name;
  std::vector<std::string> command;
  bool handlesType = false;  // associated with the file's type
};
// The programs for a file (Windows form) as the chooser offers them: those associated with its type
// (the default applications, the added associations, the installed applications' cache), then every
// other installed application, each desktop entry once and only when its program is found. Empty when
// the file does not exist.
std::vector<OpenWithProgram> OpenWithPrograms(LPCWSTR file);

}  // namespace jov::win32
