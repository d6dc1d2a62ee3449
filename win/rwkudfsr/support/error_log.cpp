// The ErrorLog: settings from the registry, the queue of at most 16 lines, the log clock, the writer
// work item, the daily file and the pruning of old days.
//
// Lock order: LogMutex (callers) before ObjectMutex before TimeMutex; FileMutex before ObjectMutex
// (writer and close). The writer lets go of ObjectMutex while it writes, so callers keep queueing.
#include "support/error_log.h"
#include "support/log_queue.h"

#include <cstring>

#include "base/text.h"
#include "support/driver_pool.h"

namespace {

constexpr ULONG kLogTag = jov::PoolTag("CxLv");

struct LogKindNames {
  PCWSTR KeyPath;
  PCWSTR FilePrefix;  // written behind the folder
  PCWSTR Pattern;
  PCSTR Source;
  PCWSTR Version;  // a module of its own version (the minifilter); null: the file-system driver's
};

const LogKindNames kKinds[] = {
    {u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovudfs", u"\\JOVUDFS",
     u"JOVUDFS_????????.log", "jovudfs", nullptr},
    {u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf", u"\\JOVMF",
     u"JOVMF_????????.log", "jovmf", u"5,5,3,10"},
    {u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovudfsr", u"\\JOVUDFSR",
     u"JOVUDFSR_????????.log", "jovudfsr", nullptr},
};

// One log per kind: drivers that share this code in one machine (jovudfsr, jovmf) each have their own.
ErrorLog g_logs[LOG_KIND_JOVUDFSR + 1];

bool IsLog(const ErrorLog* handle) {
  for (const ErrorLog& log : g_logs) {
    if (handle == &log) return true;
  }
  return false;
}

// The log whose writer work item runs on the device.
ErrorLog* LogOfDevice(PDEVICE_OBJECT deviceObject) {
  for (ErrorLog& log : g_logs) {
    if (log.DeviceObject == deviceObject) return &log;
  }
  return &g_logs[LOG_KIND_JOVUDFSR];
}

void Lock(KMUTEX* mutex) { KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr); }
void Unlock(KMUTEX* mutex) { KeReleaseMutex(mutex, FALSE); }

void InitAttributes(OBJECT_ATTRIBUTES* attributes, PUNICODE_STRING name) {
  InitializeObjectAttributes(attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
}

// ---- Settings ----

// A value of the key into a pool buffer (tag "CxLv") that grows by 256 bytes while it does not fit.
NTSTATUS QueryValue(HANDLE key, PCWSTR name, PKEY_VALUE_PARTIAL_INFORMATION* info) {
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  for (ULONG size = 256;; size += 256) {
    auto* buffer = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(MyAllocatePool(YMFS_POOL_PAGED, size, kLogTag));
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    ULONG result = 0;
    NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, size, &result);
    if (NT_SUCCESS(status)) {
      *info = buffer;
      return status;
    }
    MyFreePoolWithTag(buffer, kLogTag);
    if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) return status;
  }
}

// A 32-bit value: any four bytes of data.
NTSTATUS QueryDword(HANDLE key, PCWSTR name, PULONG value) {
  PKEY_VALUE_PARTIAL_INFORMATION info = nullptr;
  NTSTATUS status = QueryValue(key, name, &info);
  if (!NT_SUCCESS(status)) return status;
  if (info->DataLength == sizeof(ULONG)) {
    RtlCopyMemory(value, info->Data, sizeof(ULONG));
  } else {
    status = STATUS_OBJECT_TYPE_MISMATCH;
  }
  MyFreePoolWithTag(info, kLogTag);
  return status;
}

