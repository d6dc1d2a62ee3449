// Trace lines of the FTP client: level 2, with the source file and the qualified function name.
#pragma once

#include <QString>

#include "logger/logger.h"

namespace ftplog {

inline void write(const char16_t* source, const char16_t* function, int line, const QString& text) {
  const std::u16string message = text.toStdU16String();
  DRULLogger::writeLog(0, DRULLogger::LogInfo, 0, source, function, line, u"%ls", message);
}

}  // namespace ftplog

// FTP_LOG(u"Class::function", text): one trace line from the current source file (kLogSource).
#define FTP_LOG(function, text) ::ftplog::write(kLogSource, function, __LINE__, (text))
