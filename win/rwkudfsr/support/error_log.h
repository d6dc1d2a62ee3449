// The kernel error log of the driver.
//
// Every routine logs through YmfsLog(level, character, vcb, format, ...): a line is made when the low
// byte of YmfsData.LogLevel is at least the level, the log is open and the caller runs at PASSIVE_LEVEL.
// Under LogMutex the repeat limiter lets a place (routine and source line) log 100 times in a row, then
// writes "Same log output has reached 100 times." once and drops the place's lines until another place
// logs. The line ("[L:vpb][Routine](line):" and the message) goes to LogWrite, which converts it to UTF-8
// and queues it; a work item on the delayed queue writes the queue, at most 16 lines, into the daily file
// "<LogFolder>\JOVUDFSR_yyyymmdd.log", pruning older days to MaxLogFileNum when a new day's file is made.
// Nothing the log does fails the routine that logs; the log's own troubles go to the debugger.
#pragma once

#include <string>

#include "kernel/kernel.h"
#include "support/ymfs_data.h"

// The driver log setting's switch (a bit of LogLevel) that adds the critical-failure lines.
constexpr ULONG YMFS_CRASH_ON_CRITICAL_ERROR = 0x80000000;

// Which driver a log belongs to: its registry key, file names and header source.
constexpr ULONG LOG_KIND_JOVUDFS = 0;
constexpr ULONG LOG_KIND_JOVMF = 1;
constexpr ULONG LOG_KIND_JOVUDFSR = 2;

// States of the ErrorLog.
constexpr ULONG LOG_STATE_NOT_OPEN = 0;
constexpr ULONG LOG_STATE_OPEN = 1;            // a work item writes queued lines
constexpr ULONG LOG_STATE_OPEN_NO_WRITER = 2;  // lines wait in the queue
constexpr ULONG LOG_STATE_DEAD = 3;            // a write failed: no more lines until restart
constexpr ULONG LOG_STATE_CLOSING_WRITE = 4;
constexpr ULONG LOG_STATE_CLOSING_DISCARD = 5;
constexpr ULONG LOG_STATE_CLOSED = 6;

constexpr ULONG LOG_QUEUE_LIMIT = 16;
constexpr ULONG LOG_REPEAT_LIMIT = 100;

// A queued line: UTF-8 text ending in "\r\n", Length bytes.
struct LOG_LINE_RECORD {
  LIST_ENTRY Links;
  UCHAR Level;
  LONGLONG Time;  // UTC, 100 ns
  ULONG Length;
  CHAR Text[1];
};

struct ErrorLog {
  KMUTEX ObjectMutex;
  KEVENT CloseEvent;
  ULONG Kind;
  ULONG State;
  UNICODE_STRING Folder;  // "\DosDevices\<LogFolder>"; the buffer has room for a file name behind it
  UNICODE_STRING Version;
  ULONG Level;
  ULONG MaxLogFileNum;
  KMUTEX TimeMutex;
  ULONG LastResyncSequence;
  LONGLONG BaseSystemTime;
  LONGLONG BasePerformanceCount;
  KMUTEX FileMutex;
  TIME_FIELDS OpenFileDate;
  HANDLE FileHandle;
  PDEVICE_OBJECT DeviceObject;
  LIST_ENTRY Queue;  // newest at the head
  ULONG QueuedCount;
  ULONG RunningWriters;
};

NTSTATUS LogOpen(ULONG kind, PDEVICE_OBJECT deviceObject, BOOLEAN writer, ErrorLog** handle, PULONG level);
void LogClose(ErrorLog* handle);
void LogWrite(ErrorLog* handle, CHAR level, PCUNICODE_STRING line);
void LogResyncClock(ErrorLog* handle, ULONG sequence);

// The parts of the log macro.
NTSTATUS LogLinePrefix(PCWSTR name, ULONG line, BOOLEAN hasVcb, WCHAR dosName, PVOID vpb);
BOOLEAN LogRepeatLimiter(PCWSTR name, ULONG nameLength, ULONG line, BOOLEAN hasVcb, WCHAR dosName, PVOID vpb);
NTSTATUS LogWriteLine(CHAR level);

namespace jov::rwkudfsr {

// The routine's name from the compiler's function signature ("KPooledBuffer::Allocate").
std::u16string RoutineName(const char* prettyFunction);

// The volume a line names: its drive letter and VPB, or none.
struct LogVolume {
  BOOLEAN present = FALSE;
  WCHAR dosName = 0;
  PVOID vpb = nullptr;
};
inline LogVolume LogVolumeOf(std::nullptr_t) { return {}; }
template <typename V>
LogVolume LogVolumeOf(const V* vcb) {
  return vcb ? LogVolume{TRUE, static_cast<WCHAR>(vcb->DosName), vcb->Vpb} : LogVolume{};
}

BOOLEAN LogEnabled(ULONG level);
// Takes LogMutex and runs the limiter and the prefix; true when the message is to be formatted, with
// the mutex held until LogFinish.
bool LogBegin(const std::u16string& name, ULONG line, const LogVolume& volume);
void LogFinish(CHAR level);

template <typename... A>
void LogLine(ULONG level, CHAR character, const std::u16string& name, ULONG line, const LogVolume& volume,
             PCWSTR format, const A&... args) {
  if (!LogBegin(name, line, volume)) return;
  RtlStringCbPrintfW(YmfsData.LogMessageBuffer, sizeof(YmfsData.LogMessageBuffer), format, args...);
  LogFinish(character);
}

}  // namespace jov::rwkudfsr

#define YmfsLog(level, character, vcb, format, ...)                                                        \
  do {                                                                                                     \
    if (jov::rwkudfsr::LogEnabled(level)) {                                                                \
      static const std::u16string ymfsLogRoutine = jov::rwkudfsr::RoutineName(__PRETTY_FUNCTION__);       \
      jov::rwkudfsr::LogLine(level, character, ymfsLogRoutine, __LINE__, jov::rwkudfsr::LogVolumeOf(vcb), \
                             format __VA_OPT__(, ) __VA_ARGS__);                                          \
    }                                                                                                      \
  } while (0)