// Folder = "\DosDevices\" + LogFolder, with room for the longest file name of the kind behind it.
NTSTATUS QueryFolder(HANDLE key, ULONG kind, UNICODE_STRING* folder) {
  PKEY_VALUE_PARTIAL_INFORMATION info = nullptr;
  NTSTATUS status = QueryValue(key, u"LogFolder", &info);
  if (!NT_SUCCESS(status)) return status;
  std::u16string value(reinterpret_cast<const WCHAR*>(info->Data), info->DataLength / sizeof(WCHAR));
  MyFreePoolWithTag(info, kLogTag);
  value = value.substr(0, value.find(u'\0'));
  // A value without text leaves no folder to write into: the log is not opened.
  if (value.empty()) return STATUS_OBJECT_NAME_INVALID;
  constexpr WCHAR kPrefix[] = u"\\DosDevices\\";
  SIZE_T chars = (sizeof(kPrefix) / sizeof(WCHAR) - 1) + value.size() + jov::WideLength(kKinds[kind].FilePrefix) +
                 sizeof("_yyyymmdd.log");
  if (chars * sizeof(WCHAR) > 0xFFFE) return STATUS_NAME_TOO_LONG;
  auto* buffer = static_cast<PWCH>(MyAllocatePool(YMFS_POOL_PAGED, chars * sizeof(WCHAR), kLogTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  RtlStringCbPrintfW(buffer, chars * sizeof(WCHAR), u"\\DosDevices\\%ws", value.c_str());
  RtlInitUnicodeString(folder, buffer);
  folder->MaximumLength = static_cast<USHORT>(chars * sizeof(WCHAR));
  return STATUS_SUCCESS;
}

NTSTATUS LogReadSettings(ErrorLog* log, ULONG kind) {
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, kKinds[kind].KeyPath);
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, &keyName);
  HANDLE key = nullptr;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) return status;
  status = QueryDword(key, u"LogLevel", &log->Level);
  if (NT_SUCCESS(status)) status = QueryFolder(key, kind, &log->Folder);
  if (NT_SUCCESS(status)) status = QueryDword(key, u"MaxLogFileNum", &log->MaxLogFileNum);
  if (!NT_SUCCESS(status) && log->Folder.Buffer) {
    MyFreePoolWithTag(log->Folder.Buffer, kLogTag);
    log->Folder = UNICODE_STRING{};
  }
  ZwClose(key);
  return status;
}

// ---- Clock ----

LONGLONG QuerySystemTime() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return now.QuadPart;
}

// The line's time: the base system time plus the performance counter's advance since the base.
LONGLONG LogClockTime(ErrorLog* log) {
  Lock(&log->TimeMutex);
  LARGE_INTEGER frequency;
  LONGLONG counter = KeQueryPerformanceCounter(&frequency).QuadPart;
  LONGLONG elapsed = counter - log->BasePerformanceCount;
  LONGLONG time = log->BaseSystemTime + (elapsed / frequency.QuadPart) * 10000000 +
                  (elapsed % frequency.QuadPart) * 10000000 / frequency.QuadPart;
  Unlock(&log->TimeMutex);
  return time;
}

// ---- Queue ----

LOG_LINE_RECORD* LogAllocateLine(CHAR level, ULONG capacity) {
  SIZE_T size = offsetof(LOG_LINE_RECORD, Text) + capacity;
  auto* record = static_cast<LOG_LINE_RECORD*>(MyAllocatePool(YMFS_POOL_NONPAGED, size, kLogTag));
  if (!record) return nullptr;
  RtlZeroMemory(record, size);
  record->Level = static_cast<UCHAR>(level);
  return record;
}

void LogFreeLine(LOG_LINE_RECORD* record) { MyFreePoolWithTag(record, kLogTag); }

// UTF-8 bytes of the line: 1 below 0x80, 2 below 0x800, 3 otherwise (so a surrogate pair counts 6).
ULONG LogUtf8Count(std::u16string_view line) {
  ULONG count = 0;
  for (WCHAR c : line) count += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
  return count;
}

// Standard UTF-8; a surrogate pair becomes one 4-byte sequence.
void LogUtf8Encode(std::u16string_view line, CHAR* out) {
  auto* p = reinterpret_cast<UCHAR*>(out);
  for (size_t i = 0; i < line.size(); ++i) {
    uint32_t c = line[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < line.size() && line[i + 1] >= 0xDC00 && line[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (line[++i] - 0xDC00);
      *p++ = static_cast<UCHAR>(0xF0 | (c >> 18));
      *p++ = static_cast<UCHAR>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<UCHAR>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<UCHAR>(0x80 | (c & 0x3F));
    } else if (c < 0x80) {
      *p++ = static_cast<UCHAR>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<UCHAR>(0xC0 | (c >> 6));
      *p++ = static_cast<UCHAR>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<UCHAR>(0xE0 | (c >> 12));
      *p++ = static_cast<UCHAR>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<UCHAR>(0x80 | (c & 0x3F));
    }
  }
}

void LogWriterWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);

