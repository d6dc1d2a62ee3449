// The writer handler's service loop on a connected filter port, and the steps of its start.
#pragma once

#include <string>

#include "port_commands.h"
#include "win32/handle.h"

namespace jov::writerhandler {

// Receives, serves and answers packets until a CLOSE_SESSION closed the session or the port went
// away. A reply that cannot be sent for a CREATE_FILE closes the new file; for a CLOSE_FILE the
// outcome is kept and given again when the minifilter repeats that close. Returns the number of
// packets served.
int ServePort(HANDLE port, PortSession& session);

// The port name of a drive's cartridge volume (DRULPORTCTL_PORT_NAME), or an HRESULT on failure.
HRESULT FindDrulPortFromDriveLetter(char16_t driveLetter, std::u16string* portName);

}  // namespace jov::writerhandler
