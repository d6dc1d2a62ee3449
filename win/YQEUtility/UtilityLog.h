// The Utility's log lines. Debug (level 1) and information (level 2) lines carry the source file, the
// function and the line; operation-log lines (level 5, and level 7 for failures) carry only their
// message, which the log pane shows to the user. A source file defines kLogSource (its own name)
// before using the first two.
#pragma once

#include "logger/logger.h"

#define UTILITY_DEBUG(function, ...) \
  ::DRULLogger::writeLog(0, ::DRULLogger::LogDebug, 0, kLogSource, function, __LINE__, __VA_ARGS__)
#define UTILITY_INFO(function, ...) \
  ::DRULLogger::writeLog(0, ::DRULLogger::LogInfo, 0, kLogSource, function, __LINE__, __VA_ARGS__)
#define UTILITY_OPERATION(...) \
  ::DRULLogger::writeLog(0, ::DRULLogger::LogOperation, 0, nullptr, nullptr, 0, __VA_ARGS__)
#define UTILITY_OPERATION_ERROR(...) \
  ::DRULLogger::writeLog(0, ::DRULLogger::LogOperationError, 0, nullptr, nullptr, 0, __VA_ARGS__)
#define UTILITY_OPERATION_WARNING(...) \
  ::DRULLogger::writeLog(0, ::DRULLogger::LogOperationWarning, 0, nullptr, nullptr, 0, __VA_ARGS__)