// Starts a writer work item; ObjectMutex is held.
NTSTATUS LogStartWriter(ErrorLog* log) {
  PIO_WORKITEM item = IoAllocateWorkItem(log->DeviceObject);
  if (!item) return STATUS_UNSUCCESSFUL;
  log->RunningWriters++;
  IoQueueWorkItem(item, LogWriterWorkItem, DelayedWorkQueue, item);
  return STATUS_SUCCESS;
}

// Whether the queue takes another line; ObjectMutex is held.
bool LogQueueHasRoom(const ErrorLog* log) {
  return (log->State == LOG_STATE_OPEN || log->State == LOG_STATE_OPEN_NO_WRITER) && log->QueuedCount < LOG_QUEUE_LIMIT;
}

// Queues the record (*queued tells whether it was) and starts a writer when none runs. A writer that
// cannot be had makes the call fail, but the queued record stays for the next writer.
NTSTATUS LogQueueLine(ErrorLog* log, LOG_LINE_RECORD* record, bool* queued) {
  *queued = false;
  Lock(&log->ObjectMutex);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (LogQueueHasRoom(log)) {
    record->Time = LogClockTime(log);
    LONGLONG drift = record->Time - QuerySystemTime();
    if (drift >= 10000000 || drift <= -10000000) LogResyncClock(log, 0);
    InsertHeadList(&log->Queue, &record->Links);
    log->QueuedCount++;
    *queued = true;
    status = STATUS_SUCCESS;
    if (log->State == LOG_STATE_OPEN && log->RunningWriters == 0) status = LogStartWriter(log);
  }
  Unlock(&log->ObjectMutex);
  return status;
}

// ---- Daily file ----

void LogCloseFile(ErrorLog* log) {
  if (log->FileHandle) {
    NTSTATUS status = ZwClose(log->FileHandle);
    if (!NT_SUCCESS(status)) DbgPrint("ErroLog:: ERROR ZwClose %08X\n", status);
  }
  log->FileHandle = nullptr;
  RtlZeroMemory(&log->OpenFileDate, sizeof(log->OpenFileDate));
}

// The eight digits in front of the last four characters, or 0.
ULONG LogDateOfName(std::u16string_view path) {
  if (path.size() * sizeof(WCHAR) <= 11 || path.size() < 12) return 0;
  ULONG date = 0;
  for (WCHAR c : path.substr(path.size() - 12, 8)) {
    if (c < u'0' || c > u'9') return 0;
    date = date * 10 + (c - u'0');
  }
  return date;
}

void LogDeleteDated(std::u16string_view newPath, ULONG date) {
  if (date > 99999999 || newPath.size() < 12) return;
  auto* copy = static_cast<PWCH>(MyAllocatePool(YMFS_POOL_PAGED, (newPath.size() + 1) * sizeof(WCHAR), kLogTag));
  if (!copy) return;
  RtlCopyMemory(copy, newPath.data(), newPath.size() * sizeof(WCHAR));
  copy[newPath.size()] = 0;
  for (int i = 7; i >= 0; --i, date /= 10) copy[newPath.size() - 12 + i] = static_cast<WCHAR>(u'0' + date % 10);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, copy);
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, &name);
  ZwDeleteFile(&attributes);
  MyFreePoolWithTag(copy, kLogTag);
}

