// The session of an instance with its writer handler: CREATE_SESSION when the writer handler asks for
// the start, CLOSE_SESSION when the instance ends, a command fails or a newer instance replaces it.
#include <algorithm>

#include "port_protocol.h"
#include "writer_turn.h"

namespace jov::jovmf {

using drulport::Code;

NTSTATUS CreateSession(PFLT_INSTANCE instance, PULONG mountStatus, PULONG writeProtectReasonFlags) {
  *mountStatus = 0;
  *writeProtectReasonFlags = 0;
  LOG(3, 'D', nullptr, u"CreateSession::Start");
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"return STATUS_UNSUCCESSFUL status=%08X", status);
    return STATUS_UNSUCCESSFUL;
  }
  if (!c->ClientPort) {
    LOG(1, 'E', c, u"return STATUS_UNSUCCESSFUL ClientPort == NULL");
    FltReleaseContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  if (c->SessionEnableFlag) {
    LOG(1, 'E', c, u"return STATUS_UNSUCCESSFUL SessionEnableFlag != FALSE");
    FltReleaseContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  // The medium's set identifier names the session's cache; without one (none reported, or all
  // zero) the product id is sent (the writer handler needs a name) but the read cache stays unused,
  // since cartridges of one model would share it.
  const ULONG setIdLength = std::min<ULONG>(c->VolumeSetIdentifierLength, sizeof(c->VolumeSetIdentifier));
  const bool hasSetId = std::any_of(c->VolumeSetIdentifier, c->VolumeSetIdentifier + setIdLength,
                                    [](UCHAR byte) { return byte != 0; });
  const uint8_t* volumeId =
      hasSetId ? c->VolumeSetIdentifier : reinterpret_cast<const uint8_t*>(c->ProductId.Buffer);
  const ULONG volumeIdBytes = hasSetId ? setIdLength : c->ProductId.Length;
  drulport::DRUL_PORT_CREATE_SESSION_DATA payload;
  payload.DriveLetter = static_cast<uint16_t>(c->DriveLetter);
  payload.VolumeIdBytes = volumeIdBytes;
  std::vector<uint8_t> command = drulport::CommandBuilder(Code::CREATE_SESSION, 0, 0, payload.kSize + volumeIdBytes)
                                     .Add(payload)
                                     .AddBytes(volumeId, volumeIdBytes)
                                     .Finish();
  const LONGLONG timeout = c->PortTimeout;
  PortExchange exchange;
  status = SendCommand(instance, timeout, command, drulport::kCreateSessionReplyBuffer, &exchange);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"DrulProtocol [CreateSession2] ErrorCode= %08X", status);
    FltReleaseContext(c);
    return status;
  }
  const auto& header = exchange.reply.header;
  drulport::DRUL_PORT_CREATE_SESSION_REPLY mount;
  if (drulport::DRUL_PORT_CREATE_SESSION_REPLY::Read(exchange.reply.data, mount)) {
    *mountStatus = mount.MountStatus;
    *writeProtectReasonFlags = mount.WriteProtectReasonFlags;
  }
  if (header.ReplyStatus < 0) {
    LOG(1, 'E', c, u"DrulProtocol [CreateSession3] ErrorCode= %08X SessionHandle= %08X", header.ReplyStatus,
        header.SessionHandle);
    FltReleaseContext(c);
    return header.ReplyStatus;
  }
  // A success that names no session opens none.
  if (header.SessionHandle == drulport::kNoHandle) {
    LOG(1, 'E', c, u"DrulProtocol [CreateSession3] ErrorCode= %08X SessionHandle= %08X", header.ReplyStatus,
        header.SessionHandle);
    FltReleaseContext(c);
    return kStatusBadReply;
  }
  c->SessionHandle = header.SessionHandle;
  c->ReadCacheAllowed = hasSetId ? 1 : 0;
  c->SessionEnableFlag = 1;
  LOG(2, 'I', c, u"CreateSession::Finish Success FltSendMessage ReplyStatus=%08X", header.ReplyStatus);
  FltReleaseContext(c);
  return STATUS_SUCCESS;
}

namespace {

struct CloseStart {
  PDRULMF_INSTANCE_CONTEXT context = nullptr;
  bool alreadyClosing = false;
  ULONG enabled = 0;
  ULONG sessionHandle = 0;
  bool hasClient = false;
};

// The common start of both closes: held creates go on, the volume handle of the set-up goes, every
// open of the instance is marked dead; the close runs once.
CloseStart BeginClose(PFLT_INSTANCE instance) {
  CloseStart start;
  NTSTATUS status;
  start.context = ContextOf(instance, &status);
  PDRULMF_INSTANCE_CONTEXT c = start.context;
  if (!c) {
    LOG(1, 'E', nullptr, u"return STATUS_UNSUCCESSFUL status=%08X", status);
    return start;
  }
  KeSetEvent(&c->SessionStartEvent, 0, FALSE);
  CloseBootVolume(c);
  Lock(&c->Mutex);
  start.alreadyClosing = c->CloseSessionFlag != 0;
  c->CloseSessionFlag = 1;
  c->SessionMode = 0;
  c->SessionStartAttempted = 1;
  c->PassThroughMode = 1;
  start.enabled = c->SessionEnableFlag;
  start.sessionHandle = c->SessionHandle;
  start.hasClient = c->ClientPort != nullptr;
  if (!start.alreadyClosing) KeClearEvent(&c->CloseSessionIdleEvent);
  Unlock(&c->Mutex);
  if (start.alreadyClosing) return start;
  LOG(2, 'I', c, u"CloseSession Start");
  KeSetEvent(&c->VolumeHandleEvent, 0, FALSE);
  WakeWriterWaiters(c);
  CcbStampedDeathMark(instance);
  return start;
}

NTSTATUS SendCloseSession(PFLT_INSTANCE instance, const CloseStart& start, PortExchange* exchange) {
  std::vector<uint8_t> command = drulport::CommandBuilder(Code::CLOSE_SESSION, start.sessionHandle, 0).Finish();
  return SendCommand(instance, start.context->PortTimeout, command, drulport::kPlainReplyBuffer, exchange);
}

// The client's connection ends with the session: the writer handler's pending receive fails, so it
// does not wait for commands that never come.
void ClearClient(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c) {
  UnregistClientPort(instance, false);
  c->SessionMode = 0;
}

void QueueTeardownWhenIdle(PFLT_INSTANCE instance, PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->OpenFileCountMutex);
  if (c->OpenFileCount == 0) KickTeardownTrigger(instance);
  Unlock(&c->OpenFileCountMutex);
}

}  // namespace

