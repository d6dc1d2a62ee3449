// The engine's log call: level, the source file name without extension ("LibDrive", "JOVEngineTypes"),
// the qualified function name, then the wide printf-style format and its values.
#pragma once

#include "logger/logger.h"

#define DIVAR_LOG(level, source, function, ...) \
  DRULLogger::writeLog(0, (level), 0, (source), (function), __LINE__, __VA_ARGS__)

namespace DivarLog {
constexpr int kDebug = 1;
constexpr int kInfo = 2;
}  // namespace DivarLog
