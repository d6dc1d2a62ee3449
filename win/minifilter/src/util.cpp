// The minifilter's log lines, counted strings and comparisons, settings and named events.
#include <algorithm>
#include <cstring>

#include "jovmf.h"
#include "kernel/zw.h"

namespace jov::jovmf {

DrulmfGlobals Globals;

namespace {

// Hands a whole line to the log writer, under the log mutex.
void WriteLine(CHAR level, std::u16string line) {
  KeWaitForSingleObject(&Globals.LogMutex, Executive, KernelMode, FALSE, nullptr);
  if (Globals.LogHandle) {
    UNICODE_STRING unicode = MakeUnicodeString(line);
    LogWrite(Globals.LogHandle, level, &unicode);
  }
  KeReleaseMutex(&Globals.LogMutex, FALSE);
}

bool LineWritten(ULONG threshold) { return LogWanted(threshold) && KeGetCurrentIrql() == PASSIVE_LEVEL; }

}  // namespace

void MfLog(ULONG threshold, CHAR level, PDRULMF_INSTANCE_CONTEXT context, const char* routine, int line,
           const std::u16string& text) {
  if (!LineWritten(threshold)) return;
  const std::u16string name = Utf8ToUtf16(routine);
  // The prefix has a 1024-byte room of its own; the message was cut at its 4096 bytes.
  WCHAR prefix[512];
  if (context && context->HasDriveLetter) {
    RtlStringCbPrintfW(prefix, sizeof(prefix), u"[%wc:%p][%ws](%d):", context->DriveLetter, static_cast<PVOID>(context),
                       name.c_str(), line);
  } else {
    RtlStringCbPrintfW(prefix, sizeof(prefix), u"[_:%p][%ws](%d):", static_cast<PVOID>(context), name.c_str(), line);
  }
  WriteLine(level, reinterpret_cast<const char16_t*>(prefix) + text);
}

PWCHAR UtilLogBuffer() {
  auto* buffer = static_cast<PWCHAR>(MyAllocatePool(POOL_FLAG_NON_PAGED, kUtilLogBufferBytes, PoolTag("JltU")));
  if (!buffer) {
    if (LogWanted(1)) MfLog(1, 'E', nullptr, "RwkmfrUtilLog", __LINE__, u"RwkmfrUtilLog tmpBuffer Allocate Failed.");
    return nullptr;
  }
  std::memset(buffer, 0, kUtilLogBufferBytes);
  return buffer;
}

void UtilLogBufferFree(PWCHAR buffer) { MyFreePoolWithTag(buffer, PoolTag("JltU")); }

void UtilLogLine(PDRULMF_INSTANCE_CONTEXT context, CHAR level, PCWSTR text) {
  if (!LineWritten(1)) return;
  const WCHAR letter = context ? context->DriveLetter : u'_';
  WriteLine(level, Fmt(u"%ws%ws", Fmt(u"%wc: ", letter).c_str(), text));
}

NTSTATUS MfOpenLog() {
  KeWaitForSingleObject(&Globals.LogMutex, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  if (!Globals.LogHandle) status = LogOpen(LOG_KIND_JOVMF, Globals.LogDevice, TRUE, &Globals.LogHandle, &Globals.LogLevel);
  KeReleaseMutex(&Globals.LogMutex, FALSE);
  return status;
}

void MfCloseLog() {
  KeWaitForSingleObject(&Globals.LogMutex, Executive, KernelMode, FALSE, nullptr);
  if (Globals.LogHandle) {
    std::u16string text = u"----- Unload Drulmf.sys -----";
    UNICODE_STRING line = MakeUnicodeString(text);
    LogWrite(Globals.LogHandle, 'I', &line);
    LogClose(Globals.LogHandle);
    Globals.LogHandle = nullptr;
  }
  KeReleaseMutex(&Globals.LogMutex, FALSE);
}

NTSTATUS DrulmfAllocateUnicodeString(PUNICODE_STRING string) {
  string->Buffer = static_cast<PWCH>(ExAllocatePoolWithTag(NonPagedPool, string->MaximumLength, kTagString));
  if (!string->Buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(string->Buffer, 0, string->MaximumLength);
  string->Length = 0;
  return STATUS_SUCCESS;
}

// Frees any buffer the string holds (also one that is still empty, so nothing is left behind).
void DrulmfFreeUnicodeString(PUNICODE_STRING string) {
  if (!string->Buffer) return;
  ExFreePoolWithTag(string->Buffer, kTagString);
  string->Buffer = nullptr;
  string->Length = 0;
  string->MaximumLength = 0;
}

SIZE_T DrulmfCountEqualBytes(const void* a, const void* b, SIZE_T length, SIZE_T room) {
  const SIZE_T count = std::min(length, room);
  return count ? RtlCompareMemory(a, b, count) : 0;
}

SIZE_T DrulmfCompareNoCase(PCWSTR a, PCWSTR b, SIZE_T bytes) {
  SIZE_T i = 0;
  for (; i < bytes / sizeof(WCHAR); ++i) {
    if (a[i] == 0 || b[i] == 0 || RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i])) return i * sizeof(WCHAR);
  }
  return bytes;
}

namespace {
// The first `bytes` bytes of two texts known to be that long are equal.
bool PrefixEquals(const void* a, const void* b, SIZE_T bytes, UCHAR ignoreCase) {
  if (ignoreCase) return DrulmfCompareNoCase(static_cast<PCWSTR>(a), static_cast<PCWSTR>(b), bytes) == bytes;
  return RtlCompareMemory(a, b, bytes) == bytes;
}
}  // namespace

bool DrulmfStringEquals(PCUNICODE_STRING string, PCWSTR constant, SIZE_T bytes, UCHAR exactLength, UCHAR ignoreCase) {
  if (!string || !constant || !string->Buffer) return false;
  if (exactLength ? string->Length != bytes : string->Length < bytes) return false;
  return PrefixEquals(string->Buffer, constant, bytes, ignoreCase);
}

bool DrulmfBufferEquals(const void* a, SIZE_T lengthA, const void* b, SIZE_T lengthB, SIZE_T bytes, UCHAR ignoreCase) {
  if (!a || !b || lengthA < bytes || lengthB < bytes) return false;
  return PrefixEquals(a, b, bytes, ignoreCase);
}

namespace {
PCWSTR KeyOf(UCHAR pathType) {
  switch (pathType) {
    case kPathService: return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf\\Parameters";
    case kPathSettings: return u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings";
    case kPathJovmf: return u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf";
    default: return nullptr;
  }
}
}  // namespace

NTSTATUS GetRegistryValue(UCHAR pathType, PCWSTR valueName, PULONG value) {
  *value = 0;
  PCWSTR keyName = KeyOf(pathType);
  if (!keyName) {
    LOG(1, 'E', nullptr, u"Invalid PathType return INVALID_PARAMETER...");
    return STATUS_INVALID_PARAMETER;
  }
  UNICODE_STRING key = MakeUnicodeString(keyName);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &key, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  NTSTATUS status = ZwOpenKey(&handle, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) {
    LOG(2, 'D', nullptr, u"return status = %08X , KeyName = %wZ", status, &key);
    return status;
  }
  UNICODE_STRING name = MakeUnicodeString(valueName);
  UCHAR stackBuffer[512];
  PUCHAR buffer = stackBuffer;
  ULONG size = sizeof(stackBuffer);
  ULONG returned = 0;
  for (;;) {
    status = ZwQueryValueKey(handle, &name, KeyValueFullInformation, buffer, size, &returned);
    if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) break;
    if (buffer != stackBuffer) ExFreePoolWithTag(buffer, kTagRegistry);
    size += 256;
    buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kTagRegistry));
    if (!buffer) {
      LOG(1, 'E', nullptr, u"return STATUS_NO_MEMORY KeyValueInformation=0");
      ZwClose(handle);
      return STATUS_NO_MEMORY;
    }
  }
  if (NT_SUCCESS(status)) {
    auto* info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer);
    ULONG count = info->DataLength < 4 ? info->DataLength : 4;
    std::memcpy(value, buffer + info->DataOffset, count);
  }
  if (buffer != stackBuffer) ExFreePoolWithTag(buffer, kTagRegistry);
  ZwClose(handle);
  return status;
}

void SignalNamedEvent(std::u16string_view name, PKEVENT* keep) {
  std::u16string text(name);
  UNICODE_STRING unicode = MakeUnicodeString(text);
  HANDLE handle = nullptr;
  PKEVENT event = IoCreateNotificationEvent(&unicode, &handle);
  if (!event) {
    LOG(1, 'E', nullptr, u"%ws is NULL", text.c_str());
    return;
  }
  KeSetEvent(event, 0, FALSE);
  if (keep) *keep = event;
  // One held handle per event name: the event persists for the programs that wait on it.
  for (size_t i = 0; i < std::size(Globals.EventHandles); ++i) {
    if (Globals.EventNames[i] == name) break;
    if (!Globals.EventHandles[i]) {
      Globals.EventNames[i] = name;
      Globals.EventHandles[i] = handle;
      return;
    }
  }
  ZwClose(handle);
}

void CloseNamedEvents() {
  for (size_t i = 0; i < std::size(Globals.EventHandles); ++i) {
    if (Globals.EventHandles[i]) ZwClose(Globals.EventHandles[i]);
    Globals.EventHandles[i] = nullptr;
    Globals.EventNames[i] = {};
  }
  Globals.SharedPortEvent = nullptr;
}

}  // namespace jov::jovmf
