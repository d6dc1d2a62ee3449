// The service's log lines: the logging library's service profile ("JOVSVC_" files), one call per
// line with the service's source name.
#pragma once

#include "logger/logger.h"

namespace YQEServiceGlobal {

using DRULLogger::LogDebug;
using DRULLogger::LogError;
using DRULLogger::LogInfo;
using DRULLogger::LogOperation;

template <typename... A>
void Log(int level, const WCHAR* format, const A&... args) {
  if (level >= DRULLogger::LogOperation) {
    DRULLogger::writeLog(0, level, 0, nullptr, nullptr, 0, format, args...);
  } else {
    DRULLogger::writeLog(0, level, 0, u"JOVService", nullptr, 0, format, args...);
  }
}

}  // namespace YQEServiceGlobal
