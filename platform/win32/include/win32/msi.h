// The installer's record and message calls a custom action uses, and the installer session that
// gives the action its handle.
//
// A session writes the messages it is sent into its installation log (a local file): an
// information message is its record formatted by the record's field 0 ("[n]" stands for field n),
// one line each. Handles are numbers of a process-wide table; 0 is no handle.
#pragma once

#include <filesystem>

#include "base/types.h"

using MSIHANDLE = unsigned long;

enum INSTALLMESSAGE : int {
  INSTALLMESSAGE_FATALEXIT = 0x00000000,
  INSTALLMESSAGE_ERROR = 0x01000000,
  INSTALLMESSAGE_WARNING = 0x02000000,
  INSTALLMESSAGE_USER = 0x03000000,
  INSTALLMESSAGE_INFO = 0x04000000,
};

// A record of `fields` fields plus field 0 (the format template); 0 when it cannot be made.
MSIHANDLE MsiCreateRecord(UINT fields);
// ERROR_SUCCESS; ERROR_INVALID_HANDLE for a handle that is not a record, ERROR_INVALID_PARAMETER for
// a field past the record's count. A null text empties the field.
UINT MsiRecordSetStringA(MSIHANDLE record, UINT field, LPCSTR value);
// Writes the formatted record into the session's log: 1 (handled), or -1 for a handle that is not a
// session or a record (and 0 for a message kind the log does not take).
int MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE record);
// ERROR_SUCCESS; ERROR_INVALID_HANDLE for a handle that names nothing. 0 is accepted.
UINT MsiCloseHandle(MSIHANDLE handle);

namespace jov::win32 {

// An installer session whose log is the file `log` (appended to, created when missing): the handle
// the installer hands a custom action. Closed with MsiCloseHandle.
MSIHANDLE OpenInstallerSession(const std::filesystem::path& log);

}  // namespace jov::win32
