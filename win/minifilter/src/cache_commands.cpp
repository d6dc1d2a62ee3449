// The writer handler's services that are tied to no open file: the local read cache of files' first
// 64 KiB, and the writer volume's flush and size.
#include <cstring>

#include "port_protocol.h"

namespace jov::jovmf {

using drulport::Code;

NTSTATUS RwkportProtocol_ReadCache(PFLT_INSTANCE instance, ULONGLONG fileId, ULONG offset, ULONG length, PVOID buffer,
                                   PULONG bytesRead) {
  *bytesRead = 0;
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  if (!target.ReadCacheAllowed) return STATUS_UNSUCCESSFUL;
  if (static_cast<ULONGLONG>(offset) + length > drulport::kCacheSpan) return STATUS_INVALID_PARAMETER;
  std::vector<uint8_t> command =
      drulport::CommandBuilder(Code::READ_CACHE, target.SessionHandle, 0, drulport::DRUL_PORT_CACHE_DATA::kSize)
          .Add(drulport::DRUL_PORT_CACHE_DATA{fileId, offset, length})
          .Finish();
  PortExchange exchange;
  status = SendCommand(instance, target.Timeout, command, drulport::ReadCacheReplyBuffer(length), &exchange);
  if (!NT_SUCCESS(status)) return status;
  const NTSTATUS reply = exchange.reply.header.ReplyStatus;
  if (reply == STATUS_SUCCESS || reply == STATUS_END_OF_FILE) {
    // At most what was asked.
    if (exchange.reply.data.size() > length) return kStatusBadReply;
    std::memcpy(buffer, exchange.reply.data.data(), exchange.reply.data.size());
    *bytesRead = static_cast<ULONG>(exchange.reply.data.size());
  }
  return reply;
}

NTSTATUS RwkportProtocol_WriteCache(PFLT_INSTANCE instance, ULONGLONG fileId, ULONG length, const void* data) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  if (!target.ReadCacheAllowed) return STATUS_UNSUCCESSFUL;
  if (length > drulport::kCacheSpan) return STATUS_INVALID_PARAMETER;
  std::vector<uint8_t> command = drulport::CommandBuilder(Code::WRITE_CACHE, target.SessionHandle, 0,
                                                          drulport::DRUL_PORT_CACHE_DATA::kSize + length)
                                     .Add(drulport::DRUL_PORT_CACHE_DATA{fileId, 0, length})
                                     .AddBytes(data, length)
                                     .Finish();
  PortExchange exchange;
  status = SendCommand(instance, target.Timeout, command, drulport::kWriteReplyBuffer, &exchange);
  if (!NT_SUCCESS(status)) return status;
  return exchange.reply.header.ReplyStatus;
}

NTSTATUS RwkportProtocol_DeleteCache(PFLT_INSTANCE instance, ULONGLONG fileId) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  std::vector<uint8_t> command =
      drulport::CommandBuilder(Code::DELETE_CACHE, target.SessionHandle, 0, drulport::DRUL_PORT_DELETE_CACHE_DATA::kSize)
          .Add(drulport::DRUL_PORT_DELETE_CACHE_DATA{fileId})
          .Finish();
  LOG(3, 'D', nullptr, u"Call DELETE_CACHE");
  PortExchange exchange;
  status = SendCommand(instance, target.Timeout, command, drulport::kCloseReplyBuffer, &exchange);
  if (NT_SUCCESS(status)) status = exchange.reply.header.ReplyStatus;
  LOG(3, 'D', nullptr, u"DELETE_CACHE %d", status);
  return status;
}

NTSTATUS RwkportProtocol_FlushVolumeBuffers(PFLT_INSTANCE instance) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  std::vector<uint8_t> command = drulport::CommandBuilder(Code::FLUSH_VOLUME_BUFFERS, target.SessionHandle, 0).Finish();
  PortExchange exchange;
  status = SendCommand(instance, target.Timeout, command, drulport::kPlainReplyBuffer, &exchange);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', nullptr, u"Failed to DrulportProtocol_SendMessageCheckException...");
  } else {
    LOG(3, 'D', nullptr, u"SUCCESS to DrulportProtocol_SendMessageCheckException...");
  }
  return status;
}

NTSTATUS RwkportProtocol_GetVolumeSizeInformation(PFLT_INSTANCE instance) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) return STATUS_UNSUCCESSFUL;
  std::vector<uint8_t> command =
      drulport::CommandBuilder(Code::GET_VOLUME_SIZE_INFORMATION, target.SessionHandle, 0).Finish();
  PortExchange exchange;
  status = SendCommand(instance, target.Timeout, command, drulport::kVolumeSizeReplyBuffer, &exchange);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"Failed to DrulportProtocol_SendMessageCheckException...");
    FltReleaseContext(c);
    return status;
  }
  status = exchange.reply.header.ReplyStatus;
  drulport::DRUL_PORT_VOLUME_SIZE_REPLY sizes;
  if (status >= 0 && !drulport::DRUL_PORT_VOLUME_SIZE_REPLY::Read(exchange.reply.data, sizes)) status = kStatusBadReply;
  if (status >= 0) {
    c->VolumeMediaCapacity = sizes.MediaCapacity;
    c->VolumeFreeSpace = sizes.FreeSpace;
  } else {
    c->VolumeMediaCapacity = 0;
    c->VolumeFreeSpace = 0;
  }
  FltReleaseContext(c);
  return status;
}

}  // namespace jov::jovmf
