// IRP_MJ_QUERY_INFORMATION of files and directories: every answer comes from the control block in
// memory and the file object, nothing is read from the disc.
//
// Each class routine lowers one signed remaining length by what it filled; a name that does not fit is
// cut and the remaining length goes negative, which the common routine turns into
// STATUS_BUFFER_OVERFLOW. A buffer shorter than the class's fixed part is refused before anything is
// written, so no routine writes past the caller's buffer.
#include <algorithm>
#include <cstring>

#include "dispatch/file_information.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

using fileinfo::Put;

constexpr ULONG kAllFixed = 100;  // basic, standard, internal, EA, access, position, mode, alignment, name length

// The bytes a class needs before any name.
ULONG FixedPart(FILE_INFORMATION_CLASS Class) {
  switch (Class) {
    case FileBasicInformation: return 40;
    case FileStandardInformation: return 24;
    case FileInternalInformation: return 8;
    case FileEaInformation: return 4;
    case FileNameInformation: return 4;
    case FilePositionInformation: return 8;
    case FileAllInformation: return kAllFixed;
    case FileAlternateNameInformation: return 4;
    case FileNetworkOpenInformation: return 56;
    case FileAttributeTagInformation: return 8;
    default: return 0;
  }
}

void QueryBasic(PFCB Fcb, PUCHAR Out, LONG* Remaining) {
  RtlZeroMemory(Out, 40);
  Put<LONGLONG>(Out, 0, Fcb->CreationTime.QuadPart);
  Put<LONGLONG>(Out, 8, Fcb->LastAccessTime.QuadPart);
  Put<LONGLONG>(Out, 16, Fcb->LastWriteTime.QuadPart);
  // A subdirectory shows only the directory attribute; the root and files their stored attributes.
  const ULONG stored = Fcb->Header.NodeTypeCode == YMFS_NTC_DCB ? FILE_ATTRIBUTE_DIRECTORY : Fcb->FileAttributes;
  Put<ULONG>(Out, 32, fileinfo::ReportedAttributes(Fcb, stored));
  *Remaining -= 40;
}

void QueryStandard(PFCB Fcb, PUCHAR Out, LONG* Remaining) {
  RtlZeroMemory(Out, 24);
  const bool file = YmfsIsFile(Fcb);
  if (file) {
    Put<LONGLONG>(Out, 0, Fcb->Header.AllocationSize.QuadPart);
    Put<LONGLONG>(Out, 8, Fcb->Header.FileSize.QuadPart);
  }
  Put<ULONG>(Out, 16, 1);
  Out[20] = (Fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) ? 1 : 0;
  Out[21] = file ? 0 : 1;
  *Remaining -= 24;
}

void QueryInternal(PFCB Fcb, PUCHAR Out, LONG* Remaining) {
  Put<ULONG64>(Out, 0, Fcb->UniqueID);
  *Remaining -= 8;
}

void QueryEa(PUCHAR Out, LONG* Remaining) {
  Put<ULONG>(Out, 0, 0);
  *Remaining -= 4;
}

void QueryPosition(PFILE_OBJECT FileObject, PUCHAR Out, LONG* Remaining) {
  Put<LONGLONG>(Out, 0, FileObject->CurrentByteOffset.QuadPart);
  *Remaining -= 8;
}

// FileNameLength, then as much of the name as fits; a cut name leaves the remaining length at -1.
void PutName(const WCHAR* Name, ULONG Bytes, PUCHAR Out, LONG* Remaining) {
  Put<ULONG>(Out, 0, Bytes);
  *Remaining -= 4;
  if (*Remaining < static_cast<LONG>(Bytes)) {
    // Whole characters only.
    const ULONG fits = static_cast<ULONG>(std::max<LONG>(*Remaining, 0)) & ~1u;
    std::memcpy(Out + 4, Name, fits);
    *Remaining = -1;
  } else {
    std::memcpy(Out + 4, Name, Bytes);
    *Remaining -= static_cast<LONG>(Bytes);
  }
}

void QueryName(PIRP_CONTEXT IrpContext, PFCB Fcb, PUCHAR Out, LONG* Remaining) {
  if (!Fcb->FullFileName.Buffer && YmfsIsDirectory(Fcb)) YmfsSetFullFileNameInFcb(IrpContext, Fcb);
  if (Fcb->FullFileName.Buffer) {
    PutName(Fcb->FullFileName.Buffer, Fcb->FullFileName.Length, Out, Remaining);
    return;
  }
  const std::u16string path = fileinfo::FullPath(IrpContext, Fcb);
  PutName(path.data(), static_cast<ULONG>(path.size() * sizeof(WCHAR)), Out, Remaining);
}

void QueryShortName(PFCB Fcb, PUCHAR Out, LONG* Remaining) {
  WCHAR shortName[12] = {};
  const ULONG bytes = std::min<ULONG>(Fcb->ShortName.Unicode.Length, sizeof(shortName));
  if (Fcb->ShortName.Unicode.Buffer) std::memcpy(shortName, Fcb->ShortName.Unicode.Buffer, bytes);
  PutName(shortName, bytes, Out, Remaining);
}

