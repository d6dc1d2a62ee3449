#include "JOVTransferDialogManager.h"

std::shared_ptr<JOVTransferDialogManager> JOVTransferDialogManager::getInstance() {
  static const std::shared_ptr<JOVTransferDialogManager> instance(new JOVTransferDialogManager);
  return instance;
}

void JOVTransferDialogManager::setDragSourceList(const QStringList& paths) {
  std::lock_guard guard(mutex);
  dragSourceList = paths;
}

void JOVTransferDialogManager::clearDragSourceList() {
  std::lock_guard guard(mutex);
  dragSourceList.clear();
}

QStringList JOVTransferDialogManager::getDragSourceList() const {
  std::lock_guard guard(mutex);
  return dragSourceList;
}
