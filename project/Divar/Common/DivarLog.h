// The engine's log call: level, the source file name without extension ("LibDrive", "JOVEngineTypes"),
// the qualified function name, then the wide printf-style format and its values.
// DIVAR_OPERATION writes a user-level record (levels 5 to 7), which carries no source, function or line.
#pragma once

#include "logger/logger.h"

#define DIVAR_LOG(level, source, function, ...) \
  DRULLogger::writeLog(0, (level), 0, (source), (function), __LINE__, __VA_ARGS__)
#define DIVAR_OPERATION(level, ...) DRULLogger::writeLog(0, (level), 0, nullptr, nullptr, 0, __VA_ARGS__)

namespace DivarLog {
constexpr int kDebug = 1;
constexpr int kInfo = 2;
constexpr int kOperation = 5;
constexpr int kOperationWarning = 6;
constexpr int kOperationError = 7;
}  // namespace DivarLog