// Keeps the newest MaxLogFileNum - 1 older day files of the kind beside the new day's file.
void LogPruneOldFiles(const UNICODE_STRING& folder, std::u16string_view newPath, ULONG kind, ULONG maxFiles) {
  ULONG newDate = LogDateOfName(newPath);
  UNICODE_STRING folderName = folder;
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, &folderName);
  HANDLE directory = nullptr;
  IO_STATUS_BLOCK ioStatus{};
  if (!NT_SUCCESS(ZwCreateFile(&directory, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &ioStatus, nullptr, 0,
                               FILE_SHARE_VALID_FLAGS, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                               nullptr, 0))) {
    return;
  }
  PULONG dates = nullptr;
  if (maxFiles) dates = static_cast<PULONG>(MyAllocatePool(YMFS_POOL_PAGED, maxFiles * sizeof(ULONG), kLogTag));
  ULONG kept = 0;
  UNICODE_STRING pattern;
  RtlInitUnicodeString(&pattern, kKinds[kind].Pattern);
  alignas(8) UCHAR buffer[512];
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    NTSTATUS status = ZwQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &ioStatus, buffer, sizeof(buffer),
                                           FileNamesInformation, TRUE, &pattern, restart);
    if (!NT_SUCCESS(status)) break;
    auto* entry = reinterpret_cast<PFILE_NAMES_INFORMATION>(buffer);
    ULONG date = LogDateOfName(std::u16string_view(entry->FileName, entry->FileNameLength / sizeof(WCHAR)));
    if (date == 0 || date >= newDate) continue;
    if (!maxFiles || !dates) {
      if (!maxFiles) LogDeleteDated(newPath, date);
      continue;
    }
    ULONG at = 0;
    while (at < kept && dates[at] > date) ++at;
    RtlMoveMemory(dates + at + 1, dates + at, (kept - at) * sizeof(ULONG));
    dates[at] = date;
    if (++kept == maxFiles) LogDeleteDated(newPath, dates[--kept]);
  }
  if (dates) MyFreePoolWithTag(dates, kLogTag);
  ZwClose(directory);
}

NTSTATUS LogOpenDailyFile(ErrorLog* log, const TIME_FIELDS& date) {
  if (log->FileHandle) {
    if (log->OpenFileDate.Year == date.Year && log->OpenFileDate.Month == date.Month && log->OpenFileDate.Day == date.Day) {
      return STATUS_SUCCESS;
    }
    LogCloseFile(log);
  }
  PWCH name = log->Folder.Buffer + log->Folder.Length / sizeof(WCHAR);
  SIZE_T room = log->Folder.MaximumLength - log->Folder.Length;
  NTSTATUS status = RtlStringCbPrintfW(name, room, u"%ws_%04d%02d%02d.log", kKinds[log->Kind].FilePrefix, date.Year,
                                       date.Month, date.Day);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, log->Folder.Buffer);
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, &path);
  IO_STATUS_BLOCK ioStatus{};
  auto open = [&](ULONG disposition) {
    return ZwCreateFile(&log->FileHandle, FILE_APPEND_DATA | SYNCHRONIZE, &attributes, &ioStatus, nullptr,
                        FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, disposition, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  };
  status = open(FILE_OPEN);
  if (NT_SUCCESS(status)) {
    log->OpenFileDate = date;
    return status;
  }
  if (status != STATUS_NO_SUCH_FILE && status != STATUS_OBJECT_NAME_NOT_FOUND) {
    DbgPrint("ErroLog::ERROR open ZwCreateFile %08X:%ws\n", status, path.Buffer);
    return status;
  }
  LogPruneOldFiles(log->Folder, jov::View(path), log->Kind, log->MaxLogFileNum);
  status = open(FILE_OPEN_IF);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ErroLog::ERROR new ZwCreateFile %08X:%ws\n", status, path.Buffer);
    log->FileHandle = nullptr;
    return status;
  }
  CHAR header[128];
  RtlStringCbPrintfA(header, sizeof(header), "#Date=%04d/%02d/%02d, Source=%s, Version=%ws\r\n", date.Year, date.Month,
                     date.Day, kKinds[log->Kind].Source, log->Version.Buffer);
  status = ZwWriteFile(log->FileHandle, nullptr, nullptr, nullptr, &ioStatus, header, static_cast<ULONG>(strlen(header)),
                       nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ErroLog:: ERROR ZwWriteFile_0 %08X\n", status);
    LogCloseFile(log);
    return status;
  }
  log->OpenFileDate = date;
  return status;
}

