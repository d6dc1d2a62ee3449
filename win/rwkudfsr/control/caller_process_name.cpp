// The name of the process a control request comes from, for the log lines of the handlers and of the
// drive's disc changes: the last component of its image file name, at most 31 characters.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "structures/fcb_lifecycle.h"
#include "structures/name_tree.h"

namespace {

constexpr ULONG kProcessNameBytes = 64;
constexpr ULONG kProcessNameCapacity = 62;  // the last character stays the terminating zero
constexpr ULONG_PTR kSystemProcessId = 4;

}  // namespace

void RwkfsGetCallerProcessName(PVCB Vcb, PWSTR Buffer) {
  RtlZeroMemory(Buffer, kProcessNameBytes);
  ULONG length = kProcessNameCapacity;
  RwkfsrGetProcessImageName(Vcb, Buffer, &length, FALSE);
  if (length == 0) {
    RtlZeroMemory(Buffer, kProcessNameBytes);
    const std::u16string_view fallback =
        PsGetCurrentProcessId() == reinterpret_cast<HANDLE>(kSystemProcessId) ? u"System process" : u"fail to get";
    std::memcpy(Buffer, fallback.data(), fallback.size() * sizeof(WCHAR));
  }
  Buffer[kProcessNameBytes / sizeof(WCHAR) - 1] = 0;
}
