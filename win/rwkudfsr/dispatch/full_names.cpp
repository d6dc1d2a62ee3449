// Full path names of control blocks and the availability of new names.
//
// The root's full name is "\" (set when it is built); a directory keeps its full path in FullFileName,
// a file below the root "\name", a deeper file none (it is built on demand from its parent's); a
// stream directory keeps its main file's path, ':' and its name. Lengths are computed in 32 bits: a
// tree on the medium deep enough to pass the 16-bit counted-string limit gets no stored name and a
// STATUS_NAME_TOO_LONG from the builder, never a wrapped length.
#include <string_view>

#include "dispatch/dispatch.h"
#include "structures/name_check.h"
#include "structures/osta_unicode.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kFullNameTag = jov::PoolTag("MqFB");
constexpr ULONG kMaxCountedLength = 0xFFFE;

std::u16string_view View(const UNICODE_STRING& s) {
  return s.Buffer ? std::u16string_view(s.Buffer, s.Length / sizeof(WCHAR)) : std::u16string_view();
}

bool IsRoot(PFCB Fcb) { return Fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB; }

// A new pooled string of the parts; FALSE (nothing allocated) when it would not fit a counted string.
bool Join(PUNICODE_STRING Out, std::u16string_view a, WCHAR separator, std::u16string_view b) {
  const ULONG bytes = static_cast<ULONG>((a.size() + (separator ? 1 : 0) + b.size()) * sizeof(WCHAR));
  if (bytes > kMaxCountedLength) {
    YmfsLog(1, 'W', nullptr, u"Full path name too long (%u bytes)", bytes);
    return false;
  }
  auto buffer = static_cast<PWCH>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, bytes ? bytes : sizeof(WCHAR), kFullNameTag));
  PWCH p = buffer;
  p = std::copy(a.begin(), a.end(), p);
  if (separator) *p++ = separator;
  std::copy(b.begin(), b.end(), p);
  Out->Buffer = buffer;
  Out->Length = Out->MaximumLength = static_cast<USHORT>(bytes);
  return true;
}

void FreeName(PUNICODE_STRING Name) {
  if (Name->Buffer) MyFreePoolWithTag(Name->Buffer, kFullNameTag);
  *Name = UNICODE_STRING{};
}

}  // namespace

void YmfsSetFullFileNameInFcb(PIRP_CONTEXT, PFCB Fcb) {
  if (IsRoot(Fcb)) return;
  FreeName(&Fcb->FullFileName);
  PDCB parent = Fcb->ParentDcb;
  if (!YmfsIsStream(Fcb) || !YmfsIsDirectory(Fcb)) {
    if (parent && IsRoot(parent)) {
      Join(&Fcb->FullFileName, u"\\", 0, View(Fcb->ExactCaseLongName));
    } else if (parent && YmfsIsDirectory(Fcb) && parent->FullFileName.Buffer) {
      Join(&Fcb->FullFileName, View(parent->FullFileName), u'\\', View(Fcb->ExactCaseLongName));
    }
  } else {
    UNICODE_STRING main{};
    if (!Fcb->MainFcb || !NT_SUCCESS(YmfsGetFullPathNameInFcb(Fcb->MainFcb, &main)) || !main.Buffer) {
      FreeName(&main);
      YmfsLog(1, 'E', Fcb->Vcb, u"YmfsRtlAllocatePoolWithTag is Null Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
      return;
    }
    jov::TerminationHandler free([&] { FreeName(&main); });
    Join(&Fcb->FullFileName, View(main), u':', View(Fcb->ExactCaseLongName));
  }
  Fcb->PathLengthInUtf8 = alstGetUTF8Length(Fcb->FullFileName.Buffer, Fcb->FullFileName.Length, 1023);
}

NTSTATUS YmfsGetFullPathNameInFcb(PFCB Fcb, PUNICODE_STRING Name) {
  *Name = UNICODE_STRING{};
  if (!Fcb) {
    YmfsLog(1, 'E', nullptr, u"Fcb is Null  Value is %08X", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (IsRoot(Fcb)) {
    return Join(Name, View(Fcb->ExactCaseLongName), 0, {}) ? STATUS_SUCCESS : STATUS_NAME_TOO_LONG;
  }
  if (!YmfsIsStream(Fcb)) {
    PDCB parent = Fcb->ParentDcb;
    if (parent && IsRoot(parent)) {
      return Join(Name, u"\\", 0, View(Fcb->ExactCaseLongName)) ? STATUS_SUCCESS : STATUS_NAME_TOO_LONG;
    }
    if (!parent || !parent->FullFileName.Buffer) {
      YmfsLog(1, 'E', Fcb->Vcb, u"YmfsRtlAllocatePoolWithTag is Null Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
      return STATUS_INVALID_PARAMETER;
    }
    return Join(Name, View(parent->FullFileName), u'\\', View(Fcb->ExactCaseLongName)) ? STATUS_SUCCESS
                                                                                        : STATUS_NAME_TOO_LONG;
  }
  UNICODE_STRING main{};
  NTSTATUS status = Fcb->MainFcb ? YmfsGetFullPathNameInFcb(Fcb->MainFcb, &main) : STATUS_INVALID_PARAMETER;
  if (!NT_SUCCESS(status) || !main.Buffer) {
    FreeName(&main);
    YmfsLog(1, 'E', Fcb->Vcb, u"YmfsRtlAllocatePoolWithTag is Null Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
    return NT_SUCCESS(status) ? STATUS_INVALID_PARAMETER : status;
  }
  jov::TerminationHandler free([&] { FreeName(&main); });
  return Join(Name, View(main), u':', View(Fcb->ExactCaseLongName)) ? STATUS_SUCCESS : STATUS_NAME_TOO_LONG;
}

ULONG YmfsIsFileNameAvailable(PIRP_CONTEXT, PUNICODE_STRING Name, PDCB Parent, BOOLEAN IsStream,
                              ULONG AliasCheckOption) {
  const ULONG allowance = IsStream ? 20 : 0;
  if (Name->Length > 255 + allowance) {
    YmfsLog(2, 'D', nullptr, u"FileNameLength error.  StreamLength is %08X, FileName->Length is %08X", allowance,
            Name->Length);
    return 1;
  }
  const ULONG count = Name->Length / sizeof(WCHAR);
  ULONG compressionId = 0;
  const LONG compressed = UDFGetCompressSize(static_cast<LONG>(count), &compressionId, Name->Buffer);
  if (compressed < 0 || static_cast<ULONG>(compressed) > 255 + allowance) return 4;
  if (!alstCheckAliasNameW(Name->Buffer, Name->Length, 381 + allowance, FALSE, static_cast<BOOLEAN>(AliasCheckOption))) {
    return 3;
  }
  if (Parent && IsRoot(Parent)) {
    UNICODE_STRING reserved;
    RtlInitUnicodeString(&reserved, u"System Volume Information");
    if (RtlEqualUnicodeString(Name, &reserved, TRUE)) return 3;
  }
  for (ULONG i = 0; i < count; ++i) {
    const WCHAR c = Name->Buffer[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= count || Name->Buffer[i + 1] < 0xDC00 || Name->Buffer[i + 1] > 0xDFFF) {
        YmfsLog(1, 'I', nullptr, u"Upper Surrogate Pair only, OBJECT_NAME_INVALID");
        return 3;
      }
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      YmfsLog(1, 'I', nullptr, u"Under Surrogate Pair only, OBJECT_NAME_INVALID");
      return 3;
    }
  }
  return 0;
}