NTSTATUS LogWriteRecord(ErrorLog* log, const LOG_LINE_RECORD* record, const TIME_FIELDS& local) {
  CHAR prefix[24];
  RtlStringCbPrintfA(prefix, sizeof(prefix), "[%c] [%02d:%02d:%02d:%03d.%03d] ", record->Level, local.Hour,
                     local.Minute, local.Second, local.Milliseconds, static_cast<int>((record->Time % 10000) / 10));
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status = ZwWriteFile(log->FileHandle, nullptr, nullptr, nullptr, &ioStatus, prefix,
                                static_cast<ULONG>(strlen(prefix)), nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ErroLog:: ERROR ZwWriteFile_1 %08X\n", status);
    return status;
  }
  status = ZwWriteFile(log->FileHandle, nullptr, nullptr, nullptr, &ioStatus, const_cast<CHAR*>(record->Text),
                       record->Length, nullptr, nullptr);
  if (!NT_SUCCESS(status)) DbgPrint("ErroLog:: ERROR ZwWriteFile_2 %08X\n", status);
  return status;
}

NTSTATUS LogWriteOneLine(ErrorLog* log, const LOG_LINE_RECORD* record) {
  LARGE_INTEGER system, local;
  system.QuadPart = record->Time;
  ExSystemTimeToLocalTime(&system, &local);
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&local, &fields);
  NTSTATUS status = LogOpenDailyFile(log, fields);
  return NT_SUCCESS(status) ? LogWriteRecord(log, record, fields) : status;
}

void LogDiscardQueue(ErrorLog* log) {
  while (!IsListEmpty(&log->Queue)) {
    LogFreeLine(CONTAINING_RECORD(RemoveTailList(&log->Queue), LOG_LINE_RECORD, Links));
    log->QueuedCount--;
  }
}

void LogWriterWorkItem(PDEVICE_OBJECT deviceObject, PVOID context) {
  ErrorLog* log = LogOfDevice(deviceObject);
  Lock(&log->FileMutex);
  Lock(&log->ObjectMutex);
  jov::TerminationHandler done([&] {
    IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
    log->RunningWriters--;
    if (log->State == LOG_STATE_CLOSED && log->RunningWriters == 0) KeSetEvent(&log->CloseEvent, IO_NO_INCREMENT, FALSE);
    Unlock(&log->ObjectMutex);
    Unlock(&log->FileMutex);
  });
  if (log->State == LOG_STATE_OPEN || log->State == LOG_STATE_CLOSING_WRITE) {
    bool failed = false;
    while (!failed && !IsListEmpty(&log->Queue)) {
      auto* record = CONTAINING_RECORD(RemoveTailList(&log->Queue), LOG_LINE_RECORD, Links);
      log->QueuedCount--;
      Unlock(&log->ObjectMutex);
      failed = !NT_SUCCESS(LogWriteOneLine(log, record));
      LogFreeLine(record);
      Lock(&log->ObjectMutex);
    }
    if (log->State == LOG_STATE_CLOSING_WRITE) {
      LogDiscardQueue(log);
      log->State = LOG_STATE_CLOSED;
    } else if (failed) {
      log->State = LOG_STATE_DEAD;
    }
  } else if (log->State == LOG_STATE_CLOSING_DISCARD) {
    LogDiscardQueue(log);
    log->State = LOG_STATE_CLOSED;
  }
}

}  // namespace

