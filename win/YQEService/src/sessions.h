// Logon sessions of the machine, the environment of a session's programs and the watch of session
// changes (win32/sessions.h) under the service's names.
#pragma once

#include "win32/sessions.h"

namespace YQEServiceGlobal {

using jov::win32::ActiveSession;
using jov::win32::EnumerateSessions;
using jov::win32::kSessionConnect;
using jov::win32::kSessionDisconnect;
using jov::win32::kSessionLock;
using jov::win32::kSessionLogoff;
using jov::win32::kSessionLogon;
using jov::win32::kSessionUnlock;
using jov::win32::LogonSession;
using jov::win32::OwnSession;
using jov::win32::SessionEnvironment;
using jov::win32::SessionWatch;

}  // namespace YQEServiceGlobal
