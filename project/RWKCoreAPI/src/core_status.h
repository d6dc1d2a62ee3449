// The core API's per-thread last error, its two text tables, the outcome of one writer call
// (WriterStatus), the translation of writer results into core codes, the catching call frame and the
// guard that hands a writer-recorded Win32 error to the caller.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "RWKWriter/DRULWriterLastError.h"
#include "RWKWriter/DRULWriterTypes.h"
#include "logger/logger.h"

namespace jovcoreapi {

#define CORE_LOG(level, function, ...) \
  DRULLogger::writeLog(0, (level), 0, u"RWKCOREAPI", (function), __LINE__, __VA_ARGS__)

// The error text of a code; "not defined error" for a code without one.
std::u16string errorText(int32_t code);
// The short user text of a code for the operation log; empty when there is none.
std::u16string userText(int32_t code);

void storeLastError(int32_t code);
void storeLastError(int32_t code, const std::u16string& text);
int32_t lastErrorCode();
const std::u16string& lastErrorText();

// The core code of a writer result; -1 for a result without one.
int32_t translateWriterResult(uint32_t result);

struct WriterStatus {
  enum Kind : uint32_t { Success = 0, Accepted = 1, NotImplemented = 2, Failed = 3, Repaired = 4, Repair2 = 5,
                         Repair3 = 6, Other = 7 };
  uint32_t kind = Other;
  int32_t code = -1;
  std::u16string message;
  uint32_t detail = 0;

  WriterStatus() = default;
  explicit WriterStatus(uint32_t kind);
  explicit WriterStatus(const DRULWriterException& e);
  static WriterStatus fromStdException();
  static WriterStatus fromUnknownException();

  // The status check: kinds 0, 1 and 4 pass; any other stores code and message as the last error.
  bool check() const;
  // Whether an object made by the call may be kept (kinds 0 and 1 only).
  bool keepsObject() const { return kind == Success || kind == Accepted; }
};

// Runs one writer call, catching everything; `unit` and `function` name the frame in the log.
template <typename Call>
WriterStatus invokeWriter(const WCHAR* function, Call&& call) {
  WriterStatus status;
  try {
    call();
    status = WriterStatus(WriterStatus::Success);
  } catch (const DRULWriterException& e) {
    const std::u16string line = jov::Format(u"DRULWriterException : writerStatus=0x%08X DRULREPAIR_STATUS=%d what=\"%hs\"",
                                             e.writerStatus, static_cast<int>(e.repairStatus), e.what());
    DRULLogger::writeLog(0, DRULLogger::LogInfo, 0, e.sourceFile, e.functionName, e.line, u"%ls\n", line);
    status = WriterStatus(e);
  } catch (const std::exception& e) {
    const std::u16string line = jov::Format(u"std::exception : what=\"%hs\"", e.what());
    CORE_LOG(DRULLogger::LogInfo, function, u"%ls\n", line);
    status = WriterStatus::fromStdException();
  } catch (...) {
    CORE_LOG(DRULLogger::LogInfo, function, u"%ls\n", u"unknown exception");
    status = WriterStatus::fromUnknownException();
  }
  return status;
}

// One writer SDK call of an operation with its two debug lines: `before` names the call, and once the
// call has returned, `after()` gives its result.
template <typename Call, typename After>
WriterStatus invokeTraced(const WCHAR* function, const std::u16string& before, Call&& call, After&& after) {
  CORE_LOG(DRULLogger::LogDebug, function, u"%ls", before);
  return invokeWriter(function, [&] {
    call();
    CORE_LOG(DRULLogger::LogDebug, function, u"%ls", after());
  });
}
inline std::u16string successLine() { return u"SUCCESS\n"; }

// Opened at the start of a per-file operation: clears the writer's per-thread error. On leaving, a
// Win32 error the writer recorded becomes the thread's Win32 last error and the core code 0.
class LastErrorGuard {
 public:
  LastErrorGuard() { DRULWriterLastError::DRULLastErrorManager::clear(); }
  ~LastErrorGuard();
  LastErrorGuard(const LastErrorGuard&) = delete;
  LastErrorGuard& operator=(const LastErrorGuard&) = delete;
};

}  // namespace jovcoreapi
