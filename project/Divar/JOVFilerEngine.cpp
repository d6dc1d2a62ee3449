// Binds the shell's engine calls to the engine library: its start and stop, the job store's recovery
// (message and restart), and the device and medium messages, which go to the engine thread.
#include "JOVFilerEngine.h"

#include <QString>

#include "JOVExplorerEngine.h"
#include "JOVExplorerEnginePort.h"
#include "JOVProgressMessageDialog.h"
#include "JobGroupDataBase.h"
#include "JobManagerProxy.h"
#include "SingleApplication.h"
#include "ThreadMessageBox.h"
#include "registry/winreg.h"

namespace {

std::shared_ptr<JOVExplorerEngine> engine() { return JOVExplorerEngine::getJOVExplorerEngine(); }

uint32_t defaultVolumeType() {
  HKEY key = nullptr;
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", 0,
                    KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
    return 0;
  }
  const bool read = RegQueryValueExW(key, u"DefaultVolType", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                    ERROR_SUCCESS;
  RegCloseKey(key);
  return read && type == REG_DWORD ? (value & 0xFF) : 0;
}

}  // namespace

void bindFilerEngine() {
  JOVExplorerEnginePort& calls = engineCalls();
  // The engine with its settings, job store and job manager; the last window stops its threads behind
  // the terminating wait dialog, and the program releases it after the event loop.
  calls.initialize = [] { JOVExplorerEngine::initialize(); };
  calls.terminate = [] { JOVExplorerEngine::terminate(); };
  calls.threadEnd = [] { JOVExplorerEngine::threadEnd(); };
  calls.postDriveConnected = [](const std::u16string& root) { engine()->postDriveConnected(root); };
  calls.postDriveDisconnected = [](const std::u16string& root) { engine()->postDriveDisconnected(root); };
  calls.postMediaInject = [](const std::u16string& root) { engine()->postMediaInject(root); };
  calls.postMediaEject = [](const std::u16string& root) { engine()->postMediaEject(root); };
  calls.postVolumeLabelChanged = [](const std::u16string& root) { engine()->postVolumeLabelChanged(root); };
  calls.isRestrictDiscSpanningNotice = [] { return engine()->isRestrictDiscSpanningNotice(); };
  calls.setRestrictDiscSpanning = [](bool restrict) { engine()->setRestrictDiscSpanning(restrict); };
  calls.defaultVolumeType = defaultVolumeType;
  JobGroupDataBase::setPanicHandlers({&ThreadMessageBox::showDatabasePanicMessage, [] { restartApp(); }});
  // A stored group's job list that the user-interface thread asks for loads behind the cancellable
  // "Please Wait ..." dialog, and the job views refresh while it loads.
  installJobListWaitDialog();
  JobGroup::setJobListNotifier([] {
    if (auto facade = engine()) {
      if (auto proxy = facade->getJobManagerProxy()) emit proxy->on_jobStatusChanged();
    }
  });
}
