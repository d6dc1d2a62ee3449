// The log macro's steps: level test, repeat limiter, line prefix, and the joined line handed to the
// ErrorLog. All of it runs under LogMutex, which guards the fixed buffers of YmfsData.
#include <cstring>

#include "base/text.h"
#include "support/error_log.h"
#include "support/log_queue.h"
#include "structures/udf_crc.h"

namespace {

constexpr WCHAR kRepeatNotice[] = u"Same log output has reached 100 times.";

bool IsLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

UNICODE_STRING BufferText(WCHAR* buffer) {
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, buffer);
  return text;
}

}  // namespace

NTSTATUS LogLinePrefix(PCWSTR name, ULONG line, BOOLEAN hasVcb, WCHAR dosName, PVOID vpb) {
  WCHAR* prefix = YmfsData.LogPrefixBuffer;
  constexpr SIZE_T size = sizeof(YmfsData.LogPrefixBuffer);
  if (!hasVcb) return RtlStringCbPrintfW(prefix, size, u"[_:NULL][%ws](%d):", name, line);
  if (IsLetter(dosName)) return RtlStringCbPrintfW(prefix, size, u"[%wc:%p][%ws](%d):", dosName, vpb, name, line);
  return RtlStringCbPrintfW(prefix, size, u"[_:%p][%ws](%d):", vpb, name, line);
}

BOOLEAN LogRepeatLimiter(PCWSTR name, ULONG nameLength, ULONG line, BOOLEAN hasVcb, WCHAR dosName, PVOID vpb) {
  USHORT key = UdfUnicodeCrc(name, static_cast<LONG>(nameLength));
  if (key != YmfsData.LogRepeatKey || line != YmfsData.LogRepeatLine) {
    YmfsData.LogRepeatKey = key;
    YmfsData.LogRepeatLine = line;
    YmfsData.LogRepeatCount = 0;
    return FALSE;
  }
  ULONG count = ++YmfsData.LogRepeatCount;
  if (count < LOG_REPEAT_LIMIT) return FALSE;
  if (count == LOG_REPEAT_LIMIT) {
    NTSTATUS status = LogLinePrefix(name, line, hasVcb, dosName, vpb);
    if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) {
      RtlStringCbPrintfW(YmfsData.LogMessageBuffer, sizeof(YmfsData.LogMessageBuffer), u"%ws", kRepeatNotice);
      LogWriteLine('I');
    }
  }
  return TRUE;
}

NTSTATUS LogWriteLine(CHAR level) {
  NTSTATUS status = RtlStringCbPrintfW(YmfsData.LogLineBuffer, sizeof(YmfsData.LogLineBuffer), u"%ws%ws",
                                       YmfsData.LogPrefixBuffer, YmfsData.LogMessageBuffer);
  if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) {
    UNICODE_STRING line = BufferText(YmfsData.LogLineBuffer);
    LogWrite(YmfsData.LogHandle, level, &line);
  }
  return status;
}

namespace jov::rwkudfsr {

std::u16string RoutineName(const char* prettyFunction) {
  // "type Class::Routine(arguments) qualifiers": the token in front of the argument list, the
  // parenthesis that matches the last closing one (a scope can hold parentheses too, as clang's
  // "(anonymous namespace)" does).
  std::string_view signature(prettyFunction);
  size_t open = std::string_view::npos;
  int depth = 0;
  for (size_t i = signature.rfind(')'); i != std::string_view::npos && open == std::string_view::npos;
       i = i > 0 ? i - 1 : std::string_view::npos) {
    if (signature[i] == ')') ++depth;
    if (signature[i] == '(' && --depth == 0) open = i;
  }
  // Both compilers name an anonymous namespace alike: "{anonymous}".
  std::string head(signature.substr(0, open));
  const std::string anonymous = "(anonymous namespace)";
  for (size_t at = head.find(anonymous); at != std::string::npos; at = head.find(anonymous, at)) {
    head.replace(at, anonymous.size(), "{anonymous}");
  }
  size_t start = head.rfind(' ');
  return Utf8ToUtf16(start == std::string::npos ? head : head.substr(start + 1));
}

BOOLEAN LogEnabled(ULONG level) {
  return (YmfsData.LogLevel & 0xFF) >= level && YmfsData.LogHandle && KeGetCurrentIrql() == PASSIVE_LEVEL;
}

bool LogBegin(const std::u16string& name, ULONG line, const LogVolume& volume) {
  KeWaitForSingleObject(&YmfsData.LogMutex, Executive, KernelMode, FALSE, nullptr);
  // The limiter counts every line; a line the queue would drop is not made.
  if (!LogRepeatLimiter(name.c_str(), static_cast<ULONG>(name.size()), line, volume.present, volume.dosName,
                        volume.vpb) &&
      LogTakesLine(YmfsData.LogHandle)) {
    NTSTATUS status = LogLinePrefix(name.c_str(), line, volume.present, volume.dosName, volume.vpb);
    if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) return true;
  }
  KeReleaseMutex(&YmfsData.LogMutex, FALSE);
  return false;
}

void LogFinish(CHAR level) {
  NTSTATUS status = LogWriteLine(level);
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "WriteLog Failed with status = %08X\n", status);
  }
  KeReleaseMutex(&YmfsData.LogMutex, FALSE);
}

}  // namespace jov::rwkudfsr
