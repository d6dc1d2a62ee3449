// The error log's rule for taking a line, shared by the log (error_log.cpp) and the log macro
// (log_macro.cpp): a line the full queue would drop is not worth making.
#pragma once

#include "support/error_log.h"

// Whether a line written now would be queued: the log is open and its queue is not full.
BOOLEAN LogTakesLine(ErrorLog* handle);