void CloseSessionInside(PFLT_INSTANCE instance) {
  LOG(3, 'D', nullptr, u"Function Start:CLOSE_SESSION Handle=%08I64X", reinterpret_cast<ULONGLONG>(PsGetCurrentThreadId()));
  CloseStart start = BeginClose(instance);
  PDRULMF_INSTANCE_CONTEXT c = start.context;
  if (!c) return;
  if (start.alreadyClosing) {
    LOG(2, 'E', c, u"return STATUS_UNSUCCESSFUL Session is already closed");
    // A close sending meanwhile ends first: the caller closes the port next, which would cut it off
    // and leave the writer handler's session open.
    LARGE_INTEGER wait;
    wait.QuadPart = c->PortTimeout;
    KeWaitForSingleObject(&c->CloseSessionIdleEvent, Executive, KernelMode, FALSE, &wait);
  } else if (!start.enabled) {
    LOG(2, 'I', c, u"CloseSession::Finish EnableSessionHandle");
  } else if (!start.hasClient) {
    LOG(2, 'I', c, u"CloseSession::Finish ClientPort");
  } else {
    PortExchange exchange;
    NTSTATUS status = SendCloseSession(instance, start, &exchange);
    if (status == STATUS_IO_TIMEOUT || status == STATUS_PORT_DISCONNECTED) {
      LOG(1, 'E', c, u"DrulProtocol [CloseSession] ErrorCode= %x", status);
      TurnOffDrulSvc(instance);
      status = STATUS_INVALID_PARAMETER;
    }
    ClearClient(instance, c);
    if (!NT_SUCCESS(status)) {
      LOG(1, 'E', c, u"DrulProtocol [CloseSession3] ErrorCode= %08X", status);
    } else if (exchange.reply.header.ReplyStatus < 0) {
      LOG(1, 'E', c, u"DrulProtocol [CloseSession2] ErrorCode= %08X", exchange.reply.header.ReplyStatus);
    } else {
      LOG(2, 'I', c, u"CloseSession::Success");
      c->SessionEnableFlag = 0;
      c->SessionHandle = 0;
      if (c->SupersededFlag) {
        LOG(2, 'I', c, u"Event signaled to Drulsvc!!!");
        if (Globals.SharedPortEvent) {
          KeSetEvent(Globals.SharedPortEvent, 0, FALSE);
          LOG(2, 'I', c, u"CloseSession:Event signaled to Drulsvc!!!");
        } else {
          LOG(1, 'E', c, u"SharedEvent is NULL");
        }
      }
      LOG(2, 'I', c, u"CloseSession Success");
    }
  }
  if (!start.alreadyClosing) KeSetEvent(&c->CloseSessionIdleEvent, 0, FALSE);
  FltReleaseContext(c);
}

void CloseSession(PFLT_INSTANCE instance) {
  CloseSessionInside(instance);
  NTSTATUS status;
  if (PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status)) {
    QueueTeardownWhenIdle(instance, c);
    FltReleaseContext(c);
  } else {
    LOG(1, 'E', nullptr, u"Failed to get instanceContext status=%08X", status);
  }
  LOG(2, 'I', nullptr, u"CloseCommunicationPort Start");
  DrulmfCloseCommunicationPort(instance);
}

NTSTATUS CloseSessionDirect(PFLT_INSTANCE instance) {
  LOG(3, 'D', nullptr, u"Function Start");
  CloseStart start = BeginClose(instance);
  PDRULMF_INSTANCE_CONTEXT c = start.context;
  if (!c) return STATUS_UNSUCCESSFUL;
  if (start.alreadyClosing) {
    LOG(2, 'E', c, u"return STATUS_UNSUCCESSFUL");
    FltReleaseContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  const bool sent = start.enabled && start.hasClient;
  NTSTATUS status = STATUS_SUCCESS;
  if (sent) {
    PortExchange exchange;
    status = SendCloseSession(instance, start, &exchange);
  }
  KeSetEvent(&c->CloseSessionIdleEvent, 0, FALSE);
  if (status == STATUS_IO_TIMEOUT || status == STATUS_PORT_DISCONNECTED) {
    LOG(1, 'E', c, u"DrulProtocol [CloseSession] ErrorCode= %x", status);
    FltReleaseContext(c);
    return STATUS_INVALID_PARAMETER;
  }
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"DrulProtocol [CloseSession2] ErrorCode= %x", status);
  } else if (sent) {
    LOG(2, 'I', c, u"CloseSession Success");
  }
  ClearClient(instance, c);
  c->SessionEnableFlag = 0;
  c->SessionHandle = 0;
  QueueTeardownWhenIdle(instance, c);
  FltReleaseContext(c);
  return STATUS_SUCCESS;
}

NTSTATUS GetVolumeSizeInformation(PFLT_INSTANCE instance) { return RwkportProtocol_GetVolumeSizeInformation(instance); }

}  // namespace jov::jovmf
