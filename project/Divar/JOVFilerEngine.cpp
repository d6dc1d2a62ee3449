// Binds the shell's engine calls to the engine library: the settings files, the job store with its
// recovery (message and restart), and the device and medium messages, which are logged until the
// engine thread takes them.
#include "JOVFilerEngine.h"

#include <QString>

#include "DivarLog.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVExplorerEnginePort.h"
#include "JobGroupDataBase.h"
#include "SingleApplication.h"
#include "ThreadMessageBox.h"
#include "registry/winreg.h"

namespace {

constexpr const char16_t* kSource = u"JOVFilerEngine";

JOVExplorerEngineImpl& engine() {
  static auto* object = new JOVExplorerEngineImpl;
  return *object;
}

std::function<void(const std::u16string&)> logged(const char16_t* name) {
  return [name](const std::u16string& text) {
    DIVAR_LOG(DivarLog::kInfo, kSource, name, u"%ls %ls", name, text.c_str());
  };
}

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
  calls.initialize = [] {
    engine().loadSetting();
    JobGroupDataBase::open();
    if (JobGroupDataBase* store = JobGroupDataBase::getInstance()) store->readAllJobGroup();
  };
  calls.terminate = [] { JobGroupDataBase::close(); };
  calls.threadEnd = [] { DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVExplorerEngine::threadEnd", u"Terminate done."); };
  calls.postDriveConnected = logged(u"postDriveConnected");
  calls.postDriveDisconnected = logged(u"postDriveDisconnected");
  calls.postMediaInject = logged(u"postMediaInject");
  calls.postMediaEject = logged(u"postMediaEject");
  calls.postVolumeLabelChanged = logged(u"postVolumeLabelChanged");
  calls.isRestrictDiscSpanningNotice = [] { return engine().isRestrictDiscSpanningNotice(); };
  calls.setRestrictDiscSpanning = [](bool restrict) { engine().setRestrictDiscSpanning(restrict); };
  calls.defaultVolumeType = defaultVolumeType;
  JobGroupDataBase::setPanicHandlers({&ThreadMessageBox::showDatabasePanicMessage, [] { restartApp(); }});
}
