// The one road of every command to the writer handler: one command in flight per volume, the gate
// that says whether the port may be used, and the recovery after a time-out or a lost writer handler.
#include "port_protocol.h"

namespace jov::jovmf {

using drulport::Code;

void DrulportProtocol_CreateMessageHeader(ULONG command, ULONG sessionHandle, ULONG fileHandle, ULONG dataSize,
                                          std::span<uint8_t> header) {
  drulport::DRUL_PORT_COMMAND_HEADER{command, sessionHandle, fileHandle, dataSize}.Write(header);
}

BOOLEAN PreFltSendMessage(PFLT_INSTANCE instance, BOOLEAN flagCheckCloseSession, PFLT_PORT* port) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"return FALSE status=%08X", status);
    return FALSE;
  }
  // The command goes out on the client port the instance holds now: a port that was let go is never
  // used, also not while a session close runs. The port mutex is not held across the send: a command
  // waiting for its reply must not hold up the volume's creates or the port's disconnect handling (a
  // port closed meanwhile ends the send with STATUS_PORT_DISCONNECTED).
  Lock(&c->Mutex);
  BOOLEAN open = FALSE;
  if (!c->ClientPort) {
    LOG(2, 'E', c, u"return FALSE FlagCheckCloseSession=%X , CloseSessionFlag=%X", static_cast<ULONG>(flagCheckCloseSession),
        static_cast<ULONG>(c->CloseSessionFlag));
  } else if (c->ClientPortClosed) {
    LOG(2, 'E', c, u"return FALSE ClientPortClosed");
  } else {
    *port = c->ClientPort;
    open = TRUE;
  }
  Unlock(&c->Mutex);
  FltReleaseContext(c);
  return open;
}

namespace {

// How long a session close waits for the command in flight (100-ns units).
constexpr LONGLONG kCloseSessionGateWait = 2LL * 10'000'000;

void WorkCloseSessionDirect(PFLT_GENERIC_WORKITEM item, PVOID instance, PVOID) {
  CloseSessionDirect(static_cast<PFLT_INSTANCE>(instance));
  FltFreeGenericWorkItem(item);
}

// What a time-out or a lost writer handler means for the command.
NTSTATUS Recover(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c, Code code, NTSTATUS status) {
  LOG(1, 'E', c, u"DrulProtocol [SendMessageCheckException2] ErrorCode= %x cmdPacket->Command=%08x", status,
      static_cast<ULONG>(code));
  switch (code) {
    case Code::CREATE_SESSION:
      return STATUS_DRIVER_CANCEL_TIMEOUT;
    case Code::CLOSE_SESSION:
      LOG(1, 'E', c, u"DrulProtocol [SendMessageCheckException3] ErrorCode= %x", status);
      // A time-out is a failure here too (STATUS_TIMEOUT would read as success).
      return status == STATUS_TIMEOUT ? STATUS_IO_TIMEOUT : status;
    case Code::CREATE_FILE:
    case Code::CLOSE_FILE:
    case Code::SET_END_OF_FILE:
      TurnOffDrulSvc(instance);
      KickCloseSessionDirect(instance);
      return STATUS_INVALID_PARAMETER;
    default:
      KickCloseSession(instance);
      return STATUS_INVALID_PARAMETER;
  }
}

}  // namespace

void KickCloseSessionDirect(PFLT_INSTANCE instance) {
  QueueInstanceWork(instance, WorkCloseSessionDirect, DelayedWorkQueue);
}

