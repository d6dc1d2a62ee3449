// Helpers of the tests that use the user-mode substitute (target jov_win32_testsupport): handles
// closed at the end of a scope, helper programs built beside the test binary run as children, SIDs.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"
#include "testsupport/temp_machine.h"
#include "win32/security.h"
#include "win32/windows.h"

namespace jov::win32::testing {

// Closes a handle at the end of a scope.
struct Handle {
  HANDLE h = nullptr;
  Handle(HANDLE handle = nullptr) : h(handle) {}
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator HANDLE() const { return h; }
};

// A started helper process, ended (if it still runs) and closed at the end of a scope.
struct Child {
  PROCESS_INFORMATION pi{};
  bool started = false;
  ~Child() {
    if (!started) return;
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  DWORD Wait() {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
};

// Starts the helper program `program` (built beside the test) with the arguments; with `output`
// its standard output goes into that pipe end.
inline bool Start(Child* child, const std::string& program, const std::u16string& arguments,
                  HANDLE output = nullptr, void* environment = nullptr, const WCHAR* folder = nullptr) {
  std::u16string line =
      u"\"" + Utf8ToUtf16(jov::testing::SiblingBinary(program).string()) + u"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (output) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = output;
  }
  child->started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                  environment, folder, &si, &child->pi) != FALSE;
  return child->started;
}

// Everything a pipe end yields until the other end is closed.
inline std::string ReadAll(HANDLE pipe) {
  std::string out;
  char buf[256];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

// A well-known SID of the NT authority (S-1-5-first[-second]), as bytes.
inline std::vector<BYTE> NtSid(DWORD first, DWORD second = 0) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&nt, second ? 2 : 1, first, second, 0, 0, 0, 0, 0, 0, &sid)) return {};
  std::vector<BYTE> bytes(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
  FreeSid(sid);
  return bytes;
}

}  // namespace jov::win32::testing
