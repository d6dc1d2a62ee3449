// The user-interface thread's handle on one cartridge drive, as the file lists use it: the drive's
// root and label, its state, and lookups and listings of its folders. A handle whose drive is gone
// answers with the defaults below.
//
// This is the least form the file lists need; the drive objects fill it in (each operation virtual, so
// a drive can be played in the lists' tests).
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "DirectoryRecords.h"
#include "JOVEngineTypes.h"

class JOVFilerFileListModel;

class JOVDriveObjectProxy : public QObject {
  Q_OBJECT
 public:
  JOVDriveObjectProxy() = default;
  ~JOVDriveObjectProxy() override = default;

  virtual std::u16string getDriveRoot() const { return {}; }
  virtual std::u16string getVolumeLabel() const { return {}; }
  virtual bool isUnavailable() const { return false; }
  virtual bool isAlarm() const { return false; }
  virtual bool isMediaInjected() const { return false; }
  virtual QString getUnavailableReasonText() const { return {}; }
  // The entry at a full path of the drive; empty when not found.
  virtual std::optional<JOVPath> findFile(const QString& path, std::optional<JOVFileAttribute>& attribute) {
    return std::nullopt;
  }
  // The first entry of a folder (its name as path), then the next ones; empty at the end.
  virtual std::optional<JOVEntry> findFirst(const std::u16string& folder) { return std::nullopt; }
  virtual std::optional<JOVEntry> findNext() { return std::nullopt; }
  // Lists a folder for one file list; the listing comes back as directoryUpdatedListSignal.
  virtual void requestDirectoryList(const QString& folder, const JOVFilerFileListModel* list) {}

 signals:
  void directoryUpdatedListSignal(std::shared_ptr<DirectoryInformation> info, const JOVFilerFileListModel* list);
};
