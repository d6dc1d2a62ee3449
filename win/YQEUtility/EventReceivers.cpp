#include "EventReceivers.h"

#include <time.h>

#include <cctype>

#include "UtilityLog.h"
#include "win32/pipe.h"

namespace {

constexpr const WCHAR* kLogSource = u"YQEUtilityView.cpp";
constexpr uint64_t kVolumeNoticeGap = 200;  // ms between two volume-change notices
constexpr DWORD kPoll = 50;                  // ms of each wait: deferred notices go out within ~250 ms

// The service's events, by their place in the wait list; built once.
const std::vector<std::pair<size_t, std::u16string>>& serviceEvents() {
  static const std::vector<std::pair<size_t, std::u16string>> events = {
      {1, u"Global\\YQEEventFromService_Launcher"},
      {2, u"Global\\YQEEventFromService_VolumeChange"},
  };
  return events;
}

void closeIfSet(HANDLE handle) {
  if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

std::string listenerPipeName(uint32_t sessionId) { return "\\\\.\\pipe\\YQEListenerPipe_" + std::to_string(sessionId); }

uint64_t ThreadToReceiveItFromOtherProcesses::tickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// The events exist before the thread, so that the view can stop or suspend a thread that has not
// yet reached its wait.
ThreadToReceiveItFromOtherProcesses::ThreadToReceiveItFromOtherProcesses(HWND view, uint32_t sessionId, Clock clock)
    : view(view), sessionId(sessionId), clock(std::move(clock)) {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  suspendEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  resumeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

ThreadToReceiveItFromOtherProcesses::~ThreadToReceiveItFromOtherProcesses() {
  stop();
  for (size_t i = 1; i < handles.size(); ++i) {
    if (i != 3) closeIfSet(handles[i]);
  }
  for (HANDLE h : {stopEvent, suspendEvent, resumeEvent}) closeIfSet(h);
}

void ThreadToReceiveItFromOtherProcesses::start() {
  thread = std::make_shared<std::thread>([this] { run(); });
}

void ThreadToReceiveItFromOtherProcesses::stop() {
  SetEvent(stopEvent);
  if (thread && thread->joinable()) thread->join();
}

void ThreadToReceiveItFromOtherProcesses::suspend() { SetEvent(suspendEvent); }
void ThreadToReceiveItFromOtherProcesses::resume() { SetEvent(resumeEvent); }

void ThreadToReceiveItFromOtherProcesses::run() {
  constexpr const WCHAR* kFunction = u"ThreadToReceiveItFromOtherProcesses::run";
  UTILITY_DEBUG(kFunction, u"ThreadToReceiveItFromOtherProcesses start[sid:%d]\n", int(sessionId));
  auto finished = [&] {
    UTILITY_DEBUG(kFunction, u"ThreadToReceiveItFromOtherProcesses stopReceived");
    UTILITY_DEBUG(kFunction, u"*** ThreadToReceiveItFromOtherProcesses MessageLoop Finished\n");
  };
  handles.assign(4, nullptr);
  handles[0] = stopEvent;
  for (const auto& [index, name] : serviceEvents()) {
    HANDLE event = OpenEventW(SYNCHRONIZE, TRUE, name.c_str());
    if (!event) {
      UTILITY_INFO(kFunction, u"OpenEventW failed name[%ls] errorcd[%d]", name.c_str(), int(GetLastError()));
      return;
    }
    UTILITY_DEBUG(kFunction, u"OpenEventW name[%ls] HANDLE[0x%X]", name.c_str(), unsigned(uintptr_t(event)));
    handles[index] = event;
  }
  handles[3] = suspendEvent;
  bool ready = true, pending = false;
  uint64_t lastPost = 0;
  auto postVolumeChange = [&] {
    PostMessageW(view, WM_DRIVE_CHANGE_NOTICE, 0, 0);
    ready = false;
    pending = false;
    lastPost = clock();
  };
  for (;;) {
    UTILITY_DEBUG(kFunction, u" *** ThreadToReceiveItFromOtherProcesses waitStart");
    const DWORD result = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, kPoll);
    if (result == WAIT_OBJECT_0) {
      finished();
      return;
    }
    if (result == WAIT_OBJECT_0 + 3) {
      UTILITY_DEBUG(kFunction, u"ThreadToReceiveItFromOtherProcesses suspend");
      const HANDLE waits[] = {stopEvent, resumeEvent};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        finished();
        return;
      }
      UTILITY_DEBUG(kFunction, u"ThreadToReceiveItFromOtherProcesses resume");
      ResetEvent(suspendEvent);
      continue;
    }
    if (result == WAIT_TIMEOUT) {
      if (clock() - lastPost > kVolumeNoticeGap) {
        if (pending) {
          postVolumeChange();
        } else {
          ready = true;
        }
      }
      continue;
    }
    UTILITY_DEBUG(kFunction, u"ThreadToReceiveItFromOtherProcesses receive[eventId=%d]\n", int(result));
    if (result == WAIT_OBJECT_0 + 1) {
      PostMessageW(view, WM_NOTIFY_LAUNCHER, 0, 0);
    } else if (result == WAIT_OBJECT_0 + 2) {
      if (ready || clock() - lastPost > kVolumeNoticeGap) {
        postVolumeChange();
      } else {
        pending = true;
      }
    } else {
      // A failed wait: nothing of the list can be waited on any more.
      finished();
      return;
    }
  }
}

ThreadToReceiveWindowsEvent::ThreadToReceiveWindowsEvent(HWND view, std::string pipeName, uid_t user)
    : view(view), pipeName(pipeName), user(user), pipe(Pipe::Server, std::move(pipeName), 0) {
  pipe.createPipe();
}

ThreadToReceiveWindowsEvent::~ThreadToReceiveWindowsEvent() { stop(); }

void ThreadToReceiveWindowsEvent::start() {
  thread = std::make_shared<std::thread>([this] { run(); });
}

void ThreadToReceiveWindowsEvent::stop() {
  pipe.stop();
  if (thread && thread->joinable()) thread->join();
}

bool ThreadToReceiveWindowsEvent::waitClient() {
  constexpr const WCHAR* kFunction = u"ThreadToReceiveWindowsEvent::run";
  for (;;) {
    // A client that connected before the wait began counts as connected (waitConnect's
    // ERROR_PIPE_CONNECTED).
    if (!pipe.waitConnect()) return false;
    uid_t client = 0;
    if (jov::win32::GetNamedPipeClientUserId(pipe.pipeHandle(), &client) && client == user) return true;
    UTILITY_INFO(kFunction, u"ThreadToReceiveWindowsEvent refused a client of user %u", unsigned(client));
    DisconnectNamedPipe(pipe.pipeHandle());
  }
}

void ThreadToReceiveWindowsEvent::run() {
  constexpr const WCHAR* kFunction = u"ThreadToReceiveWindowsEvent::run";
  // Nothing may leave the thread: every failure ends it with its log line.
  try {
    UTILITY_DEBUG(kFunction, u"ThreadToReceiveWindowsEvent start[pipeName=%hs]\n", pipeName.c_str());
    if (!waitClient()) {
      UTILITY_INFO(kFunction, u"ThreadToReceiveWindowsEvent stopReceived[waitConnect]");
      return;
    }
    for (;;) {
      UTILITY_DEBUG(kFunction, u"ThreadToReceiveWindowsEvent start[receive]");
      YQEUtilityIF::WindowEventInfo record{};
      bool stopped = false;
      pipe.receive(record, stopped);
      if (stopped) {
        UTILITY_DEBUG(kFunction, u"ThreadToReceiveWindowsEvent stopReceived");
        break;
      }
      record.path[259] = 0;
      UTILITY_DEBUG(kFunction, u"ThreadToReceiveWindowsEvent receive[eventID:%d path:%ls]\n", int(int8_t(record.eventID)),
                    record.path[0] ? record.path : u"(NULL)");
      if (record.eventID != 4 && record.eventID != 5) continue;
      const WCHAR letter = record.path[0] < 128 ? WCHAR(std::toupper(int(record.path[0]))) : 0;
      if (letter < u'A' || letter > u'Z') continue;
      PostMessageW(view, WM_DRIVE_CHANGE_NOTICE, letter, record.eventID == 4 ? 0x20 : 0x40);
    }
  } catch (const std::exception& e) {
    UTILITY_DEBUG(kFunction, u"ThreadToReceiveWindowsEvent [MessageQueueThread receive] error_code=%d (%hs)",
                  int(GetLastError()), e.what());
  } catch (...) {
    UTILITY_DEBUG(kFunction, u"ThreadToReceiveWindowsEvent [MessageQueueThread receive] error_code=%d",
                  int(GetLastError()));
  }
  UTILITY_DEBUG(kFunction, u"*** ThreadToReceiveWindowsEvent MessageLoop Finished\n");
}
