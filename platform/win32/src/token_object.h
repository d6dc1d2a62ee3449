// The logon session a token handle names (token.cpp), for the calls that run programs as its user.
#pragma once

#include "win32/sessions.h"
#include "win32/token.h"

namespace jov::win32 {

// False with ERROR_INVALID_HANDLE when `token` is no token.
bool TokenSession(HANDLE token, LogonSession* session);

}  // namespace jov::win32
