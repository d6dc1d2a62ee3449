// Memory comparison, time fields, the version record and debugger output.

#include <cstdio>
#include <mutex>

#include "kernel/rtl.h"

SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length) {
  auto* a = static_cast<const UCHAR*>(Source1);
  auto* b = static_cast<const UCHAR*>(Source2);
  SIZE_T i = 0;
  while (i < Length && a[i] == b[i]) ++i;
  return i;
}

void RtlTimeToTimeFields(const LARGE_INTEGER* Time, PTIME_FIELDS TimeFields) {
  jov::TimeToFields(Time->QuadPart, TimeFields);
}

BOOLEAN RtlTimeFieldsToTime(const TIME_FIELDS* TimeFields, PLARGE_INTEGER Time) {
  int64_t t;
  if (!jov::FieldsToTime(*TimeFields, &t)) return FALSE;
  Time->QuadPart = t;
  return TRUE;
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  if (lpVersionInformation->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW)) return STATUS_INVALID_PARAMETER;
  *lpVersionInformation = RTL_OSVERSIONINFOW{sizeof(RTL_OSVERSIONINFOW), 10, 0, 19045, 2, {}};
  return STATUS_SUCCESS;
}

namespace jov {
namespace {

std::mutex g_debugMutex;
DebugSink g_debugSink = nullptr;
void* g_debugContext = nullptr;

}  // namespace

void DebugPrint(ULONG componentId, ULONG level, std::string_view text) {
  std::lock_guard lock(g_debugMutex);
  if (g_debugSink) {
    g_debugSink(componentId, level, text, g_debugContext);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

void SetDebugSink(DebugSink sink, void* context) {
  std::lock_guard lock(g_debugMutex);
  g_debugSink = sink;
  g_debugContext = context;
}

}  // namespace jov
