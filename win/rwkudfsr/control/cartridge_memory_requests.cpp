// READ ATTRIBUTE and the attribute list of the cartridge memory on request: one attribute by its
// identifier with its format, length and value, or the identifiers the memory holds. The command goes
// to the volume's drive; no driver state is read or changed besides.
//
// What reaches the caller is bounded by what the drive actually sent: a length field that promises
// more bytes than the answer carries is cut to the bytes received.
#include <algorithm>
#include <cstring>

#include "control/private_controls.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kBufferTag = jov::PoolTag("MqCM");
constexpr ULONG kAttributeBuffer = 556;
constexpr ULONG kListBuffer = 4096;
constexpr ULONG kAnswerHead = 9;  // available-data length (4), identifier (2), format (1), length (2)
constexpr ULONG kListHead = 4;
constexpr ULONG kMaxListLength = kListBuffer - kListHead;

// A paged buffer of the driver for the scope; a refused allocation raises.
class AnswerBuffer {
 public:
  explicit AnswerBuffer(ULONG size)
      : data_(static_cast<PUCHAR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, size, kBufferTag))) {
    RtlZeroMemory(data_, size);
  }
  ~AnswerBuffer() { MyFreePoolWithTag(data_, kBufferTag); }
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;
  PUCHAR get() const { return data_; }

 private:
  PUCHAR data_;
};

NTSTATUS RequireVolume(RwkfsControlRequest& r) {
  return r.RequireVolumeOpen(u"TypeOfOpen[0x%x] error.", u"Vcb is NULL");
}

// READ ATTRIBUTE of the service action into the buffer; the bytes the drive sent.
NTSTATUS ReadAttributeAnswer(RwkfsControlRequest& r, UCHAR ServiceAction, USHORT Id, PUCHAR Buffer, ULONG Size,
                             ULONG* Received) {
  YMFS_SPTI_BLOCK block{};
  const NTSTATUS status =
      RwkfsrPerformReadAttributeWithSptiBlock(r.Vcb, r.IrpContext, ServiceAction, Id, Buffer, Size, &block);
  *Received = std::min(block.Spt.DataTransferLength, Size);
  return status;
}

}  // namespace

NTSTATUS RwkfsrReadAttribute(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  if (r.InputLength < sizeof(ULONG)) {
    YmfsLog(1, 'E', r.Vcb, u"InputBufferLength[0x%x] error", r.InputLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (!r.Input) {
    YmfsLog(1, 'E', r.Vcb, u"InputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  USHORT id = 0;
  r.CopyInput(&id, sizeof(id));
  const ULONG headLength = sizeof(RWKFS_ATTRIBUTE_BUFFER_HEAD);
  if (r.OutputLength < headLength) {
    YmfsLog(1, 'E', r.Vcb, u"OutputBufferLen[0x%x] error (ulHeadLen[0x%x])", r.OutputLength, headLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  r.ProbeOutput();

  AnswerBuffer answer(kAttributeBuffer);
  ULONG received = 0;
  NTSTATUS status = ReadAttributeAnswer(r, CM_SERVICE_ATTRIBUTE_VALUES, id, answer.get(), kAttributeBuffer, &received);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', r.Vcb, u"AttrID[0x%x]: Failed YmfsPerformScsiCmd(READ_ATTRIBUTE) Status %08X", id, status);
    return r.Complete(status);
  }
  if (received < kAnswerHead) {
    YmfsLog(1, 'E', r.Vcb, u"AttrID[0x%x]: answer of %u bytes carries no attribute", id, received);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  const PUCHAR a = answer.get();
  RWKFS_ATTRIBUTE_BUFFER_HEAD head{};
  head.AttributeID = CMGetBe16(a + 4);
  head.AttributeFormat = a[6];
  // The value as far as the answer carries it.
  head.LengthOfValue = std::min<ULONG>(CMGetBe16(a + 7), received - kAnswerHead);
  r.WriteOutput(0, &head, headLength);

  const ULONG room = r.OutputLength - headLength;
  ULONG copy = head.LengthOfValue;
  if (head.LengthOfValue < room) {
    YmfsLog(2, 'D', r.Vcb, u"LengthOfValue(0x%x) < AttrValueLens(0x%x) ", head.LengthOfValue, room);
  } else if (head.LengthOfValue > room) {
    if (room > 0) {
      YmfsLog(1, 'E', r.Vcb, u"LengthOfValue[0x%x] error (ul16AttrValueLen[0x%x])", head.LengthOfValue, room);
      return r.Complete(STATUS_BUFFER_TOO_SMALL);
    }
    copy = 0;  // the caller learns the length and asks again
  }
  const ULONG written = r.WriteOutput(headLength, a + kAnswerHead, copy);
  return r.Complete(status, headLength + written);
}

NTSTATUS RwkfsrEnumAttribute(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  if (r.OutputLength < kListHead) {
    YmfsLog(1, 'E', r.Vcb, u"Function returns error.  Value is %08X", STATUS_BUFFER_TOO_SMALL);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  r.ProbeOutput();

  AnswerBuffer answer(kListBuffer);
  ULONG received = 0;
  NTSTATUS status = ReadAttributeAnswer(r, CM_SERVICE_ATTRIBUTE_LIST, 0, answer.get(), kListBuffer, &received);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', r.Vcb, u"Failed YmfsPerformScsiCmd(READ_ATTRIBUTE_LIST) Status %08X", status);
    return r.Complete(status);
  }
  const ULONG reported = received >= kListHead ? CMGetBe32(answer.get()) : 0;
  if (reported > kMaxListLength) {
    YmfsLog(1, 'E', r.Vcb, u"Attribute List size is invalid %d Status %08X", reported, STATUS_UNSUCCESSFUL);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  const ULONG length = std::min(reported, received >= kListHead ? received - kListHead : 0);
  const ULONG copy = std::min(length, r.OutputLength - kListHead) & ~1u;
  // The whole output is cleared, then the count and the identifiers that fit are written.
  r.ZeroOutput();
  const ULONG count = length / 2;
  r.WriteOutput(0, &count, sizeof(count));
  const ULONG written = r.WriteOutput(kListHead, answer.get() + kListHead, copy);
  return r.Complete(status, kListHead + written);
}
