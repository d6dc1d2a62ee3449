// Reads of served files: READ_FILE commands of at most 64 KiB, each reply held to the chunk asked for.
// Reads of one open may run at once (the kernel host's reads ahead on a handle beside a reader's own):
// each read keeps its own place in the file, and an open without a writer-handler handle of its own
// has one opened for each read alone.
#include <cstring>

#include "port_protocol.h"

namespace jov::jovmf {

using drulport::Code;

namespace {

// Opens the file at the writer handler for reading, for one read of an open that has no handle of its own.
NTSTATUS FileReadCommandOpen(PFLT_INSTANCE instance, const PortTarget& target, PDRULMF_FCB fcb, PDRULMF_CCB ccb,
                             ULONG* handle) {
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
  *handle = header.FileHandle;
  return STATUS_SUCCESS;
}

// The READ_FILE loop on the writer handler's `handle`. End of file only when the writer handler says
// so or at the file's size; a reply with more data than asked, or a success that makes no progress,
// fails the read. The open's file pointer is left where the read ended.
NTSTATUS FileReadCommandRead(PFLT_INSTANCE instance, const PortTarget& target, PDRULMF_FCB fcb, PDRULMF_CCB ccb,
                             ULONG handle, LONGLONG offset, ULONG length, PUCHAR destination, PULONG bytesRead) {
  LONGLONG at = offset;
  ULONG done = 0;
  std::vector<uint8_t> command;
  PortExchange exchange;
  NTSTATUS status = STATUS_SUCCESS;
  while (done < length) {
    const ULONG chunk = std::min<ULONG>(length - done, drulport::kMaxChunk);
    command = drulport::CommandBuilder(Code::READ_FILE, target.SessionHandle, handle,
                                       drulport::DRUL_PORT_READ_FILE_DATA::kSize)
                  .Add(drulport::DRUL_PORT_READ_FILE_DATA{static_cast<uint64_t>(at), chunk})
                  .Finish();
    status = SendCommand(instance, target.Timeout, command, drulport::ReadFileReplyBuffer(chunk), &exchange);
    if (!NT_SUCCESS(status)) break;
    const NTSTATUS reply = exchange.reply.header.ReplyStatus;
    const size_t n = exchange.reply.data.size();
    if (n > chunk) {
      LOG(1, 'E', nullptr, u"READ_FILE answered %u bytes for %u", static_cast<ULONG>(n), chunk);
      status = kStatusBadReply;
      break;
    }
    if (reply < 0 && reply != STATUS_END_OF_FILE) {
      LOG(1, 'E', nullptr, u"DrulProtocol [ReadFile3] ErrorCode= %08X", reply);
      status = reply;
      break;
    }
    std::memcpy(destination + done, exchange.reply.data.data(), n);
    done += static_cast<ULONG>(n);
    at += static_cast<LONGLONG>(n);
    *bytesRead = done;
    // A short reply ends the read only at the file's size; before it the rest is asked for again.
    const bool atEnd = reply == STATUS_END_OF_FILE || (n < chunk && at >= fcb->FileSize());
    if (atEnd) {
      status = done != 0 ? STATUS_SUCCESS : STATUS_END_OF_FILE;
      break;
    }
    if (n == 0) {
      LOG(1, 'E', nullptr, u"READ_FILE made no progress at %I64d", at);
      status = kStatusBadReply;
      break;
    }
  }
  ccb->FilePointer = at;
  return status;
}

}  // namespace

NTSTATUS FileRead(PFLT_INSTANCE instance, PDRULMF_FCB fcb, PDRULMF_CCB ccb, LONGLONG offset, ULONG length,
                  PVOID destination, PULONG bytesRead) {
  *bytesRead = 0;
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target, STATUS_VOLUME_DISMOUNTED);
  if (!NT_SUCCESS(status)) return status;
  if (!ccb || !fcb) return STATUS_UNSUCCESSFUL;
  // An open without a handle of its own reads through one opened for this read alone.
  const bool openedHere = !ccb->HandleOpen;
  ULONG handle = ccb->HandlerFileHandle;
  if (openedHere) {
    status = FileReadCommandOpen(instance, target, fcb, ccb, &handle);
    if (!NT_SUCCESS(status)) {
      LOG(1, 'E', nullptr, u"Failed to FileReadCommandOpen Function.");
      return status;
    }
  } else if (!HasUsableHandle(ccb)) {
    return STATUS_UNSUCCESSFUL;
  }
  status = FileReadCommandRead(instance, target, fcb, ccb, handle, offset, length, static_cast<PUCHAR>(destination),
                               bytesRead);
  if (!NT_SUCCESS(status) && status != STATUS_END_OF_FILE) LOG(1, 'E', nullptr, u"Failed to FileReadCommandRead Function.");
  if (openedHere) {
    const NTSTATUS closed = SendCloseFileCommand(instance, handle);
    if (NT_SUCCESS(status)) status = closed;
  }
  return status;
}

}  // namespace jov::jovmf
