// A file-operation session with a helper instance of the Utility's program in the user's session, for
// the benchmarks that write through one.
#pragma once

#include <memory>

#include "FileOperation.h"
#include "JOVUserModeDialog.h"

namespace utility_bench {

// Signalled when the session's helper connects or ends.
class SessionStarted : public FileOperationListner {
 public:
  SessionStarted() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~SessionStarted() override { CloseHandle(event_); }
  void notifyProcessStart() override { SetEvent(event_); }
  void notifyProcessEnd(bool) override { SetEvent(event_); }
  bool wait() { return WaitForSingleObject(event_, 30000) == WAIT_OBJECT_0; }

 private:
  HANDLE event_;
};

// A session whose helper has connected, or null; `started` outlives it.
inline std::shared_ptr<FileOperation> StartSession(SessionStarted& started) {
  std::shared_ptr<FileOperation> session = FileOperation::create(&started);
  if (!JOVUserModeDialog::doOperationFile(session) || !started.wait() || session->endRequested()) return nullptr;
  return session;
}

}  // namespace utility_bench
