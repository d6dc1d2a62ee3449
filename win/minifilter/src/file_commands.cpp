// One file request on a served file as one command to the writer handler: open, close, delete, end
// of file, and the file's information.
#include "port_protocol.h"
#include "rwkfsctl.h"

namespace jov::jovmf {

using drulport::Code;

namespace {

// Raises the drive's alarm through the file system (a close or write the writer handler refused).
void SetAlarm(PFLT_INSTANCE instance) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"return STATUS_UNSUCCESSFUL status = %08X", status);
    return;
  }
  Lock(&c->LockVolumeMutex);
  if (c->LockVolumeFileObject) {
    ULONG on = 1, returned = 0;
    status = FltFsControlFile(instance, c->LockVolumeFileObject, RWKFSCTL_SET_ALARM, &on, sizeof(on), nullptr, 0,
                              &returned);
    if (!NT_SUCCESS(status)) LOG(1, 'E', c, u"SetAlarm Failed. Status:0x%08X", status);
  }
  Unlock(&c->LockVolumeMutex);
  FltReleaseContext(c);
}

// Sends a command that carries no payload and whose reply carries no data.
NTSTATUS SendPlain(PFLT_INSTANCE instance, const PortTarget& target, Code code, ULONG fileHandle, ULONG replyCapacity,
                   PortExchange* exchange) {
  std::vector<uint8_t> command = drulport::CommandBuilder(code, target.SessionHandle, fileHandle).Finish();
  return SendCommand(instance, target.Timeout, command, replyCapacity, exchange);
}

void WaitHundredMilliseconds() {
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -1'000'000;
  KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
}

}  // namespace

void RaiseDriveAlarm(PFLT_INSTANCE instance) { SetAlarm(instance); }

NTSTATUS DrulCreateFile(std::u16string_view path, PFLT_INSTANCE instance, LONG createDisposition, PDRULMF_CCB ccb) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target, STATUS_VOLUME_DISMOUNTED);
  if (!NT_SUCCESS(status)) return status;
  if (!ccb || ccb->HandleOpen) return STATUS_SUCCESS;
  drulport::DRUL_PORT_CREATE_FILE_DATA payload;
  payload.CreateDisposition = static_cast<uint32_t>(createDisposition);
  payload.DesiredAccess = ccb->DesiredAccess;
  payload.ShareAccess = ccb->ShareAccess << 16;
  payload.FileAttributes = ccb->CreateFileAttributes;
  payload.CreateOptions = ccb->CreateOptions & 0x00FFFFFF;
  payload.PathBytes = static_cast<uint32_t>(path.size() * sizeof(char16_t));
  std::vector<uint8_t> command =
      drulport::CommandBuilder(Code::CREATE_FILE, target.SessionHandle, 0, payload.kSize + payload.PathBytes)
          .Add(payload)
          .AddText(path)
          .Finish();
  PortExchange exchange;
  status = SendCommand(instance, target.Timeout, command, drulport::kPlainReplyBuffer, &exchange);
  if (!NT_SUCCESS(status)) return status;
  const auto& header = exchange.reply.header;
  if (header.ReplyStatus < 0) {
    LOG(1, 'E', nullptr, u"DrulProtocol [CreateFile3] ErrorCode= %x", header.ReplyStatus);
    // A failed truncation leaves the file open at the writer handler: close that handle.
    if (header.FileHandle != 0 && header.FileHandle != drulport::kNoHandle) {
      SendCloseFileCommand(instance, header.FileHandle);
    }
    return header.ReplyStatus;
  }
  // A success must name a handle of its own.
  if (header.FileHandle == 0 || header.FileHandle == drulport::kNoHandle) {
    LOG(1, 'E', nullptr, u"DrulProtocol [CreateFile3] ErrorCode= %x FileHandle=%08X", kStatusBadReply,
        header.FileHandle);
    return kStatusBadReply;
  }
  ccb->HandleOpen = 1;
  ccb->HandlerFileHandle = header.FileHandle;
  ccb->FilePointer = 0;
  LOG(3, 'D', nullptr, u"Function End status=%08X", status);
  return status;
}

NTSTATUS SendCloseFileCommand(PFLT_INSTANCE instance, ULONG fileHandle) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  PortExchange exchange;
  for (int attempt = 0; attempt < 10; ++attempt) {
    status = SendPlain(instance, target, Code::CLOSE_FILE, fileHandle, drulport::kCloseReplyBuffer, &exchange);
    if (status != STATUS_THREAD_IS_TERMINATING) break;
    LOG(1, 'E', nullptr, u"DRULPORT THREAD_IS_TERMINATING %d", attempt);
    WaitHundredMilliseconds();
  }
  if (status == STATUS_THREAD_IS_TERMINATING) {
    LOG(1, 'E', nullptr, u"DRULPORT THREAD_IS_TERMINATING CloseSession");
    CloseSession(instance);
  }
  if (!NT_SUCCESS(status)) return status;
  const NTSTATUS reply = exchange.reply.header.ReplyStatus;
  if (reply >= 0) {
    LOG(3, 'D', nullptr, u"Function End status=%08X", reply);
    return reply;
  }
  LOG(1, 'E', nullptr, u"DrulProtocol [CloseFile3] %08X", reply);
  if (reply == STATUS_HANDLES_CLOSED) {
    LOG(1, 'E', nullptr, u"Handle is already closed: 0x%08X", fileHandle);
  } else if (reply != STATUS_DISK_FULL && reply != STATUS_UNEXPECTED_IO_ERROR) {
    SetAlarm(instance);
  }
  return reply;
}