NTSTATUS LogOpen(ULONG kind, PDEVICE_OBJECT deviceObject, BOOLEAN writer, ErrorLog** handle, PULONG level) {
  *handle = nullptr;
  *level = 0;
  KIRQL irql = KeGetCurrentIrql();
  if (irql > PASSIVE_LEVEL) {
    DbgPrint("ErrorLog:: LogOpen error (PASSIVE < IRQL(%d)).\n", irql);
    return STATUS_ACCESS_DENIED;
  }
  if (kind > LOG_KIND_JOVUDFSR) return STATUS_INVALID_PARAMETER;
  ErrorLog* log = &g_logs[kind];
  RtlZeroMemory(log, sizeof(*log));
  NTSTATUS status = LogReadSettings(log, kind);
  if (!NT_SUCCESS(status)) return status;
  log->Kind = kind;
  log->BaseSystemTime = QuerySystemTime();
  log->BasePerformanceCount = KeQueryPerformanceCounter(nullptr).QuadPart;
  log->DeviceObject = deviceObject;
  if (kKinds[kind].Version) {
    RtlInitUnicodeString(&log->Version, kKinds[kind].Version);
  } else {
    log->Version = YmfsData.DriverVersion;
  }
  KeInitializeMutex(&log->ObjectMutex, 0);
  KeInitializeMutex(&log->TimeMutex, 0);
  KeInitializeMutex(&log->FileMutex, 0);
  KeInitializeEvent(&log->CloseEvent, NotificationEvent, FALSE);
  InitializeListHead(&log->Queue);
  log->State = writer ? LOG_STATE_OPEN : LOG_STATE_OPEN_NO_WRITER;
  *handle = log;
  *level = log->Level;
  return STATUS_SUCCESS;
}

void LogClose(ErrorLog* handle) {
  KIRQL irql = KeGetCurrentIrql();
  if (irql > PASSIVE_LEVEL) {
    DbgPrint("ErrorLog:: LogClose error (PASSIVE < IRQL(%d)).\n", irql);
    return;
  }
  if (!IsLog(handle)) return;
  ErrorLog* log = handle;
  Lock(&log->ObjectMutex);
  if (log->State == LOG_STATE_OPEN) {
    log->State = LOG_STATE_CLOSING_WRITE;
  } else if (log->State == LOG_STATE_OPEN_NO_WRITER || log->State == LOG_STATE_DEAD) {
    log->State = LOG_STATE_CLOSING_DISCARD;
  } else {
    Unlock(&log->ObjectMutex);
    return;
  }
  NTSTATUS status = LogStartWriter(log);
  Unlock(&log->ObjectMutex);
  if (!NT_SUCCESS(status)) return;
  KeWaitForSingleObject(&log->CloseEvent, Executive, KernelMode, FALSE, nullptr);
  Lock(&log->FileMutex);
  LogCloseFile(log);
  Unlock(&log->FileMutex);
  MyFreePoolWithTag(log->Folder.Buffer, kLogTag);
  log->Folder = UNICODE_STRING{};
  // The device may go with its driver and its memory serve another driver's device: a closed log
  // answers for no device, so that device's writers find their own log.
  log->DeviceObject = nullptr;
}

void LogWrite(ErrorLog* handle, CHAR level, PCUNICODE_STRING line) {
  if (!IsLog(handle) || KeGetCurrentIrql() != PASSIVE_LEVEL) return;
  std::u16string_view text = jov::View(*line);
  ULONG count = LogUtf8Count(text);
  if (count == 0) return;
  LOG_LINE_RECORD* record = LogAllocateLine(level, count + 2);
  if (!record) return;
  LogUtf8Encode(text, record->Text);
  const void* zero = memchr(record->Text, 0, count + 1);
  if (!zero) {
    DbgPrint("ErrorLog:: Illegal formated message.\n");
    LogFreeLine(record);
    return;
  }
  ULONG length = static_cast<ULONG>(static_cast<const CHAR*>(zero) - record->Text);
  record->Text[length] = '\r';
  record->Text[length + 1] = '\n';
  record->Length = length + 2;
  bool queued = false;
  LogQueueLine(handle, record, &queued);
  if (!queued) LogFreeLine(record);
}

BOOLEAN LogTakesLine(ErrorLog* handle) {
  if (!IsLog(handle)) return FALSE;
  Lock(&handle->ObjectMutex);
  const bool room = LogQueueHasRoom(handle);
  Unlock(&handle->ObjectMutex);
  return room;
}

void LogResyncClock(ErrorLog* handle, ULONG sequence) {
  if (!IsLog(handle)) return;
  Lock(&handle->TimeMutex);
  if (sequence == 0 || sequence != handle->LastResyncSequence) {
    handle->BaseSystemTime = QuerySystemTime();
    handle->BasePerformanceCount = KeQueryPerformanceCounter(nullptr).QuadPart;
    if (sequence) handle->LastResyncSequence = sequence;
  }
  Unlock(&handle->TimeMutex);
}
