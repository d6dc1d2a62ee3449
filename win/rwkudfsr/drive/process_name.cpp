// The image file name of the current process, for the load log, the handles' process names and the
// private control requests' lines.
//
// The name comes from ZwQueryInformationProcess (ProcessImageFileName), resolved by name on first use;
// the answer is the image's path in kernel form, of which the last component is the process name.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "drive/drive_medium.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kNameTag = jov::PoolTag("MqGP");

using QueryInformationProcess = NTSTATUS (*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

QueryInformationProcess ResolveQuery() {
  static const QueryInformationProcess routine = [] {
    UNICODE_STRING name = jov::MakeUnicodeString(u"ZwQueryInformationProcess");
    auto found = reinterpret_cast<QueryInformationProcess>(MmGetSystemRoutineAddress(&name));
    // The runtime links the routine itself where its export table does not list it.
    return found ? found : &ZwQueryInformationProcess;
  }();
  return routine;
}

// The last component of an NT path, taken component by component from the front.
std::u16string_view LastComponent(std::u16string_view path) {
  std::u16string_view last;
  while (!path.empty()) {
    if (path.front() == u'\\') path.remove_prefix(1);
    const size_t end = path.find(u'\\');
    last = path.substr(0, end);
    path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end);
  }
  return last;
}

}  // namespace

NTSTATUS RwkfsrGetProcessImageName(PVCB Vcb, PWSTR Buffer, PULONG Length, BOOLEAN FullPath) {
  const ULONG capacity = *Length & ~1u;
  *Length = 0;
  QueryInformationProcess query = ResolveQuery();
  ULONG needed = 0;
  NTSTATUS status = query(NtCurrentProcess(), ProcessImageFileName, nullptr, 0, &needed);
  if (status != STATUS_INFO_LENGTH_MISMATCH) {
    YmfsLog(1, 'E', Vcb, u"ZwQueryInformationProcess %08X", status);
    return status;
  }
  if (needed == 0) {
    YmfsLog(2, 'D', Vcb, u"returnedLength=0");
    return STATUS_INFO_LENGTH_MISMATCH;
  }
  auto info = static_cast<PUNICODE_STRING>(ExAllocatePoolWithTag(PagedPool, needed, kNameTag));
  if (!info) {
    YmfsLog(1, 'E', Vcb, u"INSUFFICIENT_RESOURCES");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = query(NtCurrentProcess(), ProcessImageFileName, info, needed, &needed);
  if (NT_SUCCESS(status)) {
    if (!info->Buffer || info->Length == 0) {
      YmfsLog(2, 'D', Vcb, u"Length=0");
    } else {
      const std::u16string_view path(info->Buffer, info->Length / sizeof(WCHAR));
      const std::u16string_view name = FullPath ? path : LastComponent(path);
      if (name.empty()) {
        YmfsLog(2, 'D', Vcb, u"!FinalName.Buffer && FinalName.Length=0");
      } else {
        const ULONG bytes = std::min<ULONG>(static_cast<ULONG>(name.size() * sizeof(WCHAR)), capacity);
        std::memcpy(Buffer, name.data(), bytes);
        *Length = bytes;
      }
    }
  }
  ExFreePoolWithTag(info, kNameTag);
  YmfsLog(2, 'D', Vcb, u"status=%08X", status);
  return status;
}