NTSTATUS DrulportProtocol_DeleteFileWithHandle(PFLT_INSTANCE instance, ULONG fileHandle) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  PortExchange exchange;
  status = SendPlain(instance, target, Code::DELETE_FILE_WITH_HANDLE, fileHandle, drulport::kCloseReplyBuffer, &exchange);
  NTSTATUS reply = NT_SUCCESS(status) ? exchange.reply.header.ReplyStatus : 0;
  if (status == STATUS_THREAD_IS_TERMINATING) {
    LOG(1, 'E', nullptr, u"RWKPORT_DELETE_FILE_WITH_HANDLE  SendMessageCheckException STATUS_THREAD_IS_TERMINATING");
    status = SendPlain(instance, target, Code::DELETE_FILE_WITH_HANDLE, fileHandle, drulport::kCloseReplyBuffer,
                       &exchange);
    reply = NT_SUCCESS(status) ? exchange.reply.header.ReplyStatus : 0;
    if (NT_SUCCESS(status) && reply == STATUS_NOT_FOUND) {
      LOG(2, 'I', nullptr, u"Retry RWKPORT_DELETE_FILE_WITH_HANDLE SUCCESS");
      reply = 0;
    } else {
      LOG(1, 'E', nullptr, u"Retry RWKPORT_DELETE_FILE_WITH_HANDLE ReplyStatus %x status %x ", reply, status);
    }
  }
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', nullptr, u"RWKPORT_DELETE_FILE_WITH_HANDLE Status = %08X", status);
    return status;
  }
  if (reply < 0) {
    LOG(1, 'E', nullptr, u"RWKPORT_DELETE_FILE_WITH_HANDLE ReplyStatus = %08X", reply);
    return reply;
  }
  return status;
}

NTSTATUS DrulportProtocol_GetFileInformationWithHandle(PFLT_INSTANCE instance, ULONG fileHandle,
                                                       PFILE_BASIC_INFORMATION basic, PULONG remainingLength,
                                                       PULONGLONG fileIndex, PULONGLONG fileSize) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  PortExchange exchange;
  status = SendPlain(instance, target, Code::GET_FILE_INFORMATION_WITH_HANDLE, fileHandle,
                     drulport::kFileInformationReplyBuffer, &exchange);
  if (!NT_SUCCESS(status)) return status;
  if (exchange.reply.header.ReplyStatus < 0) return exchange.reply.header.ReplyStatus;
  drulport::DRUL_PORT_FILE_INFORMATION_REPLY info;
  if (!drulport::DRUL_PORT_FILE_INFORMATION_REPLY::Read(exchange.reply.data, info)) {
    LOG(1, 'E', nullptr, u"file information of %u bytes is too short", exchange.reply.header.DataSize);
    return kStatusBadReply;
  }
  if (basic) {
    basic->CreationTime.QuadPart = static_cast<LONGLONG>(info.CreationTime);
    basic->LastAccessTime.QuadPart = static_cast<LONGLONG>(info.LastAccessTime);
    basic->LastWriteTime.QuadPart = static_cast<LONGLONG>(info.LastWriteTime);
    basic->ChangeTime.QuadPart = static_cast<LONGLONG>(info.LastWriteTime);
    basic->FileAttributes = info.FileAttributes != 0 ? info.FileAttributes : FILE_ATTRIBUTE_NORMAL;
    if (remainingLength) *remainingLength -= sizeof(FILE_BASIC_INFORMATION);
  }
  if (fileSize) *fileSize = info.FileSize;
  if (fileIndex) *fileIndex = info.FileIndex;
  return status;
}

NTSTATUS DrulportProtocol_SetEndOfFile(PFLT_INSTANCE instance, ULONG fileHandle, ULONGLONG endOfFile) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  std::vector<uint8_t> command =
      drulport::CommandBuilder(Code::SET_END_OF_FILE, target.SessionHandle, fileHandle, 8)
          .Add(drulport::DRUL_PORT_SET_END_OF_FILE_DATA{endOfFile})
          .Finish();
  PortExchange exchange;
  status = SendCommand(instance, target.Timeout, command, drulport::kPlainReplyBuffer, &exchange);
  if (NT_SUCCESS(status) && exchange.reply.header.ReplyStatus < 0) return exchange.reply.header.ReplyStatus;
  return status;
}

NTSTATUS DrulportProtocol_SetFileInformationWithHandle(PFLT_INSTANCE instance, ULONG fileHandle,
                                                       const DrulFileInformationForSet& information) {
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target);
  if (!NT_SUCCESS(status)) return status;
  using Set = drulport::DRUL_PORT_SET_FILE_INFORMATION_DATA;
  Set payload;
  payload.ValidFields = Set::ValidFieldsFor(information.FileAttributes, information.CreationTime,
                                            information.LastAccessTime, information.LastWriteTime);
  payload.FileAttributes = information.FileAttributes;
  payload.CreationTime = information.CreationTime;
  payload.LastAccessTime = information.LastAccessTime;
  payload.LastWriteTime = information.LastWriteTime;
  std::vector<uint8_t> command = drulport::CommandBuilder(Code::SET_FILE_INFORMATION_WITH_HANDLE, target.SessionHandle,
                                                          fileHandle, Set::kSize)
                                     .Add(payload)
                                     .Finish();
  PortExchange exchange;
  status = SendCommand(instance, target.Timeout, command, drulport::kPlainReplyBuffer, &exchange);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', nullptr, u"DrulportProtocol_SendMessageCheckException status error with status:0x%x", status);
    return status;
  }
  if (exchange.reply.header.ReplyStatus < 0) {
    LOG(1, 'E', nullptr, u"ReplyStatus error with rplPacket->ReplyStatus:0x%x", exchange.reply.header.ReplyStatus);
    return exchange.reply.header.ReplyStatus;
  }
  return status;
}

}  // namespace jov::jovmf
