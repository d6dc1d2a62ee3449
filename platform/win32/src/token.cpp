// Tokens: a handle object that holds the logon session of its user.
#include <unistd.h>

#include <cstring>

#include "base/text.h"
#include "token_object.h"
#include "win32/child_process.h"

extern char** environ;

namespace jov::win32 {
namespace {

class TokenObject : public HandleObject {
 public:
  explicit TokenObject(LogonSession session) : session(std::move(session)) {}
  LogonSession session;
};

HANDLE NewToken(LogonSession session) { return InsertHandle(std::make_shared<TokenObject>(std::move(session))); }

}  // namespace

bool TokenSession(HANDLE token, LogonSession* session) {
  auto object = LookupHandleAs<TokenObject>(token);
  if (!object) return false;
  *session = object->session;
  return true;
}

}  // namespace jov::win32

using namespace jov;
using namespace jov::win32;

BOOL WTSQueryUserToken(ULONG sessionId, PHANDLE token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  for (const auto& session : EnumerateSessions()) {
    if (session.id != sessionId) continue;
    if (session.user.empty()) break;
    if (!MayRunAs(session.uid)) return Fail(ERROR_PRIVILEGE_NOT_HELD);
    *token = NewToken(session);
    return *token ? TRUE : FALSE;
  }
  return Fail(ERROR_NO_TOKEN);
}

BOOL DuplicateTokenEx(HANDLE existing, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE,
                      PHANDLE newToken) {
  LogonSession session;
  if (!TokenSession(existing, &session)) return FALSE;
  if (!newToken) return Fail(ERROR_INVALID_PARAMETER);
  *newToken = NewToken(std::move(session));
  return *newToken ? TRUE : FALSE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information, DWORD length,
                         LPDWORD returnLength) {
  LogonSession session;
  if (!TokenSession(token, &session)) return FALSE;
  switch (informationClass) {
    case TokenElevation: {
      if (returnLength) *returnLength = sizeof(TOKEN_ELEVATION);
      if (!information || length < sizeof(TOKEN_ELEVATION)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      static_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated = session.uid == 0;
      return TRUE;
    }
    case TokenLinkedToken:
      return Fail(ERROR_NO_SUCH_LOGON_SESSION);
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
  LogonSession session;
  if (!environment || !TokenSession(token, &session)) return environment ? FALSE : Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> vars = SessionEnvironment(session);
  if (inherit) {
    std::vector<std::string> own;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      const std::string name = v.substr(0, v.find('=') + 1);
      bool set = false;
      for (const auto& s : vars) set = set || s.rfind(name, 0) == 0;
      if (!set) own.push_back(v);
    }
    vars.insert(vars.end(), own.begin(), own.end());
  }
  std::u16string block;
  for (const auto& v : vars) {
    block += Utf8ToUtf16(v);
    block += u'\0';
  }
  block += u'\0';
  auto* memory = new char16_t[block.size()];
  std::memcpy(memory, block.data(), block.size() * sizeof(char16_t));
  *environment = memory;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
  delete[] static_cast<char16_t*>(environment);
  return TRUE;
}
