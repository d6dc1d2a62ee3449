// What the engine thread tells the engine facade about drives and media. Calls come on the engine
// thread (a changed mount record also from the drive's other threads); the facade turns each into a
// queued signal and never calls back into the engine.
#pragma once

#include <QString>

#include <string>

namespace JOVUtil {
struct WatchStop;
}

class IEngineEvent {
 public:
  virtual ~IEngineEvent() = default;
  virtual void doev_driveDisconnected(const std::u16string& driveRoot) = 0;
  virtual void doev_driveConnected(const std::u16string& driveRoot) = 0;
  virtual void doev_mediaInject(const std::u16string& driveRoot) = 0;
  virtual void doev_mediaEject(const std::u16string& driveRoot) = 0;
  virtual void doev_volumenameChange(const std::u16string& oldName, const std::u16string& newName) = 0;
  virtual void doev_driveError(const std::u16string& driveName) = 0;
  virtual void doev_driveOK(const std::u16string& driveName) = 0;
  virtual void doev_driveIconStatusChange(const std::u16string& driveName) = 0;
  // A drive's cached mount record (writable, media type, formattable, finalizable) changed.
  virtual void doev_mountInformationChange(const std::u16string& driveName) = 0;
  // The receiver stops the drive's file-system watchers, then opens the wait object.
  virtual void doev_watchStop(const std::u16string& driveName, JOVUtil::WatchStop* wait) = 0;
  virtual void doev_connect_removable_disk(const QString& driveName) = 0;
  virtual void doev_disconnect_removable_disk(const QString& driveName) = 0;
  virtual void doev_mediaeject_removable_disk(const std::u16string& driveRoot) = 0;
};
