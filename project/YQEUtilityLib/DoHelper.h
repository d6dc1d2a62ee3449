// The do-helper pipe: the library, as the pipe's server, asks the service (its client) for the
// machine's disk-partition listing or for the processes holding a file open, and logs every line of
// the answer. The service is called by setting its named event.
#pragma once

#include <cstdint>
#include <string>

#include "base/types.h"

namespace YqeUtilityLib {

// How long the exchange waits for the service to connect; after it, the exchange ends as one that
// found no client. Tests shorten it.
DWORD& doHelperConnectWaitMs();
// The account the service runs as: the only client the pipe answers.
uint32_t& doHelperServiceUid();

// Asks the service which processes hold `path` open and logs their lines; divar picks the Divar's
// pipe and event. Never throws.
void processCheck(const std::u16string& path, bool divar);
// The disk-partition listing, logged; never throws.
void diskpartLogOutput(bool divar);

}  // namespace YqeUtilityLib
