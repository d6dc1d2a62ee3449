// Processes: start, wait, exit codes, termination, identities; anonymous pipes for a child's
// standard handles.
//
// CreateProcessW turns the command line into an argument vector by the platform's rules (no shell
// is involved), maps a drive path of the program and of the working folder to the Linux tree, and
// runs the program directly. A child always gets the machine of its parent (JOV_ROOT), also when
// the caller passes its own environment block.
//
// The shell's "explorer.exe" (any case, with or without a folder) is the desktop's opener: the
// program named by JOV_DESKTOP_OPENER, else xdg-open. Its arguments that are drive paths ("C:\x",
// "\\?\C:\x", "/select,C:\x" for the folder that holds C:\x) reach it as Linux paths. It runs
// and shows in the process list under its own name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "win32/handle.h"

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr WORD SW_HIDE = 0;
constexpr WORD SW_SHOWNORMAL = 1;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts the program. With STARTF_USESTDHANDLES the child gets the given handles (pipe ends) as
// its standard input, output and error (a null handle becomes /dev/null); otherwise it shares the
// caller's. Other handles are not passed on. Window, desktop and console settings are accepted and
// have no effect. The process handle is signalled when the child ends; hThread names the same end.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while the process runs; the code given to TerminateProcess, the exit status, or
// 128 + the signal number for a process ended by a signal.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
// The running program's path (module must be null), as a Linux path.
DWORD GetModuleFileNameW(PVOID module, LPWSTR fileName, DWORD size);

// Other processes of the machine. OpenProcess refuses (ERROR_ACCESS_DENIED) a process of another user
// unless the caller is root, and ERROR_INVALID_PARAMETER names a process that does not exist. Its
// handle cannot be waited on; TerminateProcess through it ends the process it was opened for, never
// a later one that got the same id. A process has one module, its program: EnumProcessModules gives
// its handle, GetModuleFileNameExW its path (a Linux path, as GetModuleFileNameW gives).
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
BOOL EnumProcesses(DWORD* processIds, DWORD size, DWORD* needed);
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, DWORD* needed);
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size);

// The thread's locale (LCID); 1033 until set.
using LCID = DWORD;
BOOL SetThreadLocale(LCID locale);
LCID GetThreadLocale();

// An anonymous pipe (a connected pair of byte-stream ends): read from the first handle what is
// written to the second. The size hint is accepted and not used.
BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD size);

namespace jov::win32 {

// The argument vector of a command line by the platform's rules: blanks and tabs separate
// arguments; text in double quotes keeps its blanks; 2n backslashes before a quote give n
// backslashes and the quote delimits, 2n+1 give n backslashes and a literal quote; "" inside quotes
// gives a literal quote; other backslashes are literal. The program name (first argument) ends at
// the next blank unless quoted, and backslashes in it are never escapes.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// Starts a command line as CreateProcessW does and lets it run on, unwaited (the handles are closed;
// the child is reaped when it ends). False, with the last error set, when it could not be started.
bool StartDetached(std::u16string commandLine);

}  // namespace jov::win32
