// The main view's receivers of what other programs tell the working copy, each on a thread of its own
// that reaches the view only by posted messages:
// - ThreadToReceiveItFromOtherProcesses waits for the service's events: the launcher asked to show the
//   Utility (WM_USER+100), a cartridge volume changed (WM_USER+101 with 0, at most once per 200 ms;
//   changes inside that window fold into one notice sent when it has passed). The view suspends it
//   while the session is locked or disconnected.
// - ThreadToReceiveWindowsEvent serves the listener pipe of the session: media inserted (kind 4) and
//   removed (kind 5) become WM_USER+101 with the drive letter and 0x20 or 0x40. Only a client of the
//   session's user is served, and only a drive letter A-Z is posted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "YQEMessagePipe.h"
#include "ui/user.h"

constexpr UINT WM_NOTIFY_LAUNCHER = WM_USER + 100;
constexpr UINT WM_DRIVE_CHANGE_NOTICE = WM_USER + 101;

class ThreadToReceiveItFromOtherProcesses {
 public:
  // Milliseconds of a steady clock (the system's tick count unless a test gives its own).
  using Clock = std::function<uint64_t()>;
  static uint64_t tickCount();

  ThreadToReceiveItFromOtherProcesses(HWND view, uint32_t sessionId, Clock clock = tickCount);
  virtual ~ThreadToReceiveItFromOtherProcesses();
  ThreadToReceiveItFromOtherProcesses(const ThreadToReceiveItFromOtherProcesses&) = delete;
  ThreadToReceiveItFromOtherProcesses& operator=(const ThreadToReceiveItFromOtherProcesses&) = delete;

  void start();
  void run();
  // Sets the stop event and waits for the thread's end.
  void stop();
  void suspend();
  void resume();

 private:
  HWND view;
  uint32_t sessionId;
  Clock clock;
  std::vector<HANDLE> handles;
  HANDLE stopEvent = nullptr;
  HANDLE suspendEvent = nullptr;
  HANDLE resumeEvent = nullptr;
  std::shared_ptr<std::thread> thread;
};

class ThreadToReceiveWindowsEvent {
 public:
  using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::WindowEventInfo>;

  // Creates the pipe at once as its server; a pipe error is thrown to the caller. `user` is the only
  // account whose client is served.
  ThreadToReceiveWindowsEvent(HWND view, std::string pipeName, uid_t user);
  virtual ~ThreadToReceiveWindowsEvent();
  ThreadToReceiveWindowsEvent(const ThreadToReceiveWindowsEvent&) = delete;
  ThreadToReceiveWindowsEvent& operator=(const ThreadToReceiveWindowsEvent&) = delete;

  void start();
  void run();
  // Sets the pipe's stop event and waits for the thread's end.
  void stop();

 private:
  // Waits for a client of the user; false when stopped.
  bool waitClient();

  HWND view;
  std::string pipeName;
  uid_t user;
  Pipe pipe;
  std::shared_ptr<std::thread> thread;
};

// The listener pipe's name of a session: "\\.\pipe\YQEListenerPipe_" and the session id.
std::string listenerPipeName(uint32_t sessionId);
