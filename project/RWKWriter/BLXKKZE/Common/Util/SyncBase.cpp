#include "BLXKKZE/Common/Util/SyncBase.h"

namespace Util {

CriticalSection::CriticalSection() { InitializeCriticalSection(&section_); }

CriticalSection::~CriticalSection() { DeleteCriticalSection(&section_); }

bool CriticalSection::unlock() {
  LeaveCriticalSection(&section_);
  return true;
}

bool CriticalSection::lock(uint32_t) {
  EnterCriticalSection(&section_);
  return true;
}

Event::Event(bool initialState, bool manualReset)
    : handle_(CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr)) {}

Event::~Event() {
  if (handle_) CloseHandle(handle_);
}

bool Event::lock(uint32_t milliseconds) {
  return handle_ && WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0;
}

bool Event::setEvent() { return handle_ && SetEvent(handle_); }

bool Event::pulseEvent() { return handle_ && PulseEvent(handle_); }

bool Event::resetEvent() { return handle_ && ResetEvent(handle_); }

}  // namespace Util
