#include "service.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "RWKCoreAPI.h"
#include "jovmfctl.h"
#include "logger/logger.h"
#include "win32/file.h"
#include "win32/fltuser.h"
#include "win32/synch.h"

namespace jov::writerhandler {
namespace {

#define SERVICE_LOG(level, ...) \
  DRULLogger::writeLog(0, (level), 0, u"RWKWriterHandler", u"RWKServiceThread", __LINE__, __VA_ARGS__)

// `confirmed`: the reply's outcome is waited for (the service undoes a create or keeps a close's
// outcome by it); other replies go without waiting for theirs.
bool SendReply(HANDLE port, uint64_t messageId, const std::vector<uint8_t>& reply, bool confirmed) {
  std::vector<uint8_t> buffer(sizeof(FILTER_REPLY_HEADER) + reply.size(), 0);
  auto* header = reinterpret_cast<FILTER_REPLY_HEADER*>(buffer.data());
  header->Status = 0;
  header->MessageId = messageId;
  std::copy(reply.begin(), reply.end(), buffer.begin() + sizeof(FILTER_REPLY_HEADER));
  const DWORD size = static_cast<DWORD>(buffer.size());
  return SUCCEEDED(confirmed ? FilterReplyMessage(port, header, size) : FilterReplyMessageUnconfirmed(port, header, size));
}

// The port's receives: two wait at the kernel at all times, so that the filter's next command is
// taken the moment it is sent, while the service still replies to the previous one. They are taken
// in the order they were posted, which is the order the kernel fills them.
class Receives {
 public:
  explicit Receives(HANDLE port) : port_(port) {
    for (Receive& r : receives_) {
      r.buffer.resize(sizeof(FILTER_MESSAGE_HEADER) + dp::kMaxCommandPacketSize);
      r.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
  }
  // Ends the receives still waiting before their buffers go.
  ~Receives() {
    if (!order_.empty()) CancelIo(port_);
    for (Receive* r : order_) {
      DWORD bytes;
      GetOverlappedResult(port_, &r->overlapped, &bytes, TRUE);
    }
    for (Receive& r : receives_) CloseHandle(r.overlapped.hEvent);
  }

  // Posts every receive not waiting; the first failure to post.
  HRESULT Post() {
    for (Receive& r : receives_) {
      if (std::find(order_.begin(), order_.end(), &r) != order_.end()) continue;
      HANDLE event = r.overlapped.hEvent;
      r.overlapped = {};
      r.overlapped.hEvent = event;
      const HRESULT started = FilterGetMessage(port_, Header(r), static_cast<DWORD>(r.buffer.size()), &r.overlapped);
      if (started != S_OK && started != HRESULT_FROM_WIN32(ERROR_IO_PENDING)) return started;
      order_.push_back(&r);
    }
    return S_OK;
  }

  // Waits for the oldest receive; its buffer is the message until the next Post.
  BOOL Next(FILTER_MESSAGE_HEADER** message, DWORD* bytes) {
    Receive* r = order_.front();
    order_.pop_front();
    *message = Header(*r);
    return GetOverlappedResult(port_, &r->overlapped, bytes, TRUE);
  }

  static DWORD Size() { return static_cast<DWORD>(sizeof(FILTER_MESSAGE_HEADER) + dp::kMaxCommandPacketSize); }

 private:
  struct Receive {
    std::vector<uint8_t> buffer;
    OVERLAPPED overlapped{};
  };
  static FILTER_MESSAGE_HEADER* Header(Receive& r) { return reinterpret_cast<FILTER_MESSAGE_HEADER*>(r.buffer.data()); }

  const HANDLE port_;
  Receive receives_[2];
  std::deque<Receive*> order_;
};

}  // namespace

int ServePort(HANDLE port, PortSession& session) {
  SERVICE_LOG(DRULLogger::LogDebug, u"Entered RWKServiceThread");
  Receives receives(port);
  // The outcome of a CLOSE_FILE whose reply was lost: repeated, the same close gets it again.
  struct CloseRetry {
    bool set = false;
    uint32_t session = 0, file = 0;
    int32_t status = 0;
    std::vector<uint8_t> reply;
  } retry;
  int served = 0;
  int failures = 0;
  for (;;) {
    SERVICE_LOG(DRULLogger::LogDebug, u"RWKServiceThread - about to call FilterGetMessage");
    const HRESULT started = receives.Post();
    if (started != S_OK) {
      SERVICE_LOG(DRULLogger::LogInfo, u"RWKServiceThread - could not establish connection with code 0x%x",
                  static_cast<uint32_t>(started));
      break;
    }
    FILTER_MESSAGE_HEADER* message = nullptr;
    DWORD bytes = 0;
    SERVICE_LOG(DRULLogger::LogDebug, u"RWKServiceThread - GetQueuedCompletionStatus - sitting here like a dummy !");
    if (!receives.Next(&message, &bytes)) {
      const DWORD error = GetLastError();
      if (error == ERROR_MORE_DATA) {
        // A packet longer than the buffer arrives cut: it is answered (and refused) like any other.
        bytes = Receives::Size();
      } else {
        SERVICE_LOG(DRULLogger::LogError, u"RWKServiceThread - GetQueuedCompletionStatus error !");
        SERVICE_LOG(DRULLogger::LogError, u"GetQueuedCompletionStatus error code = %08x", error);
        SERVICE_LOG(DRULLogger::LogError, u"GetQueuedCompletionStatus NumberOfBytesTransferred = %08x", bytes);
        SERVICE_LOG(DRULLogger::LogError, u"GetQueuedCompletionStatus CompletionKey = %08x", 0u);
        SERVICE_LOG(DRULLogger::LogError, u"GetQueuedCompletionStatus Overlapped = %08p", static_cast<const void*>(message));
        // The port is gone (or closed under us): the service ends.
        if (error == ERROR_INVALID_HANDLE || error == ERROR_OPERATION_ABORTED || ++failures > 10 || bytes != 0) break;
        continue;
      }
    }
    SERVICE_LOG(DRULLogger::LogDebug, u"RWKServiceThread - Received command.....");
    failures = 0;
    const size_t packetBytes = bytes >= sizeof(FILTER_MESSAGE_HEADER) ? bytes - sizeof(FILTER_MESSAGE_HEADER) : 0;
    const std::span<const uint8_t> packet(reinterpret_cast<const uint8_t*>(message + 1), packetBytes);
    const uint64_t messageId = message->MessageId;
    ++served;

    dp::DRUL_PORT_COMMAND_HEADER header;
    const bool haveHeader = dp::DRUL_PORT_COMMAND_HEADER::Read(packet, header);
    const bool isClose = haveHeader && header.Command == static_cast<uint32_t>(dp::Code::CLOSE_FILE);
    Outcome outcome;
    if (isClose && retry.set) {
      SERVICE_LOG(DRULLogger::LogInfo, u"CLOSE_FILE SessionHandle=0x%08X FileHandle=0x%08X", header.SessionHandle,
                  header.FileHandle);
    }
    if (isClose && retry.set && header.SessionHandle == retry.session && header.FileHandle == retry.file) {
      SERVICE_LOG(DRULLogger::LogInfo, u"CLOSE_FILE ReplyStatus=0x%08X for Retry", static_cast<uint32_t>(retry.status));
      outcome.reply = retry.reply;
      retry.set = false;
    } else {
      outcome = session.Serve(packet);
    }
    const bool confirmed = outcome.createdHandle != dp::kNoHandle || isClose || outcome.sessionClosed;
    SERVICE_LOG(DRULLogger::LogDebug, u"About to reply to Minifilter ......");
    if (!SendReply(port, messageId, outcome.reply, confirmed)) {
      SERVICE_LOG(DRULLogger::LogError, u"RWKServiceThread - failed to send ");
      if (outcome.createdHandle != dp::kNoHandle) {
        const bool closed = RWKAPI_CloseHandle(static_cast<int32_t>(outcome.createdHandle)) == -1;
        SERVICE_LOG(DRULLogger::LogInfo, closed ? u"RWKServiceThread - CloseHandle Success (Handle = %d)"
                                                : u"RWKServiceThread - CloseHandle Failed (Handle = %d)",
                    static_cast<int>(outcome.createdHandle));
      } else if (isClose) {
        dp::DRUL_PORT_REPLY_HEADER answer;
        const int32_t status =
            dp::DRUL_PORT_REPLY_HEADER::Read(outcome.reply, answer) ? answer.ReplyStatus : dp::kStatusInternalError;
        retry = {true, header.SessionHandle, header.FileHandle, status, outcome.reply};
        SERVICE_LOG(DRULLogger::LogInfo, u"CLOSE_FILE SessionHandle=0x%08X FileHandle=0x%08X ReplyStatus=0x%08X",
                    header.SessionHandle, header.FileHandle, static_cast<uint32_t>(status));
      }
    }
    if (outcome.sessionClosed) {
      SERVICE_LOG(DRULLogger::LogInfo, u"RWKServiceThread - received the 'CLOSE_SESSION' command - service thread about to exit !");
      break;
    }
  }
  // A port that went away leaves no volume open behind it.
  session.CloseVolume();
  SERVICE_LOG(DRULLogger::LogDebug, u"RWKServiceThread - about to exit !");
  SERVICE_LOG(DRULLogger::LogDebug, u"RWKServiceThread - last statement before we really do go !");
  return served;
}

#define PORT_LOOKUP_LOG(...) \
  DRULLogger::writeLog(0, DRULLogger::LogError, 0, u"RWKWriterHandler", u"FindDrulPortFromDriveLetter", __LINE__, __VA_ARGS__)

HRESULT FindDrulPortFromDriveLetter(char16_t driveLetter, std::u16string* portName) {
  if (!portName || !((driveLetter >= u'A' && driveLetter <= u'Z') || (driveLetter >= u'a' && driveLetter <= u'z')))
    return E_INVALIDARG;
  const std::u16string device = std::u16string(u"\\\\.\\") + driveLetter + u":";
  HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) {
    PORT_LOOKUP_LOG(u"***FAILED***:CreateFileW(nameBuffer=[%ls], ...):hVolume[INVALID_HANDLE_VALUE], GetLastError()=0x%08x, return E_HANDLE(0x%08x)",
                    device, GetLastError(), static_cast<uint32_t>(E_HANDLE));
    return E_HANDLE;
  }
  char16_t name[260] = {};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(volume, DRULPORTCTL_PORT_NAME, nullptr, 0, name, sizeof name, &returned, nullptr);
  const DWORD error = GetLastError();
  const HRESULT result = ok ? S_OK : HRESULT_FROM_WIN32(error);
  if (!ok) {
    PORT_LOOKUP_LOG(u"***ERROR***:DeviceIoControl(hVolume=[%d], RWKPORTCTL_QUERY_PORT_NAME[%08x], ...), cDriveLetter=[%lc], getLastError()=0x%08x, hr=%08x",
                    static_cast<int>(reinterpret_cast<intptr_t>(volume)), DRULPORTCTL_PORT_NAME, driveLetter, error,
                    static_cast<uint32_t>(result));
  }
  if (!CloseHandle(volume)) {
    PORT_LOOKUP_LOG(u"***FAILED***:CloseHandle(hVolume[%d]) error.:nameBuffer=[%ls], GetLastError()=0x%08x",
                    static_cast<int>(reinterpret_cast<intptr_t>(volume)), device, GetLastError());
    // The name the volume gave is the volume's all the same: a failed close never reads as a found
    // port without its name.
  }
  if (!ok) return result;
  if (returned > sizeof name) {
    PORT_LOOKUP_LOG(u"***FAILED***:sizeof(WCHAR)*MAX_PATH=%d, returnSize=%d:nameBuffer=[%ls], returns E_INVALIDARG[0x%08x]",
                    static_cast<int>(sizeof name), static_cast<int>(returned), device, static_cast<uint32_t>(E_INVALIDARG));
    return E_INVALIDARG;
  }
  portName->assign(name, returned / 2);
  while (!portName->empty() && portName->back() == u'\0') portName->pop_back();
  return S_OK;
}

}  // namespace jov::writerhandler
