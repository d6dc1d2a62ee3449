// The calling process's image path and name: for the create decision's comparisons and for log lines.
#include <algorithm>
#include <cstring>

#include "jovmf.h"
#include "kernel/zw.h"

namespace jov::jovmf {

NTSTATUS GetProcessImageName(PUNICODE_STRING name) {
  ULONG returned = 0;
  NTSTATUS status = ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, nullptr, 0, &returned);
  if (status != STATUS_INFO_LENGTH_MISMATCH) {
    LOG(1, 'E', nullptr, u"Error occurred with status = %08X", status);
    return status;
  }
  const ULONG bufferLength = returned > sizeof(UNICODE_STRING) ? returned - sizeof(UNICODE_STRING) : 0;
  if (name->MaximumLength < bufferLength) {
    name->Length = static_cast<USHORT>(std::min<ULONG>(bufferLength, 0xFFFE));
    LOG(1, 'E', nullptr, u"return STATUS_BUFFER_OVERFLOW MaximumLength=%d , bufferLength=%d",
        static_cast<int>(name->MaximumLength), static_cast<int>(bufferLength));
    return STATUS_BUFFER_OVERFLOW;
  }
  PVOID buffer = MyAllocatePool(POOL_FLAG_PAGED, returned, PoolTag("Jmpi"));
  if (!buffer) {
    LOG(1, 'E', nullptr, u"return STATUS_INSUFFICIENT_RESOURCES buffer = %p", buffer);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, buffer, returned, &returned);
  if (NT_SUCCESS(status)) RtlCopyUnicodeString(name, static_cast<PUNICODE_STRING>(buffer));
  MyFreePoolWithTag(buffer, PoolTag("Jmpi"));
  return status;
}

std::u16string CurrentImagePath() {
  std::u16string path(512, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UNICODE_STRING name{0, static_cast<USHORT>(path.size() * sizeof(WCHAR)), path.data()};
    const NTSTATUS status = GetProcessImageName(&name);
    if (NT_SUCCESS(status)) return path.substr(0, name.Length / sizeof(WCHAR));
    if (status != STATUS_BUFFER_OVERFLOW) break;
    path.assign(name.Length / sizeof(WCHAR) + 1, u'\0');
  }
  return {};
}

NTSTATUS RwkfsrGetProcessName(PDRULMF_INSTANCE_CONTEXT context, PUCHAR buffer, PULONG size, UCHAR wholePath) {
  const ULONG room = *size & ~1u;
  *size = 0;
  ULONG returned = 0;
  NTSTATUS status = ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, nullptr, 0, &returned);
  if (status != STATUS_INFO_LENGTH_MISMATCH) {
    LOG(1, 'E', context, u"ZwQueryInformationProcess %08X", status);
    return status;
  }
  if (returned == 0) {
    LOG(1, 'E', context, u"returnedLength=0");
    return STATUS_INFO_LENGTH_MISMATCH;
  }
  auto* image = static_cast<PUNICODE_STRING>(MyAllocatePool(POOL_FLAG_PAGED, returned, PoolTag("JmGP")));
  if (!image) {
    LOG(1, 'E', context, u"INSUFFICIENT_RESOURCES");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, image, returned, &returned);
  std::u16string_view name;
  if (NT_SUCCESS(status)) {
    name = View(*image);
    if (!wholePath) name = name.substr(name.find_last_of(u'\\') + 1);
    // A process the system knows no image of still gets a name in the line.
    if (name.empty()) {
      name = reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()) == 4 ? u"System process" : u"fail to get";
    }
    *size = std::min<ULONG>(static_cast<ULONG>(name.size() * sizeof(WCHAR)), room);
    std::memcpy(buffer, name.data(), *size);
  } else {
    LOG(1, 'E', context, u"ZwQueryInformationProcess %08X", status);
  }
  MyFreePoolWithTag(image, PoolTag("JmGP"));
  return status;
}

std::u16string ProcessNameForLog(PDRULMF_INSTANCE_CONTEXT context, bool wholePath) {
  char16_t name[260];
  ULONG size = sizeof(name);
  RwkfsrGetProcessName(context, reinterpret_cast<PUCHAR>(name), &size, wholePath ? 1 : 0);
  return std::u16string(name, size / sizeof(WCHAR));
}

}  // namespace jov::jovmf