void QueryNetwork(PFCB Fcb, PUCHAR Out, LONG* Remaining) {
  RtlZeroMemory(Out, 56);
  if (Fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB) {
    const LARGE_INTEGER fixed = fileinfo::RootNetworkTime();
    for (ULONG at : {0u, 8u, 16u}) Put<LONGLONG>(Out, at, fixed.QuadPart);
  } else {
    Put<LONGLONG>(Out, 0, Fcb->CreationTime.QuadPart);
    Put<LONGLONG>(Out, 8, Fcb->LastAccessTime.QuadPart);
    Put<LONGLONG>(Out, 16, Fcb->LastWriteTime.QuadPart);
  }
  if (YmfsIsFile(Fcb)) {
    Put<LONGLONG>(Out, 32, Fcb->Header.AllocationSize.QuadPart);
    Put<LONGLONG>(Out, 40, Fcb->Header.FileSize.QuadPart);
  }
  Put<ULONG>(Out, 48, fileinfo::ReportedAttributes(Fcb, Fcb->FileAttributes));
  *Remaining -= 56;
}

void QueryAttributeTag(PFCB Fcb, PUCHAR Out, LONG* Remaining) {
  Put<ULONG>(Out, 0, fileinfo::ReportedAttributes(Fcb, Fcb->FileAttributes));
  Put<ULONG>(Out, 4, 0);
  *Remaining -= 8;
}

}  // namespace

namespace fileinfo {

LARGE_INTEGER RootNetworkTime() {
  TIME_FIELDS fields{};
  fields.Year = 1980;
  fields.Month = 1;
  fields.Day = 1;
  LARGE_INTEGER local{}, system{};
  RtlTimeFieldsToTime(&fields, &local);
  ExLocalTimeToSystemTime(&local, &system);
  return system;
}

std::u16string FullPath(PIRP_CONTEXT, PFCB Fcb) {
  UNICODE_STRING built{};
  if (NT_SUCCESS(YmfsGetFullPathNameInFcb(Fcb, &built)) && built.Buffer && built.Length) {
    std::u16string path(built.Buffer, built.Length / sizeof(WCHAR));
    MyFreePoolWithTag(built.Buffer, jov::PoolTag("MqFB"));
    return path;
  }
  if (built.Buffer) MyFreePoolWithTag(built.Buffer, jov::PoolTag("MqFB"));
  // No stored name up the chain: the names of the parents, the root's "\" left out.
  std::u16string path;
  for (PFCB node = Fcb; node && node->Header.NodeTypeCode != YMFS_NTC_ROOT_DCB; node = node->ParentDcb) {
    const std::u16string name(node->ExactCaseLongName.Buffer ? node->ExactCaseLongName.Buffer : u"",
                              node->ExactCaseLongName.Length / sizeof(WCHAR));
    path = u"\\" + name + path;
    if (node->ParentDcb == node) break;
  }
  return path.empty() ? u"\\" : path;
}

}  // namespace fileinfo

NTSTATUS YmfsFsdQueryInformation(PDEVICE_OBJECT, PIRP Irp) {
  return YmfsRunRequest(Irp, IoIsOperationSynchronous(Irp),
                        [&](PIRP_CONTEXT irpContext) { return YmfsCommonQueryInformation(irpContext, Irp); });
}

NTSTATUS YmfsCommonQueryInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const FILE_INFORMATION_CLASS infoClass = stack->Parameters.QueryFile.FileInformationClass;
  const ULONG length = stack->Parameters.QueryFile.Length;
  PFILE_OBJECT fileObject = stack->FileObject;
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(fileObject, &vcb, &fcb, &ccb);
  if (type != UserFileOpen && type != UserDirectoryOpen) {
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG fixed = FixedPart(infoClass);
  NTSTATUS status = STATUS_SUCCESS;
  if (!fixed) {
    status = STATUS_INVALID_PARAMETER;
  } else if (length < fixed || !Irp->AssociatedIrp.SystemBuffer) {
    // Nothing is written into a buffer that cannot take the class's fixed part.
    status = STATUS_INFO_LENGTH_MISMATCH;
  }
  if (!NT_SUCCESS(status)) {
    Irp->IoStatus.Information = 0;
    YmfsCompleteRequest(IrpContext, Irp, status);
    return status;
  }
  if (!YmfsAcquireSharedFcb(IrpContext, fcb)) return YmfsFsdPostRequest(IrpContext, Irp);
  {
    jov::TerminationHandler release([&] { ExReleaseResourceLite(fcb->Header.Resource); });
    YmfsVerifyFcb_Real(IrpContext, fcb);
    auto out = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
    LONG remaining = static_cast<LONG>(length);
    switch (infoClass) {
      case FileBasicInformation: QueryBasic(fcb, out, &remaining); break;
      case FileStandardInformation: QueryStandard(fcb, out, &remaining); break;
      case FileInternalInformation: QueryInternal(fcb, out, &remaining); break;
      case FileEaInformation: QueryEa(out, &remaining); break;
      case FileNameInformation: QueryName(IrpContext, fcb, out, &remaining); break;
      case FilePositionInformation: QueryPosition(fileObject, out, &remaining); break;
      case FileAlternateNameInformation: QueryShortName(fcb, out, &remaining); break;
      case FileNetworkOpenInformation: QueryNetwork(fcb, out, &remaining); break;
      case FileAttributeTagInformation: QueryAttributeTag(fcb, out, &remaining); break;
      case FileAllInformation:
        remaining -= 12;  // access, mode and alignment: left as they are
        QueryBasic(fcb, out, &remaining);
        QueryStandard(fcb, out + 40, &remaining);
        QueryInternal(fcb, out + 64, &remaining);
        QueryEa(out + 72, &remaining);
        QueryPosition(fileObject, out + 80, &remaining);
        QueryName(IrpContext, fcb, out + 96, &remaining);
        break;
      default: break;
    }
    if (remaining < 0) {
      status = STATUS_BUFFER_OVERFLOW;
      remaining = 0;
    }
    Irp->IoStatus.Information = length - static_cast<ULONG>(remaining);
  }
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}
