// The writer library's log call: the qualified function name, this source file and line.
#pragma once

#include "logger/logger.h"

#define KZE_LOG(level, function, ...) \
  DRULLogger::writeLog(0, (level), 0, u"" __FILE__, (function), __LINE__, __VA_ARGS__)
