// Access tokens of logon-session users, their environment blocks, and programs started as them.
//
// A token names the user of a logon session (win32/sessions.h). WTSQueryUserToken gives it to a
// process that may start programs as that user (root, or the user itself); any other caller gets
// ERROR_PRIVILEGE_NOT_HELD. A token is elevated when its user is root. The platform has no split
// tokens: TokenLinkedToken fails with ERROR_NO_SUCH_LOGON_SESSION, as it does for an account whose
// token is not filtered.
//
// CreateProcessAsUserW runs a program as the token's user (its uid, gid and groups). Without an
// application name the program is the command line's first argument: the text in quotes when it
// begins with a quote; otherwise, as long as no file is found, each longer run of blank-separated
// words ("C:\Program Files\x" is tried as "C:\Program.exe" first, as the platform does). A name
// without an extension gets ".exe". A name without a folder is looked for in the calling program's
// folder, the current folder, the system folders and the PATH folders, in that order. The project's
// programs carry no ".exe": "X.exe" is found as "X.exe" or as "X". No shell is involved, and nothing
// of the command line but the program and its arguments reaches the child.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "win32/process.h"

using PHANDLE = HANDLE*;

enum SECURITY_IMPERSONATION_LEVEL { SecurityAnonymous, SecurityIdentification, SecurityImpersonation, SecurityDelegation };
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };
enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenLinkedToken = 19, TokenElevation = 20 };
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};
struct TOKEN_LINKED_TOKEN {
  HANDLE LinkedToken;
};
constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001, TOKEN_DUPLICATE = 0x0002, TOKEN_QUERY = 0x0008;
constexpr DWORD ERROR_NO_TOKEN = 1008;

// The token of the user of logon session `sessionId`.
BOOL WTSQueryUserToken(ULONG sessionId, PHANDLE token);
BOOL DuplicateTokenEx(HANDLE existing, DWORD access, LPSECURITY_ATTRIBUTES attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE newToken);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD length, LPDWORD returnLength);

// The environment of the token's session (win32/sessions.h, SessionEnvironment) as a block of wide
// "NAME=value" texts; with `inherit` the caller's other variables follow. Freed by
// DestroyEnvironmentBlock.
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
BOOL DestroyEnvironmentBlock(LPVOID environment);

// CreateProcessW as the token's user (see above). STARTF_USESTDHANDLES passes the given standard
// output only; window and desktop settings are accepted and have no effect.
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                          LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                          BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                          LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);
// The narrow form: the command line and the folder are UTF-8.
BOOL CreateProcessAsUserA(HANDLE token, const char* applicationName, char* commandLine,
                          LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                          BOOL inheritHandles, DWORD creationFlags, LPVOID environment, const char* currentDirectory,
                          LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);

namespace jov::win32 {

// The program (its Linux path) and the arguments a command line names by the rules above; false with
// ERROR_FILE_NOT_FOUND when no candidate exists.
bool ResolveCommandLine(std::u16string_view commandLine, std::string* program, std::vector<std::string>* argv);

}  // namespace jov::win32
