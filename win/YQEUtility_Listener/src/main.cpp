// JOVUtility_Listener: started by the Utility in the user's session; ends when the Utility sets its
// quit event (exit code 0), when a send to the Utility fails, or at once with exit code 1 when the
// Utility ended without releasing its process mutex.
#include <thread>

#include "listener.h"
#include "logger/logger.h"

int main() {
  DRULLogger::setProgramKind(DRULLogger::ProgramUtility);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::optional<uint32_t> session;
  if (auto own = YQEServiceGlobal::OwnSession()) session = own->id;
  std::thread watcher(YQEUtilityListener::ParentProcessWatcher, session, stop);
  {
    YQEUtilityListener::CYQEUtility_ListenerDlg dialog;
    dialog.DoModal();
  }
  SetEvent(stop);
  watcher.join();
  CloseHandle(stop);
  return 0;
}