NTSTATUS DrulportProtocol_SendMessageCheckException(PFLT_INSTANCE instance, PVOID command, ULONG commandLength,
                                                    PVOID reply, ULONG replyLength, LONGLONG timeout,
                                                    PULONG received) {
  *received = 0;
  uint32_t raw = 0;
  if (!drulport::GetU32({static_cast<const uint8_t*>(command), commandLength}, 0, raw)) return STATUS_INVALID_PARAMETER;
  const Code code = static_cast<Code>(raw);
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"FltGetInstanceContext status= %x", status);
    return STATUS_UNSUCCESSFUL;
  }
  bool readCacheHeld = false;
  if (code == Code::READ_CACHE) {
    Lock(&c->ReadCacheMutex);
    readCacheHeld = true;
    LARGE_INTEGER zero{};
    if (KeWaitForSingleObject(&c->SendMutex, Executive, KernelMode, FALSE, &zero) != STATUS_SUCCESS) {
      LOG(3, 'I', c, u"ReadCache command yielded. status= %x", STATUS_UNSUCCESSFUL);
      Unlock(&c->ReadCacheMutex);
      FltReleaseContext(c);
      return STATUS_UNSUCCESSFUL;
    }
  } else if (code == Code::CLOSE_SESSION) {
    // The session ends whatever the command in flight does: a command that holds the port past the
    // grace has its port let go (it fails as disconnected), and the writer handler learns the end from
    // the disconnect. A teardown never waits for an answer that may not come.
    LARGE_INTEGER grace;
    grace.QuadPart = -kCloseSessionGateWait;
    if (KeWaitForSingleObject(&c->SendMutex, Executive, KernelMode, FALSE, &grace) != STATUS_SUCCESS) {
      LOG(1, 'E', c, u"CLOSE_SESSION: a command in flight holds the port; the client port is let go");
      UnregistClientPort(instance, false);
      Lock(&c->SendMutex);
      Unlock(&c->SendMutex);
      FltReleaseContext(c);
      return STATUS_PORT_DISCONNECTED;
    }
  } else {
    Lock(&c->SendMutex);
  }

  PFLT_PORT port = nullptr;
  if (!PreFltSendMessage(instance, code != Code::CLOSE_SESSION, &port)) {
    // Nothing was sent: no command counts as done.
    LOG(2, 'E', c, u"DrulProtocol [SendMessageCheckException1] ErrorCode= %x cmdPacket->Command=%08x", 0,
        static_cast<ULONG>(code));
    status = code == Code::CREATE_SESSION || code == Code::CLOSE_SESSION || code == Code::CLOSE_FILE
                 ? STATUS_UNSUCCESSFUL
                 : STATUS_VOLUME_DISMOUNTED;
  } else {
    ULONG length = replyLength;
    LARGE_INTEGER wait;
    wait.QuadPart = timeout;
    status = FltSendMessage(Globals.FilterHandle, &port, command, commandLength, reply, &length, &wait);
    if (NT_SUCCESS(status)) *received = length;
    if (status == STATUS_TIMEOUT || status == STATUS_PORT_DISCONNECTED) status = Recover(instance, c, code, status);
    if (!NT_SUCCESS(status)) {
      LOG(1, 'E', c, u"DrulProtocol [SendMessageCheckException4] ErrorCode= %x cmdPacket->Command=%08x", status,
          static_cast<ULONG>(code));
    }
  }
  Unlock(&c->SendMutex);
  if (readCacheHeld) Unlock(&c->ReadCacheMutex);
  FltReleaseContext(c);
  return status;
}

NTSTATUS SendCommand(PFLT_INSTANCE instance, LONGLONG timeout, std::vector<uint8_t>& command, ULONG replyCapacity,
                     PortExchange* exchange) {
  exchange->buffer.assign(replyCapacity, 0);
  ULONG received = 0;
  NTSTATUS status = DrulportProtocol_SendMessageCheckException(instance, command.data(),
                                                               static_cast<ULONG>(command.size()),
                                                               exchange->buffer.data(), replyCapacity, timeout, &received);
  if (!NT_SUCCESS(status)) return status;
  const std::span<const uint8_t> bytes(exchange->buffer.data(), received);
  if (drulport::ParseReply(bytes, exchange->reply) != drulport::ParseResult::Ok) {
    LOG(1, 'E', nullptr, u"reply of %u bytes breaks the protocol (DataSize beyond the bytes received)", received);
    return kStatusBadReply;
  }
  return STATUS_SUCCESS;
}

NTSTATUS TakePortTarget(PFLT_INSTANCE instance, PortTarget* target, NTSTATUS refusal) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"return STATUS_UNSUCCESSFUL status = %08X", status);
    return refusal == STATUS_UNSUCCESSFUL ? STATUS_UNSUCCESSFUL : status;
  }
  if (!c->SessionEnableFlag) {
    LOG(2, 'E', c, u"return STATUS_UNSUCCESSFUL Session is not Enable SessionEnableFlag = FALSE");
    status = refusal;
  } else if (!c->ClientPort) {
    LOG(2, 'E', c, u"return STATUS_UNSUCCESSFUL ClientPort = %p", static_cast<PVOID>(c->ClientPort));
    status = refusal;
  } else {
    target->SessionHandle = c->SessionHandle;
    target->Timeout = c->PortTimeout;
    target->ReadCacheAllowed = c->ReadCacheAllowed;
    status = STATUS_SUCCESS;
  }
  FltReleaseContext(c);
  return status;
}

}  // namespace jov::jovmf
