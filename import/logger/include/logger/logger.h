// The log call of every user-mode program: DRULLogger::writeLog filters by level, builds the line
// "[<letter>] [hh:mm:ss:mmm.000] <process part><source>:<line> <function>() <message>", keeps it to one
// physical line of at most 4096 characters and hands it to the log manager (log_file_manager.h),
// which writes it into the program's daily log file.
//
// The format is a wide format of the Windows printf dialect (base/format.h). The arguments travel as
// a jov::FormatArg list, so a format that does not match its arguments never reads past them.
#pragma once

#include <cstdint>
#include <string>

#include "base/format.h"
#include "base/types.h"

namespace DRULLogger {

enum LogLevel : int {
  LogDebug = 1,               // 'D', written only with a level threshold of 2 or more
  LogInfo = 2,                // 'I'
  LogWarning = 3,             // 'W'
  LogError = 4,               // 'E'
  LogOperation = 5,           // '1', a user-visible operation started or finished
  LogOperationWarning = 6,    // '2'
  LogOperationError = 7,      // '3'
};

// The profile of the program that logs; see log_file_manager.h.
enum ProgramKind : int {
  ProgramService = 0,  // the service, the writer handler and the libraries loaded into it: "JOVSVC_"
  ProgramUtility = 2,  // the Utility and its listener: "JOVUTILITY_"
  ProgramFiler = 5,    // the Divar: "JOVF_"
};

// Limits the Divar hands in from its own settings (read once, when the first line creates the manager).
struct LogConfig {
  std::u16string text = u"3.0.0";  // kept, not read
  uint32_t MaxLogFileNum = 32;
  uint32_t levelWord = 1;  // bits 0-3: threshold; bit 24: debug output
  uint32_t MaxLogFileSize = 10485760;
};

constexpr size_t kMaxLineChars = 4096;

// Sets the profile; refused (false) once the manager exists, i.e. after the first log line.
bool setProgramKind(int kind);
void setLogConfig(const LogConfig& config);

// From now on lines of levels 1 to 4 carry "[<drive>:<pid, 8 digits>] " in place of "PID:<pid> ".
void setProcessPrefix(WCHAR driveLetter);

// The prefix of a line written at the local time `localTime` (100 ns units, base/time.h).
std::u16string formatLogPrefix(int64_t localTime, int level, const WCHAR* sourceFile,
                               const WCHAR* functionName, int line);

// The finished line: prefix and message, line breaks turned into blanks, trailing white space
// removed, at most kMaxLineChars characters.
std::u16string makeLogLine(int64_t localTime, int level, const WCHAR* sourceFile,
                           const WCHAR* functionName, int line, const WCHAR* format,
                           const jov::FormatArg* args, size_t argCount);

// The first and third integers are not interpreted. Never fails towards the caller and leaves the
// caller's last error unchanged.
void writeLogV(int, int level, int, const WCHAR* sourceFile, const WCHAR* functionName, int line,
               const WCHAR* format, const jov::FormatArg* args, size_t argCount);

template <typename... A>
void writeLog(int unused1, int level, int unused2, const WCHAR* sourceFile,
              const WCHAR* functionName, int line, const WCHAR* format, const A&... args) {
  const jov::FormatArg list[sizeof...(A) + 1] = {jov::FormatArg(args)..., jov::FormatArg(0)};
  writeLogV(unused1, level, unused2, sourceFile, functionName, line, format, list, sizeof...(A));
}

// A description of the host's operating system for the header lines of new log files.
std::u16string getOSVersionString();

}  // namespace DRULLogger
