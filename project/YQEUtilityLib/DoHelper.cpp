// The do-helper pipe's exchange: the pipe made, the service's event set, the service connected (only
// from its own account), one request, the answer's lines logged, the end command.
#include "DoHelper.h"

#include <memory>
#include <vector>

#include "Util.h"
#include "YQEMessagePipe.h"
#include "win32/pipe.h"
#include "win32/synch.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"DoHelper";
constexpr uint32_t kHelperEnd = 0;
constexpr uint32_t kHelperCheckProcess = 1;
constexpr uint32_t kHelperDiskpartInfo = 2;
constexpr uint32_t kPipeBufferBytes = 0x10000;
// One answer line never exceeds what the pipe buffers.
constexpr uint32_t kMaxLineBytes = kPipeBufferBytes;

using VariableData = YQEUtilityIF::VariableData;

// The message pipe with a bounded wait for its client.
class HelperPipe : public YQEUtilityIF::YQEMessagePipe<VariableData> {
 public:
  using YQEMessagePipe::YQEMessagePipe;

  bool waitConnectFor(DWORD milliseconds) {
    if (ConnectNamedPipe(m_hPipe, &m_connectOverlapped)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) throwLastError("ConnectNamedPipe", error);
    if (WaitForSingleObject(m_connectEvent, milliseconds) == WAIT_OBJECT_0) return true;
    CancelIo(m_hPipe);
    DWORD ignored;
    GetOverlappedResult(m_hPipe, &m_connectOverlapped, &ignored, TRUE);
    return false;
  }

  void sendNumber(uint32_t value, bool& stopped) {
    VariableData item{sizeof value, &value};
    send(item, stopped);
  }
  // A receive of exactly `size` bytes: an item of another length is a failed read.
  void receiveExact(void* buffer, uint32_t size, bool& stopped) {
    VariableData item{size, buffer};
    receive(item, stopped);
    if (!stopped && item.size != size) {
      throwError("receive assert", ("item of " + std::to_string(item.size) + " bytes, " + std::to_string(size) +
                                    " expected").c_str());
    }
  }
};

void exchange(const char16_t* function, bool divar, const std::u16string* path) {
  const char* pipeName = divar ? "\\\\.\\pipe\\JOV_Do_Helper_Filer_Pipe" : "\\\\.\\pipe\\JOV_Do_Helper_Utility_Pipe";
  const char16_t* eventName = divar ? u"Global\\YqeDoHelperFromFilerEvent" : u"Global\\YqeDoHelperFromUtilityEvent";
  std::unique_ptr<HelperPipe> pipe;
  try {
    pipe = std::make_unique<HelperPipe>(HelperPipe::Server, pipeName, 256);
    UTIL_LOG(kLogDebug, function, u"pipe name % hs", pipeName);
    pipe->createPipe(kPipeBufferBytes);
  } catch (const HelperPipe::QueueExceprion& e) {
    UTIL_LOG(kLogInfo, function, u"exception ocurred from createPipe(). what()=%hs", e.what());
    return;
  }

  UTIL_LOG(kLogDebug, function, u"event name %ls", eventName);
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, TRUE, eventName);
  if (!event) {
    UTIL_LOG(kLogInfo, function, u"--- OpenEventW(%ls)  error[%d]---", eventName, static_cast<int>(GetLastError()));
    return;
  }
  if (!SetEvent(event)) {
    UTIL_LOG(kLogInfo, function, u"--- SetEvent(%ls)  error[%d]---", eventName, static_cast<int>(GetLastError()));
  }
  CloseHandle(event);

  try {
    if (!pipe->waitConnectFor(doHelperConnectWaitMs())) {
      UTIL_LOG(kLogInfo, function, u"no client connected");
      return;
    }
  } catch (const HelperPipe::QueueExceprion& e) {
    UTIL_LOG(kLogInfo, function, u"exception ocurred from waitConnect(). what()=%hs", e.what());
    return;
  }
  // Only the service's account may ask the helper for its lines and receive the path.
  uid_t client = 0;
  if (!jov::win32::GetNamedPipeClientUserId(pipe->pipeHandle(), &client) || client != doHelperServiceUid()) {
    UTIL_LOG(kLogInfo, function, u"the client of the pipe (uid %u) is not the service's account; the pipe is closed",
             static_cast<unsigned>(client));
    return;
  }
  UTIL_LOG(kLogDebug, function, u"connected");

  try {
    bool stopped = false;
    if (path) {
      pipe->sendNumber(kHelperCheckProcess, stopped);
      if (!stopped) pipe->sendNumber(static_cast<uint32_t>(path->size()), stopped);
      if (!stopped) {
        VariableData item{static_cast<uint32_t>(path->size() * sizeof(char16_t)), const_cast<char16_t*>(path->data())};
        pipe->send(item, stopped);
      }
    } else {
      pipe->sendNumber(kHelperDiskpartInfo, stopped);
    }
    uint32_t count = 0;
    if (!stopped) pipe->receiveExact(&count, sizeof count, stopped);
    std::vector<char> line;
    for (uint32_t i = 0; i < count && !stopped; ++i) {
      uint32_t length = 0;
      pipe->receiveExact(&length, sizeof length, stopped);
      if (stopped) break;
      if (length > kMaxLineBytes) pipe->throwError("receive assert", "line length beyond the pipe's buffer");
      line.resize(length);
      pipe->receiveExact(line.data(), length, stopped);
      if (!stopped) UTIL_LOG(kLogInfo, function, u"%hs", std::string(line.begin(), line.end()));
    }
    stopped = false;
    pipe->sendNumber(kHelperEnd, stopped);
  } catch (const HelperPipe::QueueExceprion& e) {
    UTIL_LOG(kLogInfo, function, u"exception ocurred from pipe. what()=%hs", e.what());
  } catch (const std::exception& e) {
    UTIL_LOG(kLogInfo, function, u"exception ocurred what()=%hs", e.what());
  }
}

}  // namespace

DWORD& doHelperConnectWaitMs() {
  static DWORD wait = 60000;
  return wait;
}

uint32_t& doHelperServiceUid() {
  static uint32_t uid = 0;
  return uid;
}

void processCheck(const std::u16string& path, bool divar) { exchange(u"YqeUtilityLib::processCheck", divar, &path); }

void diskpartLogOutput(bool divar) { exchange(u"YqeUtilityLib::YQEUtilityImpl::diskpartLogOutput", divar, nullptr); }

}  // namespace YqeUtilityLib
