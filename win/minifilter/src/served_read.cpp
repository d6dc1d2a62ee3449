// Reads of served files: READ_FILE commands of at most 64 KiB, each reply held to the chunk asked for.
#include <cstring>

#include "port_protocol.h"

namespace jov::jovmf {

using drulport::Code;

namespace {

// Opens the file at the writer handler for reading (the open has no handle of its own).
NTSTATUS FileReadCommandOpen(PFLT_INSTANCE instance, const PortTarget& target, PDRULMF_FCB fcb, PDRULMF_CCB ccb) {
  drulport::DRUL_PORT_CREATE_FILE_DATA payload;
  payload.CreateDisposition = FILE_OPEN;
  payload.DesiredAccess = FILE_READ_DATA;
  payload.ShareAccess = static_cast<uint32_t>(FILE_SHARE_READ) << 16;
  payload.FileAttributes = ccb->CreateFileAttributes;
  payload.CreateOptions = ccb->CreateOptions & 0x00FFFFFF;
  payload.PathBytes = static_cast<uint32_t>(fcb->FullPathName.size() * sizeof(char16_t));
  std::vector<uint8_t> command =
      drulport::CommandBuilder(Code::CREATE_FILE, target.SessionHandle, 0, payload.kSize + payload.PathBytes)
          .Add(payload)
          .AddText(fcb->FullPathName)
          .Finish();
  PortExchange exchange;
  NTSTATUS status = SendCommand(instance, target.Timeout, command, drulport::kPlainReplyBuffer, &exchange);
  if (!NT_SUCCESS(status)) return status;
  const auto& header = exchange.reply.header;
  if (header.ReplyStatus < 0) {
    LOG(1, 'E', nullptr, u"DrulProtocol [CreateFile3] ErrorCode= %08X FilePath = %ws", header.ReplyStatus,
        fcb->FullPathName.c_str());
    return header.ReplyStatus;
  }
  if (header.FileHandle == 0 || header.FileHandle == drulport::kNoHandle) return kStatusBadReply;
  ccb->HandleOpen = 1;
  ccb->HandlerFileHandle = header.FileHandle;
  ccb->FilePointer = 0;
  return STATUS_SUCCESS;
}

// The READ_FILE loop. End of file only when the writer handler says so or at the file's size; a
// reply with more data than asked, or a success that makes no progress, fails the read.
NTSTATUS FileReadCommandRead(PFLT_INSTANCE instance, const PortTarget& target, PDRULMF_FCB fcb, PDRULMF_CCB ccb,
                             LONGLONG offset, ULONG length, PUCHAR destination, PULONG bytesRead) {
  ccb->FilePointer = offset;
  ULONG done = 0;
  std::vector<uint8_t> command;
  PortExchange exchange;
  while (done < length) {
    const ULONG chunk = std::min<ULONG>(length - done, drulport::kMaxChunk);
    command = drulport::CommandBuilder(Code::READ_FILE, target.SessionHandle, ccb->HandlerFileHandle,
                                       drulport::DRUL_PORT_READ_FILE_DATA::kSize)
                  .Add(drulport::DRUL_PORT_READ_FILE_DATA{static_cast<uint64_t>(ccb->FilePointer), chunk})
                  .Finish();
    NTSTATUS status = SendCommand(instance, target.Timeout, command, drulport::ReadFileReplyBuffer(chunk), &exchange);
    if (!NT_SUCCESS(status)) return status;
    const NTSTATUS reply = exchange.reply.header.ReplyStatus;
    const size_t n = exchange.reply.data.size();
    if (n > chunk) {
      LOG(1, 'E', nullptr, u"READ_FILE answered %u bytes for %u", static_cast<ULONG>(n), chunk);
      return kStatusBadReply;
    }
    if (reply < 0 && reply != STATUS_END_OF_FILE) {
      LOG(1, 'E', nullptr, u"DrulProtocol [ReadFile3] ErrorCode= %08X", reply);
      return reply;
    }
    std::memcpy(destination + done, exchange.reply.data.data(), n);
    done += static_cast<ULONG>(n);
    ccb->FilePointer += static_cast<LONGLONG>(n);
    *bytesRead = done;
    // A short reply ends the read only at the file's size; before it the rest is asked for again.
    const bool atEnd = reply == STATUS_END_OF_FILE || (n < chunk && ccb->FilePointer >= fcb->FileSize());
    if (atEnd) return done != 0 ? STATUS_SUCCESS : STATUS_END_OF_FILE;
    if (n == 0) {
      LOG(1, 'E', nullptr, u"READ_FILE made no progress at %I64d", ccb->FilePointer);
      return kStatusBadReply;
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS FileRead(PFLT_INSTANCE instance, PDRULMF_FCB fcb, PDRULMF_CCB ccb, LONGLONG offset, ULONG length,
                  PVOID destination, PULONG bytesRead) {
  *bytesRead = 0;
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target, STATUS_VOLUME_DISMOUNTED);
  if (!NT_SUCCESS(status)) return status;
  if (!ccb || !fcb) return STATUS_UNSUCCESSFUL;
  bool openedHere = false;
  if (!ccb->HandleOpen) {
    status = FileReadCommandOpen(instance, target, fcb, ccb);
    if (!NT_SUCCESS(status)) {
      LOG(1, 'E', nullptr, u"Failed to FileReadCommandOpen Function.");
      return status;
    }
    openedHere = true;
  }
  if (HasUsableHandle(ccb)) {
    status = FileReadCommandRead(instance, target, fcb, ccb, offset, length, static_cast<PUCHAR>(destination), bytesRead);
    if (!NT_SUCCESS(status) && status != STATUS_END_OF_FILE) LOG(1, 'E', nullptr, u"Failed to FileReadCommandRead Function.");
  } else {
    status = STATUS_UNSUCCESSFUL;
  }
  if (openedHere) {
    const NTSTATUS closed = SendCloseFileCommand(instance, ccb->HandlerFileHandle);
    if (NT_SUCCESS(status)) status = closed;
    if (NT_SUCCESS(closed)) {
      ccb->HandleOpen = 0;
      ccb->HandlerFileHandle = 0;
    }
  }
  return status;
}

}  // namespace jov::jovmf
