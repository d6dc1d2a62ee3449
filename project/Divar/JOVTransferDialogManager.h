// The one object that turns drops and pastes into job registrations. For now it keeps the paths of
// the drag that is under way: the views replace or clear them when a drag starts.
#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <mutex>

class JOVTransferDialogManager : public QObject {
  Q_OBJECT
 public:
  static std::shared_ptr<JOVTransferDialogManager> getInstance();

  void setDragSourceList(const QStringList& paths);
  void clearDragSourceList();
  QStringList getDragSourceList() const;

 private:
  JOVTransferDialogManager() = default;

  mutable std::mutex mutex;
  QStringList dragSourceList;
};
