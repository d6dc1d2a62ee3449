#include "JobOperationState.h"

#include "JobTableModel.h"

JobOperationState JobOperationState::ofSelection(const std::vector<int32_t>& statuses) {
  JobOperationState state;
  if (statuses.empty()) return state;
  size_t waiting = 0, ended = 0, suspended = 0;
  for (int32_t status : statuses) {
    if (status == GroupCode::Waiting) ++waiting;
    if (JobTableModel::isEnded(status)) ++ended;
    if (status == GroupCode::Suspended) ++suspended;
  }
  state.enableCancel = suspended == statuses.size();
  state.enableDelete = waiting == statuses.size();
  state.enableReport = ended == statuses.size();
  state.enableReregist = statuses.size() == 1 && ended == 1;
  return state;
}

JobOperationState JobOperationState::offered(bool jobMode, int32_t managerStatus) const {
  if (jobMode || (managerStatus != 0 && managerStatus != 2)) return {};
  return *this;
}
